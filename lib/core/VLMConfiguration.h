#pragma once
// Process-wide configuration and device identity: what the host configures once (site id, ad server
// base URL, test mode, logging, identifier hashing, location and heading) and the device facts the
// ad call, pixels and error reports need (user agent, advertising identifier, IPv4 address, hardware
// model, application name). Also keeps the master timestamp shared by the ad calls of one page view.
//
// The host reaches it through the class operations of VLMAdView. Instance state is held in memory
// only. Created on first use under a lock, never destroyed, not copyable. Main thread (as the host
// sets it), except the class operations marked otherwise.

#include <atomic>
#include <optional>
#include <string>

#include "vlm/VLMLocation.h"

class VLMConfiguration {
  public:
    static VLMConfiguration& sharedInstance();

    VLMConfiguration(const VLMConfiguration&) = delete;
    VLMConfiguration& operator=(const VLMConfiguration&) = delete;

    void setSiteID(int siteID, const std::optional<std::string>& baseURL);
    void setBaseURL(const std::optional<std::string>& baseURL);
    int siteID() const { return siteID_; }
    const std::optional<std::string>& baseURL() const { return baseURL_; }

    void enableTestMode() { testMode_ = true; }
    void setTestModeEnabled(bool enabled) { testMode_ = enabled; }
    bool isInTestMode() const { return testMode_; }

    void enableLogging() { logging_ = true; }
    void setLoggingEnabled(bool enabled) { logging_ = enabled; }
    bool isLoggingEnabled() const { return logging_; }

    void setMasterURLTimestamp(const std::optional<std::string>& timestamp) { masterTimestamp_ = timestamp; }
    const std::optional<std::string>& masterURLTimestamp() const { return masterTimestamp_; }

    // The device identifier: the advertising identifier (or its MD5 with hashing on), cached until
    // resetUID. See the .cpp for the rules.
    std::optional<std::string> UID();
    void resetUID() { cachedUID_.reset(); }
    void enableIdentifierHashing();
    void disableIdentifierHashing();
    bool isIdentifierHashingEnabled() const { return hashing_; }

    void setCoordinate(VLMLocationCoordinate2D coordinate, double accuracy);
    // A missing location gives the coordinate (0, 0) and accuracy 0.
    void setLocation(const VLMLocation* location);
    void setHeading(double heading) { heading_ = heading; }
    VLMLocationCoordinate2D locationCoordinate() const { return coordinate_; }
    double locationAccuracy() const { return accuracy_; }
    double locationHeading() const { return heading_; }

    // Class operations, recomputed at every call.
    // "CFBundleDisplayName" of the host's information dictionary, else its "CFBundleName".
    static std::optional<std::string> appName();
    // The hardware model identifier. Any thread.
    static std::string architecture();
    // The web engine's user agent, else the built form. Main thread.
    static std::string userAgent();
    // Dotted-quad IPv4 address of the reported interface, or "error". Any thread.
    static std::string IPAddress();
    // 32 lower-case hexadecimal digits of the MD5 of the text's UTF-8 bytes up to the first zero
    // byte; an absent text counts as empty. Any thread.
    static std::string md5HexDigest(const std::optional<std::string>& text);

    // Returns every field to its initial value (for tests and for hosts that restart the library).
    void resetForTesting();

  private:
    VLMConfiguration() = default;

    int siteID_ = 0;
    std::optional<std::string> baseURL_;
    bool testMode_ = false;
    // Read by the log from any thread, hence atomic; every other field is main-thread state.
    std::atomic<bool> logging_{false};
    bool hashing_ = false;
    std::optional<std::string> masterTimestamp_;
    std::optional<std::string> cachedUID_;
    VLMLocationCoordinate2D coordinate_;
    double accuracy_ = 0;
    double heading_ = 0;
};
