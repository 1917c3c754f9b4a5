// VLMAdViewController: the creative's rich-media commands as the dispatcher hands them over. The
// property commands and the host message are handled here; expand, resize, close, opening pages,
// calendar events, the sensor switches and screen captures are passed on to their own handling.

#include <memory>

#include "lib/core/VLMLogger.h"
#include "lib/core/VLMUtils.h"
#include "lib/display/VLMAdViewController.h"
#include "vlm/VLMAdViewDelegate.h"
#include "vlm/platform/ui/Image.h"

void VLMAdViewController::initializeAndConfigureMRAIDController() {
    std::weak_ptr<VLMAdViewController> weakSelf = weak_from_this();
    auto bind = [weakSelf](auto method) {
        return [weakSelf, method](auto&&... args) {
            if (auto self = weakSelf.lock()) ((*self).*method)(std::forward<decltype(args)>(args)...);
        };
    };

    mraidControllerDelegate_ = std::make_shared<VLMMRAIDControllerDelegate>();
    auto& d = *mraidControllerDelegate_;
    d.MRAIDOpenModalViewURL = [weakSelf](const std::optional<VLMURL>& url) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (!url) {
            VLM_LOG_DEBUG("MRAID open called without a valid URL: nothing opened");
            return;
        }
        self->MRAIDOpenURL(*url);
    };
    d.MRAIDSetExpandProperties = bind(&VLMAdViewController::MRAIDSetExpandProperties);
    d.MRAIDSetResizeProperties = bind(&VLMAdViewController::MRAIDSetResizeProperties);
    d.MRAIDSetOrientationProperties = bind(&VLMAdViewController::MRAIDSetOrientationProperties);
    d.MRAIDExpandWithURL = bind(&VLMAdViewController::MRAIDExpandWithURL);
    d.MRAIDUseCustomClose = bind(&VLMAdViewController::MRAIDUseCustomClose);
    d.MRAIDResize = bind(&VLMAdViewController::MRAIDResize);
    d.MRAIDClose = bind(&VLMAdViewController::MRAIDClose);
    d.MRAIDSetGPSUpdateState = bind(&VLMAdViewController::MRAIDSetGPSUpdateState);
    d.MRAIDSetHeadingUpdateState = bind(&VLMAdViewController::MRAIDSetHeadingUpdateState);
    d.MRAIDSetTiltUpdateState = bind(&VLMAdViewController::MRAIDSetTiltUpdateState);
    d.MRAIDSetShakeUpdateState = bind(&VLMAdViewController::MRAIDSetShakeUpdateState);
    d.MRAIDCreateCalendarEvent = bind(&VLMAdViewController::MRAIDCreateCalendarEvent);
    d.MRAIDSendMessage = bind(&VLMAdViewController::MRAIDSendMessage);
    d.MRAIDRequestScreenCapture = bind(&VLMAdViewController::MRAIDRequestScreenCapture);

    mraidController_ = std::make_unique<VLMMRAIDController>(mraidControllerDelegate_, mraidBridge());
}

// --- Property commands ---------------------------------------------------------------------------

void VLMAdViewController::MRAIDSetExpandProperties(const VLMMRAIDExpandProperties& properties) {
    // An expanded creative keeps the properties it was expanded with.
    if (placementType() != VLMMRAIDPlacementTypeInline || state_ == VLMMRAIDStateExpanded) return;
    expandProperties_ = properties;
}

void VLMAdViewController::MRAIDSetResizeProperties(const VLMMRAIDResizeProperties& properties) {
    if (placementType() != VLMMRAIDPlacementTypeInline) return;
    resizeProperties_ = properties;
}

void VLMAdViewController::MRAIDSetOrientationProperties(const VLMMRAIDOrientationProperties& properties) {
    if (placementType() != VLMMRAIDPlacementTypeInline) return;
    orientationProperties_ = properties;
    // An expanded creative gets its new orientation at once.
    if (state_ == VLMMRAIDStateExpanded) applyExpandProperties();
}

void VLMAdViewController::MRAIDUseCustomClose(bool useCustomClose) {
    const int placement = placementType();
    if (placement == VLMMRAIDPlacementTypeInline) {
        // An expanded inline creative keeps the close button it was expanded with.
        if (state_ == VLMMRAIDStateExpanded) return;
        expandProperties_.setUseCustomClose(useCustomClose);
        return;
    }
    if (placement != VLMMRAIDPlacementTypeInterstitial) return;
    // An interstitial shows its close button, or turns it into the invisible close region of a
    // creative that draws its own control, at once. Taking the button away altogether would
    // leave the user no way out but to wait for the ad's end.
    auto protectedThis = shared_from_this();
    expandProperties_.setUseCustomClose(useCustomClose);
    const bool closeButtonOnScreen = adCloseButton_ && adCloseButton_->superview();
    if (closeButtonOnScreen || !useCustomClose) {
        insertCloseOverlay();
        if (!useCustomClose)
            adCloseButton_->setBackgroundImage(vlm::platform::Image::named(
                VLMUtils::isiOS7() ? kCloseButtonImageName : kLegacyCloseButtonImageName));
    }
}

bool VLMAdViewController::isMRAIDCustomCloseActivated() const {
    return expandProperties_.useCustomClose();
}

bool VLMAdViewController::MRAIDshouldAutoRotate() const {
    // Expand properties always exist; while expanded the creative's orientation wish rules.
    if (state_ == VLMMRAIDStateExpanded) return orientationProperties_.allowOrientationChange();
    return true;
}

// --- Messages ------------------------------------------------------------------------------------

void VLMAdViewController::MRAIDSendMessage(const std::string& message) {
    auto view = adView();
    auto delegate = hostDelegate();
    if (view && delegate && delegate->adViewDidReceiveMessage)
        delegate->adViewDidReceiveMessage(*view, message);
}
