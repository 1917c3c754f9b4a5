// VLMAdViewController: creation and teardown, observers, loading a placement, the request
// manager's answers, the display, loading and refresh timers, the status bar, failures, the view
// hooks, rotation and the host delegate calls that go with them.

#include "lib/display/VLMAdViewController.h"

#include <set>
#include <string>

#include "lib/adserver/VLMRemoteErrorHelper.h"
#include "lib/adserver/VLMRequestManager.h"
#include "lib/adserver/VLMURLManager.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMInterfaceUtils.h"
#include "lib/core/VLMLogger.h"
#include "lib/tracking/VLMPixelManager.h"
#include "vlm/VLMBannerView.h"
#include "vlm/VLMInterstitialView.h"
#include "vlm/platform/Application.h"
#include "vlm/platform/UIPlatform.h"

using vlm::platform::RunLoop;
using vlm::platform::seconds;

namespace {

// These two domains are compared in `adDownloaderDidFailDownloadingAdForPrefetching`, where an
// error carrying either one ends an ordinary load without a failure call to the host. The text
// must match what the errors are built with.
constexpr const char* kVLMCacheManagementError = "VLMCacheManagementError";
constexpr const char* kVLMFileCachingError = "VLMFileCachingError";

// The user-info of an error as a log line shows it.
std::string userInfoDescription(const VLMError& error) {
    // The description comes first, the failure reason only when there is one, then the remaining
    // entries. An error with nothing but the description "Loading timeout" gives an opening brace,
    // one `NSLocalizedDescription` line and a closing brace.
    std::string text = "{\n    NSLocalizedDescription = \"" + error.localizedDescription() + "\";";
    if (error.failureReason()) text += "\n    NSLocalizedFailureReason = \"" + *error.failureReason() + "\";";
    for (const auto& [key, value] : error.userInfo()) text += "\n    " + key + " = \"" + value + "\";";
    return text + "\n}";
}

}  // namespace

// --- Creation and teardown -----------------------------------------------------------------------

std::shared_ptr<VLMAdViewController> VLMAdViewController::create() {
    // Creation takes two steps because `weak_from_this` is empty until a `shared_ptr` owns the
    // object. The handlers that `initialize` installs capture that weak pointer; made in the
    // constructor, they would never reach the controller.
    std::shared_ptr<VLMAdViewController> controller(new VLMAdViewController());
    controller->initialize();
    return controller;
}

VLMAdViewController::VLMAdViewController()
    : mraidBridge_(std::make_shared<VLMMRAIDBridge>()),
      downloaderDelegate_(std::make_shared<VLMAdDownloaderDelegate>()),
      webViewDelegate_(std::make_shared<VLMWebViewDelegate>()),
      fileDownloaderDelegate_(std::make_shared<VLMFileDownloaderDelegate>()) {}

void VLMAdViewController::initialize() {
    // The main thread keeps the host's own name: on Linux, naming the main thread renames the
    // whole process as system tools show it.
    std::weak_ptr<VLMAdViewController> weakSelf = weak_from_this();
    // Wraps a method so that the call is dropped once the controller is gone, and the controller
    // stays alive while the method runs. The wrapper discards the method's result, which is why
    // the navigation question below, which needs an answer, has a lambda of its own.
    auto bind = [weakSelf](auto method) {
        return [weakSelf, method](auto&&... args) {
            if (auto self = weakSelf.lock()) ((*self).*method)(std::forward<decltype(args)>(args)...);
        };
    };

    downloaderDelegate_->adDownloaderDidFinishDownloadingAdForPrefetching =
        bind(&VLMAdViewController::adDownloaderDidFinishDownloadingAd);
    downloaderDelegate_->adDownloaderDidFinishDownloadingMediationAdsWithPremiumAd =
        bind(&VLMAdViewController::adDownloaderDidFinishDownloadingMediationAds);
    downloaderDelegate_->adDownloaderDidFailDownloadingAdForPrefetching =
        bind(&VLMAdViewController::adDownloaderDidFailDownloadingAdForPrefetching);
    downloaderDelegate_->adDownloaderShouldDisplayAd =
        bind(&VLMAdViewController::adDownloaderShouldDisplayAd);
    downloaderDelegate_->stopCreativeWebViewForCompleteCallTimeout = [weakSelf] {
        auto self = weakSelf.lock();
        // A page that has finished loading is left alone. For one still loading, the delegate goes
        // first, so that whatever the stop reports does not reach this controller as an outcome of
        // the load.
        if (!self || !self->webView_ || !self->webView_->isLoading()) return;
        self->webView_->setDelegate({});
        self->webView_->stopLoading();
    };
    downloaderDelegate_->removeInterstitialViewForCompleteCallTimeout = [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto view = self->adView();
        if (view && dynamic_cast<VLMInterstitialView*>(view.get())) view->removeFromSuperview();
    };

    webViewDelegate_->webViewShouldStartLoadWithRequest =
        [weakSelf](VLMWebView& webView, const vlm::platform::NavigationAction& action) {
            auto self = weakSelf.lock();
            return self ? self->webViewShouldStartLoadWithRequest(webView, action) : false;
        };
    webViewDelegate_->webViewDidStartLoad = bind(&VLMAdViewController::webViewDidStartLoad);
    webViewDelegate_->webViewDidFinishLoad = bind(&VLMAdViewController::webViewDidFinishLoad);
    webViewDelegate_->webViewDidFailLoadWithError = bind(&VLMAdViewController::webViewDidFailLoadWithError);
    webViewDelegate_->webViewDidReceiveUserInput = [weakSelf](VLMWebView&) {
        if (auto self = weakSelf.lock()) self->noteUserInteraction();
    };

    fileDownloaderDelegate_->didReceiveOwnedContents =
        bind(&VLMAdViewController::creativeFetchDidReceiveContents);
    fileDownloaderDelegate_->didFailWithError = bind(&VLMAdViewController::creativeFetchDidFail);

    auto& center = mraidBridge_->notificationCenter();
    const void* bridge = mraidBridge_.get();
    auto observe = [&](const char* name,
                       void (VLMAdViewController::*handler)(const vlm::platform::Notification&)) {
        // The bridge is named as the sender to listen to, which ties these handlers to this ad's
        // creative. The screen and orientation observers further down pass null, as they are not
        // tied to one sender.
        observers_.push_back(center.addObserver(name, bridge, bind(handler)));
    };
    observe(VLMMRAIDLegacyWebViewClickedNotification, &VLMAdViewController::MRAIDClickedEvent);
    observe(VLMMRAIDLegacyVideoReadyToDisplayNotification, &VLMAdViewController::MRAIDReadyToDisplayEvent);
    observe(VLMMRAIDLegacyCloseNotification, &VLMAdViewController::MRAIDCloseEvent);
    observe(VLMMRAIDLegacyProgressNotification, &VLMAdViewController::MRAIDProgressEvent);
    observe(VLMMRAIDLegacyEnterFullscreenNotification, &VLMAdViewController::MRAIDEnterFullscreenEvent);
    observe(VLMMRAIDLegacyQuitFullscreenNotification, &VLMAdViewController::MRAIDQuitFullscreenEvent);
    observe(VLMMRAIDLegacyErrorNotification, &VLMAdViewController::MRAIDErrorEvent);
    // The creative's rich-media commands reach this controller through its dispatcher.
    initializeAndConfigureMRAIDController();

    auto& defaultCenter = vlm::platform::NotificationCenter::defaultCenter();
    observers_.push_back(
        defaultCenter.addObserver(vlm::platform::kApplicationDidChangeStatusBarOrientationNotification,
                                  nullptr, [weakSelf](const vlm::platform::Notification&) {
                                      if (auto self = weakSelf.lock()) self->statusBarOrientationDidChange();
                                  }));
    observers_.push_back(defaultCenter.addObserver(vlm::platform::kDeviceOrientationDidChangeNotification,
                                                   nullptr, [weakSelf](const vlm::platform::Notification&) {
                                                       if (auto self = weakSelf.lock())
                                                           self->orientationDidChange();
                                                   }));
    // A screen that changes size (an embedded screen the host resized) moves the ad as a
    // rotation does: the creative hears its new geometry.
    observers_.push_back(defaultCenter.addObserver(vlm::platform::kScreenDidChangeBoundsNotification, nullptr,
                                                   [weakSelf](const vlm::platform::Notification&) {
                                                       if (auto self = weakSelf.lock())
                                                           self->screenDidChangeBounds();
                                                   }));
    // Balanced by the end call in the destructor, so `initialize` has to run exactly once for each
    // controller.
    vlm::platform::ui().currentDevice().beginGeneratingDeviceOrientationNotifications();

    durationTimerFired_ = false;
    fileDownloader_ = std::make_unique<VLMFileDownloader>(fileDownloaderDelegate_);
    nextMRAIDState_ = VLMMRAIDStateNone;
    state_ = VLMMRAIDStateNone;
}

// Runs after the last `shared_ptr` is gone, when the weak pointers no longer lock, so the handlers
// bound in `initialize` do nothing from here on. The observers go first, while the bridge whose
// notification center some of them are registered with still exists; the bridge itself is dropped
// last.
VLMAdViewController::~VLMAdViewController() {
    observers_.clear();
    // No command of the bridge reaches this controller from here on.
    mraidController_.reset();
    vlm::platform::ui().currentDevice().endGeneratingDeviceOrientationNotifications();
    if (webView_) {
        webView_->stopLoading();
        webView_->setDelegate({});
    }
    // The lock sits in the shared web view manager and outlives this controller, so it is let go
    // here, as it is in `failWithError` and when the view is removed.
    VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
    webView_.reset();
    ad_.reset();
    adCloseButton_.reset();
    expandAdView_.reset();
    // Must come before `cancelRequestManager`: `resetTimers` also resets the complete-call timer,
    // which is reached through the request manager. It does not cover the expand and relayout
    // timers, hence the two separate cancels that follow.
    resetTimers();
    stopCancelExpandTimer();
    relayoutTimer_.cancel();
    if (fileDownloader_) fileDownloader_->setDelegate({});
    fileDownloader_.reset();
    cancelRequestManager();
    displayStartBlock_ = nullptr;
    hideStatusBarBlock_ = nullptr;
    mraidBridge_.reset();
}

VLMMRAIDBridge& VLMAdViewController::mraidBridge() {
    if (!mraidBridge_) mraidBridge_ = std::make_shared<VLMMRAIDBridge>();
    return *mraidBridge_;
}

std::shared_ptr<VLMAdViewDelegate> VLMAdViewController::hostDelegate() const {
    // The delegate is looked up through the view at each call and not kept here, so the answer
    // turns null once the view is gone.
    auto view = adView();
    return view ? view->delegate() : nullptr;
}

// --- Loading a placement -------------------------------------------------------------------------

void VLMAdViewController::loadFormatId(int formatId, const std::string& pageId, bool master,
                                       const std::optional<std::string>& target, float timeout,
                                       bool prefetch) {
    auto protectedThis = shared_from_this();
    didLoadDelegateNotified_ = false;
    // Until this load writes its page, what the page shown now reports is not this load's.
    pageOfCurrentLoadWritten_ = false;
    creativeShown_ = false;
    // Entries of a waterfall the previous load left unfinished are not this load's.
    cancelMediation();
    if (state_ == VLMMRAIDStateResized || state_ == VLMMRAIDStateExpanded) MRAIDClose();
    // A view's first web view is made when its first ad is shown (`displayAd`): a view that gets
    // no ad makes none, and the ad call goes out without waiting for one.
    if (webView_) {
        // `failWithError` and `adViewWillBeRemovedFromSuperView` both detach the web view's
        // delegate, so a web view that is used again has to be given it back before its next page.
        webView_->configureWebView();
        webView_->setDelegate(webViewDelegate_);
    }
    resetTimers();

    // The caller's own values are remembered; the test-mode replacements below go only into the
    // request. A refresh therefore makes the test-mode choice afresh, and `logError` names the
    // placement the caller asked for.
    formatId_ = formatId;
    master_ = master;
    // `reset` passes the members themselves as arguments. Both sides then compare equal and
    // nothing is assigned.
    if (pageId_ != pageId) pageId_ = pageId;
    if (target_ != target) target_ = target;

    int sentFormatId = formatId;
    std::string sentPageId = pageId;
    auto& configuration = VLMConfiguration::sharedInstance();
    if (configuration.isInTestMode()) {
        configuration.setSiteID(kTestSiteID, configuration.baseURL());
        sentPageId = kTestPageID;
        auto view = adView();
        if (prefetch)
            sentFormatId = kTestPrefetchFormatID;
        else if (view && dynamic_cast<VLMBannerView*>(view.get()))
            sentFormatId = kTestBannerFormatID;
        else
            sentFormatId = kTestInterstitialFormatID;
    }

    cancelRequestManager();
    requestManager_ = std::make_shared<VLMRequestManager>();
    requestManager_->setDelegate(downloaderDelegate_);
    // An answer that arrives during the call may lead the host to start another load, which drops
    // `requestManager_`. The local copy keeps this manager alive until the fetch returns.
    auto manager = requestManager_;
    manager->fetchAdWithFormatId(sentFormatId, sentPageId, master, target, timeout, prefetch);

    if (!prefetch && shouldRefresh()) {
        resetRefreshTimer();
        // The cast relies on `shouldRefresh`, which has just found the view to be a banner. The
        // timer repeats at the banner's interval and holds the controller weakly; the
        // `resetTimers` call of the next load ends it.
        auto view = std::dynamic_pointer_cast<VLMBannerView>(adView());
        refreshTimer_ =
            RunLoop::main().scheduleRepeatingTimer(seconds(view->refreshInterval()), weak_from_this(),
                                                   [](VLMAdViewController& self) { self.refreshAdView(); });
    }
}

bool VLMAdViewController::shouldRefresh() const {
    // An interval below `kMinimumRefreshInterval` switches refreshing off; it is not raised to the
    // minimum. Views that are not banners do not refresh.
    auto banner = std::dynamic_pointer_cast<VLMBannerView>(adView());
    return banner && banner->refreshInterval() >= kMinimumRefreshInterval;
}

void VLMAdViewController::refreshAdView() {
    auto view = adView();
    // A load closes an expanded or resized creative, so refreshing now would shut what is open on
    // the screen. A skipped tick is not lost: the timer repeats and the question is asked again
    // one interval later.
    if (view && view->isVisible() && state_ != VLMMRAIDStateResized && state_ != VLMMRAIDStateExpanded) {
        VLM_LOG_DEBUG("Banner view is visible and not expanded or resized -> refresh");
        reset();
    } else {
        VLM_LOG_DEBUG("Banner view is not visible -> no refresh");
    }
}

void VLMAdViewController::reset() {
    // Repeats the ids and target of the last load, but as a non-master call without prefetching,
    // whatever that load had asked for.
    loadFormatId(formatId_, pageId_, false, target_, -1, false);
}

void VLMAdViewController::resetTimers() {
    resetProgressTimer();
    resetDurationTimer();
    resetRefreshTimer();
    if (requestManager_) requestManager_->resetCompleteCallTimer();
}

void VLMAdViewController::cancelRequestManager() {
    if (!requestManager_) return;
    // Detached before it is cancelled, because successive managers share `downloaderDelegate_`: an
    // old one still attached could deliver its answer into the new load.
    requestManager_->setDelegate({});
    requestManager_->cancelRequest();
    requestManager_.reset();
}

// --- The request manager's answers ---------------------------------------------------------------

void VLMAdViewController::adDownloaderShouldDisplayAd(const std::shared_ptr<VLMAd>& ad) {
    // Reached for an ad from the server and for the premium ad after a failed waterfall. The
    // record is in place before the fetch starts, and clearing `creativeShown_` lets the progress
    // timer run for the new creative. The display itself is posted, so it starts only after the
    // caller has returned to the run loop.
    ad_ = ad;
    creativeShown_ = false;
    // This ad takes the place of a network's banner, and of a waterfall still running.
    endMediation();
    startCreativeFetch();
    if (auto view = adView()) {
        view->setPortraitCreativeLoaded(false);
        view->setLandscapeCreativeLoaded(false);
        RunLoop::main().post(std::weak_ptr<VLMAdView>(view), [](VLMAdView& v) { v.displayAd(); });
    }
}

void VLMAdViewController::adDownloaderDidFinishDownloadingAd(const std::shared_ptr<VLMAd>& ad,
                                                             bool forPrefetching) {
    if (!forPrefetching) adDownloaderShouldDisplayAd(ad);
    // Posted after the `displayAd` call that `adDownloaderShouldDisplayAd` has queued, so the
    // host's download callback follows the start of the display. For a prefetch nothing is
    // displayed and only the callbacks run.
    RunLoop::main().post(weak_from_this(), [forPrefetching](VLMAdViewController& self) {
        self.didDownloadAdForPrefetching(forPrefetching);
    });
}

void VLMAdViewController::didDownloadAdForPrefetching(bool forPrefetching) {
    auto protectedThis = shared_from_this();
    auto view = adView();
    if (!view) return;
    auto delegate = view->delegate();
    if (delegate && delegate->adViewDidDownloadAd)
        delegate->adViewDidDownloadAd(*view, ad_ ? ad_->copy() : nullptr);
    deprecatedAd_ = ad_ ? VelmoraAd::deprecatedAdFromAd(*ad_) : nullptr;
    if (delegate && delegate->adViewDidDownloadAdData) {
        VLM_LOG_WARNING(
            "The adView:didDownloadAdData: method is deprecated. You should use the adView:didDownloadAd: "
            "method "
            "instead.");
        delegate->adViewDidDownloadAdData(*view, deprecatedAd_ ? deprecatedAd_->copy() : nullptr);
    }
    if (forPrefetching && delegate && delegate->adViewDidPrefetch) delegate->adViewDidPrefetch(*view);
}

void VLMAdViewController::adDownloaderDidFailDownloadingAdForPrefetching(bool forPrefetching,
                                                                         const VLMError& error) {
    auto protectedThis = shared_from_this();
    if (error.domain() == kVLMDomainError)
        VLM_LOG_ERROR("%s", userInfoDescription(error).c_str());
    else
        VLM_LOG_ERROR("%s", error.localizedDescription().c_str());
    // Logged ahead of the branches, so a failed prefetch and the silent endings below are recorded
    // too. This is also why the last step is `failWithError` and not `didFailWithError`, which
    // would log the same error twice.
    logError(error);
    // The load is over (a time-out, a failed call): its waterfall is too.
    cancelMediation();
    if (forPrefetching) {
        auto view = adView();
        auto delegate = hostDelegate();
        if (view && delegate && delegate->adViewDidFailToPrefetchWithError)
            delegate->adViewDidFailToPrefetchWithError(*view, error);
        // A failed prefetch stops here and leaves the web view alone, since it may still be
        // showing an earlier ad.
        return;
    }
    // An ad the server did not make fit for offline use, or a caching failure, ends the load
    // silently (it has been reported).
    if (error.code() == 9 || error.domain() == kVLMCacheManagementError ||
        error.domain() == kVLMFileCachingError)
        return;
    failWithError(error);
}

// --- Failures ------------------------------------------------------------------------------------

void VLMAdViewController::failWithError(const VLMError& error) {
    auto protectedThis = shared_from_this();
    auto view = adView();
    if (auto delegate = hostDelegate(); delegate && delegate->adViewDidFailToLoadWithError) {
        // The host is told on a later turn of the run loop, not from inside the call that failed,
        // which may be its own load call. View and delegate are looked up again at that point, as
        // either may have gone. The view's removal is posted after this, so the host hears of the
        // failure before that removal runs.
        RunLoop::main().post(weak_from_this(), [error](VLMAdViewController& self) {
            auto v = self.adView();
            auto d = self.hostDelegate();
            if (v && d && d->adViewDidFailToLoadWithError) d->adViewDidFailToLoadWithError(*v, error);
        });
    }
    if (webView_) {
        webView_->stopLoading();
        webView_->setDelegate({});
    }
    VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
    openBlankPageInWebView();
    if (view && isSecondaryAdView()) tellFirstPageTheExpandFailed();
    // A failed interstitial closes itself, and so does the second view of a two-part expand (it
    // would cover the screen with an empty page), which ends the first view's expand.
    if (view && (dynamic_cast<VLMInterstitialView*>(view.get()) || isSecondaryAdView()))
        RunLoop::main().post(std::weak_ptr<VLMAdView>(view), [](VLMAdView& v) { v.removeFromSuperview(); });
}

void VLMAdViewController::tellFirstPageTheExpandFailed() {
    // Posted like every event, so it reaches the page before the state change of the closing,
    // which is posted after it.
    auto view = adView();
    if (auto parent = view ? view->parentAdViewController() : nullptr)
        parent->webView().callMRAIDError(parent->mraidBridge(), "expand",
                                         "the expanded page could not be loaded");
}

void VLMAdViewController::didFailWithError(const VLMError& error) {
    auto protectedThis = shared_from_this();
    logError(error);
    failWithError(error);
}

void VLMAdViewController::logError(const VLMError& error) {
    VLMURLManager urlManager;
    VLMRemoteErrorHelper::logError(error, urlManager.URLWithPageID(pageId_, formatId_, master_, target_),
                                   "VLMAdViewController");
}

// --- Status bar and presenter --------------------------------------------------------------------

std::shared_ptr<vlm::platform::ViewController> VLMAdViewController::presentator() const {
    auto view = adView();
    auto delegate = hostDelegate();
    if (!view || !delegate) return nullptr;
    // The callback's answer comes first. If the callback is not set or answers null, the stored
    // controller is used; that one is held weakly, so the result can still be null.
    if (delegate->viewControllerForAdView)
        if (auto answer = delegate->viewControllerForAdView(*view)) return answer;
    return delegate->viewController.lock();
}

void VLMAdViewController::hideStatusBar() {
    auto& application = vlm::platform::ui().application();
    // Has to be read before the bar is changed, or the state from before the ad would be lost.
    wasStatusBarHidden_ = application.isStatusBarHidden();
    // Where view controllers decide the bar's appearance, the application is not told directly;
    // the presenter is asked to refresh it. The request is posted, so it runs after the view has
    // been marked at the end of this method.
    if (VLMInterfaceUtils::isInViewControllerBasedStatusBarAppearanceMode())
        RunLoop::main().post(weak_from_this(),
                             [](VLMAdViewController& self) { self.updateStatusBarStatus(); });
    else
        application.setStatusBarHidden(true, vlm::platform::StatusBarAnimationSlide);
    if (auto view = adView()) view->setStatusBarHidden(true);
}

void VLMAdViewController::updateStatusBarStatus() {
    if (auto presenter = presentator()) presenter->setNeedsStatusBarAppearanceUpdate();
}

void VLMAdViewController::showStatusBar() {
    vlm::platform::ui().application().setStatusBarHidden(false, vlm::platform::StatusBarAnimationSlide);
    // The view tree has no navigation controllers whose bars would need a new layout below the
    // returned status bar.
}

void VLMAdViewController::shouldHideStatusBar(bool hide) {
    std::weak_ptr<VLMAdViewController> weakSelf = weak_from_this();
    // Only prepares the hiding: `displayStartEvent` runs the stored block once the view is
    // visible. The block does nothing when `hide` is false or the bar is already hidden; the
    // second test keeps a repeated run from overwriting `wasStatusBarHidden_` with true.
    hideStatusBarBlock_ = [weakSelf, hide] {
        auto self = weakSelf.lock();
        if (!self || !hide || vlm::platform::ui().application().isStatusBarHidden()) return;
        self->hideStatusBar();
    };
}

// --- View hooks ----------------------------------------------------------------------------------

void VLMAdViewController::adViewLayoutSubviews() {
    // The feeder is told twice, on the next turn of the run loop and again after `kRelayoutDelay`,
    // so that geometry still settling after the first call is picked up as well.
    RunLoop::main().post(weak_from_this(), [](VLMAdViewController& self) { self.sensorFeederDidRotate(); });
    relayoutTimer_ =
        RunLoop::main().scheduleTimer(seconds(kRelayoutDelay), weak_from_this(),
                                      [](VLMAdViewController& self) { self.sensorFeederDidRotate(); });
}

void VLMAdViewController::adViewSuperviewDidChangeEvent() {
    displayStartEvent();
}

void VLMAdViewController::adViewFrameDidChange(VLMRect) {
    if (webView_) callMRAIDSizeAndPositionEvents();
}

void VLMAdViewController::adViewVisibilityEvent(bool visible) {
    if (webView_) webView_->callMRAIDViewableEvent(mraidBridge(), visible);
    displayStartEvent();
}

void VLMAdViewController::adViewWillBeRemovedFromSuperView() {
    // Set by `removeAdViewFromSuperviewWithoutCleaning` for a removal that the page has to
    // survive.
    if (dontCleanWebViewWhenRemoving_) return;
    // Removed while expanded (by the host, or along with the placeholder it was lifted from): what
    // the expand did to the rest of the screen is undone, as its close would; the page itself is
    // blanked below.
    if (state_ == VLMMRAIDStateExpanded && !isSecondaryAdView()) {
        cancelForceOrientation();
        restoreStatusBar();
    }
    removeSecondaryViews();
    if (webView_) {
        // Sent before the page is blanked: afterwards no creative is left to hear that it went out
        // of sight.
        webView_->callMRAIDViewableEvent(mraidBridge(), false);
        webView_->setDelegate({});
    }
    VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
    openBlankPageInWebView();
}

void VLMAdViewController::removeAdViewFromSuperviewWithoutCleaning() {
    auto view = adView();
    if (!view) return;
    auto protectedThis = shared_from_this();
    // The flag covers this one removal only. `protectedThis` matters because the flag is written
    // again after the view has left its parent, when nothing else may be holding the controller.
    dontCleanWebViewWhenRemoving_ = true;
    view->removeFromSuperview();
    dontCleanWebViewWhenRemoving_ = false;
}

void VLMAdViewController::callAdViewDidDisappearDelegate() {
    auto view = adView();
    auto delegate = hostDelegate();
    if (view && delegate && delegate->adViewDidDisappear) delegate->adViewDidDisappear(*view);
}

void VLMAdViewController::callAdViewDidCollapseDelegate() {
    auto view = adView();
    auto delegate = hostDelegate();
    if (view && delegate && delegate->adViewDidCollapse) delegate->adViewDidCollapse(*view);
}

// --- Display start and display time --------------------------------------------------------------

void VLMAdViewController::displayStartEvent() {
    auto view = adView();
    if (!view) return;
    shouldHideStatusBar(view->hideStatusBar());
    if (!view->isVisible()) return;
    if (displayStartBlock_) {
        // The start block runs once. The member is emptied before the call, so an event raised
        // from within the block cannot run it again, and a block set meanwhile is not wiped out.
        // The explicit null is needed because a moved-from function object has an unspecified
        // value.
        auto block = std::move(displayStartBlock_);
        displayStartBlock_ = nullptr;
        block();
    } else if (hideStatusBarBlock_) {
        // Kept for later events, unlike the start block, and copied because running it may lead
        // back to `shouldHideStatusBar`, which replaces the member. While a start block is
        // waiting, this branch is not reached.
        auto block = hideStatusBarBlock_;
        block();
    }
}

void VLMAdViewController::fireDurationTimer(double interval) {
    // A countdown already running is kept: asked for 10 seconds at the start and again at second
    // 4, it still ends at second 10.
    if (durationTimer_.isValid()) return;
    durationTimer_ = RunLoop::main().scheduleTimer(
        seconds(interval), weak_from_this(), [](VLMAdViewController& self) { self.durationTimerFired(); });
}

// Ends the ad's display time. An unlimited view stays, and only an open expand ad in it is
// collapsed. A limited view is removed, unless it is playing full screen, or a modal view is open,
// in which case `modalViewWasDismissed` removes it later. `durationTimerFired_` is set ahead of
// these tests, so it records the end of the time in each case.
void VLMAdViewController::durationTimerFired() {
    auto protectedThis = shared_from_this();
    durationTimer_.cancel();
    durationTimerFired_ = true;
    auto view = adView();
    if (!view) return;
    if (view->isUnlimited()) {
        if (ad_ && ad_->isExpand() && view->isOpen()) {
            view->setPendingCollapseNotification(true);
            view->switchToMode(false);
        }
        return;
    }
    if (view->isPlayingFullscreen()) return;
    if (modalViewIsOpen_) {
        interstitialNeedsToBeClosed_ = true;
        return;
    }
    view->removeFromSuperview();
}

void VLMAdViewController::modalViewWasDismissed() {
    auto protectedThis = shared_from_this();
    modalViewIsOpen_ = false;
    if (!interstitialNeedsToBeClosed_) return;
    interstitialNeedsToBeClosed_ = false;
    if (auto view = adView()) view->removeFromSuperview();
}

void VLMAdViewController::restartProgressTimer() {
    // Despite the method's name, a timer already running keeps its first deadline; further calls
    // do not push it back.
    if (progressTimer_.isValid()) return;
    // The creative has already shown itself (its readiness came before its page finished, or a
    // progress event came after): its loading is over and no time-out may fail it now.
    if (creativeShown_) return;
    progressTimer_ =
        RunLoop::main().scheduleTimer(seconds(kProgressTimeout), weak_from_this(),
                                      [](VLMAdViewController& self) { self.progressTimerFired(); });
}

void VLMAdViewController::progressTimerFired() {
    auto protectedThis = shared_from_this();
    progressTimer_.cancel();
    if (creativeShown_) return;
    didFailWithError(VLMError(kVLMDomainError, kLoadingTimeoutErrorCode, "Loading timeout"));
}

void VLMAdViewController::resetProgressTimer() {
    progressTimer_.cancel();
}

void VLMAdViewController::resetDurationTimer() {
    durationTimer_.cancel();
}

void VLMAdViewController::resetRefreshTimer() {
    refreshTimer_.cancel();
}

// --- Rotation ------------------------------------------------------------------------------------

void VLMAdViewController::statusBarOrientationDidChange() {
    // Only noted here; `orientationDidChange` acts on it and clears it. Turning the device without
    // turning the interface therefore moves nothing.
    statusBarOrientationChanged_ = true;
}

void VLMAdViewController::screenDidChangeBounds() {
    if (!webView_) return;
    auto protectedThis = shared_from_this();
    if (state_ == VLMMRAIDStateExpanded)
        applyExpandProperties();
    else if (state_ == VLMMRAIDStateResized)
        applyResizeProperties();
    callMRAIDSizeAndPositionEvents();
}

void VLMAdViewController::orientationDidChange() {
    if (!statusBarOrientationChanged_) return;
    statusBarOrientationChanged_ = false;
    const int device = vlm::platform::ui().currentDevice().orientation();
    if (device == vlm::platform::DeviceOrientationFaceUp ||
        device == vlm::platform::DeviceOrientationFaceDown ||
        device == vlm::platform::DeviceOrientationUnknown)
        return;
    auto protectedThis = shared_from_this();
    // The page gets the interface's orientation; the device's was read only to leave out flat and
    // unknown positions. A value outside 1 to 4, such as 0, still reaches the page but brings no
    // new layout.
    const int orientation = VLMInterfaceUtils::currentOrientation();
    if (webView_) webView_->callMRAIDOrientationChangeEvent(mraidBridge(), orientation);
    sensorFeederDidRotate();
    if (orientation >= 1 && orientation <= 4) {
        if (state_ == VLMMRAIDStateExpanded)
            applyExpandProperties();
        else if (state_ == VLMMRAIDStateResized)
            applyResizeProperties();
        if (webView_) callMRAIDSizeAndPositionEvents();
    }
    startCancelExpandTimer();
}

void VLMAdViewController::startCancelExpandTimer() {
    // Each rotation opens the window anew. Stopping the old timer also clears `cancelExpand_`, so
    // the flag has to be set after this call, not before it.
    stopCancelExpandTimer();
    cancelExpand_ = true;
    cancelExpandTimer_ =
        RunLoop::main().scheduleTimer(seconds(kCancelExpandWindow), weak_from_this(),
                                      [](VLMAdViewController& self) { self.cancelExpandTimerFired(); });
    if (expandAdView_) expandAdView_->setCancelExpand(true);
}

void VLMAdViewController::cancelExpandTimerFired() {
    cancelExpand_ = false;
    cancelExpandTimer_.cancel();
}

void VLMAdViewController::stopCancelExpandTimer() {
    cancelExpand_ = false;
    cancelExpandTimer_.cancel();
}

// --- Rich-media state ----------------------------------------------------------------------------

void VLMAdViewController::setMRAIDState(int state) {
    state_ = state;
    if (webView_) webView_->callMRAIDFireStateChangedEvent(mraidBridge(), state);
}

// Banners and interstitials are told apart by class. Another kind of view goes by its display
// time: unlimited counts as inline, limited as interstitial. Without a view the answer is inline.
int VLMAdViewController::placementType() const {
    auto view = adView();
    if (!view) return VLMMRAIDPlacementTypeInline;
    if (dynamic_cast<VLMBannerView*>(view.get())) return VLMMRAIDPlacementTypeInline;
    if (dynamic_cast<VLMInterstitialView*>(view.get())) return VLMMRAIDPlacementTypeInterstitial;
    return view->isUnlimited() ? VLMMRAIDPlacementTypeInline : VLMMRAIDPlacementTypeInterstitial;
}

void VLMAdViewController::sendMessageToWebView(const std::string& message) {
    if (message.empty()) return;
    // Goes through `webView()` and not the member, so sending can bring the web view into being.
    // An empty message stops before that.
    webView().callSendMessageEvent(mraidBridge(), message);
}
