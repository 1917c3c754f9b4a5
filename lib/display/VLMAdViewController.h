#pragma once
// The engine behind one ad view. Every VLMAdView creates exactly one controller and hands it the
// work: the ad call (VLMRequestManager, whose delegate it is), showing the ad record it gets, the
// creative's web view and its navigation callbacks, the timers that end an interstitial, detect a
// loading time-out and refresh a banner, rotation, the status bar, and every call to the host's
// delegate.
//
// One class over several sources, by concern:
//   VLMAdViewController.cpp                  creation and teardown, observers, loading a placement,
//                                            the request manager's answers, timers, status bar,
//                                            failures, view hooks, rotation, host delegate calls
//   VLMAdViewController+CreativeLoading.cpp  writing the creative, navigation decisions, readiness,
//                                            display start and impressions, legacy bridge events,
//                                            the rich-media geometry events
//   VLMAdViewController+Clicks.cpp           click handling
//   VLMAdViewController+Expand.cpp           expand, resize and close of rich-media creatives
//
// Ownership: the view owns its controller (shared_ptr); the controller refers back to the view
// weakly. The controller owns its web view, bridge, request manager and file downloader. Posted
// calls and timers hold the controller weakly, so a controller gone by then does nothing.
// Operations that may remove the controller's own view keep the view and the controller alive
// until they return.
//
// Main thread only. Create with VLMAdViewController::create.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/adserver/VLMAd.h"
#include "lib/adserver/VLMAdDownloaderDelegate.h"
#include "lib/adserver/VelmoraAd.h"
#include "lib/display/VLMWebView.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "lib/mraid/VLMMRAIDTypes.h"
#include "lib/prefetch/VLMFileDownloader.h"
#include "lib/prefetch/VLMFileDownloaderDelegate.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/WebView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ViewController.h"
#include "vlm/VLMAdView.h"
#include "vlm/VLMError.h"
#include "vlm/VLMGeometry.h"

class VLMRequestManager;

class VLMAdViewController : public std::enable_shared_from_this<VLMAdViewController> {
  public:
    // Error of a loading time-out.
    static constexpr long kLoadingTimeoutErrorCode = 5;
    // Error of a page that failed to load.
    static constexpr long kWebViewLoadFailureErrorCode = 8;
    // Error of the creative's legacy error event (domain kVLMDomainMRAID).
    static constexpr long kLegacyErrorCode = 49;
    // Error of a mediation answer no network library on the device can serve.
    static constexpr long kNoCompatibleSDKErrorCode = 100;

    // Display time of an ad without a duration, and what is added to a duration.
    static constexpr double kDefaultDisplayDuration = 10.0;
    static constexpr double kDisplayDurationMargin = 0.4;
    // Loading time-out of a creative that announces its own readiness.
    static constexpr double kProgressTimeout = 10.0;
    // The shortest banner refresh interval.
    static constexpr std::int32_t kMinimumRefreshInterval = 20;
    // Expand requests wait this long after a rotation.
    static constexpr double kCancelExpandWindow = 0.5;
    // The second relayout of the sensor feeds after the view's layout.
    static constexpr double kRelayoutDelay = 0.41;
    // The shake properties the creative gets while no sensor feed has set its own.
    static constexpr double kDefaultShakeIntensity = 0.7;
    static constexpr double kDefaultShakeInterval = 0.5;

    // Test mode placement.
    static constexpr int kTestSiteID = 29449;
    static constexpr const char* kTestPageID = "203790";
    static constexpr int kTestPrefetchFormatID = 12160;
    static constexpr int kTestBannerFormatID = 12161;
    static constexpr int kTestInterstitialFormatID = 12167;

    static std::shared_ptr<VLMAdViewController> create();
    ~VLMAdViewController();
    VLMAdViewController(const VLMAdViewController&) = delete;
    VLMAdViewController& operator=(const VLMAdViewController&) = delete;

    // --- Called by the owning view ---------------------------------------------------------------
    void setAdView(std::weak_ptr<VLMAdView> adView) { adView_ = std::move(adView); }
    std::shared_ptr<VLMAdView> adView() const { return adView_.lock(); }

    void loadFormatId(int formatId, const std::string& pageId, bool master,
                      const std::optional<std::string>& target, float timeout, bool prefetch);
    void refreshAdView();
    void reset();
    void resetTimers();
    void cancelRequestManager();
    void failWithError(const VLMError& error);
    // Reports the error remotely, then fails with it.
    void didFailWithError(const VLMError& error);

    void showStatusBar();
    void hideStatusBar();
    void restoreStatusBar();
    // The view controller to present modal screens from, or null.
    std::shared_ptr<vlm::platform::ViewController> presentator() const;

    // View hooks.
    void adViewLayoutSubviews();
    void adViewSuperviewDidChangeEvent();
    void adViewFrameDidChange(VLMRect frame);
    void adViewVisibilityEvent(bool visible);
    void adViewWillBeRemovedFromSuperView();
    void removeAdViewFromSuperviewWithoutCleaning();

    void callAdViewDidDisappearDelegate();
    void callAdViewDidCollapseDelegate();

    // --- The request manager's answers (VLMAdDownloaderDelegate) -----------------------------------
    void adDownloaderShouldDisplayAd(const std::shared_ptr<VLMAd>& ad);
    void adDownloaderDidFinishDownloadingAd(const std::shared_ptr<VLMAd>& ad, bool forPrefetching);
    void adDownloaderDidFailDownloadingAdForPrefetching(bool forPrefetching, const VLMError& error);
    void adDownloaderDidFinishDownloadingMediationAds(const VLMAd::MediationAdList& mediationAds,
                                                      const std::shared_ptr<VLMAd>& premiumAd);
    // The delegate object the request manager holds (weakly).
    const std::shared_ptr<VLMAdDownloaderDelegate>& adDownloaderDelegate() const {
        return downloaderDelegate_;
    }

    // --- Creative loading -------------------------------------------------------------------------
    // Created on first use.
    VLMWebView& webView();
    bool hasWebView() const { return webView_ != nullptr; }
    const std::shared_ptr<VLMWebView>& webViewPointer() const { return webView_; }
    void openBlankPageInWebView();
    void cleanWebView();
    // Writes the current ad's creative (the flag is ignored).
    void loadWebView(bool ignored);
    void loadCreativeScriptFromCreativeURL(const VLMURL& url);
    void loadCreativeScriptIntoWebView(const std::string& text);
    // The file downloader's answers.
    void didReceiveContents(const std::string& contents, const VLMURL& finalURL);
    // The web view's callbacks.
    bool webViewShouldStartLoadWithRequest(VLMWebView& webView,
                                           const vlm::platform::NavigationAction& action);
    void webViewDidStartLoad(VLMWebView& webView);
    void webViewDidFinishLoad(VLMWebView& webView);
    void webViewDidFailLoadWithError(VLMWebView& webView, const VLMError& error);
    bool isRequestAnExternalRedirect(const vlm::platform::NavigationAction& action) const;
    void callReadyToDisplayOnWebView(VLMWebView& webView);
    void webViewReadyToDisplay(VLMWebView& webView);
    void configureToasterDisplayForWebView(VLMWebView& webView);
    void callInterfaceImpressionPixel();
    bool currentLandscapeOrientationCompatible() const;
    // The delegate objects the web view and the file downloader hold (weakly).
    const std::shared_ptr<VLMWebViewDelegate>& webViewDelegate() const { return webViewDelegate_; }
    const std::shared_ptr<VLMFileDownloaderDelegate>& fileDownloaderDelegate() const {
        return fileDownloaderDelegate_;
    }

    // Rich-media geometry events.
    void callMRAIDSizeAndPositionEvents();
    void updateIsViewableEvent();
    std::shared_ptr<vlm::platform::View> rootView() const;
    std::shared_ptr<vlm::platform::View> defaultView() const;
    VLMRect defaultFrame() const;

    // --- Accessors ----------------------------------------------------------------------------------
    const std::shared_ptr<VLMAd>& ad() const { return ad_; }
    void setAd(std::shared_ptr<VLMAd> ad) { ad_ = std::move(ad); }
    const std::shared_ptr<VelmoraAd>& deprecatedAd() const { return deprecatedAd_; }
    const std::shared_ptr<VLMRequestManager>& requestManager() const { return requestManager_; }
    VLMMRAIDBridge& mraidBridge();
    int MRAIDState() const { return state_; }
    // Sets the state and sends the state change event to the page.
    void setMRAIDState(int state);
    int placementType() const;
    bool isExpandCancelled() const { return cancelExpand_; }
    bool isMRAIDCustomCloseActivated() const;
    bool MRAIDshouldAutoRotate() const;
    const std::shared_ptr<vlm::platform::Button>& adCloseButton() const { return adCloseButton_; }
    bool modalViewIsOpen() const { return modalViewIsOpen_; }
    bool durationTimerHasFired() const { return durationTimerFired_; }
    bool hasDurationTimer() const { return durationTimer_.isValid(); }
    bool hasProgressTimer() const { return progressTimer_.isValid(); }
    bool hasRefreshTimer() const { return refreshTimer_.isValid(); }
    bool hasCancelExpandTimer() const { return cancelExpandTimer_.isValid(); }
    bool wasStatusBarHidden() const { return wasStatusBarHidden_; }
    int formatId() const { return formatId_; }
    const std::string& pageId() const { return pageId_; }
    const std::optional<std::string>& target() const { return target_; }
    bool master() const { return master_; }

    // Delivers a non-empty message to the creative.
    void sendMessageToWebView(const std::string& message);

    // The in-app browser went away.
    void modalViewWasDismissed();
    // The second view of a two-part expand finished its dismissal (still to come with expand).
    void MRAIDSecondaryAdViewWantsToClose(VLMAdView& secondaryView);

  private:
    VLMAdViewController();
    void initialize();

    // Loading.
    bool shouldRefresh() const;
    void didDownloadAdForPrefetching(bool forPrefetching);
    void mediationAdManagerDidFailFetchingAdViewWithError(const VLMError& error, bool hasPremiumAd);
    void logError(const VLMError& error);

    // Timers.
    void fireDurationTimer(double interval);
    void durationTimerFired();
    void restartProgressTimer();
    void progressTimerFired();
    void resetProgressTimer();
    void resetDurationTimer();
    void resetRefreshTimer();
    void startCancelExpandTimer();
    void cancelExpandTimerFired();
    void stopCancelExpandTimer();

    // Display start.
    void displayStartEvent();
    void shouldHideStatusBar(bool hide);
    void updateStatusBarStatus();

    // Rotation.
    void statusBarOrientationDidChange();
    void orientationDidChange();

    // Legacy bridge events.
    void MRAIDClickedEvent(const vlm::platform::Notification& notification);
    void MRAIDReadyToDisplayEvent(const vlm::platform::Notification& notification);
    void MRAIDCloseEvent(const vlm::platform::Notification& notification);
    void MRAIDProgressEvent(const vlm::platform::Notification& notification);
    void MRAIDEnterFullscreenEvent(const vlm::platform::Notification& notification);
    void MRAIDQuitFullscreenEvent(const vlm::platform::Notification& notification);
    void MRAIDErrorEvent(const vlm::platform::Notification& notification);

    // Still to come with click handling (VLMAdViewController+Clicks.cpp).
    void adClickedEvent();
    bool callAdViewShouldHandleURLDelegate(const VLMURL& url);
    // Still to come with expand, resize and close (VLMAdViewController+Expand.cpp).
    void MRAIDClose();
    void MRAIDExpandWithURL(const std::optional<VLMURL>& url);
    void applyExpandProperties();
    void applyResizeProperties();
    void removeSecondaryViews();
    // Still to come with the sensor feeds.
    void sensorFeederDidRotate();
    void sensorFeederInitializeEventRegistration();

    // The host's delegate, when the view has one.
    std::shared_ptr<VLMAdViewDelegate> hostDelegate() const;
    // Writes the video start script when the engine needs it to start a video.
    bool engineNeedsVideoStart() const;

    std::shared_ptr<VLMMRAIDBridge> mraidBridge_;
    int state_ = VLMMRAIDStateNone;
    int formatId_ = 0;
    std::string pageId_;
    std::optional<std::string> target_;
    bool master_ = false;
    vlm::platform::Timer durationTimer_;
    vlm::platform::Timer progressTimer_;
    vlm::platform::Timer refreshTimer_;
    bool durationTimerFired_ = false;
    std::unique_ptr<VLMFileDownloader> fileDownloader_;
    bool modalViewIsOpen_ = false;
    bool interstitialNeedsToBeClosed_ = false;
    bool dontCleanWebViewWhenRemoving_ = false;
    bool wasStatusBarHidden_ = false;
    bool statusBarOrientationChanged_ = false;
    bool cancelExpand_ = false;
    bool didLoadDelegateNotified_ = false;
    vlm::platform::Timer cancelExpandTimer_;
    vlm::platform::Timer relayoutTimer_;
    int nextMRAIDState_ = VLMMRAIDStateNone;
    std::weak_ptr<VLMAdView> adView_;
    std::shared_ptr<VLMAd> ad_;
    std::shared_ptr<vlm::platform::Button> adCloseButton_;
    std::shared_ptr<VLMAdView> expandAdView_;
    std::shared_ptr<VelmoraAd> deprecatedAd_;
    std::shared_ptr<VLMWebView> webView_;
    std::shared_ptr<VLMRequestManager> requestManager_;
    std::function<void()> displayStartBlock_;
    std::function<void()> hideStatusBarBlock_;

    // The delegate objects handed (weakly) to the request manager, the web view and the file
    // downloader; their slots reach this controller through a weak reference.
    std::shared_ptr<VLMAdDownloaderDelegate> downloaderDelegate_;
    std::shared_ptr<VLMWebViewDelegate> webViewDelegate_;
    std::shared_ptr<VLMFileDownloaderDelegate> fileDownloaderDelegate_;
    std::vector<vlm::platform::NotificationObserver> observers_;
};
