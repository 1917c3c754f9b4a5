#pragma once

#include "vlm/VLMExport.h"

// The library's error value: a domain, a code and a user-info (localized description, optional
// failure reason, optional underlying error, and any further text entries). Errors are handed to
// delegates and out-parameters; nothing is ever thrown across the public interface.
// Plain value: any thread.

#include <map>
#include <memory>
#include <optional>
#include <string>

class VLM_EXPORT VLMError {
  public:
    VLMError() = default;
    VLMError(std::string domain, long code, std::string localizedDescription = {});

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }

    // The user-visible description; when none was given, a generic text naming domain and code.
    std::string localizedDescription() const;
    bool hasLocalizedDescription() const { return description_.has_value(); }
    VLMError& setLocalizedDescription(std::string text);

    const std::optional<std::string>& failureReason() const { return failureReason_; }
    VLMError& setFailureReason(std::string reason);

    const std::shared_ptr<const VLMError>& underlyingError() const { return underlying_; }
    VLMError& setUnderlyingError(const VLMError& error);

    // Further user-info entries (for example the failing URL of a connection error).
    const std::map<std::string, std::string>& userInfo() const { return userInfo_; }
    VLMError& setUserInfoValue(const std::string& key, std::string value);

    // "Error Domain=<domain> Code=<code> \"<localized description>\"", the text a log line shows.
    std::string description() const;

    friend VLM_EXPORT bool operator==(const VLMError& a, const VLMError& b);

  private:
    std::string domain_;
    long code_ = 0;
    std::optional<std::string> description_;
    std::optional<std::string> failureReason_;
    std::shared_ptr<const VLMError> underlying_;
    std::map<std::string, std::string> userInfo_;
};

// --- The library's error domains and codes -------------------------------------------------------
// The values are those the library has always reported (hosts and the error reports sent to the ad
// server compare them), so they never change; new codes are only ever added. Compare with
// `error.domain() == kVLMDomainError && error.code() == VLMErrorLoadingTimeout`.

// The library's own error domain: loads that end without an ad.
inline constexpr const char* kVLMDomainError = "VLMDomainError";
enum VLMErrorCode : long {
    VLMErrorNoAd = 1,                     // the server has no ad for the placement
    VLMErrorEmptyAd = 2,                  // an answer without a usable ad or network list
    VLMErrorUnreadableAnswer = 3,         // the answer is not a JSON object
    VLMErrorLoadingTimeout = 5,           // the load (or the creative's readiness) took too long
    VLMErrorMissingParameter = 6,         // no site id, base URL or placement
    VLMErrorNoValidOfflineAd = 7,         // a prefetching load found no stored ad to show
    VLMErrorWebViewLoadFailure = 8,       // the creative's page failed to load
    VLMErrorInvalidOfflineAd = 9,         // the server's ad cannot be stored for offline display
    VLMErrorNoCompatibleMediation = 100,  // no network of the list is linked
    VLMErrorUndecodableContent = 101,     // a creative text that is not text; also invalid network ids
};

// Errors of the creative's rich-media commands (also sent to the creative as MRAID error events).
inline constexpr const char* kVLMDomainMRAID = "VLMDomainMRAID";
enum VLMMRAIDErrorCode : long {
    VLMMRAIDErrorSizeDoesNotFit = 1,  // a size did not fit the space and was made to fit
    VLMMRAIDErrorPlayVideoEmptyURL = 21,
    VLMMRAIDErrorEmptyURL = 30,
    VLMMRAIDErrorInvalidURL = 31,
    VLMMRAIDErrorMethodNotFound = 32,
    VLMMRAIDErrorOpenEmptyURL = 33,
    VLMMRAIDErrorExpandInvalidParameters = 38,
    VLMMRAIDErrorUseCustomCloseInvalidParameters = 39,
    VLMMRAIDErrorOrientationInvalidParameters = 40,
    VLMMRAIDErrorSetGPSUpdateStateInvalidParameters = 41,
    VLMMRAIDErrorSetHeadingUpdateStateInvalidParameters = 42,
    VLMMRAIDErrorSetTiltUpdateStateInvalidParameters = 43,
    VLMMRAIDErrorSetShakeUpdateStateInvalidParameters = 44,
    VLMMRAIDErrorCreateCalendarEventInvalidParameters = 45,
    VLMMRAIDErrorCallPixelInvalidParameters = 46,
    VLMMRAIDErrorSendMessageInvalidParameters = 47,
    VLMMRAIDErrorResizeInvalidParameters = 48,
    VLMMRAIDErrorLegacy = 49,  // the creative sent the legacy error event
};

// Errors of the creative's resize, sent to the host.
inline constexpr const char* kVLMDomainMRAIDResize = "VLMDomainMRAIDResize";
enum VLMMRAIDResizeErrorCode : long {
    VLMMRAIDResizeErrorBeforeResizeProperties = 50,  // resize() before setResizeProperties()
    VLMMRAIDResizeErrorWhileExpanded = 51,           // resize() on an expanded ad
    VLMMRAIDResizeErrorOffscreen = 52,  // properties larger than the space, offscreen not allowed
};

// Errors of storing one file of a creative for offline display.
inline constexpr const char* kVLMDomainFileCaching = "VLMFileCachingError";
enum VLMFileCachingErrorCode : long {
    VLMFileCachingErrorEmptyFile = 10,  // the download had no data
    VLMFileCachingErrorWriteFailed = 11,
    VLMFileCachingErrorWrongData = 14,  // an image where a text file was expected
};

// Errors of storing a whole creative (the index, its manifest and their files). A failed file
// carries its own code (a file caching code, an HTTP status or a platform code) with the file's
// error as underlying error.
inline constexpr const char* kVLMDomainCacheManagement = "VLMCacheManagementError";
enum VLMCacheManagementErrorCode : long {
    VLMCacheManagementErrorNoManifest = 12,     // the index names no manifest
    VLMCacheManagementErrorEmptyManifest = 13,  // the manifest lists nothing
};

// The domain of connection failures; codes are the platform's URL error codes.

inline constexpr const char* kVLMURLErrorDomain = "NSURLErrorDomain";
enum VLMURLErrorCode : long {
    VLMURLErrorUnknown = -1,
    VLMURLErrorCancelled = -999,
    VLMURLErrorBadURL = -1000,
    VLMURLErrorTimedOut = -1001,
    VLMURLErrorUnsupportedURL = -1002,
    VLMURLErrorCannotFindHost = -1003,
    VLMURLErrorCannotConnectToHost = -1004,
    VLMURLErrorNetworkConnectionLost = -1005,
    VLMURLErrorHTTPTooManyRedirects = -1007,
    VLMURLErrorResourceUnavailable = -1008,
    VLMURLErrorNotConnectedToInternet = -1009,
    VLMURLErrorBadServerResponse = -1011,
    VLMURLErrorCannotDecodeContentData = -1016,
    VLMURLErrorCannotParseResponse = -1017,
    VLMURLErrorFileDoesNotExist = -1100,
    VLMURLErrorDataLengthExceedsMaximum = -1103,
    VLMURLErrorSecureConnectionFailed = -1200,
    VLMURLErrorServerCertificateUntrusted = -1202,
};
