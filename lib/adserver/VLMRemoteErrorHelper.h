#pragma once
// Reports failed loads to the error-handler service: one HTTP GET whose query carries the error
// message, the ad call URL, the device and library identity, a sampling weight and an hourly key.
// Errors are sampled by domain and code, so a frequent failure sends one report in ten, a hundred
// or a thousand; some codes (no ad, no offline ad) are never reported.
//
// The service address and the shared phrase of its key are settings
// (vlm::settings().errorHandlerBaseURL, errorHandlerSharedPhrase); while the address is empty no
// report is sent. The phrase is a secret: it is never logged, and neither is the key made from it.
//
// Class operations only, no state. Called by the ad view controller for every failed load.
// Main thread (sending starts an HTTP connection on the main run loop; the URL reads the user agent).

#include <optional>
#include <string>
#include <string_view>

#include "vlm/VLMError.h"
#include "vlm/VLMURL.h"

class VLMRemoteErrorHelper {
  public:
    VLMRemoteErrorHelper() = delete;

    // Builds the message "<domain> <code>: <description>" and, when the error's sampling weight is
    // not zero, hands it to logMessage. An absent ad call URL is reported as "(null)".
    static void logError(const VLMError& error, const std::optional<VLMURL>& adRequestURL,
                         const std::string& className);

    // Draws a 32-bit random number and sends the report only when it is divisible by the weight.
    // A weight of zero or less sends nothing.
    static void logMessage(const std::string& message, const std::optional<VLMURL>& adRequestURL,
                           const std::string& className, int samplingWeight);

    // The report URL: the service address, its handler path and the query members in their fixed
    // order. nullopt when the address setting is empty or the text does not parse as a URL.
    static std::optional<VLMURL> buildURLForMessage(const std::string& message,
                                                    const std::optional<VLMURL>& remoteURL,
                                                    const std::string& className, int samplingWeight);

    // The first 200 characters of the message (code points of its UTF-8 text), URL-encoded.
    static std::string buildMessage(std::string_view message);

    // Percent-escapes a query member's value: what may not appear in a URL, and the characters
    // that would split or change the query ("&", "=", "+", "#").
    static std::string URLEncode(std::string_view text);

    // 32 lower-case hexadecimal digits: the MD5 of "#<hour>#<day of year>#" (UTC, plain decimal)
    // followed by the shared phrase. Changes every hour.
    static std::string buildErrorAPIKey();

    // Fires a GET of the URL once through a pixel connection without a delegate (30 s time-out,
    // "User-Agent" header), ignoring the answer and never retrying. An absent URL sends nothing.
    static void callCountPixelURL(const std::optional<VLMURL>& url);
};

namespace vlm::detail {
// The sampling weight of an error, from its domain and code: 0 (never reported), 10, 100 or 1000.
int remoteErrorSamplingWeight(const VLMError& error);
// The path of the error handler on the service.
inline constexpr const char* kRemoteErrorHandlerPath = "/Zurev/ErrorHandler/RemoteErrorHandler.ashx";
}  // namespace vlm::detail
