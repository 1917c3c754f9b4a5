#include "lib/adserver/VLMJSONManager.h"

#include <array>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

#include "lib/adserver/VLMURLManager.h"
#include "lib/core/VLMPercentEscape.h"
#include "lib/core/VLMStringUtils.h"
#include "lib/core/VLMURLUtils.h"
#include "lib/core/VLMUtils.h"

using nlohmann::json;

namespace vlm::detail {

namespace {

// A fixed set of characters, because std::isspace depends on the locale and is undefined for
// negative char values.
bool isLeadingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Truncation toward zero that saturates instead of overflowing.
long truncateToLong(double v) {
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    // Where long has 64 bits, LONG_MAX becomes 2^63 as a double, one more than long can hold, so
    // the test must include equality.
    if (v >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    if (v <= static_cast<double>(LONG_MIN)) return LONG_MIN;
    return static_cast<long>(v);
}

// The leading decimal number of a text (optional white space and sign, digits, fraction,
// exponent), read independently of the process locale; 0 when the text does not start with one.
float leadingFloat(std::string_view text) {
    // For " -12.5e1abc" the space is skipped, the sign is remembered, and the range from start to
    // i covers "12.5e1"; that gives 125, returned as -125.
    std::size_t i = 0;
    while (i < text.size() && isLeadingSpace(text[i])) ++i;
    bool negative = false;
    // The sign is taken off here because std::from_chars does not accept a leading plus.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t start = i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    // Digits are counted on both sides of the point, so ".5" and "5." are numbers while "." and
    // "-" give 0.
    if (digits == 0) return 0;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // The exponent counts only when a digit follows it. For "3e+" the index i stays at the "e"
        // and the result is 3.
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) negativeExponent = text[j++] == '-';
        if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
            i = j;
        } else {
            // Forgets the sign of an incomplete exponent such as "e-"; otherwise a huge number in
            // front of it would be taken for a tiny one when the range error is handled.
            negativeExponent = false;
        }
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + i, value);
    (void)ptr;
    // On a range error std::from_chars leaves value unchanged, so the direction comes from the
    // exponent's sign: "1e999" becomes infinity and "1e-999" becomes 0.
    if (ec == std::errc::result_out_of_range) value = negativeExponent ? 0.0 : HUGE_VAL;
    const float f =
        static_cast<float>(std::fmin(value, static_cast<double>(std::numeric_limits<float>::infinity())));
    return negative ? -f : f;
}

// A text's boolean reading: its first character after white space, a sign and leading zeros is
// "Y", "y", "T", "t" or a digit from 1 to 9.
bool stringBoolValue(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isLeadingSpace(s[i])) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i == s.size()) return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Saturates, where a plain narrowing would wrap: with a 64-bit long, 4294967297 gives INT32_MAX
// and not 1.
std::int32_t clampInt32(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// The result points into the object and is valid only while that object is alive and unchanged. A
// key sent as JSON null gives a non-null pointer; null means that the key is absent or the value
// is not an object.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// "Present and non-empty": anything but the empty string.
const json* nonEmpty(const json* v) {
    // JSON null, numbers and other non-strings pass this test. A text or URL field given such a
    // value is then set to nullopt by its converter, not left alone.
    if (!v || (v->is_string() && v->get_ref<const std::string&>().empty())) return nullptr;
    return v;
}

// The variant for mediation entries, which are searched key by key without the slot table.
const json* nonEmpty(const json& object, const char* key) {
    return nonEmpty(member(object, key));
}

// The keys of the ad object that are read.
constexpr std::string_view kAdKeys[] = {
    "addStandardTrigger",
    "agencyLandscapeImpressionPixels",
    "agencyPortraitImpressionPixels",
    "asktoquitapp",
    "bgcolor",
    "clickUrl",
    "clicklandscapeurl",
    "clickurl",
    "closePosition",
    "confirmBeforeExiting",
    "countClickUrl",
    "countclicklandscapeurl",
    "countclickurl",
    "creativeHeight",
    "creativeLandscapeHeight",
    "creativeLandscapeWidth",
    "creativeScriptURL",
    "creativeWidth",
    "creativelandscapeurl",
    "creativescript",
    "creativetype",
    "creativeurl",
    "duration",
    "expand",
    "expanded",
    "expandedHeight",
    "expandedLandscapeHeight",
    "expirationDate",
    "fromtop",
    "html",
    "impUrls",
    "impressionlandscapepixel",
    "impressionpixel",
    "insertionId",
    "isOffline",
    "landscapeHeight",
    "landscapeWidth",
    "nonavigationcontrols",
    "portraitHeight",
    "portraitWidth",
    "redirectToThirdParty",
    "redirecttothirdparty",
    "scriptUrl",
    "skip",
    "skipposition",
    "text",
    "textcolor",
    "transferTouchEvents",
    "transparentbackground",
    "triggerHeight",
    "triggerLandscapeHeight",
    "videoHeight",
    "videoWidth",
    "videoautoplay",
};
constexpr std::size_t kAdKeyCount = std::size(kAdKeys);
// Also fixes the number of rows in KeysByLength, which has one row for each length from 0 to this
// value.
constexpr std::size_t kLongestAdKey = 31;

// A longer key would index past the rows of KeysByLength, and of two equal keys only the first
// slot would ever be filled.
constexpr bool adKeysAreDistinctAndShort() {
    for (std::size_t i = 0; i < kAdKeyCount; ++i) {
        if (kAdKeys[i].size() > kLongestAdKey) return false;
        for (std::size_t j = i + 1; j < kAdKeyCount; ++j)
            if (kAdKeys[i] == kAdKeys[j]) return false;
    }
    return true;
}
static_assert(adKeysAreDistinctAndShort());

// The slot of a key, found at compile time (a key missing from the list does not compile).
consteval std::size_t adKey(std::string_view name) {
    for (std::size_t i = 0; i < kAdKeyCount; ++i)
        if (kAdKeys[i] == name) return i;
    // Constant evaluation may not reach a throw, which is what turns a misspelt key into a compile
    // error.
    throw "not a key of the ad object";
}

// The slot of each read key, grouped by length.
struct KeysByLength {
    std::array<std::vector<std::uint8_t>, kLongestAdKey + 1> slots;
    KeysByLength() {
        for (std::size_t i = 0; i < kAdKeyCount; ++i)
            slots[kAdKeys[i].size()].push_back(static_cast<std::uint8_t>(i));
    }
    // kAdKeyCount for a key that is not read.
    std::size_t slotOf(std::string_view name) const {
        if (name.size() > kLongestAdKey) return kAdKeyCount;
        for (const std::uint8_t slot : slots[name.size()])
            if (kAdKeys[slot] == name) return slot;
        return kAdKeyCount;
    }
};

const KeysByLength& adKeysByLength() {
    static const KeysByLength keys;
    return keys;
}

// The members of the ad object by key, found in one pass over the object: what
// object.find(key) would give for each key, without a search per key.
class AdMembers {
  public:
    explicit AdMembers(const json& object) {
        if (!object.is_object()) return;
        const KeysByLength& keys = adKeysByLength();
        for (const auto& [name, value] : object.get_ref<const json::object_t&>())
            if (const std::size_t slot = keys.slotOf(name); slot < kAdKeyCount) slots_[slot] = &value;
    }
    const json* operator[](std::size_t slot) const { return slots_[slot]; }

  private:
    std::array<const json*, kAdKeyCount> slots_{};
};

// A scalar of the ad object as the plain-answer reader finds it in the text: a string without
// escapes (a view into the answer), an integer of up to 18 digits, true, false or null.
struct PlainValue {
    enum class Kind : std::uint8_t { String, Integer, True, False, Null };
    Kind kind = Kind::Null;
    std::string_view text;
    std::int64_t integer = 0;
};

// The ad object's read members as the plain-answer reader found them (the last of a repeated key).
class PlainAdMembers {
  public:
    void set(std::size_t slot, const PlainValue& value) {
        values_[slot] = value;
        present_[slot] = true;
    }
    const PlainValue* operator[](std::size_t slot) const { return present_[slot] ? &values_[slot] : nullptr; }

  private:
    std::array<PlainValue, kAdKeyCount> values_{};
    std::array<bool, kAdKeyCount> present_{};
};

bool isText(const json& v) {
    return v.is_string();
}
std::string_view textOf(const json& v) {
    return v.get_ref<const std::string&>();
}
bool isText(const PlainValue& v) {
    return v.kind == PlainValue::Kind::String;
}
std::string_view textOf(const PlainValue& v) {
    return v.text;
}

const PlainValue* nonEmpty(const PlainValue* v) {
    if (!v || (isText(*v) && v->text.empty())) return nullptr;
    return v;
}

template <typename Value>
bool isExactlyEmptyString(const Value* v) {
    return v && isText(*v) && textOf(*v).empty();
}

template <typename Value>
std::optional<std::string> textValue(const Value& v) {
    if (!isText(v)) return std::nullopt;
    return std::string(textOf(v));
}

// Escaped first, so a "%" already in the text stays a literal percent sign.
template <typename Value>
std::optional<VLMURL> urlValue(const Value& v) {
    if (!isText(v)) return std::nullopt;
    return parseURL(percentEscape(textOf(v)));
}

template <typename Value>
std::optional<VLMColor> colorValue(const Value& v) {
    return VLMUtils::colorFromHexa(textValue(v));
}

template <typename Value>
std::optional<std::vector<VLMURL>> urlListValue(const Value& v) {
    if (!isText(v)) return std::nullopt;
    return VLMURLManager::NSURLsFromComaSeparatedString(textOf(v));
}

// The lenient readings of a plain value, as those of the JSON value it stands for (overloads of
// the JSON readings, so one template reads either).
using vlm::detail::jsonBoolValue;
using vlm::detail::jsonFloatValue;
using vlm::detail::jsonIntegerValue;
long jsonIntegerValue(const PlainValue& v);
float jsonFloatValue(const PlainValue& v);
bool jsonBoolValue(const PlainValue& v);

// Whole seconds since 1970, kept within what the clock can represent.
template <typename Value>
VLMAd::Date dateValue(const Value& v) {
    using std::chrono::seconds;
    using Clock = std::chrono::system_clock;
    static const long kMax = std::chrono::duration_cast<seconds>(Clock::duration::max()).count() - 1;
    long s = jsonIntegerValue(v);
    if (s > kMax) s = kMax;
    if (s < -kMax) s = -kMax;
    return VLMAd::Date(std::chrono::duration_cast<Clock::duration>(seconds(s)));
}

// Deeper answers are refused as unreadable: copying, comparing or printing a JSON tree recurses
// once per level, so a hostile nesting depth would overflow the stack long after parsing.
constexpr int kMaxNestingDepth = 512;

// Builds the tree as json::parse does, but gives up (as on a syntax error) when arrays and objects
// nest deeper than the limit, so the whole answer is never scanned twice.
class DepthLimitedBuilder {
  public:
    // With exceptions off, a syntax error makes the parse return false instead of throwing.
    explicit DepthLimitedBuilder(json& result) : tree_(result, /*allow_exceptions_=*/false) {}

    bool null() { return tree_.null(); }
    bool boolean(bool value) { return tree_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return tree_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return tree_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return tree_.number_float(value, text);
    }
    bool string(json::string_t& value) { return tree_.string(value); }
    bool binary(json::binary_t& value) { return tree_.binary(value); }
    // The depth is raised before the test, so level 512 is accepted and level 513 returns false,
    // which stops the parser before the tree sees that level. The end handlers lower it again, so
    // siblings do not add up.
    bool start_object(std::size_t size) { return ++depth_ <= kMaxNestingDepth && tree_.start_object(size); }
    bool key(json::string_t& name) { return tree_.key(name); }
    bool end_object() {
        --depth_;
        return tree_.end_object();
    }
    bool start_array(std::size_t size) { return ++depth_ <= kMaxNestingDepth && tree_.start_array(size); }
    bool end_array() {
        --depth_;
        return tree_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
        return tree_.parse_error(position, token, e);
    }

  private:
    nlohmann::detail::json_sax_dom_parser<json> tree_;
    int depth_ = 0;
};

// The common shape of an ad answer read in one pass, each string made in one piece: objects,
// arrays, printable-ASCII strings without escapes, true, false, null and integers of up to 18
// digits. Anything else (an escape, a byte outside printable ASCII in a string, a fraction or
// exponent, a long number, a syntax error, deep nesting) gives up, and the answer is read again by
// the JSON library, whose reading (and whose refusals) this path never replaces: what it accepts
// the library reads to the same value.
// The scanning both one-pass answer readers share: white space, punctuation, the literals, a
// string of printable ASCII without escapes (the only strings they take) and an integer of up to
// 18 digits without fraction or exponent (the only numbers they take).
class AnswerScanner {
  protected:
    explicit AnswerScanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    void skipSpace() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
    }
    bool take(char c) {
        if (at_ == end_ || *at_ != c) return false;
        ++at_;
        return true;
    }
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }
    // After the opening quote; `out` points into the text.
    bool scanString(std::string_view& out) {
        const char* start = at_;
        while (at_ != end_) {
            const auto byte = static_cast<unsigned char>(*at_);
            if (byte == '"') {
                out = std::string_view(start, static_cast<std::size_t>(at_ - start));
                ++at_;
                return true;
            }
            if (byte < 0x20 || byte >= 0x7f || byte == '\\') return false;
            ++at_;
        }
        return false;
    }
    // At a '-' or a digit.
    bool scanInteger(bool& negative, std::uint64_t& magnitude) {
        negative = at_ != end_ && *at_ == '-';
        if (negative) ++at_;
        const char* digits = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
        const auto count = at_ - digits;
        if (count == 0 || count > 18 || (count > 1 && *digits == '0')) return false;
        if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
        magnitude = 0;
        for (const char* d = digits; d != at_; ++d) magnitude = magnitude * 10 + std::uint64_t(*d - '0');
        return true;
    }

    const char* at_;
    const char* end_;
};

class QuickAnswerReader : AnswerScanner {
  public:
    explicit QuickAnswerReader(std::string_view text) : AnswerScanner(text) {}

    std::optional<json> read() {
        json value;
        if (!readValue(value, 0)) return std::nullopt;
        skipSpace();
        if (at_ != end_) return std::nullopt;
        return value;
    }

  private:
    // After the opening quote.
    bool readString(std::string& out) {
        std::string_view text;
        if (!scanString(text)) return false;
        out.assign(text);
        return true;
    }
    bool readNumber(json& value) {
        bool negative = false;
        std::uint64_t magnitude = 0;
        if (!scanInteger(negative, magnitude)) return false;
        if (negative)
            value = static_cast<json::number_integer_t>(-static_cast<std::int64_t>(magnitude));
        else
            value = static_cast<json::number_unsigned_t>(magnitude);
        return true;
    }
    bool readValue(json& value, int depth) {
        skipSpace();
        if (at_ == end_) return false;
        switch (*at_) {
            case '{': {
                if (depth + 1 > kMaxNestingDepth) return false;
                ++at_;
                value = json::object();
                auto& object = value.get_ref<json::object_t&>();
                skipSpace();
                if (at_ != end_ && *at_ == '}') {
                    ++at_;
                    return true;
                }
                while (true) {
                    skipSpace();
                    if (at_ == end_ || *at_ != '"') return false;
                    ++at_;
                    std::string key;
                    if (!readString(key)) return false;
                    skipSpace();
                    if (at_ == end_ || *at_ != ':') return false;
                    ++at_;
                    // A repeated key keeps its last value, as the library's reading does.
                    if (!readValue(object[std::move(key)], depth + 1)) return false;
                    skipSpace();
                    if (at_ == end_) return false;
                    if (*at_ == '}') {
                        ++at_;
                        return true;
                    }
                    if (*at_++ != ',') return false;
                }
            }
            case '[': {
                if (depth + 1 > kMaxNestingDepth) return false;
                ++at_;
                value = json::array();
                auto& array = value.get_ref<json::array_t&>();
                skipSpace();
                if (at_ != end_ && *at_ == ']') {
                    ++at_;
                    return true;
                }
                while (true) {
                    if (!readValue(array.emplace_back(), depth + 1)) return false;
                    skipSpace();
                    if (at_ == end_) return false;
                    if (*at_ == ']') {
                        ++at_;
                        return true;
                    }
                    if (*at_++ != ',') return false;
                }
            }
            case '"': {
                ++at_;
                std::string text;
                if (!readString(text)) return false;
                value = std::move(text);
                return true;
            }
            case 't':
                value = true;
                return literal("true");
            case 'f':
                value = false;
                return literal("false");
            case 'n':
                value = nullptr;
                return literal("null");
            default:
                if (*at_ == '-' || (*at_ >= '0' && *at_ <= '9')) return readNumber(value);
                return false;
        }
    }
};

}  // namespace

json parseAdAnswer(std::string_view text) {
    if (auto quick = QuickAnswerReader(text).read()) return std::move(*quick);
    json result;
    DepthLimitedBuilder builder(result);
    if (!json::sax_parse(text, &builder)) return json(json::value_t::discarded);
    return result;
}

namespace {

VLMError envelopeError(long code, std::string message) {
    return VLMError(kVLMDomainError, code, std::move(message));
}

}  // namespace

// Reads any JSON value as a long without throwing. Numbers outside the range saturate, and null,
// arrays and objects give 0.
long jsonIntegerValue(const json& v) {
    switch (v.type()) {
        case json::value_t::number_integer: {
            const auto i = v.get<std::int64_t>();
            return i > LONG_MAX ? LONG_MAX : (i < LONG_MIN ? LONG_MIN : static_cast<long>(i));
        }
        // The parser stores integers without a minus sign as unsigned, so ordinary positive
        // numbers arrive here. The comparison is made in unsigned 64-bit arithmetic, so
        // 18446744073709551615 gives LONG_MAX and not -1.
        case json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(u);
        }
        case json::value_t::number_float:
            // Drops the fraction: 3.9 gives 3 and -3.9 gives -3.
            return truncateToLong(v.get<double>());
        case json::value_t::boolean:
            return v.get<bool>() ? 1 : 0;
        case json::value_t::string:
            return integerValue(v.get_ref<const std::string&>());
        default:
            return 0;
    }
}

float jsonFloatValue(const json& v) {
    if (v.is_number()) return static_cast<float>(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
    if (v.is_string()) return leadingFloat(v.get_ref<const std::string&>());
    return 0;
}

bool jsonBoolValue(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (!v.is_string()) return false;
    return stringBoolValue(v.get_ref<const std::string&>());
}

namespace {
// The answer of the common shape read straight from its text, with no JSON tree: an object with
// one "ad" member, an object whose members are scalars (printable-ASCII strings without escapes,
// true, false, null, integers of up to 18 digits), no "mediationAds" member, and other top-level
// members scalars of the same kinds. Any other text gives up and is read the general way; what
// this reader accepts, the general way reads to the same ad.
class PlainAnswerReader : AnswerScanner {
  public:
    explicit PlainAnswerReader(std::string_view text) : AnswerScanner(text) {}

    bool read(PlainAdMembers& ad) {
        bool sawAd = false;
        skipSpace();
        if (!take('{')) return false;
        skipSpace();
        if (take('}')) return false;  // no "ad"
        while (true) {
            skipSpace();
            std::string_view key;
            if (!take('"') || !readString(key)) return false;
            skipSpace();
            if (!take(':')) return false;
            skipSpace();
            if (key == "ad") {
                if (sawAd || !readAdObject(ad)) return false;
                sawAd = true;
            } else {
                PlainValue ignored;
                if (key == "mediationAds" || !readScalar(ignored)) return false;
            }
            skipSpace();
            if (take('}')) break;
            if (!take(',')) return false;
        }
        skipSpace();
        return sawAd && at_ == end_;
    }

  private:
    // After the opening quote.
    bool readString(std::string_view& out) { return scanString(out); }
    bool readScalar(PlainValue& value) {
        if (at_ == end_) return false;
        switch (*at_) {
            case '"':
                ++at_;
                value.kind = PlainValue::Kind::String;
                return readString(value.text);
            case 't':
                value.kind = PlainValue::Kind::True;
                return literal("true");
            case 'f':
                value.kind = PlainValue::Kind::False;
                return literal("false");
            case 'n':
                value.kind = PlainValue::Kind::Null;
                return literal("null");
            default:
                break;
        }
        bool negative = false;
        std::uint64_t magnitude = 0;
        if (!scanInteger(negative, magnitude)) return false;
        value.kind = PlainValue::Kind::Integer;
        // At most 18 digits: the magnitude fits.
        const auto signedMagnitude = static_cast<std::int64_t>(magnitude);
        value.integer = negative ? -signedMagnitude : signedMagnitude;
        return true;
    }
    bool readAdObject(PlainAdMembers& ad) {
        if (!take('{')) return false;
        skipSpace();
        if (take('}')) return true;
        const KeysByLength& keys = adKeysByLength();
        while (true) {
            skipSpace();
            std::string_view key;
            if (!take('"') || !readString(key)) return false;
            skipSpace();
            if (!take(':')) return false;
            skipSpace();
            PlainValue value;
            if (!readScalar(value)) return false;
            // A repeated key keeps its last value, as the JSON library's reading does.
            if (const std::size_t slot = keys.slotOf(key); slot < kAdKeyCount) ad.set(slot, value);
            skipSpace();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }
};

// As the JSON value the plain value stands for reads (an integer is a JSON number; every integer
// the reader takes fits a long, and reads as a double as the library's number does).
long jsonIntegerValue(const PlainValue& v) {
    switch (v.kind) {
        case PlainValue::Kind::Integer:
            return static_cast<long>(v.integer);
        case PlainValue::Kind::True:
            return 1;
        case PlainValue::Kind::String:
            return integerValue(v.text);
        default:
            return 0;
    }
}

float jsonFloatValue(const PlainValue& v) {
    switch (v.kind) {
        case PlainValue::Kind::Integer:
            return static_cast<float>(static_cast<double>(v.integer));
        case PlainValue::Kind::True:
            return 1.0f;
        case PlainValue::Kind::String:
            return leadingFloat(v.text);
        default:
            return 0;
    }
}

bool jsonBoolValue(const PlainValue& v) {
    switch (v.kind) {
        case PlainValue::Kind::Integer:
            return v.integer != 0;
        case PlainValue::Kind::True:
            return true;
        case PlainValue::Kind::String:
            return stringBoolValue(v.text);
        default:
            return false;
    }
}

template <typename Value>
VLMSize strictSizeOf(const Value& width, const Value& height) {
    // Each dimension must be sent as the exact decimal text of an integer; anything else is 0.
    const auto exact = [](const Value& value, long integer) -> float {
        if (!isText(value)) return 0;
        char digits[24];
        const auto written = std::to_chars(std::begin(digits), std::end(digits), integer);
        return std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)) == textOf(value)
                   ? static_cast<float>(integer)
                   : 0.0f;
    };
    const long w = jsonIntegerValue(width);
    const long h = truncateToLong(jsonFloatValue(height));
    return VLMSize{exact(width, w), exact(height, h)};
}

// The ad object read from its members by key (a JSON object's, or those the plain-answer reader
// found in the text): both give the same record for the same object.
template <typename Members>
std::shared_ptr<VLMAd> readAd(const Members& m) {
    auto ad = std::make_shared<VLMAd>();
    decltype(m[0]) v = nullptr;

    // 1. The type as the server states it; the script tests below look at this value only.
    const auto* typeValue = m[adKey("creativetype")];
    const std::int32_t statedType = typeValue ? clampInt32(jsonIntegerValue(*typeValue)) : 0;
    vlm::detail::edit(*ad).setCreativeType(statedType);
    if ((v = nonEmpty(m[adKey("creativeurl")]))) vlm::detail::edit(*ad).setCreativeURL(urlValue(*v));
    if ((v = m[adKey("duration")]) && jsonFloatValue(*v) > 0)
        vlm::detail::edit(*ad).setDuration(jsonFloatValue(*v));
    if ((v = m[adKey("bgcolor")])) vlm::detail::edit(*ad).setBackgroundColor(colorValue(*v));
    const auto* clickurl = m[adKey("clickurl")];
    if ((v = nonEmpty(m[adKey("clickurl")]))) vlm::detail::edit(*ad).setRedirectURL(urlValue(*v));
    if ((v = nonEmpty(m[adKey("clicklandscapeurl")])))
        vlm::detail::edit(*ad).setRedirectLandscapeURL(urlValue(*v));
    if ((v = m[adKey("countclickurl")]) && !(statedType == 0 && isExactlyEmptyString(clickurl)))
        vlm::detail::edit(*ad).setCountURL(urlValue(*v));
    if ((v = m[adKey("countclicklandscapeurl")]) && !(statedType == 0 && isExactlyEmptyString(v)))
        vlm::detail::edit(*ad).setCountLandscapeURL(urlValue(*v));
    if ((v = nonEmpty(m[adKey("text")]))) vlm::detail::edit(*ad).setText(textValue(*v));
    if ((v = m[adKey("textcolor")])) vlm::detail::edit(*ad).setTextColor(colorValue(*v));
    if ((v = m[adKey("expanded")])) vlm::detail::edit(*ad).setExpandedAtInit(jsonBoolValue(*v));
    if ((v = m[adKey("expand")])) vlm::detail::edit(*ad).setExpand(jsonBoolValue(*v));
    if ((v = m[adKey("fromtop")])) vlm::detail::edit(*ad).setFromTop(jsonBoolValue(*v));
    if ((v = m[adKey("skip")])) vlm::detail::edit(*ad).setSkip(jsonBoolValue(*v));
    if ((v = m[adKey("skipposition")]))
        vlm::detail::edit(*ad).setSkipPosition(clampInt32(jsonIntegerValue(*v)));
    if ((v = nonEmpty(m[adKey("creativelandscapeurl")])))
        vlm::detail::edit(*ad).setCreativeLandscapeUrl(urlValue(*v));
    if (statedType != 0 && (v = nonEmpty(m[adKey("creativescript")])))
        vlm::detail::edit(*ad).setCreativeScript(textValue(*v));
    v = m[adKey("nonavigationcontrols")];
    vlm::detail::edit(*ad).setNavigationHasControls(v ? !jsonBoolValue(*v) : true);
    if ((v = m[adKey("transparentbackground")]))
        vlm::detail::edit(*ad).setTransparentBackground(jsonBoolValue(*v));
    if ((v = nonEmpty(m[adKey("impressionpixel")]))) vlm::detail::edit(*ad).setImpPixel(urlValue(*v));
    if ((v = nonEmpty(m[adKey("impressionlandscapepixel")])))
        vlm::detail::edit(*ad).setImpLandscapePixel(urlValue(*v));
    if ((v = m[adKey("asktoquitapp")]))
        vlm::detail::edit(*ad).setAskConfirmationBeforeClosingApp(jsonBoolValue(*v));
    if ((v = m[adKey("videoautoplay")])) vlm::detail::edit(*ad).setVideoAutoPlay(jsonBoolValue(*v));
    if ((v = m[adKey("redirecttothirdparty")]))
        vlm::detail::edit(*ad).setRedirectsToThirdParty(jsonBoolValue(*v));
    if ((v = m[adKey("expandedHeight")])) vlm::detail::edit(*ad).setExpandedHeight(jsonFloatValue(*v));
    if ((v = m[adKey("expandedLandscapeHeight")]))
        vlm::detail::edit(*ad).setExpandedLandscapeHeight(jsonFloatValue(*v));

    const auto floatSize = [&](std::size_t wKey, std::size_t hKey) -> std::optional<VLMSize> {
        const auto* w = m[wKey];
        const auto* h = m[hKey];
        if (!w || !h) return std::nullopt;
        return VLMSize{jsonFloatValue(*w), jsonFloatValue(*h)};
    };
    const auto strictSize = [&](std::size_t wKey, std::size_t hKey) -> std::optional<VLMSize> {
        const auto* w = m[wKey];
        const auto* h = m[hKey];
        if (!w || !h) return std::nullopt;
        return strictSizeOf(*w, *h);
    };
    if (auto s = floatSize(adKey("creativeWidth"), adKey("creativeHeight")))
        vlm::detail::edit(*ad).setImageSize(*s);
    if (auto s = floatSize(adKey("creativeLandscapeWidth"), adKey("creativeLandscapeHeight")))
        vlm::detail::edit(*ad).setLandscapeImageSize(*s);
    if ((v = m[adKey("triggerHeight")])) vlm::detail::edit(*ad).setTriggerHeight(jsonFloatValue(*v));
    if ((v = m[adKey("triggerLandscapeHeight")]))
        vlm::detail::edit(*ad).setTriggerLandscapeHeight(jsonFloatValue(*v));
    if ((v = m[adKey("addStandardTrigger")])) {
        vlm::detail::edit(*ad).setAddStandardTrigger(jsonBoolValue(*v));
        if (ad->addStandardTrigger()) {
            vlm::detail::edit(*ad).setTriggerHeight(20);
            vlm::detail::edit(*ad).setTriggerLandscapeHeight(20);
        }
    }
    if (auto s = floatSize(adKey("videoWidth"), adKey("videoHeight")))
        vlm::detail::edit(*ad).setVideoSize(*s);
    if ((v = m[adKey("agencyPortraitImpressionPixels")]))
        vlm::detail::edit(*ad).setAgencyPortraitPixels(urlListValue(*v));
    if ((v = m[adKey("agencyLandscapeImpressionPixels")]))
        vlm::detail::edit(*ad).setAgencyLandscapePixels(urlListValue(*v));
    if ((v = nonEmpty(m[adKey("creativeScriptURL")])))
        vlm::detail::edit(*ad).setCreativeScriptURL(urlValue(*v));
    if ((v = m[adKey("expirationDate")])) vlm::detail::edit(*ad).setExpirationDate(dateValue(*v));
    if ((v = m[adKey("insertionId")]))
        vlm::detail::edit(*ad).setInsertionId(clampInt32(jsonIntegerValue(*v)));

    // The newer keys, which win over the older ones above.
    if ((v = nonEmpty(m[adKey("scriptUrl")]))) {
        vlm::detail::edit(*ad).setCreativeType(3);
        vlm::detail::edit(*ad).setCreativeScriptURL(urlValue(*v));
    }
    if ((v = nonEmpty(m[adKey("html")]))) {
        vlm::detail::edit(*ad).setCreativeType(3);
        vlm::detail::edit(*ad).setCreativeScript(textValue(*v));
    }
    if ((v = nonEmpty(m[adKey("impUrls")]))) {
        vlm::detail::edit(*ad).setImpPixel(std::nullopt);
        vlm::detail::edit(*ad).setAgencyPortraitPixels(urlListValue(*v));
    }
    if ((v = m[adKey("countClickUrl")]) && !isExactlyEmptyString(clickurl))
        vlm::detail::edit(*ad).setCountURL(urlValue(*v));
    if ((v = m[adKey("closePosition")])) {
        vlm::detail::edit(*ad).setSkip(true);
        vlm::detail::edit(*ad).setSkipPositionDefined(true);
        vlm::detail::edit(*ad).setSkipPosition(clampInt32(jsonIntegerValue(*v)));
    }
    if ((v = m[adKey("confirmBeforeExiting")]))
        vlm::detail::edit(*ad).setAskConfirmationBeforeClosingApp(jsonBoolValue(*v));
    if ((v = m[adKey("redirectToThirdParty")]))
        vlm::detail::edit(*ad).setRedirectsToThirdParty(jsonBoolValue(*v));
    if ((v = nonEmpty(m[adKey("clickUrl")]))) vlm::detail::edit(*ad).setRedirectURL(urlValue(*v));
    if ((v = m[adKey("isOffline")])) {
        const long offline = jsonIntegerValue(*v);
        vlm::detail::edit(*ad).setOffline(offline != 0);
        vlm::detail::edit(*ad).setConnectionNeeded(offline == 2);
    }
    if (auto s = strictSize(adKey("portraitWidth"), adKey("portraitHeight")))
        vlm::detail::edit(*ad).setPortraitSize(*s);
    if (auto s = strictSize(adKey("landscapeWidth"), adKey("landscapeHeight")))
        vlm::detail::edit(*ad).setLandscapeSize(*s);
    if ((v = m[adKey("transferTouchEvents")]))
        vlm::detail::edit(*ad).setTransferTouchEvents(jsonIntegerValue(*v) != 0);
    return ad;
}

}  // namespace

}  // namespace vlm::detail

using namespace vlm::detail;

std::optional<json> VLMJSONManager::dictionaryFromJSON(std::string_view text, VLMError* error) const {
    if (isEmptyOrWhitespace(text)) {
        if (error) *error = envelopeError(1, "There is no ad delivering for this placement.");
        return std::nullopt;
    }
    json parsed = parseAdAnswer(text);
    if (!parsed.is_object()) {
        if (error)
            *error = envelopeError(
                3, "An error occured when parsing JSON ad content. Content: " + quotedPrefix(text));
        return std::nullopt;
    }
    const json* ad = member(parsed, "ad");
    const json* mediation = member(parsed, "mediationAds");
    if ((ad && ad->is_object()) || (mediation && mediation->is_array())) return parsed;
    if (error) *error = envelopeError(2, "The ad object is empty.");
    return std::nullopt;
}

std::shared_ptr<VLMAd> VLMJSONManager::adFromDictionary(const json& d) const {
    return readAd(AdMembers(d));
}

std::shared_ptr<VLMAd> VLMJSONManager::premiumAdFromPlainAnswer(std::string_view text) const {
    PlainAdMembers members;
    if (!PlainAnswerReader(text).read(members)) return nullptr;
    return readAd(members);
}

std::optional<VLMAd::MediationAdList> VLMJSONManager::mediationAdsFromArray(const json& array) const {
    if (!array.is_array()) return std::nullopt;
    VLMAd::MediationAdList list;
    for (const json& element : array) {
        // One bad element refuses the whole array, and the entries read so far are dropped. An
        // empty array is valid and gives an empty list.
        if (!element.is_object()) return std::nullopt;
        auto entry = std::make_shared<VLMMediationAd>();
        const json* v = nullptr;
        // Identifiers are small; a negative or oversized one wraps as an unsigned 32-bit value would.
        if ((v = member(element, "sdkId")))
            entry->setSDKID(static_cast<std::uint32_t>(static_cast<unsigned long>(jsonIntegerValue(*v))));
        // Any kind of JSON value is handed on unchanged; the kind is not checked here.
        if ((v = member(element, "placementConfig"))) entry->setPlacementConfig(*v);
        if ((v = nonEmpty(element, "impUrl"))) entry->setImpressionURL(urlValue(*v));
        if ((v = nonEmpty(element, "countClickUrl"))) entry->setCountClickURL(urlValue(*v));
        list.push_back(std::move(entry));
    }
    return list;
}

VLMSize VLMJSONManager::sizeFromWidth(const json& width, const json& height) {
    return strictSizeOf(width, height);
}
