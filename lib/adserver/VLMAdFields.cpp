/*
 * Turns the field set of an ad record into description text, compares two sets, and carries a set
 * to and from archive bytes. On the way out, encodeFields fills a dictionary and archiveRecord
 * wraps it in an envelope that names the record's class, then serialises it. On the way back,
 * unarchiveRecord checks that envelope and hands the inner dictionary to decodeFields. The small
 * readers share one convention: true means "nothing damaged", which includes a missing key, and
 * the target changes only on a successful read. A field added to the class has to be added to the
 * comparison, the encoder and the decoder together, or copies made through an archive will differ
 * from their source.
 */
#include "lib/adserver/VLMAdFields.h"

#include <cmath>
#include <ctime>

#include "lib/adserver/VLMAdArchiveKeys.h"
#include "lib/core/VLMLogger.h"

namespace vlm::detail {

namespace keys = archive_keys;
using platform::PropertyList;
using Dictionary = PropertyList::Dictionary;

namespace {

// An absent list and an empty one stay distinguishable: the first gives "(null)", the second an
// opening and a closing parenthesis on separate lines. Otherwise each URL takes its own line,
// indented by four spaces.
std::string describeList(const std::optional<VLMAdFields::URLList>& list) {
    if (!list) return "(null)";
    std::string out = "(\n";
    for (std::size_t i = 0; i < list->size(); ++i) {
        out += "    " + (*list)[i].absoluteString();
        // A comma follows each entry except the last. With two URLs, i = 0 gives 1 < 2 and a
        // comma, and i = 1 gives 2 < 2, which is false, so just the newline.
        out += i + 1 < list->size() ? ",\n" : "\n";
    }
    return out + ")";
}

// %g drops trailing zeros, so an opaque half-red colour reads "RGBA(0.5, 0, 0, 1)".
std::string describeColor(const std::optional<VLMColor>& c) {
    if (!c) return "(null)";
    return VLMLogger::format("RGBA(%g, %g, %g, %g)", c->red, c->green, c->blue, c->alpha);
}

// Prints in UTC with whole seconds, so two dates that differ by a fraction of a second can give
// the same text while fieldsEqual still tells them apart.
std::string describeDate(const std::optional<VLMAdFields::Date>& date) {
    if (!date) return "(null)";
    const std::time_t t = std::chrono::system_clock::to_time_t(*date);
    std::tm tm{};
    // gmtime_r returns null when the year does not fit in std::tm. Such a date prints like an
    // absent one, and the unfilled tm is never formatted.
    if (!gmtime_r(&t, &tm)) return "(null)";
    char buffer[64];
    // The offset can be literal text because gmtime_r, unlike localtime_r, breaks the time down in
    // UTC.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

// The space before the newline is part of the layout, and the lines that fieldsDescription formats
// directly carry it too. For example, "Is Expand" with "YES" gives "Is Expand : YES " and then the
// newline.
std::string line(const char* label, const std::string& value) {
    return std::string(label) + " : " + value + " \n";
}

// %f prints six decimals, so 320 by 50 becomes "(320.000000,50.000000)".
std::string sizeNumbers(VLMSize s) {
    return VLMLogger::format("(%f,%f)", s.width, s.height);
}

// Reals are stored as doubles; floats round-trip exactly.
PropertyList real(float v) {
    return PropertyList(static_cast<double>(v));
}

// Width goes first and height second. readSize relies on that order, since the array carries no
// labels.
PropertyList sizeValue(VLMSize s) {
    return PropertyList(PropertyList::Array{real(s.width), real(s.height)});
}

// The result is always false, which lets a reader log and fail in a single "return damaged(key)".
// The message names the key but not the value found there.
bool damaged(const char* key) {
    VLM_LOG_DEBUG("Unreadable value for key %s in the archived ad", key);
    return false;
}

// Sets the pattern for the readers below. A missing key returns true and leaves the output alone,
// so a caller cannot tell from the result whether the key was there; a value of another kind
// returns false, also without touching the output.
bool readBool(const Dictionary& dict, const char* key, bool& out) {
    const auto it = dict.find(key);
    if (it == dict.end()) return true;
    const auto v = it->second.boolean();
    if (!v) return damaged(key);
    out = *v;
    return true;
}

bool readFloat(const Dictionary& dict, const char* key, float& out) {
    const auto it = dict.find(key);
    if (it == dict.end()) return true;
    const auto v = it->second.number();
    if (!v) return damaged(key);
    // Narrowing loses nothing for values written by real(), because they were floats before they
    // were widened.
    out = static_cast<float>(*v);
    return true;
}

bool readInt32(const Dictionary& dict, const char* key, std::int32_t& out) {
    // Starts from the current value because readInteger leaves its output alone when the key is
    // missing. Starting from 0 instead would wipe the field in that case.
    std::int64_t v = out;
    // The bounds make the later cast lossless. A stored 2147483648 is one above INT32_MAX, so it
    // is reported as damaged instead of wrapping to a negative number.
    if (!readInteger(dict, key, INT32_MIN, INT32_MAX, v)) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

// An empty string that is present becomes an engaged optional holding "", which is different from
// the empty optional left by a missing key.
bool readString(const Dictionary& dict, const char* key, std::optional<std::string>& out) {
    const auto it = dict.find(key);
    if (it == dict.end()) return true;
    const std::string* v = it->second.string();
    if (!v) return damaged(key);
    out = *v;
    return true;
}

// Requires exactly `count` numbers; a longer array is refused just like a shorter one. On failure
// `out` may already hold some of the elements, so callers pass a scratch array and copy to the
// real field only after success. It does not log, since it does not know the key.
bool realsOf(const PropertyList& value, std::size_t count, float* out) {
    const auto* array = value.array();
    if (!array || array->size() != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = (*array)[i].number();
        if (!n) return false;
        out[i] = static_cast<float>(*n);
    }
    return true;
}

bool readColor(const Dictionary& dict, const char* key, std::optional<VLMColor>& out) {
    const auto it = dict.find(key);
    if (it == dict.end()) return true;
    // Left uninitialised on purpose of cost-free scratch use: it is read only after realsOf has
    // returned true, and by then all four elements have been written.
    float c[4];
    if (!realsOf(it->second, 4, c)) return damaged(key);
    out = VLMColor::rgba(c[0], c[1], c[2], c[3]);
    return true;
}

// Stores red, green, blue, alpha in the order in which readColor passes them to VLMColor::rgba. An
// absent colour writes no key, and so reads back as absent.
void writeColor(Dictionary& dict, const char* key, const std::optional<VLMColor>& c) {
    if (c)
        dict[key] =
            PropertyList(PropertyList::Array{real(c->red), real(c->green), real(c->blue), real(c->alpha)});
}

// The size is not optional, so a missing key keeps whatever size the field already had.
bool readSize(const Dictionary& dict, const char* key, VLMSize& out) {
    const auto it = dict.find(key);
    if (it == dict.end()) return true;
    float s[2];
    if (!realsOf(it->second, 2, s)) return damaged(key);
    out = {s[0], s[1]};
    return true;
}

bool readList(const Dictionary& dict, const char* key, std::optional<VLMAdFields::URLList>& out) {
    const auto it = dict.find(key);
    if (it == dict.end()) return true;
    const auto* array = it->second.array();
    if (!array) return damaged(key);
    // Entries collect in a local list, so one bad entry in the middle fails the read without
    // leaving the field with half a list.
    VLMAdFields::URLList list;
    for (const auto& item : *array) {
        const std::string* text = item.string();
        if (!text) return damaged(key);
        auto url = VLMURL::parse(*text);
        if (!url) return damaged(key);
        list.push_back(std::move(*url));
    }
    out = std::move(list);
    return true;
}

// A present but empty list still writes an empty array, which readList turns back into a present,
// empty list. Only an absent list leaves the key out.
void writeList(Dictionary& dict, const char* key, const std::optional<VLMAdFields::URLList>& list) {
    if (!list) return;
    PropertyList::Array array;
    for (const auto& url : *list) array.emplace_back(url.absoluteString());
    dict[key] = PropertyList(std::move(array));
}

// Takes a property-list date only; a date stored as text or as a plain number of another kind
// counts as damaged.
bool readDate(const Dictionary& dict, const char* key, std::optional<VLMAdFields::Date>& out) {
    const auto it = dict.find(key);
    if (it == dict.end()) return true;
    const auto v = it->second.date();
    if (!v) return damaged(key);
    out = *v;
    return true;
}

}  // namespace

std::string describe(const std::optional<VLMURL>& url) {
    return url ? url->absoluteString() : "(null)";
}
// An empty string prints as nothing after the label, while an absent one prints "(null)", so the
// two can be told apart in the output.
std::string describe(const std::optional<std::string>& text) {
    return text ? *text : "(null)";
}
std::string describeBool(bool value) {
    return value ? "YES" : "NO";
}

// The URL is parsed again from its text, so a string that VLMURL::parse rejects is treated as
// damage and not as an absent URL.
bool readURL(const Dictionary& dict, const char* key, std::optional<VLMURL>& out) {
    const auto it = dict.find(key);
    if (it == dict.end()) return true;
    const std::string* text = it->second.string();
    if (!text) return damaged(key);
    auto url = VLMURL::parse(*text);
    if (!url) return damaged(key);
    out = std::move(url);
    return true;
}

// Removes nothing: when the URL is absent, an entry already stored under the key stays. Callers
// therefore start from a dictionary that does not hold the key.
void writeURL(Dictionary& dict, const char* key, const std::optional<VLMURL>& url) {
    if (url) dict[key] = PropertyList(url->absoluteString());
}

// Both bounds are inclusive. With min 0 and max 10, a stored 10 is accepted and 11 is refused.
bool readInteger(const Dictionary& dict, const char* key, std::int64_t min, std::int64_t max,
                 std::int64_t& out) {
    const auto it = dict.find(key);
    if (it == dict.end()) return true;
    const auto v = it->second.integer();
    // The emptiness test has to come first, since the range tests dereference the optional.
    if (!v || *v < min || *v > max) return damaged(key);
    out = *v;
    return true;
}

// Compares all 43 fields and stops at the first difference. A record whose duration is NaN is
// unequal even to its own copy, and 0.0 equals -0.0. URL lists must match in order as well as in
// content.
bool VLMAdFields::fieldsEqual(const VLMAdFields& o) const {
    // std::optional's comparison gives "both absent, or equal values"; float comparison is IEEE, so
    // NaN never agrees.
    return duration_ == o.duration_ && backgroundColor_ == o.backgroundColor_ &&
           creativeURL_ == o.creativeURL_ && creativeLandscapeUrl_ == o.creativeLandscapeUrl_ &&
           redirectURL_ == o.redirectURL_ && redirectLandscapeURL_ == o.redirectLandscapeURL_ &&
           countURL_ == o.countURL_ && countLandscapeURL_ == o.countLandscapeURL_ &&
           impPixel_ == o.impPixel_ && impLandscapePixel_ == o.impLandscapePixel_ &&
           agencyPortraitPixels_ == o.agencyPortraitPixels_ &&
           agencyLandscapePixels_ == o.agencyLandscapePixels_ && text_ == o.text_ &&
           textColor_ == o.textColor_ && expandedAtInit_ == o.expandedAtInit_ && expand_ == o.expand_ &&
           navigationHasControls_ == o.navigationHasControls_ && fromTop_ == o.fromTop_ &&
           transparentBackground_ == o.transparentBackground_ &&
           askConfirmationBeforeClosingApp_ == o.askConfirmationBeforeClosingApp_ &&
           videoAutoPlay_ == o.videoAutoPlay_ && skip_ == o.skip_ &&
           redirectsToThirdParty_ == o.redirectsToThirdParty_ && skipPosition_ == o.skipPosition_ &&
           skipPositionDefined_ == o.skipPositionDefined_ && creativeType_ == o.creativeType_ &&
           creativeScript_ == o.creativeScript_ && creativeScriptURL_ == o.creativeScriptURL_ &&
           offline_ == o.offline_ && connectionNeeded_ == o.connectionNeeded_ &&
           expandedHeight_ == o.expandedHeight_ && expandedLandscapeHeight_ == o.expandedLandscapeHeight_ &&
           addStandardTrigger_ == o.addStandardTrigger_ && triggerHeight_ == o.triggerHeight_ &&
           triggerLandscapeHeight_ == o.triggerLandscapeHeight_ && imageSize_ == o.imageSize_ &&
           portraitSize_ == o.portraitSize_ && landscapeImageSize_ == o.landscapeImageSize_ &&
           landscapeSize_ == o.landscapeSize_ && videoSize_ == o.videoSize_ &&
           expirationDate_ == o.expirationDate_ && insertionId_ == o.insertionId_ &&
           transferTouchEvents_ == o.transferTouchEvents_;
}

// Lines appear in a fixed order, whatever the values are, and absent values still get their line.
// The creative type has no line here, so records that differ only in that field give the same text
// from this method.
std::string VLMAdFields::fieldsDescription(bool videoSizeAsNumbers) const {
    std::string d;
    // The cast matches the argument to %ld, because the field is a 32-bit integer and long is
    // wider on many platforms.
    d += VLMLogger::format("Insertion Id : %ld \n", static_cast<long>(insertionId_));
    d += line("Creative URL", describe(creativeURL_));
    d += line("Creative Landscape URL", describe(creativeLandscapeUrl_));
    d += line("Redirect URL", describe(redirectURL_));
    d += line("Redirect Landscape URL", describe(redirectLandscapeURL_));
    d += line("Impression URL", describe(impPixel_));
    d += line("Impression Landscape URL", describe(impLandscapePixel_));
    d += line("Count URL", describe(countURL_));
    d += line("Count Landscape URL", describe(countLandscapeURL_));
    d += line("Agency Portrait URL", describeList(agencyPortraitPixels_));
    d += line("agency Landscape URL", describeList(agencyLandscapePixels_));
    d += VLMLogger::format("Expanded Height : %f \n", expandedHeight_);
    d += VLMLogger::format("Expanded Landscape Height : %f \n", expandedLandscapeHeight_);
    d += line("Is Expand", describeBool(expand_));
    d += line("Expanded at init", describeBool(expandedAtInit_));
    d += line("Navigation has control", describeBool(navigationHasControls_));
    d += line("From Top", describeBool(fromTop_));
    d += line("Offline", describeBool(offline_));
    d += line("Connection Needed", describeBool(connectionNeeded_));
    d += line("Expiration Date", describeDate(expirationDate_));
    d += line("Background Color", describeColor(backgroundColor_));
    d += line("Transparent background", describeBool(transparentBackground_));
    d += line("Text", describe(text_));
    d += line("Text Color", describeColor(textColor_));
    d += VLMLogger::format("Duration : %f \n", duration_);
    d += line("Creative Script", describe(creativeScript_));
    d += line("Creative Script URL", describe(creativeScriptURL_));
    d += line("Has Skip Button", describeBool(skip_));
    d += VLMLogger::format("Skip position : %d \n", skipPosition_);
    d += line("Is skip position defined", describeBool(skipPositionDefined_));
    d += line("Asks confirmation before leaving app", describeBool(askConfirmationBeforeClosingApp_));
    d += line("Video autoplay", describeBool(videoAutoPlay_));
    d += line("Toaster includes trigger", describeBool(addStandardTrigger_));
    d += line("Redirects to third pary", describeBool(redirectsToThirdParty_));
    d += line("Image Size", sizeNumbers(imageSize_));
    d += line("Landscape Image Size", sizeNumbers(landscapeImageSize_));
    d += line("Portrait Creative Size", sizeNumbers(portraitSize_));
    d += line("Landscape Creative Size", sizeNumbers(landscapeSize_));
    d += VLMLogger::format("Trigger Height : %f \n", triggerHeight_);
    d += VLMLogger::format("Landscape Trigger Height : %f \n", triggerLandscapeHeight_);
    // For a video of 320 by 50.5, the numeric form gives "(320.000000,50.500000)" and the other
    // gives "{320, 50.5}". The other sizes use the numeric form in both cases.
    d += line("Video Size", videoSizeAsNumbers
                                ? sizeNumbers(videoSize_)
                                : VLMLogger::format("{%g, %g}", videoSize_.width, videoSize_.height));
    d += line("Transfer touch events", describeBool(transferTouchEvents_));
    return d;
}

// Plain fields are written even when zero or false; optional ones are written only when present,
// so absence is recorded by a missing key. The dictionary is not cleared first, so an optional key
// left from an earlier encoding would survive and bring back an old value. Whether the values can
// be serialised is settled later, when archiveRecord calls toBinary.
bool VLMAdFields::encodeFields(Dictionary& d) const {
    d[keys::kCreativeType] = PropertyList(creativeType_);
    d[keys::kSkipPosition] = PropertyList(skipPosition_);
    d[keys::kIsSkipPositionDefined] = PropertyList(skipPositionDefined_);
    d[keys::kInsertionId] = PropertyList(insertionId_);
    d[keys::kExpand] = PropertyList(expand_);
    d[keys::kExpandedAtInit] = PropertyList(expandedAtInit_);
    d[keys::kFromTop] = PropertyList(fromTop_);
    d[keys::kSkip] = PropertyList(skip_);
    d[keys::kTransparentBackground] = PropertyList(transparentBackground_);
    d[keys::kAskConfirmationBeforeClosingApp] = PropertyList(askConfirmationBeforeClosingApp_);
    d[keys::kVideoAutoPlay] = PropertyList(videoAutoPlay_);
    d[keys::kRedirectsToThirdParty] = PropertyList(redirectsToThirdParty_);
    d[keys::kAddStandardTrigger] = PropertyList(addStandardTrigger_);
    d[keys::kIsOffline] = PropertyList(offline_);
    d[keys::kConnectionNeeded] = PropertyList(connectionNeeded_);
    d[keys::kDuration] = real(duration_);
    d[keys::kTriggerHeight] = real(triggerHeight_);
    d[keys::kTriggerLandscapeHeight] = real(triggerLandscapeHeight_);
    if (creativeScript_) d[keys::kCreativeScript] = PropertyList(*creativeScript_);
    writeURL(d, keys::kCreativeScriptURL, creativeScriptURL_);
    writeColor(d, keys::kBackgroundColor, backgroundColor_);
    writeURL(d, keys::kRedirectURL, redirectURL_);
    writeURL(d, keys::kRedirectLandscapeURL, redirectLandscapeURL_);
    if (text_) d[keys::kText] = PropertyList(*text_);
    writeColor(d, keys::kTextColor, textColor_);
    writeURL(d, keys::kCreativeURL, creativeURL_);
    writeURL(d, keys::kCountLandscapeURL, countLandscapeURL_);
    writeURL(d, keys::kImpPixel, impPixel_);
    writeURL(d, keys::kImpLandscapePixel, impLandscapePixel_);
    writeURL(d, keys::kCountURL, countURL_);
    writeURL(d, keys::kCreativeLandscapeUrl, creativeLandscapeUrl_);
    writeList(d, keys::kAgencyLandscapePixels, agencyLandscapePixels_);
    writeList(d, keys::kAgencyPortraitPixels, agencyPortraitPixels_);
    if (expirationDate_) d[keys::kExpirationDate] = PropertyList(*expirationDate_);
    d[keys::kImageSize] = sizeValue(imageSize_);
    d[keys::kPortraitSize] = sizeValue(portraitSize_);
    d[keys::kLandscapeImageSize] = sizeValue(landscapeImageSize_);
    d[keys::kLandscapeSize] = sizeValue(landscapeSize_);
    d[keys::kVideoSize] = sizeValue(videoSize_);
    d[keys::kExpandedHeight] = real(expandedHeight_);
    d[keys::kExpandedLandscapeHeight] = real(expandedLandscapeHeight_);
    d[keys::kNavigationHasControls] = PropertyList(navigationHasControls_);
    d[keys::kTransferTouchEvents] = PropertyList(transferTouchEvents_);
    return true;
}

// The chain stops at the first damaged value, and the fields read before it keep their new values,
// so a record that failed to decode is a mixture and should be discarded. Missing keys leave
// fields unchanged, which means they read as zero, false or absent only when decoding into a fresh
// record. Unknown keys in the dictionary are ignored.
bool VLMAdFields::decodeFields(const Dictionary& d) {
    return readInt32(d, keys::kCreativeType, creativeType_) &&
           readInt32(d, keys::kSkipPosition, skipPosition_) &&
           readBool(d, keys::kIsSkipPositionDefined, skipPositionDefined_) &&
           readInt32(d, keys::kInsertionId, insertionId_) && readBool(d, keys::kExpand, expand_) &&
           readBool(d, keys::kExpandedAtInit, expandedAtInit_) && readBool(d, keys::kFromTop, fromTop_) &&
           readBool(d, keys::kSkip, skip_) &&
           readBool(d, keys::kTransparentBackground, transparentBackground_) &&
           readBool(d, keys::kAskConfirmationBeforeClosingApp, askConfirmationBeforeClosingApp_) &&
           readBool(d, keys::kVideoAutoPlay, videoAutoPlay_) &&
           readBool(d, keys::kRedirectsToThirdParty, redirectsToThirdParty_) &&
           readBool(d, keys::kAddStandardTrigger, addStandardTrigger_) &&
           readBool(d, keys::kIsOffline, offline_) &&
           readBool(d, keys::kConnectionNeeded, connectionNeeded_) &&
           readFloat(d, keys::kDuration, duration_) && readFloat(d, keys::kTriggerHeight, triggerHeight_) &&
           readFloat(d, keys::kTriggerLandscapeHeight, triggerLandscapeHeight_) &&
           readString(d, keys::kCreativeScript, creativeScript_) &&
           readURL(d, keys::kCreativeScriptURL, creativeScriptURL_) &&
           readColor(d, keys::kBackgroundColor, backgroundColor_) &&
           readURL(d, keys::kRedirectURL, redirectURL_) &&
           readURL(d, keys::kRedirectLandscapeURL, redirectLandscapeURL_) &&
           readString(d, keys::kText, text_) && readColor(d, keys::kTextColor, textColor_) &&
           readURL(d, keys::kCreativeURL, creativeURL_) &&
           readURL(d, keys::kCountLandscapeURL, countLandscapeURL_) &&
           readURL(d, keys::kImpPixel, impPixel_) &&
           readURL(d, keys::kImpLandscapePixel, impLandscapePixel_) &&
           readURL(d, keys::kCountURL, countURL_) &&
           readURL(d, keys::kCreativeLandscapeUrl, creativeLandscapeUrl_) &&
           readList(d, keys::kAgencyLandscapePixels, agencyLandscapePixels_) &&
           readList(d, keys::kAgencyPortraitPixels, agencyPortraitPixels_) &&
           readDate(d, keys::kExpirationDate, expirationDate_) && readSize(d, keys::kImageSize, imageSize_) &&
           readSize(d, keys::kPortraitSize, portraitSize_) &&
           readSize(d, keys::kLandscapeImageSize, landscapeImageSize_) &&
           readSize(d, keys::kLandscapeSize, landscapeSize_) && readSize(d, keys::kVideoSize, videoSize_) &&
           readFloat(d, keys::kExpandedHeight, expandedHeight_) &&
           readFloat(d, keys::kExpandedLandscapeHeight, expandedLandscapeHeight_) &&
           readBool(d, keys::kNavigationHasControls, navigationHasControls_) &&
           readBool(d, keys::kTransferTouchEvents, transferTouchEvents_);
}

// Takes the dictionary by value so that it can be moved into the envelope instead of copied; a
// caller that no longer needs its own can move it in. Returns nullopt when serialising fails. The
// class name is stored as given and must later be passed to unarchiveRecord in exactly the same
// spelling.
std::optional<std::string> archiveRecord(std::string_view className, Dictionary top) {
    Dictionary envelope;
    envelope[keys::kArchiver] = PropertyList(keys::kArchiverName);
    envelope[keys::kVersion] = PropertyList(keys::kVersionNumber);
    envelope[keys::kClass] = PropertyList(className);
    envelope[keys::kTop] = PropertyList(std::move(top));
    auto bytes = PropertyList(std::move(envelope)).toBinary();
    // A date outside the file form's range, or a text holding a zero byte, has no file form.
    if (!bytes)
        VLM_LOG_DEBUG("The %.*s record could not be archived", static_cast<int>(className.size()),
                      className.data());
    return bytes;
}

std::optional<Dictionary> unarchiveRecord(std::string_view bytes, std::string_view className) {
    const auto root = PropertyList::fromBytes(bytes);
    // Each lookup is skipped when parsing failed, so the four pointers are null both for
    // unreadable bytes and for a missing key. The single test below then covers both cases.
    const PropertyList* archiver = root ? root->find(keys::kArchiver) : nullptr;
    const PropertyList* version = root ? root->find(keys::kVersion) : nullptr;
    const PropertyList* cls = root ? root->find(keys::kClass) : nullptr;
    const PropertyList* top = root ? root->find(keys::kTop) : nullptr;
    // The order matters: each pointer is tested before it is dereferenced, and each string before
    // it is compared. The version needs no test of its own kind, because an empty optional never
    // equals a number, so a version that is not an integer is refused. Only the exact current
    // version number passes, so changing that constant makes existing archives unreadable.
    if (!root || !archiver || !archiver->string() || *archiver->string() != keys::kArchiverName || !version ||
        version->integer() != keys::kVersionNumber || !cls || !cls->string() || *cls->string() != className ||
        !top || !top->dictionary()) {
        // The class name is printed with an explicit length because a string_view need not end in
        // a zero byte.
        VLM_LOG_DEBUG("Not a readable archive of a %.*s record (%zu bytes)",
                      static_cast<int>(className.size()), className.data(), bytes.size());
        return std::nullopt;
    }
    // Returns a copy of the dictionary, since `top` points into `root`, which is destroyed when
    // the function returns.
    return *top->dictionary();
}

}  // namespace vlm::detail
