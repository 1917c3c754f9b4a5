// VLMAdViewController: clicks on the creative. The host's answer to a URL is here; the click
// itself (classification, click pixel, in-app browser, store sheet, leaving the application)
// comes with the click handling.

#include "lib/core/VLMLogger.h"
#include "lib/display/VLMAdViewController.h"

bool VLMAdViewController::callAdViewShouldHandleURLDelegate(const VLMURL& url) {
    auto view = adView();
    auto delegate = hostDelegate();
    if (view && delegate && delegate->adViewShouldHandleURL)
        return delegate->adViewShouldHandleURL(*view, url.absoluteString());
    return true;
}

void VLMAdViewController::adClickedEvent() {
    // Still to come: the click handling (URL classification, click pixel, browser, store, exit).
    VLM_LOG_DEBUG("Click on %s not handled: click handling is not available yet",
                  ad_ && ad_->redirectURL() ? ad_->redirectURL()->absoluteString().c_str() : "(null)");
}
