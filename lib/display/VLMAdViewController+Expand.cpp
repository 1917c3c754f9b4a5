// VLMAdViewController: the rich-media display states of a creative. Expanding (lifting the ad
// view onto the root view over the whole usable screen, or showing a second ad view in front for
// a two-part expand), resizing inside the host's layout, closing from every state, the close
// button, the placeholder that keeps the ad's place, forced orientation, the status bar around an
// expand, and the host's delegate calls for each step. Also the creative's screen capture.
//
// Lifetime: closing removes views, and a second view's close ends in its parent dropping that
// view (and with it the second controller) while the second controller's close is still running.
// Every step that may remove a view holds `protectedThis` and the view; the parent also hands the
// second view to the main run loop, so both live until the handler that started the close has
// returned.

#include <algorithm>
#include <numbers>

#include "lib/core/VLMInterfaceUtils.h"
#include "lib/core/VLMLogger.h"
#include "lib/core/VLMUtils.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMLoaderView.h"
#include "vlm/VLMInterstitialView.h"
#include "vlm/platform/Application.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/ui/Image.h"
#include "vlm/platform/ui/Window.h"

using vlm::platform::RunLoop;
using vlm::platform::seconds;

namespace {

constexpr const char* kTransitionViewClassName = "UITransitionView";
constexpr const char* kResizeBeforePropertiesMessage = "resize() was called before setResizeProperties()";
constexpr const char* kResizeWhileExpandedMessage = "resize() was called on an expanded ad";
constexpr const char* kResizeOffscreenMessage =
    "setResizeProperties() was called with allowOffscreen to false and a width or height greater than "
    "the one of the available space";
// The tap area of the close button when its image cannot be found (a host without the bundle
// can still close the creative).
constexpr float kFallbackCloseButtonSize = 50;
// The close region the container keeps for a creative that draws its own close control.
constexpr float kCustomCloseRegionSize = 50;
// A status bar the close button keeps below.
constexpr float kStatusBarOffset = 20;

// The close position for the ad's skip position (0 top left, 1 top right, 2 bottom left, 3 bottom
// right).
VLMMRAIDClosePosition closePositionForSkipPosition(int skipPosition) {
    switch (skipPosition) {
        case 0:
            return VLMMRAIDClosePositionTopLeft;
        case 1:
            return VLMMRAIDClosePositionTopRight;
        case 2:
            return VLMMRAIDClosePositionBottomLeft;
        case 3:
            return VLMMRAIDClosePositionBottomRight;
        default:
            return VLMMRAIDClosePositionTopRight;
    }
}

VLMMRAIDClosePosition closePositionFromCode(int code) {
    if (code < VLMMRAIDClosePositionTopRight || code > VLMMRAIDClosePositionNone)
        return VLMMRAIDClosePositionTopRight;
    return static_cast<VLMMRAIDClosePosition>(code);
}

}  // namespace

// --- Commands ------------------------------------------------------------------------------------

void VLMAdViewController::MRAIDExpandWithURL(const std::optional<VLMURL>& url) {
    auto protectedThis = shared_from_this();
    if (!hasValidRootView()) {
        postponeExpandWithURL(url);
        return;
    }
    nextMRAIDState_ = VLMMRAIDStateExpanded;
    if (placementType() == VLMMRAIDPlacementTypeInterstitial) {
        // An interstitial covers the screen already: it only gets its close button.
        insertCloseOverlay();
        return;
    }
    if (state_ != VLMMRAIDStateDefault && state_ != VLMMRAIDStateResized) return;
    if (cancelExpand_) {
        // The layout is still settling after a rotation.
        postponeExpandWithURL(url);
        return;
    }
    if (state_ == VLMMRAIDStateResized) expandWasResized_ = true;
    if (url)
        expandWithURL(*url);
    else
        expand();
}

void VLMAdViewController::postponeExpandWithURL(const std::optional<VLMURL>& url) {
    // Each request waits on its own: a new one does not replace one already waiting.
    std::erase_if(postponedExpands_, [](const vlm::platform::Timer& timer) { return !timer.isValid(); });
    postponedExpands_.push_back(
        RunLoop::main().scheduleTimer(seconds(kPostponedExpandDelay), weak_from_this(),
                                      [url](VLMAdViewController& self) { self.MRAIDExpandWithURL(url); }));
}

void VLMAdViewController::MRAIDResize() {
    auto protectedThis = shared_from_this();
    nextMRAIDState_ = VLMMRAIDStateResized;
    if (placementType() == VLMMRAIDPlacementTypeInterstitial) return;
    if ((state_ == VLMMRAIDStateDefault || state_ == VLMMRAIDStateResized) && resizeProperties_)
        resize();
    else
        handleMRAIDResizeError();
}

void VLMAdViewController::MRAIDClose() {
    auto protectedThis = shared_from_this();
    auto view = adView();
    if (view && isSecondaryAdView()) {
        // The first view's controller closes a two-part expand.
        if (auto parent = view->parentAdViewController()) parent->MRAIDSecondaryAdViewWantsToClose(*view);
        return;
    }
    const bool interstitial = placementType() == VLMMRAIDPlacementTypeInterstitial;
    switch (state_) {
        case VLMMRAIDStateDefault:
            setMRAIDState(VLMMRAIDStateHidden);
            if (view) view->removeFromSuperview();
            break;
        case VLMMRAIDStateExpanded:
            if (interstitial) {
                if (view) view->removeFromSuperview();
            } else {
                closeExpand();
            }
            break;
        case VLMMRAIDStateResized:
            if (interstitial) {
                if (view) view->removeFromSuperview();
            } else {
                closeResize();
            }
            // Closing a resize on the way to an expand keeps heading for the expand.
            if (nextMRAIDState_ != VLMMRAIDStateExpanded) nextMRAIDState_ = VLMMRAIDStateDefault;
            break;
        default:
            break;
    }
}

void VLMAdViewController::MRAIDCloseButtonClicked() {
    MRAIDClose();
}

void VLMAdViewController::MRAIDRequestScreenCapture() {
    auto protectedThis = shared_from_this();
    const std::string image = VLMUtils::base64ScreenCapture();
    webView().callReceiveScreenCaptureEvent(mraidBridge(), image);
}

// --- Expand --------------------------------------------------------------------------------------

void VLMAdViewController::expand() {
    auto protectedThis = shared_from_this();
    // A resized creative goes back to its place first (the host hears the resize close).
    if (state_ == VLMMRAIDStateResized) MRAIDClose();
    insertPlaceHolderView();
    insertCloseOverlay();
    applyExpandProperties();
    setMRAIDState(VLMMRAIDStateExpanded);
}

void VLMAdViewController::expandWithURL(const VLMURL& url) {
    auto protectedThis = shared_from_this();
    if (expandAdView_) return;
    insertSecondaryAdView(url);
    setMRAIDState(VLMMRAIDStateExpanded);
}

void VLMAdViewController::insertSecondaryAdView(const VLMURL& url) {
    auto view = adView();
    if (!view || !view->superviewPointer() || expandAdView_) return;
    auto superview = view->superview();
    if (!superview) return;
    // The second view hides the status bar for itself; closing it returns the bar to what it is
    // now.
    wasStatusBarHidden_ = vlm::platform::ui().application().isStatusBarHidden();
    const VLMAd emptyAd;
    auto second = VLMAdView::createForExpand(defaultFrame(), ad_ ? *ad_ : emptyAd, url);
    if (auto secondController = second->adViewController()) {
        secondController->expandProperties() = expandProperties_;
        secondController->orientationProperties() = orientationProperties_;
    }
    expandAdView_ = second;
    second->setDelegate(view->delegate());
    second->setParentAdViewController(weak_from_this());
    superview->addSubview(second);
    superview->bringSubviewToFront(second);
}

void VLMAdViewController::removeSecondaryAdView() {
    auto second = std::move(expandAdView_);
    expandAdView_.reset();
    if (!second) return;
    second->removeFromSuperview();
    // The second view's controller may be the one whose close brought us here: both stay until
    // the running handler has returned.
    RunLoop::main().post([second] {});
}

void VLMAdViewController::removeSecondaryViews() {
    removeSecondaryAdView();
    removePlaceHolderView();
}

bool VLMAdViewController::isSecondaryAdView() const {
    auto view = adView();
    return view && view->parentAdViewController() && ad_ && ad_->creativeType() == 4;
}

void VLMAdViewController::MRAIDSecondaryAdViewWantsToClose(VLMAdView& secondaryView) {
    // Only for the second view in place: removing it (below) reports here again, and by then it
    // is no longer ours.
    if (!expandAdView_ || expandAdView_.get() != &secondaryView) return;
    auto protectedThis = shared_from_this();
    // The caller is the second view's own close: it stays alive until that has returned.
    auto keepSecond = secondaryView.shared_from_this();
    removeSecondaryAdView();
    callMRAIDSizeAndPositionEvents();
    if (!isSecondaryAdView()) MRAIDClose();
    sensorFeederRestartTiltUpdate();
}

void VLMAdViewController::applyExpandProperties() {
    auto protectedThis = shared_from_this();
    if (!expandAdView_) {
        applyExpandPropertiesOrientation();
        applyExpandPropertiesSize();
    }
    callMRAIDSizeAndPositionEvents();
}

void VLMAdViewController::applyExpandPropertiesSize() {
    auto view = adView();
    if (!view) return;
    extractAdView();
    // The whole usable screen; the creative's own width and height are not used.
    const VLMSize usable = VLMInterfaceUtils::usableScreenSize();
    const VLMRect frame{0, 0, usable.width, usable.height};
    if (auto delegate = hostDelegate(); delegate && delegate->adViewWillExpandWithFrame)
        delegate->adViewWillExpandWithFrame(*view, frame);
    view->setFrame(frame);
    if (auto delegate = hostDelegate(); delegate && delegate->adViewDidExpandWithFrame)
        delegate->adViewDidExpandWithFrame(*view, view->frame());
}

void VLMAdViewController::extractAdView() {
    auto view = adView();
    if (!view || adViewSuperview_.lock()) return;
    hideStatusBar();
    adViewSuperview_ = view->superview();
    auto root = rootView();
    // A view that is itself the window's top view goes onto the window.
    if (root && (root == view || root->isDescendantOfView(view.get()))) root = view->window();
    removeAdViewFromSuperviewWithoutCleaning();
    if (root) root->addSubview(view);
    savedAutoresizingMask_ = view->autoresizingMask();
    view->setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleHeight);
    applyAdViewBackgroundColor();
}

void VLMAdViewController::applyAdViewBackgroundColor() {
    auto view = adView();
    if (!view) return;
    savedAdViewBackgroundColor_ = view->backgroundColor();
    savedWebViewBackgroundColor_ = webView().backgroundColor();
    backgroundColorsSaved_ = true;
    view->setBackgroundColor(expandProperties_.backgroundColor());
    webView().setBackgroundColor(VLMColor::clear());
}

void VLMAdViewController::restoreAdViewBackgroundColor() {
    if (!backgroundColorsSaved_) return;
    if (auto view = adView()) view->setBackgroundColor(savedAdViewBackgroundColor_);
    if (webView_) webView_->setBackgroundColor(savedWebViewBackgroundColor_);
    backgroundColorsSaved_ = false;
    savedAdViewBackgroundColor_.reset();
    savedWebViewBackgroundColor_.reset();
}

void VLMAdViewController::applyExpandPropertiesOrientation() {
    const int forced = orientationProperties_.forceOrientation();
    if (forced != VLMMRAIDForceOrientationNone) applyForcedOrientation(forced);
}

void VLMAdViewController::applyForcedOrientation(int forceOrientation) {
    auto view = adView();
    if (!view) return;
    const int orientation = VLMInterfaceUtils::currentOrientation();
    constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2;
    float angle = 0;
    if (forceOrientation == VLMMRAIDForceOrientationLandscape &&
        (orientation == vlm::platform::InterfaceOrientationPortrait ||
         orientation == vlm::platform::InterfaceOrientationPortraitUpsideDown)) {
        angle = -kQuarterTurn;
    } else if (forceOrientation == VLMMRAIDForceOrientationPortrait) {
        if (orientation == vlm::platform::InterfaceOrientationLandscapeLeft)
            angle = kQuarterTurn;
        else if (orientation == vlm::platform::InterfaceOrientationLandscapeRight)
            angle = -kQuarterTurn;
    }
    view->setRotation(angle);
}

void VLMAdViewController::cancelForceOrientation() {
    if (auto view = adView()) view->setRotation(0);
}

// --- Resize --------------------------------------------------------------------------------------

void VLMAdViewController::handleMRAIDResizeError() {
    if (state_ == VLMMRAIDStateExpanded) {
        sendResizeError("resize", kResizeWhileExpandedErrorCode, kResizeWhileExpandedMessage);
    } else if (!resizeProperties_) {
        sendResizeError("resize", kResizeBeforeResizePropertiesErrorCode, kResizeBeforePropertiesMessage);
    } else {
        // No state that allows resizing (still loading, hidden): the host hears of it without an
        // error of its own.
        auto view = adView();
        auto delegate = hostDelegate();
        if (view && delegate && delegate->adViewDidFailToResizeError)
            delegate->adViewDidFailToResizeError(*view, VLMError());
    }
}

void VLMAdViewController::handleMRAIDResizePropertiesError() {
    sendResizeError("setResizeProperties", kResizeOffscreenErrorCode, kResizeOffscreenMessage);
}

void VLMAdViewController::sendResizeError(const char* action, long code, const std::string& message) {
    webView().callMRAIDError(mraidBridge(), action, message);
    auto view = adView();
    auto delegate = hostDelegate();
    if (view && delegate && delegate->adViewDidFailToResizeError)
        delegate->adViewDidFailToResizeError(*view, VLMError(kMRAIDResizeErrorDomain, code, message));
}

void VLMAdViewController::resize() {
    auto protectedThis = shared_from_this();
    if (state_ == VLMMRAIDStateDefault) insertPlaceHolderView();
    insertCloseOverlay(resizeProperties_ ? resizeProperties_->customClosePosition()
                                         : VLMMRAIDClosePositionTopRight);
    applyResizeProperties();
    setMRAIDState(VLMMRAIDStateResized);
}

void VLMAdViewController::applyResizeProperties() {
    auto protectedThis = shared_from_this();
    applyResizePropertiesSize();
    callMRAIDSizeAndPositionEvents();
    updateIsViewableEvent();
}

void VLMAdViewController::applyResizePropertiesSize() {
    auto view = adView();
    if (!view || !resizeProperties_) return;
    if (state_ == VLMMRAIDStateDefault) {
        savedAutoresizingMask_ = view->autoresizingMask();
        view->setAutoresizingMask(vlm::platform::ViewAutoresizingNone);
    }
    adViewSuperview_ = view->superview();
    // From the default position: the ad's frame before the first resize, the placeholder's after.
    const VLMRect base =
        state_ == VLMMRAIDStateDefault || !placeHolderView_ ? view->frame() : placeHolderView_->frame();
    VLMRect frame = resizedAdViewFrame(base);
    const VLMRect superviewFrame = usableSuperviewFrame();
    if (!VLMInterfaceUtils::frameIsContainedInApplicationView(frame, superviewFrame) &&
        viewNeedsRepositionningAndResizingForFrame(frame)) {
        std::optional<VLMError> error;
        frame = VLMInterfaceUtils::repositionedAdViewFrame(frame, superviewFrame, &error);
        // The creative hears that its size did not fit; the resize goes on with the frame that does.
        if (error) handleMRAIDResizePropertiesError();
    }
    if (auto delegate = hostDelegate(); delegate && delegate->adViewWillResizeWithFrame)
        delegate->adViewWillResizeWithFrame(*view, frame);
    view->setFrame(frame);
    if (auto delegate = hostDelegate(); delegate && delegate->adViewDidResizeWithFrame)
        delegate->adViewDidResizeWithFrame(*view, view->frame());
}

VLMRect VLMAdViewController::resizedAdViewFrame(VLMRect frame) {
    const auto& properties = *resizeProperties_;
    frame.origin.x += properties.offsetX();
    frame.origin.y += properties.offsetY();
    const VLMRect superviewFrame = usableSuperviewFrame();
    frame.size.width = properties.width() == -1 ? superviewFrame.width() : properties.width();
    frame.size.height = properties.height() == -1 ? superviewFrame.height() : properties.height();
    return frame;
}

bool VLMAdViewController::viewNeedsRepositionningAndResizingForFrame(VLMRect frame) {
    return resizeProperties_ && !resizeProperties_->allowOffscreen() &&
           VLMInterfaceUtils::frameIsPartiallyOffView(frame, usableSuperviewFrame());
}

VLMRect VLMAdViewController::usableSuperviewFrame() {
    auto view = adView();
    auto superview = view ? view->superview() : nullptr;
    adViewSuperview_ = superview;
    return superview ? superview->frame() : VLMRect{};
}

// --- Close ---------------------------------------------------------------------------------------

void VLMAdViewController::closeExpand() {
    auto protectedThis = shared_from_this();
    cancelForceOrientation();
    applyDefaultProperties();
    removeCloseOverlay();
    removeSecondaryAdView();
    reincorporateAdView();
    removePlaceHolderView();
    closeExpandDidFinish();
}

void VLMAdViewController::applyDefaultProperties() {
    auto view = adView();
    if (!view) return;
    // Only what an expand or resize changed: a two-part expand never touched the mask.
    if (savedAutoresizingMask_) view->setAutoresizingMask(*savedAutoresizingMask_);
    if (placeHolderView_) view->setFrame(placeHolderView_->frame());
}

void VLMAdViewController::reincorporateAdView() {
    restoreStatusBar();
    auto view = adView();
    auto superview = adViewSuperview_.lock();
    if (!view || !superview) {
        adViewSuperview_.reset();
        return;
    }
    removeAdViewFromSuperviewWithoutCleaning();
    superview->addSubview(view);
    view->setFrame(defaultFrame());
    if (savedAutoresizingMask_) view->setAutoresizingMask(*savedAutoresizingMask_);
    savedAutoresizingMask_.reset();
    restoreAdViewBackgroundColor();
    adViewSuperview_.reset();
}

void VLMAdViewController::restoreStatusBar() {
    auto& application = vlm::platform::ui().application();
    if (VLMInterfaceUtils::isInViewControllerBasedStatusBarAppearanceMode()) {
        // The presenting controller decides, as it did when the bar was hidden.
        updateStatusBarStatus();
        return;
    }
    application.setStatusBarHidden(wasStatusBarHidden_, vlm::platform::StatusBarAnimationSlide);
    // The view tree has no navigation controllers whose bars would need a new layout.
}

void VLMAdViewController::closeExpandDidFinish() {
    auto protectedThis = shared_from_this();
    callMRAIDSizeAndPositionEvents();
    if (expandWasResized_) {
        // An expand that started from a resize ends by closing that resize.
        expandWasResized_ = false;
        nextMRAIDState_ = VLMMRAIDStateResized;
        setMRAIDState(VLMMRAIDStateResized);
        MRAIDClose();
        return;
    }
    nextMRAIDState_ = VLMMRAIDStateDefault;
    setMRAIDState(VLMMRAIDStateDefault);
    auto view = adView();
    auto delegate = hostDelegate();
    if (view && delegate && delegate->adViewDidCloseExpandWithFrame)
        delegate->adViewDidCloseExpandWithFrame(*view, view->frame());
}

void VLMAdViewController::closeResize() {
    auto protectedThis = shared_from_this();
    applyDefaultProperties();
    savedAutoresizingMask_.reset();
    removeCloseOverlay();
    adViewSuperview_.reset();
    removePlaceHolderView();
    closeResizeDidFinish();
}

void VLMAdViewController::closeResizeDidFinish() {
    setMRAIDState(VLMMRAIDStateDefault);
    callMRAIDSizeAndPositionEvents();
    auto view = adView();
    auto delegate = hostDelegate();
    if (view && delegate && delegate->adViewDidCloseResizeWithFrame)
        delegate->adViewDidCloseResizeWithFrame(*view, view->frame());
}

// --- Placeholder ---------------------------------------------------------------------------------

void VLMAdViewController::insertPlaceHolderView() {
    auto view = adView();
    if (!view || isSecondaryAdView() || placeHolderView_) return;
    auto* superview = view->superviewPointer();
    if (!superview) return;
    if (!placeholderDelegate_) {
        placeholderDelegate_ = std::make_shared<VLMMRAIDPlaceholderViewDelegate>();
        std::weak_ptr<VLMAdViewController> weakSelf = weak_from_this();
        placeholderDelegate_->placeholderViewRemoveFromSuperview = [weakSelf](VLMMRAIDPlaceholderView& p) {
            if (auto self = weakSelf.lock()) self->placeholderViewRemoveFromSuperview(p);
        };
    }
    placeHolderView_ = VLMMRAIDPlaceholderView::create(view->frame());
    placeHolderView_->setDelegate(placeholderDelegate_);
    placeHolderView_->setAutoresizingMask(view->autoresizingMask());
    superview->insertSubviewBelow(placeHolderView_, view);
}

void VLMAdViewController::removePlaceHolderView() {
    auto placeholder = std::move(placeHolderView_);
    placeHolderView_.reset();
    if (!placeholder) return;
    placeholder->setDelegate({});
    placeholder->removeFromSuperview();
}

void VLMAdViewController::placeholderViewRemoveFromSuperview(VLMMRAIDPlaceholderView& placeholder) {
    auto protectedThis = shared_from_this();
    placeholder.setDelegate({});
    if (auto view = adView()) view->removeFromSuperview();
}

// --- Close button --------------------------------------------------------------------------------

bool VLMAdViewController::hasValidRootView() const {
    auto root = rootView();
    return !(root && root->className() == kTransitionViewClassName);
}

void VLMAdViewController::insertCloseOverlay() {
    // An interstitial always keeps a way out. When it draws its own close control, the button
    // stays as an invisible 50 x 50 region in the top-right corner, where the creative's control
    // is expected; the user is never left to wait for the ad's end.
    const bool customCloseRegion =
        placementType() == VLMMRAIDPlacementTypeInterstitial && isMRAIDCustomCloseActivated();
    VLMMRAIDClosePosition position = VLMMRAIDClosePositionTopRight;
    if (!customCloseRegion && ad_ && ad_->isSkipPositionDefinedSkip())
        position = closePositionForSkipPosition(ad_->skipPosition());
    insertCloseOverlay(position);
    if (!customCloseRegion || !adCloseButton_) return;
    adCloseButton_->setBackgroundImage(nullptr);
    adCloseButton_->setFrame(VLMInterfaceUtils::frameForClosePosition(
        VLMMRAIDClosePositionTopRight, kCustomCloseRegionSize, kCustomCloseRegionSize, webView().frame(),
        closeButtonTopOffset()));
}

void VLMAdViewController::insertCloseOverlay(int closePosition) {
    auto view = adView();
    if (!view) return;
    const VLMMRAIDClosePosition position = closePositionFromCode(closePosition);
    if (!adCloseButton_) {
        adCloseButton_ = vlm::platform::Button::create(vlm::platform::ButtonTypeCustom);
        adCloseButton_->setAccessibilityLabel("VLM Close Button");
        // Registered once: the button is reused for every expand and resize.
        std::weak_ptr<VLMAdViewController> weakSelf = weak_from_this();
        adCloseButton_->addAction(vlm::platform::ControlEventTouchUpInside,
                                  [weakSelf](vlm::platform::Control&) {
                                      if (auto self = weakSelf.lock()) self->MRAIDCloseButtonClicked();
                                  });
    }
    auto image =
        vlm::platform::Image::named(VLMUtils::isiOS7() ? kCloseButtonImageName : kLegacyCloseButtonImageName);
    const VLMSize size = image ? image->size() : VLMSize{kFallbackCloseButtonSize, kFallbackCloseButtonSize};
    auto& web = webView();
    adCloseButton_->setFrame(VLMInterfaceUtils::frameForClosePosition(position, size.width, size.height,
                                                                      web.frame(), closeButtonTopOffset()));
    adCloseButton_->setAutoresizingMask(VLMInterfaceUtils::autoresizingMaskForClosePosition(position));
    switch (nextMRAIDState_) {
        case VLMMRAIDStateExpanded:
            // With a custom close the creative draws its own control; the button stays as its tap
            // area.
            adCloseButton_->setBackgroundImage(isMRAIDCustomCloseActivated() ? nullptr : image);
            web.addSubview(adCloseButton_);
            break;
        case VLMMRAIDStateResized:
            adCloseButton_->setBackgroundImage(nullptr);
            view->addSubview(adCloseButton_);
            break;
        default:
            web.addSubview(adCloseButton_);
            break;
    }
}

void VLMAdViewController::removeCloseOverlay() {
    if (adCloseButton_) adCloseButton_->removeFromSuperview();
}

float VLMAdViewController::closeButtonTopOffset() const {
    auto view = adView();
    if (!view) return 0;
    const bool interstitial = dynamic_cast<VLMInterstitialView*>(view.get()) != nullptr;
    if (!view->hideStatusBar() && interstitial &&
        VLMInterfaceUtils::currentSize().height >= view->frame().height() - kStatusBarOffset)
        return kStatusBarOffset;
    return 0;
}
