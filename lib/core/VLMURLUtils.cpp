/*
 * Sorts a URL into one kind by testing its scheme and the start or end of its text against fixed
 * values and the addresses in vlm::settings(). URLType makes the main decision and asks
 * appStoreURLType, through isAppStoreURL, about store links. appID runs the same store test to
 * choose where the identifier is read from: the last path component or the query. quitAppTitle and
 * quitAppMessage turn the kind into a localised text, and have none for kinds that quitTexts does
 * not list.
 */
#include "lib/core/VLMURLUtils.h"

#include <limits>

#include "lib/core/VLMStringUtils.h"
#include "lib/core/VLMUtils.h"
#include "vlm/VLMSettings.h"

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    // An empty prefix is refused because it would otherwise match any text, and an unset maps
    // address would turn web links into map links. substr clamps its length, so a text shorter
    // than the prefix simply compares unequal.
    return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test must come first: the subtraction is unsigned and would wrap for a text shorter
    // than the suffix, and substr throws for a start beyond the end.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool startsWithAny(std::string_view text, const std::vector<std::string>& prefixes) {
    for (const auto& prefix : prefixes)
        if (startsWith(text, prefix)) return true;
    return false;
}

struct QuitTexts {
    const char* title;
    const char* message;
};

// The literals serve as keys for VLMLocalizedString, so rewording one here also changes the entry
// that is looked up in the string table.
std::optional<QuitTexts> quitTexts(VLMURLType type) {
    switch (type) {
        case VLMURLTypeMap:
            return QuitTexts{"Open Maps?",
                             "Do you want to leave this application to open this advertisement with Maps?"};
        case VLMURLTypeSMS:
            return QuitTexts{
                "Send Text Message?",
                "Do you want to leave this application to send a text message to the number of this "
                "advertisement?"};
        case VLMURLTypePhone:
            return QuitTexts{
                "Call Phone Number?",
                "Do you want to leave this application to call the number of this advertisement?"};
        case VLMURLTypeYouTube:
            return QuitTexts{
                "Open YouTube?",
                "Do you want to leave this application to open this advertisement with YouTube?"};
        case VLMURLTypeAppStore:
            return QuitTexts{"Open iTunes?",
                             "Do you want to leave this application to open this advertisement with iTunes?"};
        case VLMURLTypeMail:
            return QuitTexts{"Open Mail?",
                             "Do you want to leave this application to send an email to the address of this "
                             "advertisement?"};
        default:
            return std::nullopt;
    }
}

}  // namespace

VLMURLType URLType(const VLMURL& url) {
    const std::string& text = url.absoluteString();
    const vlm::Settings& settings = vlm::settings();
    const std::string scheme = url.scheme();
    if (text.empty()) return VLMURLTypeEmpty;
    if (scheme == "vlm") return VLMURLTypeLibrary;
    if (scheme == "map" || startsWith(text, settings.mapsWebAddress)) return VLMURLTypeMap;
    if (scheme == "sms") return VLMURLTypeSMS;
    if (scheme == "tel") return VLMURLTypePhone;
    if (startsWith(text, settings.youTubeWebAddress)) return VLMURLTypeYouTube;
    // Map, YouTube and store addresses may themselves be http(s), so they are tested before the
    // two http(s) cases below, which would otherwise claim them as video or web links.
    if (isAppStoreURL(url)) return VLMURLTypeAppStore;
    if (startsWith(text, "mailto")) return VLMURLTypeMail;
    if (isSchemeHTTP(url) && hasVideoSuffix(url)) return VLMURLTypeVideo;
    if (isSchemeHTTP(url)) return VLMURLTypeWeb;
    return VLMURLTypeOther;
}

VLMAppStoreURLType appStoreURLType(const VLMURL& url) {
    const std::string& text = url.absoluteString();
    const vlm::Settings& settings = vlm::settings();
    if (startsWith(text, settings.appStoreShortLinkAddress)) return VLMAppStoreURLTypeShortLink;
    if (startsWithAny(text, settings.iTunesStoreAddresses)) return VLMAppStoreURLTypeStore;
    if (startsWithAny(text, settings.legacyStoreAddresses)) return VLMAppStoreURLTypeLegacyStore;
    return VLMAppStoreURLTypeNone;
}

bool isAppStoreURL(const VLMURL& url) {
    return appStoreURLType(url) != VLMAppStoreURLTypeNone;
}

std::optional<long> appID(const VLMURL& url) {
    switch (appStoreURLType(url)) {
        // Short links and store links carry the identifier in the path, as in "id123"; legacy
        // store links carry it in the query, as in "id=123".
        case VLMAppStoreURLTypeShortLink:
        case VLMAppStoreURLTypeStore:
            return identifierForAppStoreAndiTunesURL(url);
        case VLMAppStoreURLTypeLegacyStore:
            return identifierForPhobosURL(url);
        default:
            return std::nullopt;
    }
}

std::optional<long> identifierForAppStoreAndiTunesURL(const VLMURL& url) {
    const std::string component = url.lastPathComponent();
    // The size test guards the two index reads and makes substr(2) valid. "id123" gives 123, "ID"
    // alone gives 0, and "index" gives nullopt because its second letter differs.
    if (component.size() < 2 || (component[0] != 'i' && component[0] != 'I') ||
        (component[1] != 'd' && component[1] != 'D'))
        return std::nullopt;
    return vlm::detail::integerValue(std::string_view(component).substr(2));
}

std::optional<long> identifierForPhobosURL(const VLMURL& url) {
    const auto query = url.query();
    if (!query) return std::nullopt;
    const auto arguments = vlm::detail::dictionaryFromArgumentsString(*query);
    const auto it = arguments.find("id");
    if (it == arguments.end()) return std::nullopt;
    return vlm::detail::integerValue(it->second);
}

std::optional<std::string> quitAppTitle(const VLMURL& url) {
    const auto texts = quitTexts(URLType(url));
    if (!texts) return std::nullopt;
    return VLMLocalizedString(texts->title);
}

std::optional<std::string> quitAppMessage(const VLMURL& url) {
    const auto texts = quitTexts(URLType(url));
    if (!texts) return std::nullopt;
    return VLMLocalizedString(texts->message);
}

bool isSchemeHTTP(const VLMURL& url) {
    const std::string scheme = url.scheme();
    return scheme == "http" || scheme == "https";
}

bool hasVideoSuffix(const VLMURL& url) {
    const std::string& text = url.absoluteString();
    for (const char* suffix : {"mp4", "MP4", "m4v", "M4V"})
        if (endsWith(text, suffix)) return true;
    return false;
}

namespace vlm::detail {

long integerValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f' || text[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate towards the sign's limit so that the most negative value is reachable.
    constexpr long kMax = std::numeric_limits<long>::max();
    constexpr long kMin = std::numeric_limits<long>::min();
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (!negative) {
            // Tests before multiplying, since signed overflow is undefined. With a 64-bit long and
            // 922337203685477580 read so far, a 7 gives a bound equal to the value and reaches
            // kMax exactly; an 8 lowers the bound by one and returns kMax.
            if (value > (kMax - digit) / 10) return kMax;
            value = value * 10 + digit;
        } else {
            // Division truncates towards zero, so the mirrored test holds for negatives: after
            // -922337203685477580 an 8 still fits and gives kMin, while a 9 returns kMin early.
            if (value < (kMin + digit) / 10) return kMin;
            value = value * 10 - digit;
        }
    }
    return value;
}

}  // namespace vlm::detail
