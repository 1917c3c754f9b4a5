// VLMAdView: creation, loading, removal with its dismissal animation, and destruction. The
// layout side (web view placement, image page, toaster, skip button, touch transfer) is in
// VLMAdView+Layout.cpp; the class-level configuration in VLMAdView+Configuration.cpp.

#include <memory>
#include <utility>

#include "lib/adserver/VLMAd.h"
#include "lib/core/VLMLogger.h"
#include "lib/core/VLMUtils.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMLoaderView.h"
#include "lib/display/VLMWebView.h"
#include "platform/Assert.h"
#include "platform/ui/Animation.h"
#include "vlm/VLMAdView.h"
#include "vlm/VLMBannerView.h"
#include "vlm/VLMURL.h"
#include "vlm/platform/RunLoop.h"

using vlm::platform::RunLoop;

namespace {

// Used by runDismissalAnimation() unless the delegate supplies a duration of its own.
constexpr double kDefaultDismissalDuration = 0.5;
// The status bar comes back shortly after the view has gone.
constexpr double kShowStatusBarDelay = 0.01;

// A one-shot timer that keeps itself (and what its task holds) until it has fired.
void scheduleDetachedTimer(double delay, std::function<void()> task) {
    // The task holds the holder and the holder holds the timer, so the timer survives after this
    // function returns although no caller keeps it.
    auto holder = std::make_shared<vlm::platform::Timer>();
    *holder = RunLoop::main().scheduleTimer(vlm::platform::seconds(delay), [holder, task = std::move(task)] {
        // A local copy keeps the holder alive while the task runs, even if the timer drops its
        // closure during the call.
        auto keep = holder;
        task();
    });
}

}  // namespace

std::shared_ptr<VLMAdView> VLMAdView::create(VLMRect frame, int loader, bool hideStatusBar) {
    VLM_LOG_WARNING(
        "VLMAdView is deprecated for host applications. You should create a VLMBannerView or a "
        "VLMInterstitialView instead.");
    // Construction takes two steps because initWithFrame() calls shared_from_this(), which works
    // only once a shared_ptr owns the view. A constructor could not do it.
    auto view = std::make_shared<VLMAdView>(PrivateTag{}, frame);
    view->initWithFrame(loader, hideStatusBar);
    return view;
}

std::shared_ptr<VLMAdView> VLMAdView::createForExpand(VLMRect frame, const VLMAd& ad, const VLMURL& url) {
    // No deprecation warning: the library itself makes this plain view.
    auto view = std::make_shared<VLMAdView>(PrivateTag{}, frame);
    // Without a loader the view starts hidden, and the controller shows it when the page is ready.
    view->initWithFrame(VLMLoaderTypeNone, false);
    auto page = std::make_shared<VLMAd>();
    vlm::detail::edit(*page).setCreativeScriptURL(url);
    // Type 4 marks the page of an expand's second view. removeFromSuperview() and
    // adViewDismissalDidFinish() test for it to report the closing to the parent controller.
    vlm::detail::edit(*page).setCreativeType(4);
    // The page is a new ad with none of the first ad's settings, so the two that govern leaving
    // the application and navigating are copied over.
    vlm::detail::edit(*page).setAskConfirmationBeforeClosingApp(ad.askConfirmationBeforeClosingApp());
    vlm::detail::edit(*page).setNavigationHasControls(ad.hasNavigationControls());
    // Shown as a downloaded ad (the deprecated displayThisAd without its warning: the library
    // itself is calling). The expanding controller gives it its properties, delegate and parent.
    view->adViewController_->adDownloaderShouldDisplayAd(page);
    return view;
}

VLMAdView::VLMAdView(PrivateTag, VLMRect frame) : View(frame) {}

// Sets the starting state and then creates the controller. The loader and the hiding come before
// the controller exists, so a hook they set off finds adViewController_ null and must test for it.
void VLMAdView::initWithFrame(int loader, bool hideStatusBar) {
    setClipsToBounds(true);
    // Unlimited is the default, and in that state VLMRemoveFromSuperview() collapses an open ad
    // instead of taking the view away.
    unlimited_ = true;
    expandedHeight_ = 0;
    // The height the host asked for, kept because a toaster changes the frame later.
    // restoreUserHeight() returns to it.
    userHeight_ = frame().height();
    expandsFromTop_ = true;
    if (loader != VLMLoaderTypeNone) {
        loaderView_ = VLMLoaderView::create(bounds(), loader);
        addSubview(loaderView_);
        // The launch image loader appears at once, while the others fade in.
        if (loader != VLMLoaderTypeLaunchImage) VLMUtils::fadeInView(*loaderView_);
    } else {
        // Shown again by the controller once the creative is ready.
        setHidden(true);
    }
    playingFullscreen_ = false;
    portraitCreativeLoaded_ = false;
    landscapeCreativeLoaded_ = false;
    statusBarHidden_ = false;
    adViewController_ = VLMAdViewController::create();
    // The controller needs to know its view before any load, since it reports to the view and the
    // delegate through it.
    adViewController_->setAdView(std::static_pointer_cast<VLMAdView>(shared_from_this()));
    adViewHasBeenDisplayed_ = false;
    hideStatusBar_ = hideStatusBar;
}

// Runs on the main thread only. The controller may be held elsewhere, for example by a timer or an
// alert, and so outlive the view, which is why it is detached here and not just released.
VLMAdView::~VLMAdView() {
    VLM_LOG_DEBUG("Dealloc VelmoraView");
    VLM_ASSERT(RunLoop::main().isMainThread(), "-[VelmoraView dealloc] must be called from the main thread!");
    loaderView_.reset();
    skipButton_.reset();
    triggerButton_.reset();
    delegate_.reset();
    // Moving the pointer out first leaves adViewController_ null, so a hook that runs during the
    // teardown does not reach the controller.
    if (auto controller = std::move(adViewController_)) {
        // The link to the view is cut before the timers are reset, so nothing in that step can
        // reach a view that is half destroyed.
        controller->setAdView({});
        controller->resetTimers();
    }
    parentAdViewController_.reset();
}

// --- Loading -------------------------------------------------------------------------------------

void VLMAdView::loadFormatId(int formatId, const std::string& pageId, bool master,
                             const std::optional<std::string>& target) {
    // The shorter overloads end in the six-argument one. This one passes a timeout of -1 and no
    // prefetch.
    loadFormatId(formatId, pageId, master, target, -1, false);
}

void VLMAdView::loadFormatId(int formatId, const std::string& pageId, bool master,
                             const std::optional<std::string>& target, float timeout) {
    loadFormatId(formatId, pageId, master, target, timeout, false);
}

void VLMAdView::loadFormatIdPrefetch(int formatId, const std::string& pageId, bool master,
                                     const std::optional<std::string>& target, bool prefetch) {
    // A prefetch gets twice the timeout of a normal load, 20 against 10.
    loadFormatId(formatId, pageId, master, target, prefetch ? 20.0f : 10.0f, prefetch);
}

void VLMAdView::loadFormatId(int formatId, const std::string& pageId, bool master,
                             const std::optional<std::string>& target, float timeout, bool prefetch) {
    // Comes before the load because restoreUserHeight() judges by the ad held now, the one that
    // may have changed the height, and the load may replace it.
    restoreUserHeight();
    if (auto controller = adViewController_)
        controller->loadFormatId(formatId, pageId, master, target, timeout, prefetch);
}

void VLMAdView::refresh() {
    if (auto controller = adViewController_) controller->reset();
}

// Puts the height back only when an expanding ad or a collapse to 0 explains the difference. With
// a user height of 50, a frame of 80 under an ordinary ad is left alone, as the host may have
// resized it.
void VLMAdView::restoreUserHeight() {
    // A toaster shrinks the view to its trigger strip and grows it when open: the next ad starts
    // from the height the host gave. A view squeezed to nothing (height 0) is restored as well.
    const VLMRect f = frame();
    const auto& current = ad();
    const bool toasterChangedIt = current && current->isExpand();
    const bool collapsedToNothing = f.height() == 0 && userHeight_ != 0;
    if (f.height() == userHeight_ || !(toasterChangedIt || collapsedToNothing)) return;
    VLMRect restored = f;
    // A view that grew upwards keeps its bottom edge. With y 100, height 300 and a user height of
    // 50, y becomes 100 + 300 - 50 = 350, and the bottom stays at 400.
    if (!expandsFromTop_) restored.origin.y += f.height() - userHeight_;
    restored.size.height = userHeight_;
    setFrame(restored);
}

// --- Removal -------------------------------------------------------------------------------------

void VLMAdView::removeFromSuperview() {
    VLM_LOG_DEBUG("RemoveFromSuperview VelmoraView");
    VLM_ASSERT(RunLoop::main().isMainThread(),
               "-[VelmoraView removeFromSuperview] must be called from the main thread!");
    // Another ad view may start loading now.
    VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
    // The superview may hold the last reference, and members are still used after the view has
    // been detached.
    auto protectedThis = shared_from_this();
    const auto& current = ad();
    const bool expandPage = current && current->creativeType() == 4;
    if (dynamic_cast<VLMBannerView*>(this) || expandPage) {
        auto controller = adViewController_;
        // Read before the controller hears of the removal. A view that is only being moved to
        // another place has not been closed, so the parent must not end its expand.
        const bool moving = controller && controller->isMovingAdView();
        if (controller) controller->adViewWillBeRemovedFromSuperView();
        View::removeFromSuperview();
        // The second view of a two-part expand that goes by itself (a page without the bridge,
        // or made while a rotation settled) ends the first view's expand as its close would.
        if (auto parent = parentAdViewController(); parent && expandPage && !moving)
            parent->MRAIDSecondaryAdViewWantsToClose(*this);
        return;
    }
    VLMRemoveFromSuperview();
}

// Drops the loader in every case, then splits on unlimited_: an unlimited view stays in its
// superview and at most collapses, while a limited one stops its timers and is dismissed.
void VLMAdView::VLMRemoveFromSuperview() {
    if (loaderView_) {
        loaderView_->removeFromSuperview();
        loaderView_.reset();
    }
    if (unlimited_) {
        const auto& current = ad();
        if (current && current->isExpand()) {
            // Set before switchToMode() so that the flag is already there when the collapse runs.
            pendingCollapseNotification_ = true;
            switchToMode(false);
        }
        return;
    }
    if (auto controller = adViewController_) controller->resetTimers();
    // A view without a superview has nothing to animate, but the final cleanup still has to run.
    if (superviewPointer())
        runDismissalAnimation();
    else
        adViewDismissalDidFinish();
}

void VLMAdView::runDismissalAnimation() {
    // The animations serve for one dismissal. The member is emptied explicitly because a
    // moved-from std::function is in an unspecified state.
    DismissalAnimations animations = std::move(dismissalAnimations_);
    dismissalAnimations_ = {};
    if (!animations) {
        adViewDismissalDidFinish();
        return;
    }
    double duration = kDefaultDismissalDuration;
    unsigned options = vlm::platform::AnimationOptionCurveLinear;
    // Duration and options are separate optional slots: a host may fill one, and the default
    // stands for the other.
    if (auto d = delegate()) {
        if (d->animationDurationForDismissingAdView)
            duration = d->animationDurationForDismissingAdView(*this);
        if (d->animationOptionsForDismissingAdView) options = d->animationOptionsForDismissingAdView(*this);
    }
    // The view stays alive until its dismissal has finished, whatever the host holds meanwhile.
    auto self = std::static_pointer_cast<VLMAdView>(shared_from_this());
    vlm::platform::animate(
        duration, 0, options, [this, &animations] { animations(*this); },
        [self](bool) { self->adViewDismissalDidFinish(); });
}

// Last step of a dismissal, reached with or without an animation. An expand page with a parent is
// handed to that parent and nothing else is done here. Otherwise the web view is cleaned, the
// controller is told, the view is detached and the host is notified last.
void VLMAdView::adViewDismissalDidFinish() {
    auto protectedThis = shared_from_this();
    // Local copies of the view and the controller, because detaching or a host callback may
    // release either one.
    auto controller = adViewController_;
    const auto& current = ad();
    if (auto parent = parentAdViewController(); parent && current && current->creativeType() == 4) {
        parent->MRAIDSecondaryAdViewWantsToClose(*this);
        return;
    }
    if (controller) controller->cleanWebView();
    // The timer's task holds the controller, not the view, so the status bar can return even if
    // the view is destroyed in the meantime.
    if (statusBarHidden_ && controller)
        scheduleDetachedTimer(kShowStatusBarDelay, [controller] { controller->showStatusBar(); });
    if (controller) controller->adViewWillBeRemovedFromSuperView();
    View::removeFromSuperview();
    // Cleared before the call: a host that removes the view again from inside it hears nothing
    // more, and neither does a second removal.
    if (adViewHasBeenDisplayed_ && std::exchange(disappearancePending_, false) && controller)
        controller->callAdViewDidDisappearDelegate();
}

void VLMAdView::dismiss() {
    VLM_LOG_WARNING(
        "The dismiss method is deprecated. You shouldn't use this method anymore. Use removeFromSuperview "
        "instead.");
    removeFromSuperview();
}

void VLMAdView::displayThisAd(const std::shared_ptr<VLMAd>& ad) {
    VLM_LOG_WARNING("The displayThisAd: method is deprecated. You shouldn't use this method anymore.");
    if (auto controller = adViewController_) controller->adDownloaderShouldDisplayAd(ad);
}

// --- Properties ----------------------------------------------------------------------------------

std::shared_ptr<VLMAd> VLMAdView::ad() const {
    return adViewController_ ? adViewController_->ad() : nullptr;
}

void VLMAdView::setAd(std::shared_ptr<VLMAd> ad) {
    if (adViewController_) adViewController_->setAd(std::move(ad));
}

void VLMAdView::sendMessageToWebView(const std::string& message) {
    if (adViewController_) adViewController_->sendMessageToWebView(message);
}

void VLMAdView::executeJavascript(const std::string& script) {
    if (adViewController_) adViewController_->webView().stringByEvaluatingJavaScriptFromString(script);
}

void VLMAdView::setLoaderProgressText(const std::string& text) {
    if (loaderView_) loaderView_->progressLabel()->setText(text);
}

bool VLMAdView::shouldAutoRotate() const {
    return adViewController_ ? adViewController_->MRAIDshouldAutoRotate() : true;
}

// A superview alone is not enough: it may itself be outside a window, and then nothing is on
// screen.
bool VLMAdView::isVisible() const {
    return superviewPointer() != nullptr && !isHidden() && window() != nullptr;
}

// Made on first use and kept. It starts hidden, so asking for the button does not show it.
std::shared_ptr<vlm::platform::Button> VLMAdView::skipButton() {
    if (!skipButton_) {
        skipButton_ =
            VLMUtils::buttonWithImageName(VLMUtils::isiOS7() ? "vlm.bundle//images/skip-button.png"
                                                             : "vlm.bundle//images/skip-button-ios6.png",
                                          0);
        // The view owns the button and the button owns the action, so a strong reference here
        // would form a cycle and the view would never be destroyed.
        std::weak_ptr<VLMAdView> weakSelf = std::static_pointer_cast<VLMAdView>(shared_from_this());
        // On touch down, not on release: the skip reacts at once.
        skipButton_->addAction(vlm::platform::ControlEventTouchDown, [weakSelf](vlm::platform::Control&) {
            if (auto self = weakSelf.lock()) self->removeFromSuperview();
        });
        skipButton_->setHidden(true);
        skipButton_->setIsAccessibilityElement(true);
        skipButton_->setAccessibilityLabel("VLM Skip Button");
    }
    return skipButton_;
}

std::shared_ptr<vlm::platform::Button> VLMAdView::triggerButton() {
    if (!triggerButton_) {
        // An invisible tap area over the toaster's strip.
        triggerButton_ = vlm::platform::Button::create(vlm::platform::ButtonTypeCustom);
        // Weak for the same reason as in skipButton().
        std::weak_ptr<VLMAdView> weakSelf = std::static_pointer_cast<VLMAdView>(shared_from_this());
        triggerButton_->addAction(vlm::platform::ControlEventTouchUpInside,
                                  [weakSelf](vlm::platform::Control&) {
                                      if (auto self = weakSelf.lock()) self->toggleExpand();
                                  });
    }
    return triggerButton_;
}

std::shared_ptr<VLMWebView> VLMAdView::currentWebView() const {
    return adViewController_ ? adViewController_->webViewPointer() : nullptr;
}

// --- Hooks ---------------------------------------------------------------------------------------

void VLMAdView::didMoveToSuperview() {
    View::didMoveToSuperview();
    adViewHasBeenDisplayed_ = true;
    // Armed only on attaching. The detach inside adViewDismissalDidFinish() must not arm it again,
    // and a view put back later reports its next disappearance.
    if (superviewPointer()) disappearancePending_ = true;
    if (auto controller = adViewController_) controller->adViewSuperviewDidChangeEvent();
}

void VLMAdView::frameDidChange() {
    View::frameDidChange();
    if (auto controller = adViewController_) controller->adViewFrameDidChange(frame());
}

void VLMAdView::hiddenDidChange() {
    View::hiddenDidChange();
    // The controller receives visibility, the inverse of the hidden flag.
    if (auto controller = adViewController_) controller->adViewVisibilityEvent(!isHidden());
}
