// VLMAdViewController: the rich-media display states of a creative (expand, resize, close), the
// second view of a two-part expand and the placeholder that keeps the ad's place. Until the expand
// and resize handling exists, the creative's property records have their defaults: no custom
// close, free rotation.

#include "lib/core/VLMLogger.h"
#include "lib/display/VLMAdViewController.h"

void VLMAdViewController::MRAIDClose() {
    // Still to come: closing an expanded or resized creative.
    VLM_LOG_DEBUG("MRAID close not handled: expand and resize are not available yet");
}

void VLMAdViewController::MRAIDExpandWithURL(const std::optional<VLMURL>& url) {
    // Still to come: expanding (for an interstitial, adding its close button).
    VLM_LOG_DEBUG("MRAID expand%s%s not handled: expand is not available yet", url ? " with URL " : "",
                  url ? url->absoluteString().c_str() : "");
}

void VLMAdViewController::applyExpandProperties() {
    // Still to come: laying out an expanded creative again after a rotation.
    VLM_LOG_DEBUG("Expand properties not applied: expand is not available yet");
}

void VLMAdViewController::applyResizeProperties() {
    // Still to come: laying out a resized creative again after a rotation.
    VLM_LOG_DEBUG("Resize properties not applied: resize is not available yet");
}

void VLMAdViewController::removeSecondaryViews() {
    // The second expand view is the only secondary view made so far; the placeholder comes with
    // expand and resize.
    if (auto secondary = std::move(expandAdView_)) secondary->removeFromSuperview();
}

void VLMAdViewController::MRAIDSecondaryAdViewWantsToClose(VLMAdView&) {
    // Still to come: closing the second view of a two-part expand.
    VLM_LOG_DEBUG("Second expand view close not handled: expand is not available yet");
}

void VLMAdViewController::restoreStatusBar() {
    // Still to come with close: the status bar as it was before an expand.
    VLM_LOG_DEBUG("Status bar not restored: close is not available yet");
}

bool VLMAdViewController::isMRAIDCustomCloseActivated() const {
    return false;
}

bool VLMAdViewController::MRAIDshouldAutoRotate() const {
    return true;
}
