#include "lib/adserver/VLMRemoteErrorHelper.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <system_error>

#include "lib/adserver/VLMRequestManager.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "lib/core/VLMPercentEscape.h"
#include "lib/core/VLMStringUtils.h"
#include "lib/tracking/VLMCountPixelNSURLConnection.h"
#include "platform/Assert.h"
#include "platform/Digest.h"
#include "platform/Http.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/RunLoop.h"

namespace {

constexpr const char* kNullText = "(null)";
constexpr std::size_t kMaxMessageCharacters = 200;

bool isSampledDomain(const std::string& domain) {
    return domain == "VLMDomainError" || domain == "VLMCacheManagementError" ||
           domain == "VLMFileCachingError";
}

// The service address with any trailing "/" removed, so the handler path is joined with one "/".
std::string errorHandlerBase() {
    std::string base = vlm::settings().errorHandlerBaseURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string encodedOrNull(const std::optional<std::string>& text) {
    return text ? VLMRemoteErrorHelper::URLEncode(*text) : std::string(kNullText);
}

// Seconds with six decimals and a "." whatever the process locale (a GTK host sets LC_NUMERIC).
std::string fixedSixDecimals(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0.000000");
}

}  // namespace

int vlm::detail::remoteErrorSamplingWeight(const VLMError& error) {
    if (!isSampledDomain(error.domain())) return 0;
    switch (error.code()) {
        case 1:  // no ad for the placement: the normal answer of an unsold placement
        case 7:  // no valid offline ad: expected while nothing has been prefetched
            return 0;
        case 3:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 101:
            return 10;
        case 6:  // missing parameter: a host integration fault, seen on every load
            return 1000;
        default:
            return 100;
    }
}

void VLMRemoteErrorHelper::logError(const VLMError& error, const std::optional<VLMURL>& adRequestURL,
                                    const std::string& className) {
    const std::string description =
        error.hasLocalizedDescription() ? error.localizedDescription() : kNullText;
    const std::string message =
        VLMLogger::format("%s %li: %s", error.domain().c_str(), error.code(), description.c_str());
    const int weight = vlm::detail::remoteErrorSamplingWeight(error);
    if (weight == 0) return;
    logMessage(message, adRequestURL, className, weight);
}

void VLMRemoteErrorHelper::logMessage(const std::string& message, const std::optional<VLMURL>& adRequestURL,
                                      const std::string& className, int samplingWeight) {
    if (samplingWeight <= 0) {
        VLM_LOG_DEBUG("Remote error report skipped: sampling weight %d is not positive", samplingWeight);
        return;
    }
    if (vlm::platform::random32() % static_cast<std::uint32_t>(samplingWeight) != 0) return;
    callCountPixelURL(buildURLForMessage(message, adRequestURL, className, samplingWeight));
}

std::optional<VLMURL> VLMRemoteErrorHelper::buildURLForMessage(const std::string& message,
                                                               const std::optional<VLMURL>& remoteURL,
                                                               const std::string& className,
                                                               int samplingWeight) {
    const std::string base = errorHandlerBase();
    if (base.empty()) {
        VLM_LOG_DEBUG("No remote error report: the error handler address is not set");
        return std::nullopt;
    }

    const double unixSeconds =
        std::chrono::duration<double>(vlm::platform::RunLoop::main().wallNow().time_since_epoch()).count();

    std::string text = base;
    text += vlm::detail::kRemoteErrorHandlerPath;
    text += "?PoolId=17";
    text += "&ServerFront=SDKiOS";
    text += "&UserHostAddress=" + URLEncode(VLMConfiguration::IPAddress());
    // The whole value is encoded: the joining " - " and the user agent hold spaces, which would
    // otherwise make the text fail to parse and the report never leave.
    text +=
        "&UserAgent=" + URLEncode(VLMConfiguration::architecture() + " - " + VLMConfiguration::userAgent());
    text += "&Categorie=SDKiOS%20" + std::string(vlm::detail::kLibraryVersion) + "%20" +
            stringFromHex(vlm::detail::kBuildRevisionHex);
    text += "&Cookies=" + encodedOrNull(VLMConfiguration::sharedInstance().UID());
    text += "&RemoteURL=" +
            encodedOrNull(remoteURL ? std::optional<std::string>(remoteURL->absoluteString()) : std::nullopt);
    text += "&Domain=MobileSDK";
    text += "&Path=" + URLEncode(className);
    text += "&URLReferrer=" + encodedOrNull(VLMConfiguration::appName());
    text += "&Weight=" + std::to_string(samplingWeight);
    text += "&Key=" + buildErrorAPIKey();
    text += "&Tmsp=" + fixedSixDecimals(unixSeconds);
    text += "&Message=" + buildMessage(message);

    auto url = VLMURL::parse(text);
    if (!url) VLM_LOG_DEBUG("No remote error report: the report address does not parse as a URL");
    return url;
}

std::string VLMRemoteErrorHelper::buildMessage(std::string_view message) {
    // Cut at a character boundary: a UTF-8 sequence is never split, so the report stays valid text.
    std::size_t characters = 0;
    std::size_t end = 0;
    for (; end < message.size(); ++end) {
        const bool continuation = (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80;
        if (!continuation && characters++ == kMaxMessageCharacters) break;
    }
    return URLEncode(message.substr(0, end));
}

std::string VLMRemoteErrorHelper::URLEncode(std::string_view text) {
    // The common escaping leaves URL punctuation alone; inside one query value the four characters
    // that end a member, start a member's value, read as a space or start a fragment must go too,
    // or a message or URL holding them would forge or cut members of the report.
    const std::string escaped = vlm::detail::percentEscape(text);
    std::string result;
    result.reserve(escaped.size());
    for (const char c : escaped) {
        switch (c) {
            case '&':
                result += "%26";
                break;
            case '=':
                result += "%3D";
                break;
            case '+':
                result += "%2B";
                break;
            case '#':
                result += "%23";
                break;
            default:
                result += c;
        }
    }
    return result;
}

std::string VLMRemoteErrorHelper::buildErrorAPIKey() {
    const std::time_t now = std::chrono::system_clock::to_time_t(vlm::platform::RunLoop::main().wallNow());
    std::tm utc{};
    gmtime_r(&now, &utc);
    const std::string& phrase = vlm::settings().errorHandlerSharedPhrase;
    if (phrase.empty())
        VLM_LOG_DEBUG("The error handler's shared phrase is not set; its key will be refused");
    const std::string text =
        "#" + std::to_string(utc.tm_hour) + "#" + std::to_string(utc.tm_yday + 1) + "#" + phrase;
    return VLMConfiguration::md5HexDigest(text);
}

void VLMRemoteErrorHelper::callCountPixelURL(const std::optional<VLMURL>& url) {
    if (!url) return;
    VLM_ASSERT(vlm::platform::RunLoop::main().isMainThread(),
               "remote error reports are sent from the main thread");
    vlm::platform::HttpRequest request;
    request.url = url->absoluteString();
    request.method = "GET";
    request.cachePolicy = vlm::platform::HttpCachePolicy::ReturnCacheDataElseLoad;
    request.timeout = vlm::platform::seconds(30);
    const std::string userAgent = VLMConfiguration::userAgent();
    if (!userAgent.empty()) request.setHeader("User-Agent", userAgent);
    // Fire and forget: the pixel connection keeps itself alive until it ends and, without a
    // delegate, nothing reads the answer; the pixel manager's pending lists are not involved.
    VLMCountPixelNSURLConnection::start(std::move(request));
}
