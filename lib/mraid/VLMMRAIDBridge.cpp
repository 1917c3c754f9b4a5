/*
 * Carries traffic between an ad creative's page and the native side, in both directions. A URL
 * requested by the page is parsed and its scheme checked, then it is matched either against the
 * command table or against the older colon-separated events, and a match whose arguments pass is
 * posted on the bridge's notification center with the bridge itself in the info. A second group of
 * functions finds where a creative's markup loads mraid.js and puts the bridge script's URL there.
 * The rest build JavaScript statements from native values and return them as text; running them is
 * left to the caller. The notification center is the one thing a bridge keeps between calls.
 */
#include "lib/mraid/VLMMRAIDBridge.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "lib/adserver/VLMURLManager.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "lib/core/VLMStringUtils.h"
#include "lib/mraid/VLMJavaScript.h"
#include "lib/mraid/VLMMRAIDCalendarEvent.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/RunLoop.h"

using vlm::platform::NotificationCenter;
using vlm::platform::NotificationUserInfo;

namespace {

using vlm::detail::containsIgnoringCase;
using vlm::detail::equalsIgnoringCase;
using vlm::detail::findIgnoringCase;

constexpr const char* kErrorEmptyURL = "VLMErrorMessageEmptyURL";
constexpr const char* kErrorInvalidURL = "VLMErrorMessageInvalidURL";
constexpr const char* kErrorMethodNotFound = "VLMErrorMessageMethodNotFound";

// The first code point of every run of ten decimal digits in Unicode (category Nd comes in such
// runs, each from its zero to its nine).
constexpr char32_t kDecimalDigitZeros[] = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,
    0x0C66,  0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
};

// Finds the run of ten that could hold cp by binary search, so the table above must stay in
// ascending order. U+0663 lands after 0x0660, at distance 3, and is a digit; "a" (U+0061) lands
// after 0x0030, at distance 49, and is not.
bool isDecimalDigit(char32_t cp) {
    // The last zero not above cp; cp is a digit when it lies within the nine code points after it.
    const auto* it = std::upper_bound(std::begin(kDecimalDigitZeros), std::end(kDecimalDigitZeros), cp);
    // The begin test has to come first: for a code point below U+0030, such as "-", there is no
    // earlier entry for it - 1 to read.
    return it != std::begin(kDecimalDigitZeros) && cp - *(it - 1) <= 9;
}

// Decodes one UTF-8 sequence at `pos` of a text already known to be well-formed UTF-8; 0 when the
// bytes there do not form one.
std::size_t decodeUTF8(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    // The high bits of the first byte give the sequence length. A continuation byte (10xxxxxx) or
    // a byte from 0xF8 up matches no pattern and gives 0, which the next test turns into a
    // failure.
    std::size_t len = b0 < 0x80             ? 1
                      : (b0 & 0xE0) == 0xC0 ? 2
                      : (b0 & 0xF0) == 0xE0 ? 3
                      : (b0 & 0xF8) == 0xF0 ? 4
                                            : 0;
    if (len == 0 || pos + len > s.size()) return 0;
    // Drops the length marker and keeps the payload bits; each later byte then adds six more. For
    // D9 A3: 0xD9 & 0x1F is 0x19, and (0x19 << 6) | 0x23 is U+0663.
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        // cp is already partly filled at this point, so a caller must test the returned length
        // before it uses cp.
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

// Null means the argument is absent, which differs from present but empty. The pointer leads into
// the map itself, so it holds only while the map lives and the entry is not removed.
const std::string* argument(std::string_view name, const VLMMRAIDBridge::Arguments& arguments) {
    auto it = arguments.find(std::string(name));
    return it == arguments.end() ? nullptr : &it->second;
}

// The comparison is exact, letter case included, and an absent argument fails like an unlisted
// value.
bool isOneOf(std::string_view name, const VLMMRAIDBridge::Arguments& arguments,
             std::initializer_list<std::string_view> accepted) {
    const std::string* value = argument(name, arguments);
    return value && std::find(accepted.begin(), accepted.end(), *value) != accepted.end();
}

constexpr std::string_view kMRAIDScriptName = "mraid.js";

// "=" is deliberately not in this set: a URL's query may hold it, so the forward scan in
// referenceAt has to run across it. The backward scan there tests for "=" on its own.
bool isURLDelimiter(char c) {
    return c == '"' || c == '\'' || c == '`' || c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\n' ||
           c == '\r' || c == '\f';
}

// Each of these characters is also a URL delimiter, so a blank next to a URL is where the scans in
// referenceAt stop.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Every place where the text refers to a script whose URL's last path component is "mraid.js"
// (letter case ignored) in a form a browser would load: a quoted text (double or single quotes,
// or a template literal: an attribute or a script's own string) or an unquoted attribute value
// after "=". The URL may be relative or absolute ("mraid.js", "./mraid.js", "/js/mraid.js",
// "https://cdn.test/mraid.js") and carry a query or fragment. A mention in running text, or a name
// that only ends in it ("my-mraid.js"), is not a reference. Each result is the [start, end) of the
// URL text, quotes excluded.
// Whether the name "mraid.js" at `at` is such a reference; its URL's [start, end) then.
std::optional<std::pair<std::size_t, std::size_t>> referenceAt(std::string_view text, std::size_t at) {
    // The caller has already matched the name at `at`, so only its surroundings are judged here.
    // In src="js/mraid.js?v=1" the name is at 8 and nameEnd is 16; the scans give start 5 and end
    // 20, so the result covers js/mraid.js?v=1 without its quotes.
    const std::size_t nameEnd = at + kMRAIDScriptName.size();
    // Stopping at "=" as well finds the start of an unquoted attribute value. It also means that
    // in "/load?f=mraid.js" the text before the name is taken to begin after the "=", and the
    // closing quote then rules the reference out.
    std::size_t start = at;
    while (start > 0 && !isURLDelimiter(text[start - 1]) && text[start - 1] != '=') --start;
    std::size_t end = nameEnd;
    while (end < text.size() && !isURLDelimiter(text[end])) ++end;
    // The name is the URL's last path component: a "/" (or nothing) before it, and only a
    // query or fragment after it.
    const bool wholeName = at == start || text[at - 1] == '/';
    // Rejects longer names that merely begin the same way: in "mraid.json" the character after the
    // name is "o", neither the end of the URL nor the start of a query or fragment.
    const bool onlyQueryAfter = nameEnd == end || text[nameEnd] == '?' || text[nameEnd] == '#';
    // '\0' stands for the edge of the text. As `before` it matches none of the cases below, so a
    // bare name at the very start of the text is not a reference; as `after` it validly ends an
    // unquoted value.
    const char before = start > 0 ? text[start - 1] : '\0';
    const char after = end < text.size() ? text[end] : '\0';
    bool loadable = false;
    if (before == '"' || before == '\'' || before == '`') {
        // The scans stop at any of the three quote characters, so the two ends must be compared: a
        // text opened with one kind of quote and ended by another is not a quoted URL.
        loadable = after == before;
    } else if (before == '=') {
        loadable = after == '\0' || after == '>' || isBlank(after);
    } else if (isBlank(before)) {
        // An unquoted attribute with blanks around its "=" (src = mraid.js).
        std::size_t back = start - 1;
        while (back > 0 && isBlank(text[back])) --back;
        // After the blanks are skipped, only an "=" makes this an attribute value. "src =
        // mraid.js>" passes, while in "load mraid.js now" the character found is the "d" of "load"
        // and the mention is ignored.
        loadable = text[back] == '=' && (after == '\0' || after == '>' || isBlank(after));
    }
    if (wholeName && onlyQueryAfter && loadable && start < end) return std::make_pair(start, end);
    return std::nullopt;
}

// Each occurrence of the name is judged on its own by referenceAt, and the search goes on after
// the name whether or not it was accepted, so one rejected mention does not hide a later
// reference.
std::vector<std::pair<std::size_t, std::size_t>> mraidScriptReferences(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t at = findIgnoringCase(text, kMRAIDScriptName); at != std::string_view::npos;
         at = findIgnoringCase(text, kMRAIDScriptName, at + kMRAIDScriptName.size()))
        if (auto reference = referenceAt(text, at)) found.push_back(*reference);
    return found;
}

// Whether `text` equals `lower` (lower-case ASCII) with ASCII letters in either case.
bool equalsLowerIgnoringCase(std::string_view text, std::string_view lower) {
    // Equal lengths are required before lower[i] may be read. It also lets callers pass a substr
    // cut short by the end of the text: it simply does not match.
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only `text` is folded to lower case, so a capital letter in `lower` could never match.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
    }
    return true;
}

// The places of a lower-case ASCII word (its first character a letter) in a text, letter case
// ignored, in order. One pass: the next place of each case of the first letter is kept from one
// find to the next instead of being searched for again after each find.
class WordScanner {
  public:
    // Keeps views, not copies: both the text and the word must outlive the scanner. The word must
    // not be empty, as its first character is read here. When the text is shorter than the word,
    // last_ stays npos and next() finds nothing.
    WordScanner(std::string_view text, std::string_view word) : text_(text), word_(word) {
        if (text.size() < word.size()) return;
        last_ = text.size() - word.size();
        // last_ has to be set before these two searches, because find() uses it as its bound.
        lower_ = find(word[0], 0);
        // Turning the letter into its capital by offset is what requires the word to begin with a
        // lower-case ASCII letter.
        upper_ = find(static_cast<char>(word[0] - 'a' + 'A'), 0);
    }

    // The first place at or after `from`; npos when there is none.
    std::size_t next(std::size_t from) {
        // The kept places move forward only. A later call with a smaller `from` would miss places
        // already passed, so callers must go through the text in ascending order.
        if (lower_ != npos && lower_ < from) lower_ = find(word_[0], from);
        if (upper_ != npos && upper_ < from) upper_ = find(static_cast<char>(word_[0] - 'a' + 'A'), from);
        while (lower_ != npos || upper_ != npos) {
            // npos is the largest value of its type, so when one letter case has run out, min
            // picks the place of the other.
            const std::size_t at = std::min(lower_, upper_);
            // The first letter is already known to match, so only the rest of the word is
            // compared. The place found stays stored: asking again with the same `from` returns it
            // again, and the caller moves on by passing a position beyond it.
            if (equalsLowerIgnoringCase(text_.substr(at + 1, word_.size() - 1), word_.substr(1))) return at;
            if (at == lower_) lower_ = find(word_[0], at + 1);
            if (at == upper_) upper_ = find(static_cast<char>(word_[0] - 'a' + 'A'), at + 1);
        }
        return npos;
    }

    static constexpr std::size_t npos = std::string_view::npos;

  private:
    std::size_t find(char c, std::size_t from) const {
        // Places beyond last_ are too near the end to hold the word. The test also keeps the
        // length given to memchr from wrapping: with 12 characters and a word of 5, last_ is 7 and
        // a search from 7 looks at exactly one byte.
        if (from > last_ || last_ == npos) return npos;
        const void* p = std::memchr(text_.data() + from, c, last_ + 1 - from);
        return p ? static_cast<std::size_t>(static_cast<const char*>(p) - text_.data()) : npos;
    }

    std::string_view text_;
    std::string_view word_;
    std::size_t last_ = npos;  // the last place where the word fits
    std::size_t lower_ = npos;
    std::size_t upper_ = npos;
};

// The script's references (as mraidScriptReferences finds them), or none when the script names
// the bridge's own file, found in one pass over the text: both names hold "mraid", which is
// searched for once instead of each name in a pass of its own.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> referencesUnlessBridged(
    std::string_view text) {
    constexpr std::string_view kCommon = "mraid";
    const std::string_view bridge = VLMMRAIDBridge::kBridgeScriptFileName;
    // How far "mraid" lies inside the bridge's file name. A hit in the text is moved back by this
    // much to reach the place where the whole file name would have to start.
    const std::size_t inBridge = bridge.find(kCommon);
    // The result has three meanings the callers rely on: nullopt when the bridge's file name
    // occurs, an empty list when there is nothing to replace, and otherwise the ranges to replace.
    std::vector<std::pair<std::size_t, std::size_t>> found;
    WordScanner scanner(text, kCommon);
    for (std::size_t at = scanner.next(0); at != WordScanner::npos; at = scanner.next(at + kCommon.size())) {
        // The first test keeps at - inBridge from wrapping near the start of the text. A match
        // anywhere counts, quoted or not, and drops the references gathered so far.
        if (at >= inBridge && equalsLowerIgnoringCase(text.substr(at - inBridge, bridge.size()), bridge))
            return std::nullopt;
        // "mraid" opens "mraid.js", so `at` is already the start of that name and can go to
        // referenceAt as it is.
        if (equalsLowerIgnoringCase(text.substr(at, kMRAIDScriptName.size()), kMRAIDScriptName))
            if (auto reference = referenceAt(text, at)) found.push_back(*reference);
    }
    return found;
}

// The text of an activated script: `script` between `before` and `after` with its references
// (none when it names the bridge's own file) replaced by `url`, in one buffer.
std::string activatedText(std::string_view script,
                          const std::optional<std::vector<std::pair<std::size_t, std::size_t>>>& references,
                          std::string_view url, std::string_view before, std::string_view after) {
    std::string out;
    out.reserve(before.size() + script.size() + (references ? references->size() * url.size() : 0) +
                after.size());
    out.append(before);
    // `from` is the end of what has been dealt with in the script. With <script src="mraid.js">
    // the range is [13, 21): characters 0 to 12 are copied, the URL is written, and copying
    // resumes at 21 with the closing quote. The whole old URL goes, including any directory and
    // query.
    std::size_t from = 0;
    if (references) {
        for (const auto& [start, end] : *references) {
            out.append(script.substr(from, start - from));
            out += url;
            from = end;
        }
    }
    out.append(script.substr(from));
    out.append(after);
    return out;
}

constexpr bool isLowerCaseASCII(std::string_view text) {
    for (const char c : text)
        if (c >= 'A' && c <= 'Z') return false;
    return true;
}
// The names are compared with equalsLowerIgnoringCase.
static_assert(isLowerCaseASCII(VLMMRAIDBridge::kBridgeScriptFileName) && isLowerCaseASCII(kMRAIDScriptName));

// The pieces of a statement joined in one buffer of the right size.
std::string joined(std::initializer_list<std::string_view> pieces) {
    // The pieces are views, some of them into temporary strings that live until the end of the
    // caller's full expression. They must therefore be passed directly in the call, not gathered
    // in a list beforehand.
    std::size_t size = 0;
    for (const auto piece : pieces) size += piece.size();
    std::string out;
    out.reserve(size);
    for (const auto piece : pieces) out.append(piece);
    return out;
}

// A statement of numbers, or "" (nothing to send) when one of them is NaN or infinite: printf
// writes those "nan" and "inf", which the page reads as names it does not know (a ReferenceError
// at every sensor update). The web view sends no empty statement.
enum class Precision { Single, Double };
std::string numericCall(std::string_view function, std::initializer_list<double> values,
                        Precision precision) {
    // All values are tested before anything is written, so one bad value drops the whole call and
    // the page never gets a statement with some of its numbers.
    for (const double v : values) {
        if (!std::isfinite(v)) {
            // The name is a view with no promised terminator, so its length is passed along with
            // it.
            VLM_LOG_DEBUG("%.*s not sent: one of its values is not a finite number",
                          static_cast<int>(function.size()), function.data());
            return "";
        }
    }
    // Written in one buffer, sized for the usual numbers: no text per number.
    std::string out;
    // Two characters for the parentheses and twelve for each number, enough for one such as
    // "-0.3333333" with its ", ". Longer numbers only make the string grow.
    out.reserve(function.size() + 2 + values.size() * 12);
    out.append(function);
    out += '(';
    bool first = true;
    for (const double v : values) {
        if (!first) out += ", ";
        first = false;
        // The single-precision callers pass floats, which the list widened to double without loss,
        // so this cast gives back the exact original value. Sizes 320 and 50.5 come out as "(320,
        // 50.5)".
        if (precision == Precision::Single)
            vlm::detail::appendJavaScriptFloatText(out, static_cast<float>(v));
        else
            vlm::detail::appendJavaScriptDoubleText(out, v);
    }
    out += ')';
    return out;
}

// One command a page can send. The first matching row decides both what is posted and which error
// a failed check reports.
struct CommandRow {
    const char* command;
    const char* notification;
    // Null means the command is posted with whatever arguments it has.
    bool (*check)(const VLMMRAIDBridge::Arguments&);
    // The code and key are read only after a failed check. Rows holding 0 and nullptr have no
    // check or one that returns true for any input; a row whose check can fail needs real values
    // here.
    long code;
    const char* key;
};

// "close" is not here: it posts without reading its arguments.
const CommandRow kCommands[] = {
    {"playVideo", VLMMRAIDPlayVideoNotification, &VLMMRAIDBridge::checkVideoArguments,
     VLMMRAIDErrorPlayVideoEmptyURL, "VLMErrorMessageEmptyURL"},
    {"open", VLMMRAIDOpenNotification, &VLMMRAIDBridge::checkOpenArguments, VLMMRAIDErrorOpenEmptyURL,
     "VLMErrorMessageOpenEmptyURL"},
    {"expand", VLMMRAIDExpandNotification, &VLMMRAIDBridge::checkExpandArguments, 0, nullptr},
    {"setExpandProperties", VLMMRAIDSetExpandPropertiesNotification,
     &VLMMRAIDBridge::checkSetExpandPropertiesArguments, VLMMRAIDErrorExpandInvalidParameters,
     "VLMErrorMessageExpandInvalidParameters"},
    {"useCustomClose", VLMMRAIDUseCustomCloseNotification, &VLMMRAIDBridge::checkUseCustomCloseArguments,
     VLMMRAIDErrorUseCustomCloseInvalidParameters, "VLMErrorMessageUseCustomCloseInvalidParameters"},
    {"setResizeProperties", VLMMRAIDSetResizePropertiesNotification,
     &VLMMRAIDBridge::checkSetResizePropertiesArguments, VLMMRAIDErrorResizeInvalidParameters,
     "VLMErrorMessageResizeInvalidParameters"},
    {"resize", VLMMRAIDResizeNotification, &VLMMRAIDBridge::checkResizeArguments, 0, nullptr},
    {"setOrientationProperties", VLMMRAIDSetOrientationPropertiesNotification,
     &VLMMRAIDBridge::checkSetOrientationPropertiesArguments, VLMMRAIDErrorOrientationInvalidParameters,
     "VLMErrorMessageOrientationInvalidParameters"},
    {"setGPSUpdateState", VLMMRAIDSetGPSUpdateStateNotification, &VLMMRAIDBridge::checkSetGPSUpdateArguments,
     VLMMRAIDErrorSetGPSUpdateStateInvalidParameters, "VLMErrorMessageSetGPSUpdateStateInvalidParameters"},
    {"setHeadingUpdateState", VLMMRAIDSetHeadingUpdateStateNotification,
     &VLMMRAIDBridge::checkSetHeadingUpdateArguments, VLMMRAIDErrorSetHeadingUpdateStateInvalidParameters,
     "VLMErrorMessageSetHeadingUpdateStateInvalidParameters"},
    {"setTiltUpdateState", VLMMRAIDSetTiltUpdateStateNotification,
     &VLMMRAIDBridge::checkSetTiltUpdateArguments, VLMMRAIDErrorSetTiltUpdateStateInvalidParameters,
     "VLMErrorMessageSetTiltUpdateStateInvalidParameters"},
    {"setShakeUpdateState", VLMMRAIDSetShakeUpdateStateNotification,
     &VLMMRAIDBridge::checkSetShakeUpdateArguments, VLMMRAIDErrorSetShakeUpdateStateInvalidParameters,
     "VLMErrorMessageSetShakeUpdateStateInvalidParameters"},
    {"createCalendarEvent", VLMMRAIDCreateCalendarEventNotification,
     &VLMMRAIDBridge::checkCreateCalendarEventArguments, VLMMRAIDErrorCreateCalendarEventInvalidParameters,
     "VLMErrorMessageCreateCalendarEventInvalidParameters"},
    {"callPixel", VLMMRAIDCallPixelNotification, &VLMMRAIDBridge::checkCallPixelArguments,
     VLMMRAIDErrorCallPixelInvalidParameters, "VLMErrorMessageCallPixelInvalidParameters"},
    {"sendMessage", VLMMRAIDSendMessageNotification, &VLMMRAIDBridge::checkSendMessageArguments,
     VLMMRAIDErrorSendMessageInvalidParameters, "VLMErrorMessageSendMessageInvalidParameters"},
    {"requestScreenCapture", VLMMRAIDRequestScreenCaptureNotification, nullptr, 0, nullptr},
};

struct LegacyRow {
    const char* event;
    const char* notification;
};

// "progress" is handled apart from this table because it carries a value; the events listed here
// post nothing but the bridge instance.
const LegacyRow kLegacyEvents[] = {
    {"click", VLMMRAIDLegacyWebViewClickedNotification},
    {"readyToDisplay", VLMMRAIDLegacyVideoReadyToDisplayNotification},
    {"close", VLMMRAIDLegacyCloseNotification},
    {"enterfullscreen", VLMMRAIDLegacyEnterFullscreenNotification},
    {"endfullscreen", VLMMRAIDLegacyQuitFullscreenNotification},
    {"error", VLMMRAIDLegacyErrorNotification},
};

// Must be kept in step by hand with the two tables above, plus the close and legacy progress
// notifications, which are posted outside them. A name left out would still be posted but would be
// unknown to code that relies on notificationNames().
const char* const kNotificationNames[] = {
    VLMMRAIDPlayVideoNotification,
    VLMMRAIDOpenNotification,
    VLMMRAIDCloseNotification,
    VLMMRAIDExpandNotification,
    VLMMRAIDSetExpandPropertiesNotification,
    VLMMRAIDUseCustomCloseNotification,
    VLMMRAIDSetResizePropertiesNotification,
    VLMMRAIDResizeNotification,
    VLMMRAIDSetOrientationPropertiesNotification,
    VLMMRAIDSetGPSUpdateStateNotification,
    VLMMRAIDSetHeadingUpdateStateNotification,
    VLMMRAIDSetTiltUpdateStateNotification,
    VLMMRAIDSetShakeUpdateStateNotification,
    VLMMRAIDCreateCalendarEventNotification,
    VLMMRAIDCallPixelNotification,
    VLMMRAIDSendMessageNotification,
    VLMMRAIDRequestScreenCaptureNotification,
    VLMMRAIDLegacyWebViewClickedNotification,
    VLMMRAIDLegacyVideoReadyToDisplayNotification,
    VLMMRAIDLegacyCloseNotification,
    VLMMRAIDLegacyProgressNotification,
    VLMMRAIDLegacyEnterFullscreenNotification,
    VLMMRAIDLegacyQuitFullscreenNotification,
    VLMMRAIDLegacyErrorNotification,
};

}  // namespace

// The span points at a constant array with static lifetime, so it may be kept.
std::span<const char* const> VLMMRAIDBridge::notificationNames() {
    return kNotificationNames;
}

VLMMRAIDBridge::VLMMRAIDBridge() : center_(&NotificationCenter::defaultCenter()) {}

// The center is not owned: it must outlive every use of the bridge that posts.
VLMMRAIDBridge::VLMMRAIDBridge(NotificationCenter& center) : center_(&center) {}

// --- Inbound ------------------------------------------------------------------------------------

bool VLMMRAIDBridge::processEvent(std::string_view urlText, VLMError* error) {
    // `error` may be null. The return value tells whether the URL was handled, and it is not the
    // same as "no error": the older form can fill `error` and still return true.
    const auto url = VLMURL::parse(urlText);
    if (!url || !URLSchemeIsVLM(*url)) {
        // Empty text is told apart only once the URL has been refused, so that it gets its own
        // code instead of the general one.
        if (urlText.empty()) return initializeError(error, VLMMRAIDErrorEmptyURL, kErrorEmptyURL);
        return initializeError(error, VLMMRAIDErrorInvalidURL, kErrorInvalidURL);
    }
    if (url->resourceSpecifier().starts_with("//")) return processEventWithURL(*url, error);
    return processEventWithPreviousURL(urlText, error);
}

bool VLMMRAIDBridge::URLSchemeIsVLM(const VLMURL& url) {
    return url.scheme() == "vlm";
}

bool VLMMRAIDBridge::processEventWithURL(const VLMURL& url, VLMError* error) {
    // The host as written: command names are case-sensitive.
    const std::string command = url.host();
    if (command == "close") {
        center_->post(VLMMRAIDCloseNotification, this, createDefaultNotificationInfos());
        return true;
    }
    for (const auto& row : kCommands) {
        if (command != row.command) continue;
        // A command without a query is treated as one with an empty query, so its check still runs
        // and decides.
        const std::string query = url.query().value_or(std::string());
        // The command name doubles as the key under which observers find the arguments in the
        // notification's info.
        if (fireNotificationWithName(row.notification, command, query, row.check)) return true;
        return initializeError(error, row.code, row.key);
    }
    return initializeError(error, VLMMRAIDErrorMethodNotFound, kErrorMethodNotFound);
}

bool VLMMRAIDBridge::processEventWithPreviousURL(std::string_view urlText, VLMError* error) {
    // Splits at every colon and keeps empty pieces: "vlm:progress:0.5" gives "vlm", "progress" and
    // "0.5". The pieces are views into urlText.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = urlText.find(':', start);
        parts.push_back(
            urlText.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // A legacy URL counts as handled whatever becomes of it: it is never loaded, and the caller
    // does not look at the error.
    if (parts.size() < 2) {
        initializeError(error, VLMMRAIDErrorInvalidURL, kErrorInvalidURL);
        return true;
    }
    const std::string_view event = parts[1];
    if (event == "progress") {
        // Progress needs exactly one value, so a missing one and an extra one are both refused.
        // The other events look only at their name: "vlm:click:x" still posts the click.
        if (parts.size() != 3) {
            initializeError(error, VLMMRAIDErrorInvalidURL, kErrorInvalidURL);
            return true;
        }
        NotificationUserInfo info = createDefaultNotificationInfos();
        // Copied into a string of its own because the piece is a view into the caller's text. The
        // value is passed on as text, neither checked nor converted to a number.
        info[kMRAIDBridgeProgressKey] = std::string(parts[2]);
        center_->post(VLMMRAIDLegacyProgressNotification, this, std::move(info));
        return true;
    }
    for (const auto& row : kLegacyEvents) {
        if (event != row.event) continue;
        center_->post(row.notification, this, createDefaultNotificationInfos());
        return true;
    }
    initializeError(error, VLMMRAIDErrorMethodNotFound, kErrorMethodNotFound);
    return true;
}

bool VLMMRAIDBridge::fireNotificationWithName(const char* name, const std::string& key,
                                              std::string_view query, ArgumentCheck check) {
    Arguments arguments = VLMURLManager::dictionaryFromArgumentsString(query);
    // Runs before the move below, which empties `arguments`. A failed check returns false with
    // nothing posted, and the caller turns that into the row's error.
    if (check && !check(arguments)) return false;
    NotificationUserInfo info = createDefaultNotificationInfos();
    info[key] = std::move(arguments);
    center_->post(name, this, std::move(info));
    return true;
}

NotificationUserInfo VLMMRAIDBridge::createDefaultNotificationInfos() {
    NotificationUserInfo info;
    // Lets an observer that listens to several bridges tell which one posted. It is a plain
    // pointer, so an info kept beyond the bridge's life must not be followed.
    info[kMRAIDBridgeInstance] = this;
    return info;
}

// Returns false whatever it is given, so a failing path can end with "return
// initializeError(...)". The legacy path ignores that value and returns true.
bool VLMMRAIDBridge::initializeError(VLMError* error, long code, const char* description) {
    if (error) *error = VLMError(kVLMDomainMRAID, code, description);
    return false;
}

// --- Checks -------------------------------------------------------------------------------------

bool VLMMRAIDBridge::checkVideoArguments(const Arguments& a) {
    return checkStringArgument("url", a);
}

bool VLMMRAIDBridge::checkOpenArguments(const Arguments& a) {
    return checkStringArgument("url", a);
}

// Accepts anything, but the arguments that came with the command still travel in its notification.
bool VLMMRAIDBridge::checkExpandArguments(const Arguments&) {
    return true;
}

bool VLMMRAIDBridge::checkResizeArguments(const Arguments&) {
    return true;
}

// All four arguments are required: "width=320&height=250&useCustomClose=true" fails because
// isModal is missing.
bool VLMMRAIDBridge::checkSetExpandPropertiesArguments(const Arguments& a) {
    const bool width = checkValidNumberArgument("width", a);
    const bool height = checkValidNumberArgument("height", a);
    const bool customClose = checkValidJavascriptBoolean("useCustomClose", a);
    const bool modal = checkValidJavascriptBoolean("isModal", a);
    return width && height && customClose && modal;
}

bool VLMMRAIDBridge::checkUseCustomCloseArguments(const Arguments& a) {
    return checkValidJavascriptBoolean("customClose", a);
}

// All six arguments are required, even when an offset is zero. Offsets may be negative, since the
// number check admits "-".
bool VLMMRAIDBridge::checkSetResizePropertiesArguments(const Arguments& a) {
    const bool width = checkValidNumberArgument("width", a);
    const bool height = checkValidNumberArgument("height", a);
    const bool offsetX = checkValidNumberArgument("offsetX", a);
    const bool offsetY = checkValidNumberArgument("offsetY", a);
    const bool position = checkValidClosePosition("customClosePosition", a);
    const bool offscreen = checkValidJavascriptBoolean("allowOffscreen", a);
    return width && height && offsetX && offsetY && position && offscreen;
}

bool VLMMRAIDBridge::checkSetOrientationPropertiesArguments(const Arguments& a) {
    const bool allow = checkValidJavascriptBoolean("allowOrientationChange", a);
    const bool force = checkValidOrientation("forceOrientation", a);
    return allow && force;
}

bool VLMMRAIDBridge::checkSetGPSUpdateArguments(const Arguments& a) {
    return checkValidJavascriptBoolean("enabled", a);
}

bool VLMMRAIDBridge::checkSetHeadingUpdateArguments(const Arguments& a) {
    return checkValidJavascriptBoolean("enabled", a);
}

bool VLMMRAIDBridge::checkSetTiltUpdateArguments(const Arguments& a) {
    return checkValidJavascriptBoolean("enabled", a);
}

bool VLMMRAIDBridge::checkSetShakeUpdateArguments(const Arguments& a) {
    return checkValidJavascriptBoolean("enabled", a);
}

// The whole event travels as one JSON text in the single argument "parameter".
bool VLMMRAIDBridge::checkCreateCalendarEventArguments(const Arguments& a) {
    return checkValidCalendarEvent("parameter", a);
}

bool VLMMRAIDBridge::checkCallPixelArguments(const Arguments& a) {
    return checkStringArgument("url", a);
}

bool VLMMRAIDBridge::checkSendMessageArguments(const Arguments& a) {
    return checkStringArgument("message", a);
}

// Absent and empty fail alike. The content is not looked at, so passing here does not mean that a
// "url" argument parses as a URL.
bool VLMMRAIDBridge::checkStringArgument(std::string_view name, const Arguments& a) {
    const std::string* value = argument(name, a);
    return value && !value->empty();
}

bool VLMMRAIDBridge::checkValidJavascriptBoolean(std::string_view name, const Arguments& a) {
    return isOneOf(name, a, {"true", "false"});
}

// Every character must be "-" or a decimal digit of some script, so "320" and "-20" pass, while
// "12.5", "+5" and the empty text fail.
bool VLMMRAIDBridge::checkValidNumberArgument(std::string_view name, const Arguments& a) {
    const std::string* value = argument(name, a);
    // decodeUTF8 expects well-formed input, so this test comes before the loop.
    if (!value || value->empty() || !vlm::detail::isValidUTF8(*value)) return false;
    std::size_t pos = 0;
    while (pos < value->size()) {
        char32_t cp = 0;
        const std::size_t len = decodeUTF8(*value, pos, cp);
        if (len == 0) return false;
        if (cp != '-' && !isDecimalDigit(cp)) return false;
        // Advances by bytes, not characters: an ASCII digit takes one and U+0663 takes two. len is
        // at least 1 here, so the loop ends.
        pos += len;
    }
    return true;
}

bool VLMMRAIDBridge::checkValidOrientation(std::string_view name, const Arguments& a) {
    return isOneOf(name, a, {"none", "portrait", "landscape"});
}

bool VLMMRAIDBridge::checkValidClosePosition(std::string_view name, const Arguments& a) {
    return isOneOf(name, a,
                   {"top-right", "top-left", "center", "bottom-left", "bottom-right", "top-center",
                    "bottom-center", "none"});
}

bool VLMMRAIDBridge::checkValidCalendarEvent(std::string_view name, const Arguments& a) {
    if (!checkStringArgument(name, a)) return false;
    VLMMRAIDCalendarEvent event;
    // argument() cannot be null here, since checkStringArgument has just found the value. The
    // filled event is thrown away; observers receive the JSON text, not this object.
    return event.fillWithJSON(*argument(name, a));
}

// --- Script preparation -------------------------------------------------------------------------

bool VLMMRAIDBridge::refersToMRAIDScript(std::string_view script) {
    return !mraidScriptReferences(script).empty();
}

// Replaces references even when the text also names the bridge's own file; activatedScript is the
// one that leaves such a script alone. A text without references comes back as a plain copy.
std::string VLMMRAIDBridge::replacingMRAIDScriptReferences(std::string_view script, std::string_view url) {
    std::string out;
    out.reserve(script.size() + url.size());
    std::size_t from = 0;
    for (const auto& [start, end] : mraidScriptReferences(script)) {
        out.append(script.substr(from, start - from));
        out += url;
        from = end;
    }
    out.append(script.substr(from));
    return out;
}

// True in both states of a creative: before activation, when it still loads mraid.js, and after
// it, when it names the bridge's file instead.
bool VLMMRAIDBridge::MRAIDActivatedOnScript(std::string_view script) {
    return refersToMRAIDScript(script) || containsIgnoringCase(script, kBridgeScriptFileName);
}

std::optional<std::string> VLMMRAIDBridge::activatedScript(std::string_view script, std::string_view before,
                                                           std::string_view after) {
    // A creative stored with its bridge already in place refers to the bridge's own file name.
    const auto references = referencesUnlessBridged(script);
    // An empty list means that this creative does not use MRAID, and nullopt tells the caller to
    // keep its own text; `before` and `after` are not added then. A script already bridged goes on
    // and is wrapped without being changed.
    if (references && references->empty()) return std::nullopt;
    // The settings and the clock are read only when there is something to replace. In the bridged
    // case the URL stays empty and activatedText does not use it.
    const std::string url = references ? bridgeScriptURL() + bridgeScriptStampQuery() : std::string();
    return activatedText(script, references, url, before, after);
}

std::optional<std::string> VLMMRAIDBridge::activatedScriptWithBridgeURL(std::string_view script,
                                                                        std::string_view bridgeURL,
                                                                        std::string_view before,
                                                                        std::string_view after) {
    // Makes the same choice as activatedScript, but the URL goes in exactly as given, with no
    // stamp added.
    const auto references = referencesUnlessBridged(script);
    if (references && references->empty()) return std::nullopt;
    return activatedText(script, references, bridgeURL, before, after);
}

// Returns usable text in every case: a script that needs no activation comes back as a copy of
// itself.
std::string VLMMRAIDBridge::activateMRAIDOnScript(std::string_view script) {
    auto activated = activatedScript(script);
    return activated ? std::move(*activated) : std::string(script);
}

std::string VLMMRAIDBridge::bridgeScriptURL() {
    std::string base = vlm::settings().bridgeScriptBaseURL;
    // The configuration is asked only when the settings give no base. If it has none either, the
    // result is the script path alone.
    if (base.empty()) base = VLMConfiguration::sharedInstance().baseURL().value_or(std::string());
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + kBridgeScriptPath;
}

std::string VLMMRAIDBridge::bridgeScriptStampQuery() {
    const auto wall = vlm::platform::RunLoop::main().wallNow();
    const double seconds = std::chrono::duration<double>(wall.time_since_epoch()).count();
    // Uninitialised room is avoided and 64 characters are ample: a present-day time takes 10
    // digits, a point and 6 decimals, 17 in all.
    std::array<char, 64> buffer{};
    // Fixed notation with six decimals keeps exponents out of the URL, and to_chars ignores the
    // locale, so the separator is a point: 1700000000.25 seconds gives "?1700000000.250000".
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed, 6);
    return "?" + std::string(buffer.data(), result.ptr);
}

// --- Outbound JavaScript ------------------------------------------------------------------------

std::string VLMMRAIDBridge::videoIsReadyToDisplayJavascript() {
    // This and the next call a global function of the page, not a method of the mraid object as
    // the later statements do.
    return "nativeVideoReadyToDisplay()";
}

std::string VLMMRAIDBridge::videoWasClickedJavascript() {
    return "nativeVideoClicked()";
}

// The state's text goes between single quotes unescaped, so mraidStateText must return plain words
// without quotes or backslashes.
std::string VLMMRAIDBridge::mraidStateChangeJavascriptEvent(int state) {
    return joined({"mraid.fireStateChangeEvent('", vlm::detail::mraidStateText(state), "')"});
}

std::string VLMMRAIDBridge::mraidReadyJavascriptEvent() {
    return "mraid.fireReadyEvent()";
}

std::string VLMMRAIDBridge::mraidPlacementTypeJavascriptEvent(int placementType) {
    return joined(
        {"mraid.firePlacementTypeEvent('", vlm::detail::mraidPlacementTypeText(placementType), "')"});
}

// Written without quotes, so the page receives a real boolean; the text "false" would count as
// true in JavaScript.
std::string VLMMRAIDBridge::mraidViewableJavascriptEvent(bool viewable) {
    return joined({"mraid.fireViewableChangeEvent(", viewable ? "true" : "false", ")"});
}

// Like every statement built by numericCall, this one may come back empty, which means there is
// nothing to send.
std::string VLMMRAIDBridge::mraidSizeChangeJavascriptEventWithWidth(float width, float height) {
    return numericCall("mraid.fireSizeChangeEvent", {width, height}, Precision::Single);
}

std::string VLMMRAIDBridge::mraidPositionChangeJavascriptEventWithX(float x, float y) {
    return numericCall("mraid.firePositionChangeEvent", {x, y}, Precision::Single);
}

std::string VLMMRAIDBridge::mraidMaxSizeChangeJavascriptEventWithWidth(float width, float height) {
    return numericCall("mraid.fireMaxSizeChangeEvent", {width, height}, Precision::Single);
}

std::string VLMMRAIDBridge::mraidScreenSizeChangeJavascriptEventWidthWidth(float width, float height) {
    return numericCall("mraid.fireScreenSizeChangeEvent", {width, height}, Precision::Single);
}

std::string VLMMRAIDBridge::mraidScaleJavascriptEvent(float scale) {
    return numericCall("mraid.fireScaleEvent", {scale}, Precision::Single);
}

std::string VLMMRAIDBridge::mraidDefaultPositionChangeJavascriptEventWithX(float x, float y, float width,
                                                                           float height) {
    return numericCall("mraid.fireDefaultPositionChangeEvent", {x, y, width, height}, Precision::Single);
}

// The page's function takes the message first and the action second, the reverse of the parameters
// here.
std::string VLMMRAIDBridge::mraidErrorJavascriptEventWithAction(std::string_view action,
                                                                std::string_view message) {
    std::string escaped;
    escaped.reserve(message.size());
    for (char c : message) {
        // An apostrophe would end the single-quoted literal early, so it becomes an HTML entity:
        // "can't" is sent as "can&rsquo;t". Each one makes the text six characters longer than the
        // reserved size, and the string grows as needed.
        if (c == '\'')
            escaped += "&rsquo;";
        else
            escaped += c;
    }
    return joined({"mraid.fireErrorEvent('", escaped, "', '", action, "')"});
}

std::string VLMMRAIDBridge::mraidOrientationChangeJavascriptEvent(long angle) {
    // A 64-bit value takes at most 20 characters with its sign, so 24 are enough. The array is not
    // initialised; only the part up to `end` is read.
    std::array<char, 24> number;
    const auto end = std::to_chars(number.data(), number.data() + number.size(), angle).ptr;
    return joined(
        {"mraid.fireOrientationChangeEvent(", std::string_view(number.data(), end - number.data()), ")"});
}

std::string VLMMRAIDBridge::mraidOrientationChangeFromDeviceOrientationJavascriptEvent(int orientation) {
    // Kept for any orientation other than 1 to 4. The event is still built then, as
    // "mraid.fireOrientationChangeEvent(-1)", so the page has to expect that value.
    long angle = -1;
    switch (orientation) {
        case 1:
            angle = 0;
            break;
        case 2:
            angle = 180;
            break;
        case 3:
            angle = 270;
            break;
        case 4:
            angle = 90;
            break;
        default:
            break;
    }
    return mraidOrientationChangeJavascriptEvent(angle);
}

std::string VLMMRAIDBridge::mraidTiltChangeJavascriptEventWithX(double x, double y, double z) {
    return numericCall("mraid.fireTiltChangeEvent", {x, y, z}, Precision::Double);
}

std::string VLMMRAIDBridge::mraidHeadingChangeJavascriptEvent(double heading) {
    return numericCall("mraid.fireHeadingChangeEvent", {heading}, Precision::Double);
}

// The numbers have six significant digits in all, not six decimals: latitude 48.856614 is written
// 48.8566 and longitude -122.419416 is written -122.419.
std::string VLMMRAIDBridge::mraidLocationChangeJavascriptEventWithLatitude(double latitude, double longitude,
                                                                           double accuracy) {
    return numericCall("mraid.fireLocationChangeEvent", {latitude, longitude, accuracy}, Precision::Double);
}

std::string VLMMRAIDBridge::mraidShakeJavascriptEvent() {
    return "mraid.fireShakeEvent()";
}

std::string VLMMRAIDBridge::mraidUpdateShakePropertiesJavascriptEventWithIntensity(double intensity,
                                                                                   double interval) {
    return numericCall("mraid.fireUpdateShakePropertiesEvent", {intensity, interval}, Precision::Double);
}

// The message sits between double quotes, and the escaping covers both kinds, so text such as say
// "hi" reaches the page's function with its quotes intact.
std::string VLMMRAIDBridge::sendMessageJavascriptEvent(std::string_view message) {
    return joined(
        {"mraid.fireVLMMessageEvent(\"", vlm::detail::javaScriptStringLiteralEscape(message), "\")"});
}

// The base64 alphabet holds none of the characters that the escaping changes, so a well-formed
// image text arrives as it was given.
std::string VLMMRAIDBridge::mraidReceiveScreenCaptureEvent(std::string_view base64Image) {
    // A screen capture is large: its text is copied once, into the statement.
    return joined({"mraid.fireVLMReceiveScreenCaptureEvent(\"",
                   vlm::detail::javaScriptStringLiteralEscape(base64Image), "\")"});
}
