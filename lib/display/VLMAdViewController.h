#pragma once

#include "vlm/VLMExport.h"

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
//   VLMAdViewController+Commands.cpp         the rich-media command dispatcher's delegate, the
//                                            property commands and the creative's host message
//   VLMAdViewController+Calendar.cpp         calendar events: access, editing screen, click pixel
//   VLMAdViewController+Sensors.cpp          the sensor feeder and the creative's sensor switches
//   VLMAdViewController+Mediation.cpp        the mediation answer: the waterfall over other ad
//                                            networks and its outcome, pixels and host calls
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
#include "lib/display/VLMRefusal.h"
#include "lib/display/VLMWebView.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "lib/mraid/VLMMRAIDCalendarEvent.h"
#include "lib/mraid/VLMMRAIDController.h"
#include "lib/mraid/VLMMRAIDExpandProperties.h"
#include "lib/mraid/VLMMRAIDOrientationProperties.h"
#include "lib/mraid/VLMMRAIDResizeProperties.h"
#include "lib/mraid/VLMMRAIDTypes.h"
#include "lib/mraid/VLMORMMAController.h"
#include "lib/prefetch/VLMFileDownloader.h"
#include "lib/prefetch/VLMFileDownloaderDelegate.h"
#include "platform/CalendarStore.h"
#include "vlm/VLMAdView.h"
#include "vlm/VLMError.h"
#include "vlm/VLMGeometry.h"
#include "vlm/platform/NotificationCenter.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/WebView.h"
#include "vlm/platform/ui/Button.h"
#include "vlm/platform/ui/ViewController.h"

class VLMRequestManager;
// --- click handling ---
class VLMModalViewController;
class VLMModalViewControllerDelegate;
namespace vlm::platform {
class StoreProductViewController;
}
class VLMMRAIDPlaceholderView;
class VLMMRAIDPlaceholderViewDelegate;
class VLMMediationAdManager;
class VLMMediationAdManagerDelegate;
class VLMMediationAd;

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
    // The waterfall of mediation answers, created on the first one and kept (null before).
    const std::shared_ptr<VLMMediationAdManager>& mediationAdFetcher() const { return mediationAdFetcher_; }
    // The delegate object the request manager holds (weakly).
    const std::shared_ptr<VLMAdDownloaderDelegate>& adDownloaderDelegate() const {
        return downloaderDelegate_;
    }

    // --- Creative loading -------------------------------------------------------------------------
    // Created on first use.
    // Exported for the host testing kit (libvlm-testing), which plays the page of a view.
    VLM_EXPORT VLMWebView& webView();
    bool hasWebView() const { return webView_ != nullptr; }
    const std::shared_ptr<VLMWebView>& webViewPointer() const { return webView_; }
    void openBlankPageInWebView();
    // Writes the page of the current load (the creative, or the image page the view builds).
    // Only from then on do the web view's start, finish and failure reports count for the load:
    // what the blank page or the previous ad's page reports later is ignored.
    void loadPageIntoWebView(std::string html, const std::string& baseURL);
    void cleanWebView();
    // Writes the current ad's creative (the flag is ignored).
    void loadWebView(bool ignored);
    void loadCreativeScriptFromCreativeURL(const VLMURL& url);
    void loadCreativeScriptIntoWebView(const std::string& text);
    // The file downloader's answers. The text becomes the ad's creative script (moved in).
    void didReceiveContents(std::string contents, const VLMURL& finalURL);
    // As soon as an ad is to be shown: starts fetching its creative script when the page will be
    // made from its URL (an HTTP one). The fetch runs while the view gets ready and waits for the
    // loading lock, and the page takes its text when it is due (see `creativeFetch_`); a fetch of
    // the ad before whose page never came due is cancelled.
    void startCreativeFetch();
    // A fetch the page of an ad already replaced waited for has ended: nothing of it reaches the
    // current ad, and the loading lock that page held is released. False when the fetch is the
    // current ad's.
    bool endFetchOfReplacedAd();
    void creativeFetchDidReceiveContents(std::string contents, const VLMURL& finalURL);
    void creativeFetchDidFail(const VLMError& error);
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
    // The second view of a two-part expand asks to close (its own close, or its dismissal).
    void MRAIDSecondaryAdViewWantsToClose(VLMAdView& secondaryView);

    // --- rich-media property commands (VLMAdViewController+Commands.cpp) -------------------------
    // The dispatcher of the bridge's commands, created with the controller (this controller's
    // mraidControllerDelegate() as its delegate, mraidBridge() as its bridge) and dropped with it.
    VLMMRAIDController* mraidController() const { return mraidController_.get(); }
    // The delegate object the dispatcher holds (weakly); its slots reach this controller through a
    // weak reference.
    const std::shared_ptr<VLMMRAIDControllerDelegate>& mraidControllerDelegate() const {
        return mraidControllerDelegate_;
    }
    // What the creative has asked for. Expand and orientation properties exist from creation (with
    // their defaults); resize properties only once the creative has set them.
    const VLMMRAIDExpandProperties& expandProperties() const { return expandProperties_; }
    VLMMRAIDExpandProperties& expandProperties() { return expandProperties_; }
    const std::optional<VLMMRAIDResizeProperties>& resizeProperties() const { return resizeProperties_; }
    void setResizeProperties(std::optional<VLMMRAIDResizeProperties> p) { resizeProperties_ = std::move(p); }
    const VLMMRAIDOrientationProperties& orientationProperties() const { return orientationProperties_; }
    VLMMRAIDOrientationProperties& orientationProperties() { return orientationProperties_; }
    // The creative's property commands: kept for inline ads outside the expanded state (the
    // orientation also while expanded, re-applied at once), mostly ignored for interstitials.
    void MRAIDSetExpandProperties(const VLMMRAIDExpandProperties& properties);
    void MRAIDSetResizeProperties(const VLMMRAIDResizeProperties& properties);
    void MRAIDSetOrientationProperties(const VLMMRAIDOrientationProperties& properties);
    void MRAIDUseCustomClose(bool useCustomClose);
    // The creative's message for the host (adViewDidReceiveMessage).
    void MRAIDSendMessage(const std::string& message);

    // --- rich-media commands ---
    // Carried out by the expand/resize, click, calendar and sensor handling.
    void MRAIDResize();
    void MRAIDOpenURL(const VLMURL& url);
    void MRAIDCreateCalendarEvent(const VLMMRAIDCalendarEvent& event);
    void MRAIDSetGPSUpdateState(bool enabled);
    void MRAIDSetHeadingUpdateState(bool enabled);
    void MRAIDSetTiltUpdateState(bool enabled);
    void MRAIDSetShakeUpdateState(bool enabled);
    void MRAIDRequestScreenCapture();

    // --- calendar events (VLMAdViewController+Calendar.cpp) --------------------------------------
    // MRAIDCreateCalendarEvent (declared with the rich-media commands above) asks the platform's
    // calendar for access where the platform asks, then presents the editing screen; a refused
    // access is reported to the creative as an MRAID error, with no click counted.
    // Counts a click and presents the platform's editing screen prefilled with the event.
    void presentEventEditViewControllerWitCalendarEvent(const VLMMRAIDCalendarEvent& event);
    // The platform event for the creative's event, in `store`.
    vlm::platform::CalendarEvent eventWithCalendarEvent(const VLMMRAIDCalendarEvent& event,
                                                        const vlm::platform::CalendarStore& store) const;
    static vlm::platform::RecurrenceFrequency recurrenceFrequencyFromCalendarRepeatRule(
        const VLMMRAIDCalendarRepeatRule& rule);
    static vlm::platform::EventAvailability eventAvailabilityFromCalendarTransparency(
        std::int32_t transparency);
    // The editing screen is done (saved, cancelled or deleted): dismiss it.
    void eventEditViewControllerDidCompleteWithAction(vlm::platform::EventEditViewController& controller,
                                                      vlm::platform::EventEditViewAction action);

    // --- sensor feeds (VLMAdViewController+Sensors.cpp) ------------------------------------------
    // The sensor feeder, made on first use and given the current web view and bridge at each use.
    // (The MRAIDSet...UpdateState switches are declared with the rich-media commands above.)
    VLMORMMAController& ormma();
    // The feeder's restartTiltUpdate, for when a secondary expanded view has closed.
    void sensorFeederRestartTiltUpdate();

    // --- Expand, resize and close (VLMAdViewController+Expand.cpp) -------------------------------
    // Errors of a refused or repositioned resize, sent to the host (adViewDidFailToResizeError)
    // and, as their message, to the creative.
    static constexpr const char* kMRAIDResizeErrorDomain = "VLMDomainMRAIDResize";
    static constexpr long kResizeBeforeResizePropertiesErrorCode = 50;
    static constexpr long kResizeWhileExpandedErrorCode = 51;
    static constexpr long kResizeOffscreenErrorCode = 52;
    // An expand that cannot run yet (presentation animation, rotation window) tries again this
    // much later.
    static constexpr double kPostponedExpandDelay = 0.1;
    // The close button's images (current and older look).
    static constexpr const char* kCloseButtonImageName = "vlm.bundle//images/mraid-close-button.png";
    static constexpr const char* kLegacyCloseButtonImageName =
        "vlm.bundle//images/mraid-close-button-ios6.png";

    // The close button was tapped: the creative's close.
    void MRAIDCloseButtonClicked();
    // The close button at the corner of the ad's skip position (top-right without one), and at
    // `closePosition` (VLMMRAIDClosePosition) for a resize.
    void insertCloseOverlay();
    void insertCloseOverlay(int closePosition);
    // Takes the close button off screen (it is kept for the next use).
    void removeCloseOverlay();
    // 20 points below a visible status bar for an interstitial that covers the screen, else 0.
    float closeButtonTopOffset() const;
    // False while the key window's top view is the platform's transition container (a modal
    // presentation animates): expands wait.
    bool hasValidRootView() const;
    bool hasSecondaryAdView() const { return expandAdView_ != nullptr; }
    // The second view of a two-part expand, or null.
    const std::shared_ptr<VLMAdView>& expandAdView() const { return expandAdView_; }
    // The view that keeps the ad's place while it is expanded or resized, or null.
    const std::shared_ptr<VLMMRAIDPlaceholderView>& placeHolderView() const { return placeHolderView_; }
    // The state an expand (3) or resize (4) under way is heading to.
    int nextMRAIDState() const { return nextMRAIDState_; }
    bool expandWasResized() const { return expandWasResized_; }
    // The controller is moving its ad view to another superview (not a removal).
    bool isMovingAdView() const { return dontCleanWebViewWhenRemoving_; }
    // The host took the placeholder out of its layout: the ad goes as well.
    void placeholderViewRemoveFromSuperview(VLMMRAIDPlaceholderView& placeholder);

    // --- click handling (VLMAdViewController+Clicks.cpp) ---------------------------------------
    // Alert tags: the creative's URL waiting for confirmation, and the ad's own click.
    static constexpr int kOpenURLAlertTag = 1;
    static constexpr int kQuitAppAlertTag = 2;
    // A store sheet whose product failed to load closes itself after this many seconds.
    static constexpr double kStoreSheetFailureCloseDelay = 1.0;
    // The creative's URL waiting for the user's answer to the leave-the-application question.
    const std::optional<VLMURL>& savedOpenURL() const { return savedOpenURL_; }
    // The landing page and click counter of the ad as shown now (the landscape ones for an image
    // creative shown in landscape, when the ad has them).
    std::optional<VLMURL> currentRedirectURL() const;
    std::optional<VLMURL> currentCountURL() const;

    // --- containment (VLMAdViewController+Containment.cpp; the rules are in VLMRefusal.h) --------
    // The user touched the page of this ad view (the web view's user input callback; a tap the
    // ad view passes on to an element of the page).
    void noteUserInteraction();
    // A click may happen now: the navigation being decided is a user gesture, or the page was
    // touched within vlm::detail::kUserActivationWindow seconds by a touch not yet used.
    bool hasUserActivation() const;

  private:
    VLMAdViewController();
    void initialize();

    // Takes the user activation for a click (`action` with `url`), or refuses it: debug line, the
    // refusal observer and, for an MRAID command, an error event with the action to the page.
    bool consumeUserActivation(const std::string& action, const std::string& url, bool mraidCommand);
    // The URL's scheme is one the destination takes (the in-app browser, or outside the
    // application); otherwise refused as above.
    bool checkScheme(const std::string& action, const std::string& url, bool inAppBrowser, bool mraidCommand);
    void refuse(const vlm::detail::VLMRefusal& refusal, bool sendErrorEvent);
    // The MRAID command of the navigation being decided ("open", "playVideo", ...), or `fallback`.
    std::string currentCommandOr(const char* fallback) const;
    std::optional<vlm::platform::TimePoint> lastUserInteraction_;
    bool userActivationUsed_ = false;
    // The navigation being decided, while webViewShouldStartLoadWithRequest runs (the commands it
    // carries are carried out inside it), and the command name of a "vlm://" one.
    const vlm::platform::NavigationAction* currentNavigation_ = nullptr;
    std::string currentCommand_;

    // Loading.
    bool shouldRefresh() const;
    void didDownloadAdForPrefetching(bool forPrefetching);
    // The mediation manager's answers (VLMAdViewController+Mediation.cpp).
    void mediationAdManagerDidFinishFetchingAdView(const std::shared_ptr<vlm::platform::View>& view,
                                                   const std::shared_ptr<VLMMediationAd>& mediationAd);
    void mediationAdManagerDidFailFetchingAdViewWithError(const VLMError& error);
    void mediationAdViewWasClickedForAd(const std::shared_ptr<VLMMediationAd>& mediationAd);
    void mediationAdViewWillPresentModalView();
    void mediationAdViewWillDismissModalView();
    void mediationAdViewWillPerformActionWithExit();
    // A waterfall still running when its load ends (a new load, a failure, a time-out) is
    // cancelled: a network that answers later reaches nobody. A shown ad that replaces the
    // network's view ends the winner as well (endMediation).
    void cancelMediation();
    void endMediation();
    void removeMediationView();
    void logError(const VLMError& error);
    // Whether a report of the web view belongs to the page of the current load (false before
    // that page is written, and for the cancellation of the page it replaced).
    bool isEventOfCurrentPage(bool cancellation);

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
    // The screen changed size while the application runs (kScreenDidChangeBoundsNotification).
    void screenDidChangeBounds();

    // Legacy bridge events.
    void MRAIDClickedEvent(const vlm::platform::Notification& notification);
    void MRAIDReadyToDisplayEvent(const vlm::platform::Notification& notification);
    void MRAIDCloseEvent(const vlm::platform::Notification& notification);
    void MRAIDProgressEvent(const vlm::platform::Notification& notification);
    void MRAIDEnterFullscreenEvent(const vlm::platform::Notification& notification);
    void MRAIDQuitFullscreenEvent(const vlm::platform::Notification& notification);
    void MRAIDErrorEvent(const vlm::platform::Notification& notification);

    // Click handling (VLMAdViewController+Clicks.cpp).
    void adClickedEvent();
    bool callAdViewShouldHandleURLDelegate(const VLMURL& url);
    // Expand, resize and close (VLMAdViewController+Expand.cpp).
    void MRAIDClose();
    void MRAIDExpandWithURL(const std::optional<VLMURL>& url);
    void applyExpandProperties();
    void applyResizeProperties();
    void removeSecondaryViews();
    // The sensor feeds (VLMAdViewController+Sensors.cpp).
    void sensorFeederDidRotate();
    void sensorFeederInitializeEventRegistration();

    // The host's delegate, when the view has one.
    std::shared_ptr<VLMAdViewDelegate> hostDelegate() const;

    // --- rich-media property commands: creation of the dispatcher ---
    void initializeAndConfigureMRAIDController();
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
    // The creative script fetch of `ad`: started before its page was due, or when it came due
    // (then `awaited` from the start). Until the page asks for it (`awaited`), a text that arrives
    // is kept here; a failure is dropped and the page fetches again when it is due, so a load fails
    // only through a fetch made then (a wait for the lock may outlast a fetch's time-out). A fetch
    // that ends after `ad` was replaced reaches nothing (`endFetchOfReplacedAd`).
    struct CreativeFetch {
        std::shared_ptr<VLMAd> ad;
        std::string url;
        bool awaited = false;
        std::optional<std::string> text;
        VLMURL finalURL;
    };
    CreativeFetch creativeFetch_;
    bool modalViewIsOpen_ = false;
    bool interstitialNeedsToBeClosed_ = false;
    bool dontCleanWebViewWhenRemoving_ = false;
    bool wasStatusBarHidden_ = false;
    bool statusBarOrientationChanged_ = false;
    bool cancelExpand_ = false;
    bool didLoadDelegateNotified_ = false;
    // The page of the current load has been written into the web view; and the page it replaced
    // was still loading, so the engine's cancellation of that page is still to come.
    bool pageOfCurrentLoadWritten_ = false;
    // The current ad's creative has been ready to display: its loading time-out no longer runs.
    bool creativeShown_ = false;
    bool replacedPageCancellationPending_ = false;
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
    // The mediation manager and the delegate record it holds (weakly); whether the last mediation
    // answer came with a premium ad to fall back on.
    std::shared_ptr<VLMMediationAdManager> mediationAdFetcher_;
    std::shared_ptr<VLMMediationAdManagerDelegate> mediationAdManagerDelegate_;
    bool mediationHasPremiumAd_ = false;
    // The winning network's view, while it is in the ad view.
    std::weak_ptr<vlm::platform::View> mediationView_;
    std::function<void()> displayStartBlock_;
    std::function<void()> hideStatusBarBlock_;

    // The delegate objects handed (weakly) to the request manager, the web view and the file
    // downloader; their slots reach this controller through a weak reference.
    std::shared_ptr<VLMAdDownloaderDelegate> downloaderDelegate_;
    std::shared_ptr<VLMWebViewDelegate> webViewDelegate_;
    std::shared_ptr<VLMFileDownloaderDelegate> fileDownloaderDelegate_;
    std::vector<vlm::platform::NotificationObserver> observers_;

    // --- click handling: operations ---
    bool creativeIsImageLandscape() const;
    std::optional<VLMURL> redirectURLFromOpenedURL(const VLMURL& url) const;
    bool URLIsAValidAppStoreLink(const VLMURL& url) const;
    bool URLShouldOpenThirdPartyAppWithoutConfirmation(const VLMURL& url) const;
    bool URLShouldOpenThirdPartyAppWithConfirmation(const VLMURL& url) const;
    bool URLShouldOpenOutsideOfTheAppWithConfirmation(const VLMURL& url) const;
    bool isURLWithoutPostClickModal(const VLMURL& url) const;
    bool isConfirmationNeededBeforeLeavingApp() const;
    void countClick();
    void managePostClickURL(const VLMURL& url);
    void openPostClickAlertDialogWithURL(const VLMURL& url);
    void openPostClickURLAndSendClickPixel(const VLMURL& url);
    void openPostClickModalAndSendClickPixel(const VLMURL& url);
    bool openPostClickModalWithDelegateCallWithURL(const VLMURL& url);
    void openStoreProductModalViewControllerWithURL(const VLMURL& url);
    void openClickURLInThirdPartyApp();
    void cancelClickURLOpeningInThirdPartyApp();
    void presentQuitAppAlertViewWithTitle(const std::optional<std::string>& title,
                                          const std::optional<std::string>& message);
    void openAdInModalView();
    void handleOtherURLs();
    void handleNoRequestForURL(const std::optional<VLMURL>& countURL);
    void dismissOrLeaveExpandedState();
    void alertViewClickedButtonAtIndex(int tag, int buttonIndex);
    void productViewControllerDidFinish(vlm::platform::StoreProductViewController& sheet);
    std::shared_ptr<VLMModalViewController> makeBrowser(const VLMURL& url) const;

    // --- click handling: state ---
    std::optional<VLMURL> savedOpenURL_;
    // Handed (weakly) to the browsers opened for the creative's URLs.
    std::shared_ptr<VLMModalViewControllerDelegate> modalViewDelegate_;
    vlm::platform::Timer storeSheetCloseTimer_;

    // --- rich-media property commands: state ---
    std::shared_ptr<VLMMRAIDControllerDelegate> mraidControllerDelegate_;
    std::unique_ptr<VLMMRAIDController> mraidController_;
    VLMMRAIDExpandProperties expandProperties_;
    std::optional<VLMMRAIDResizeProperties> resizeProperties_;
    VLMMRAIDOrientationProperties orientationProperties_;

    // --- calendar events and sensor feeds: state ---
    std::shared_ptr<vlm::platform::EventEditViewDelegate> eventEditViewDelegate_;
    std::shared_ptr<VLMORMMAController> ormma_;

    // --- Expand, resize and close: steps and state ---
    void expand();
    void expandWithURL(const VLMURL& url);
    void postponeExpandWithURL(const std::optional<VLMURL>& url);
    void resize();
    void closeExpand();
    void closeExpandDidFinish();
    void closeResize();
    void closeResizeDidFinish();
    void insertPlaceHolderView();
    void removePlaceHolderView();
    void insertSecondaryAdView(const VLMURL& url);
    void removeSecondaryAdView();
    // This controller's view is the second view of a two-part expand.
    bool isSecondaryAdView() const;
    // This second view's page failed (or has no bridge): the first view's page gets an error
    // event for "expand" before the closing ends the expand.
    void tellFirstPageTheExpandFailed();
    void applyExpandPropertiesSize();
    void applyResizePropertiesSize();
    VLMRect resizedAdViewFrame(VLMRect frame);
    bool viewNeedsRepositionningAndResizingForFrame(VLMRect frame);
    // The frame of the ad view's superview (remembered as adViewSuperview_), zero without one.
    VLMRect usableSuperviewFrame();
    void applyExpandPropertiesOrientation();
    void applyForcedOrientation(int forceOrientation);
    void cancelForceOrientation();
    void extractAdView();
    void reincorporateAdView();
    void applyAdViewBackgroundColor();
    void restoreAdViewBackgroundColor();
    void applyDefaultProperties();
    void handleMRAIDResizeError();
    void handleMRAIDResizePropertiesError();
    void sendResizeError(const char* action, long code, const std::string& message);

    bool expandWasResized_ = false;
    // The ad view's superview before it was lifted for an expand or moved for a resize.
    std::weak_ptr<vlm::platform::View> adViewSuperview_;
    std::shared_ptr<VLMMRAIDPlaceholderView> placeHolderView_;
    std::shared_ptr<VLMMRAIDPlaceholderViewDelegate> placeholderDelegate_;
    // What an expand or resize changed on the ad view, until the close puts it back.
    std::optional<unsigned> savedAutoresizingMask_;
    bool backgroundColorsSaved_ = false;
    std::optional<VLMColor> savedAdViewBackgroundColor_;
    std::optional<VLMColor> savedWebViewBackgroundColor_;
    // Expands waiting for a valid root view or the end of the rotation window.
    std::vector<vlm::platform::Timer> postponedExpands_;
};
