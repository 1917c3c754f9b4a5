#pragma once
// The host's entry points to the library. This header holds the class-level configuration
// operations; they forward to the library's process-wide configuration. Main thread.
//
// A host configures the library once, before its first load:
//
//     VLMAdView::setSiteID(1000, "https://ads.example.com");
//     VLMAdView::setLoggingEnabled(true);

#include <optional>
#include <string>

#include "vlm/VLMLocation.h"

class VLMAdView {
  public:
    static void setSiteID(int siteID, const std::optional<std::string>& baseURL);
    static void setBaseURL(const std::optional<std::string>& baseURL);
    // The position with an unknown accuracy (-1).
    static void setCoordinate(VLMLocationCoordinate2D coordinate);
    static void setCoordinate(VLMLocationCoordinate2D coordinate, double accuracy);
    static void setLocation(const VLMLocation* location);
    static void setHeading(double heading);
    [[deprecated("use setTestModeEnabled(true)")]] static void enableTestMode();
    static void setTestModeEnabled(bool enabled);
    [[deprecated("use setLoggingEnabled(true)")]] static void enableLogging();
    static void setLoggingEnabled(bool enabled);
    static void enableIdentifierHashing();
};
