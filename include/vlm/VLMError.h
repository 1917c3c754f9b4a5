#pragma once
// The library's error value: a domain, a code and a user-info (localized description, optional
// failure reason, optional underlying error, and any further text entries). Errors are handed to
// delegates and out-parameters; nothing is ever thrown across the public interface.
// Plain value: any thread.

#include <map>
#include <memory>
#include <optional>
#include <string>

class VLMError {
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

    friend bool operator==(const VLMError& a, const VLMError& b);

  private:
    std::string domain_;
    long code_ = 0;
    std::optional<std::string> description_;
    std::optional<std::string> failureReason_;
    std::shared_ptr<const VLMError> underlying_;
    std::map<std::string, std::string> userInfo_;
};

// The domain of connection failures; codes are the platform's URL error codes.
// The library's own error domain (no ad, empty ad, unreadable answer, time-out, missing parameter, ...).
inline constexpr const char* kVLMDomainError = "VLMDomainError";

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
