// The class-level configuration operations of VLMAdView: each forwards to VLMConfiguration.

#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "vlm/VLMAdView.h"

// The setting lands in the shared configuration and not in a view, so a second call replaces
// nothing that belongs to a particular VLMAdView.
void VLMAdView::setSiteID(int siteID, const std::optional<std::string>& baseURL) {
    VLMConfiguration::sharedInstance().setSiteID(siteID, baseURL);
}

void VLMAdView::setBaseURL(const std::optional<std::string>& baseURL) {
    VLMConfiguration::sharedInstance().setBaseURL(baseURL);
}

// The caller gives no accuracy here, so -1.0 is passed in its place; the overload below passes the
// caller's own value unchanged.
void VLMAdView::setCoordinate(VLMLocationCoordinate2D coordinate) {
    VLMConfiguration::sharedInstance().setCoordinate(coordinate, -1.0);
}

void VLMAdView::setCoordinate(VLMLocationCoordinate2D coordinate, double accuracy) {
    VLMConfiguration::sharedInstance().setCoordinate(coordinate, accuracy);
}

// The pointer is handed on as it comes, null included; nothing is checked or copied at this level.
void VLMAdView::setLocation(const VLMLocation* location) {
    VLMConfiguration::sharedInstance().setLocation(location);
}

void VLMAdView::setHeading(double heading) {
    VLMConfiguration::sharedInstance().setHeading(heading);
}

// Still does its work after the warning, so callers of the old name keep their behaviour.
void VLMAdView::enableTestMode() {
    VLM_LOG_WARNING(
        "The enableTestMode method is deprecated. You should use the setTestModeEnabled: method instead.");
    VLMConfiguration::sharedInstance().enableTestMode();
}

void VLMAdView::setTestModeEnabled(bool enabled) {
    VLMConfiguration::sharedInstance().setTestModeEnabled(enabled);
}

void VLMAdView::enableLogging() {
    // Written before logging is switched on, so it shows only when logging was already on.
    VLM_LOG_WARNING(
        "The enableLogging method is deprecated. You should use the setLoggingEnabled: method instead.");
    VLMConfiguration::sharedInstance().enableLogging();
}

// Takes the wanted state, so unlike enableLogging it can also be asked to switch logging off.
void VLMAdView::setLoggingEnabled(bool enabled) {
    VLMConfiguration::sharedInstance().setLoggingEnabled(enabled);
}

void VLMAdView::enableIdentifierHashing() {
    VLMConfiguration::sharedInstance().enableIdentifierHashing();
}
