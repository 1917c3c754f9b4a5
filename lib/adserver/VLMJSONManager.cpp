#include "lib/adserver/VLMJSONManager.h"

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lib/adserver/VLMURLManager.h"
#include "lib/core/VLMLogger.h"
#include "lib/core/VLMStringUtils.h"
#include "lib/core/VLMURLUtils.h"
#include "lib/core/VLMUtils.h"

using nlohmann::json;

namespace vlm::detail {

namespace {

bool isLeadingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Truncation toward zero that saturates instead of overflowing.
long truncateToLong(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    if (v <= static_cast<double>(LONG_MIN)) return LONG_MIN;
    return static_cast<long>(v);
}

// The leading decimal number of a text (optional white space and sign, digits, fraction,
// exponent), read independently of the process locale; 0 when the text does not start with one.
float leadingFloat(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isLeadingSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t start = i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) negativeExponent = text[j++] == '-';
        if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
            i = j;
        } else {
            negativeExponent = false;
        }
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + i, value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) value = negativeExponent ? 0.0 : HUGE_VAL;
    const float f =
        static_cast<float>(std::fmin(value, static_cast<double>(std::numeric_limits<float>::infinity())));
    return negative ? -f : f;
}

std::int32_t clampInt32(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// "Present and non-empty": anything but the empty string.
const json* nonEmpty(const json& object, const char* key) {
    const json* v = member(object, key);
    if (!v || (v->is_string() && v->get_ref<const std::string&>().empty())) return nullptr;
    return v;
}

bool isExactlyEmptyString(const json* v) {
    return v && v->is_string() && v->get_ref<const std::string&>().empty();
}

std::optional<std::string> textValue(const json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// Escaped first, so a "%" already in the text stays a literal percent sign.
std::optional<VLMURL> urlValue(const json& v) {
    if (!v.is_string()) return std::nullopt;
    return VLMURL::parse(percentEscape(v.get_ref<const std::string&>()));
}

std::optional<VLMColor> colorValue(const json& v) {
    return VLMUtils::colorFromHexa(textValue(v));
}

std::optional<std::vector<VLMURL>> urlListValue(const json& v) {
    if (!v.is_string()) return std::nullopt;
    return VLMURLManager::NSURLsFromComaSeparatedString(v.get_ref<const std::string&>());
}

// Whole seconds since 1970, kept within what the clock can represent.
VLMAd::Date dateValue(const json& v) {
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

bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

VLMError envelopeError(long code, std::string message) {
    return VLMError(kVLMDomainError, code, std::move(message));
}

}  // namespace

long jsonIntegerValue(const json& v) {
    switch (v.type()) {
        case json::value_t::number_integer: {
            const auto i = v.get<std::int64_t>();
            return i > LONG_MAX ? LONG_MAX : (i < LONG_MIN ? LONG_MIN : static_cast<long>(i));
        }
        case json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(u);
        }
        case json::value_t::number_float:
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
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t i = 0;
    while (i < s.size() && isLeadingSpace(s[i])) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i == s.size()) return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace vlm::detail

using namespace vlm::detail;

std::optional<json> VLMJSONManager::dictionaryFromJSON(std::string_view text, VLMError* error) const {
    if (isEmptyOrWhitespace(text)) {
        if (error) *error = envelopeError(1, "There is no ad delivering for this placement.");
        return std::nullopt;
    }
    json parsed = nestsDeeperThan(text, kMaxNestingDepth)
                      ? json(json::value_t::discarded)
                      : json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        if (error)
            *error = envelopeError(
                3, "An error occured when parsing JSON ad content. Content: " + std::string(text));
        return std::nullopt;
    }
    const json* ad = member(parsed, "ad");
    const json* mediation = member(parsed, "mediationAds");
    if ((ad && ad->is_object()) || (mediation && mediation->is_array())) return parsed;
    if (error) *error = envelopeError(2, "The ad object is empty.");
    return std::nullopt;
}

std::shared_ptr<VLMAd> VLMJSONManager::adFromDictionary(const json& d) const {
    auto ad = std::make_shared<VLMAd>();
    const json* v = nullptr;

    // 1. The type as the server states it; the script tests below look at this value only.
    const json* typeValue = member(d, "creativetype");
    const std::int32_t statedType = typeValue ? clampInt32(jsonIntegerValue(*typeValue)) : 0;
    ad->setCreativeType(statedType);
    if ((v = nonEmpty(d, "creativeurl"))) ad->setCreativeURL(urlValue(*v));
    if ((v = member(d, "duration")) && jsonFloatValue(*v) > 0) ad->setDuration(jsonFloatValue(*v));
    if ((v = member(d, "bgcolor"))) ad->setBackgroundColor(colorValue(*v));
    const json* clickurl = member(d, "clickurl");
    if ((v = nonEmpty(d, "clickurl"))) ad->setRedirectURL(urlValue(*v));
    if ((v = nonEmpty(d, "clicklandscapeurl"))) ad->setRedirectLandscapeURL(urlValue(*v));
    if ((v = member(d, "countclickurl")) && !(statedType == 0 && isExactlyEmptyString(clickurl)))
        ad->setCountURL(urlValue(*v));
    if ((v = member(d, "countclicklandscapeurl")) && !(statedType == 0 && isExactlyEmptyString(v)))
        ad->setCountLandscapeURL(urlValue(*v));
    if ((v = nonEmpty(d, "text"))) ad->setText(textValue(*v));
    if ((v = member(d, "textcolor"))) ad->setTextColor(colorValue(*v));
    if ((v = member(d, "expanded"))) ad->setExpandedAtInit(jsonBoolValue(*v));
    if ((v = member(d, "expand"))) ad->setExpand(jsonBoolValue(*v));
    if ((v = member(d, "fromtop"))) ad->setFromTop(jsonBoolValue(*v));
    if ((v = member(d, "skip"))) ad->setSkip(jsonBoolValue(*v));
    if ((v = member(d, "skipposition"))) ad->setSkipPosition(clampInt32(jsonIntegerValue(*v)));
    if ((v = nonEmpty(d, "creativelandscapeurl"))) ad->setCreativeLandscapeUrl(urlValue(*v));
    if (statedType != 0 && (v = nonEmpty(d, "creativescript"))) ad->setCreativeScript(textValue(*v));
    v = member(d, "nonavigationcontrols");
    ad->setNavigationHasControls(v ? !jsonBoolValue(*v) : true);
    if ((v = member(d, "transparentbackground"))) ad->setTransparentBackground(jsonBoolValue(*v));
    if ((v = nonEmpty(d, "impressionpixel"))) ad->setImpPixel(urlValue(*v));
    if ((v = nonEmpty(d, "impressionlandscapepixel"))) ad->setImpLandscapePixel(urlValue(*v));
    if ((v = member(d, "asktoquitapp"))) ad->setAskConfirmationBeforeClosingApp(jsonBoolValue(*v));
    if ((v = member(d, "videoautoplay"))) ad->setVideoAutoPlay(jsonBoolValue(*v));
    if ((v = member(d, "redirecttothirdparty"))) ad->setRedirectsToThirdParty(jsonBoolValue(*v));
    if ((v = member(d, "expandedHeight"))) ad->setExpandedHeight(jsonFloatValue(*v));
    if ((v = member(d, "expandedLandscapeHeight"))) ad->setExpandedLandscapeHeight(jsonFloatValue(*v));

    const auto floatSize = [&](const char* wKey, const char* hKey) -> std::optional<VLMSize> {
        const json* w = member(d, wKey);
        const json* h = member(d, hKey);
        if (!w || !h) return std::nullopt;
        return VLMSize{jsonFloatValue(*w), jsonFloatValue(*h)};
    };
    const auto strictSize = [&](const char* wKey, const char* hKey) -> std::optional<VLMSize> {
        const json* w = member(d, wKey);
        const json* h = member(d, hKey);
        if (!w || !h) return std::nullopt;
        return sizeFromWidth(*w, *h);
    };
    if (auto s = floatSize("creativeWidth", "creativeHeight")) ad->setImageSize(*s);
    if (auto s = floatSize("creativeLandscapeWidth", "creativeLandscapeHeight"))
        ad->setLandscapeImageSize(*s);
    if ((v = member(d, "triggerHeight"))) ad->setTriggerHeight(jsonFloatValue(*v));
    if ((v = member(d, "triggerLandscapeHeight"))) ad->setTriggerLandscapeHeight(jsonFloatValue(*v));
    if ((v = member(d, "addStandardTrigger"))) {
        ad->setAddStandardTrigger(jsonBoolValue(*v));
        if (ad->addStandardTrigger()) {
            ad->setTriggerHeight(20);
            ad->setTriggerLandscapeHeight(20);
        }
    }
    if (auto s = floatSize("videoWidth", "videoHeight")) ad->setVideoSize(*s);
    if ((v = member(d, "agencyPortraitImpressionPixels"))) ad->setAgencyPortraitPixels(urlListValue(*v));
    if ((v = member(d, "agencyLandscapeImpressionPixels"))) ad->setAgencyLandscapePixels(urlListValue(*v));
    if ((v = nonEmpty(d, "creativeScriptURL"))) ad->setCreativeScriptURL(urlValue(*v));
    if ((v = member(d, "expirationDate"))) ad->setExpirationDate(dateValue(*v));
    if ((v = member(d, "insertionId"))) ad->setInsertionId(clampInt32(jsonIntegerValue(*v)));

    // The newer keys, which win over the older ones above.
    if ((v = nonEmpty(d, "scriptUrl"))) {
        ad->setCreativeType(3);
        ad->setCreativeScriptURL(urlValue(*v));
    }
    if ((v = nonEmpty(d, "html"))) {
        ad->setCreativeType(3);
        ad->setCreativeScript(textValue(*v));
    }
    if ((v = nonEmpty(d, "impUrls"))) {
        ad->setImpPixel(std::nullopt);
        ad->setAgencyPortraitPixels(urlListValue(*v));
    }
    if ((v = member(d, "countClickUrl")) && !isExactlyEmptyString(clickurl)) ad->setCountURL(urlValue(*v));
    if ((v = member(d, "closePosition"))) {
        ad->setSkip(true);
        ad->setSkipPositionDefined(true);
        ad->setSkipPosition(clampInt32(jsonIntegerValue(*v)));
    }
    if ((v = member(d, "confirmBeforeExiting"))) ad->setAskConfirmationBeforeClosingApp(jsonBoolValue(*v));
    if ((v = member(d, "redirectToThirdParty"))) ad->setRedirectsToThirdParty(jsonBoolValue(*v));
    if ((v = nonEmpty(d, "clickUrl"))) ad->setRedirectURL(urlValue(*v));
    if ((v = member(d, "isOffline"))) {
        const long offline = jsonIntegerValue(*v);
        ad->setOffline(offline != 0);
        ad->setConnectionNeeded(offline == 2);
    }
    if (auto s = strictSize("portraitWidth", "portraitHeight")) ad->setPortraitSize(*s);
    if (auto s = strictSize("landscapeWidth", "landscapeHeight")) ad->setLandscapeSize(*s);
    if ((v = member(d, "transferTouchEvents"))) ad->setTransferTouchEvents(jsonIntegerValue(*v) != 0);
    return ad;
}

std::optional<VLMAd::MediationAdList> VLMJSONManager::mediationAdsFromArray(const json& array) const {
    if (!array.is_array()) return std::nullopt;
    VLMAd::MediationAdList list;
    for (const json& element : array) {
        if (!element.is_object()) return std::nullopt;
        auto entry = std::make_shared<VLMMediationAd>();
        const json* v = nullptr;
        // Identifiers are small; a negative or oversized one wraps as an unsigned 32-bit value would.
        if ((v = member(element, "sdkId")))
            entry->setSDKID(static_cast<std::uint32_t>(static_cast<unsigned long>(jsonIntegerValue(*v))));
        if ((v = member(element, "placementConfig"))) entry->setPlacementConfig(*v);
        if ((v = nonEmpty(element, "impUrl"))) entry->setImpressionURL(urlValue(*v));
        if ((v = nonEmpty(element, "countClickUrl"))) entry->setCountClickURL(urlValue(*v));
        list.push_back(std::move(entry));
    }
    return list;
}

VLMSize VLMJSONManager::sizeFromWidth(const json& width, const json& height) {
    // Each dimension must be sent as the exact decimal text of an integer; anything else is 0.
    const auto exact = [](const json& value, long integer) -> float {
        if (!value.is_string()) return 0;
        return VLMLogger::format("%ld", integer) == value.get_ref<const std::string&>()
                   ? static_cast<float>(integer)
                   : 0.0f;
    };
    const long w = jsonIntegerValue(width);
    const long h = truncateToLong(jsonFloatValue(height));
    return VLMSize{exact(width, w), exact(height, h)};
}
