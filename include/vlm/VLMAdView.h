#pragma once

#include "vlm/VLMExport.h"

// The host's entry points to the library: the class-level configuration operations and the ad view.
//
// A host configures the library once, before its first load:
//
//     VLMAdView::setSiteID(1000, "https://ads.example.com");
//     VLMAdView::setLoggingEnabled(true);
//
// then creates ad views through their factories (VLMBannerView::create, VLMInterstitialView::create),
// gives them a delegate (VLMAdViewDelegate.h), places them in its view tree and loads a placement:
//
//     auto banner = VLMBannerView::create({0, 0, 320, 50});
//     banner->setDelegate(delegate);
//     rootView->addSubview(banner);
//     banner->loadFormatId(12161, "203790", true, std::nullopt);
//
// VLMAdView is the base of the two public kinds; a plain VLMAdView still works but is deprecated
// for hosts (creating one logs a warning). Each view owns the controller that runs its loads; the
// view keeps its own geometry, loading screen, skip and trigger buttons.
//
// Threads: everything here runs on the main thread (the class-level configuration included);
// removing or destroying a view elsewhere is a programming error, reported through the assertion
// facility. Views must be owned by a std::shared_ptr (the factories make sure of it).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vlm/VLMAdViewDelegate.h"
#include "vlm/VLMGeometry.h"
#include "vlm/VLMLocation.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/Button.h"
#include "vlm/platform/ui/View.h"

class VLMAd;
class VLMAdViewController;
class VLMURL;
class VLMLoaderView;
class VLMWebView;

class VLM_EXPORT VLMAdView : public vlm::platform::View {
  protected:
    // Only the factories construct views.
    struct PrivateTag {};

  public:
    // --- Class-level configuration (forwarded to the library's configuration) ----------------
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

    // --- Creation ------------------------------------------------------------------------------
    // A plain ad view (deprecated for hosts: use VLMBannerView or VLMInterstitialView). `loader`
    // is a VLMLoaderType (0 none: the view stays hidden until its creative is ready; 1 the launch
    // image; 2, 3, 4 an activity indicator on black, white, translucent black).
    static std::shared_ptr<VLMAdView> create(VLMRect frame, int loader = 0, bool hideStatusBar = false);

    // The library's own: the second view of a two-part expand, showing the page at `url` (which
    // must use the rich-media bridge). Takes from `ad` only its exit confirmation and navigation
    // controls. The expand handling gives it its properties, delegate and parent controller.
    static std::shared_ptr<VLMAdView> createForExpand(VLMRect frame, const VLMAd& ad, const VLMURL& url);

    VLMAdView(PrivateTag, VLMRect frame);
    ~VLMAdView() override;

    std::string className() const override { return "VLMAdView"; }

    // --- Loading -------------------------------------------------------------------------------
    // Waits 10 s for the ad server.
    virtual void loadFormatId(int formatId, const std::string& pageId, bool master,
                              const std::optional<std::string>& target);
    // `timeout` seconds; -1 means 10 s.
    virtual void loadFormatId(int formatId, const std::string& pageId, bool master,
                              const std::optional<std::string>& target, float timeout);
    // Time-out 20 s for a prefetch, 10 s otherwise.
    virtual void loadFormatIdPrefetch(int formatId, const std::string& pageId, bool master,
                                      const std::optional<std::string>& target, bool prefetch);
    virtual void loadFormatId(int formatId, const std::string& pageId, bool master,
                              const std::optional<std::string>& target, float timeout, bool prefetch);
    // Reloads the last placement (master off, 10 s).
    void refresh();

    // --- Removal and display -------------------------------------------------------------------
    // Removes the view: a banner at once; other views after their dismissal animation, telling
    // the delegate adViewDidDisappear when they had been shown. An unlimited view whose ad is not
    // a toaster only drops its loading screen.
    void removeFromSuperview() override;
    [[deprecated("use removeFromSuperview()")]] void dismiss();
    [[deprecated("load a placement instead")]] void displayThisAd(const std::shared_ptr<VLMAd>& ad);
    std::shared_ptr<VLMAd> ad() const;
    void setAd(std::shared_ptr<VLMAd> ad);
    // Delivers a non-empty message to the creative.
    void sendMessageToWebView(const std::string& message);
    // Evaluates a script in the creative's page; the result is dropped.
    void executeJavascript(const std::string& script);
    // The progress text of the loading screen.
    void setLoaderProgressText(const std::string& text);
    bool shouldAutoRotate() const;
    // The toaster is open (its height is more than the trigger height plus 5 points).
    bool isOpen() const;
    // In a superview, not hidden and in a window.
    bool isVisible() const;
    std::shared_ptr<vlm::platform::Button> skipButton();
    std::shared_ptr<vlm::platform::Button> triggerButton();

    // --- Delegate and host settings --------------------------------------------------------------
    std::shared_ptr<VLMAdViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VLMAdViewDelegate> delegate) { delegate_ = std::move(delegate); }
    // Run inside the dismissal animation (the animated changes of the view).
    using DismissalAnimations = std::function<void(VLMAdView& adView)>;
    void setDismissalAnimations(DismissalAnimations animations) {
        dismissalAnimations_ = std::move(animations);
    }
    // Whether the ad's duration leaves the view in place (true) or removes it (false).
    bool isUnlimited() const { return unlimited_; }
    void setUnlimited(bool unlimited) { unlimited_ = unlimited; }
    // Toaster direction: opens downwards from its top edge (true) or upwards.
    bool expandsFromTop() const { return expandsFromTop_; }
    void setExpandsFromTop(bool fromTop) { expandsFromTop_ = fromTop; }
    // The host asked that the status bar be hidden while this view shows.
    bool hideStatusBar() const { return hideStatusBar_; }
    void setHideStatusBar(bool hide) { hideStatusBar_ = hide; }

    // --- State the library keeps on the view -----------------------------------------------------
    bool adViewHasBeenDisplayed() const { return adViewHasBeenDisplayed_; }
    bool portraitCreativeLoaded() const { return portraitCreativeLoaded_; }
    void setPortraitCreativeLoaded(bool v) { portraitCreativeLoaded_ = v; }
    bool landscapeCreativeLoaded() const { return landscapeCreativeLoaded_; }
    void setLandscapeCreativeLoaded(bool v) { landscapeCreativeLoaded_ = v; }
    bool statusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool v) { statusBarHidden_ = v; }
    bool cancelExpand() const { return cancelExpand_; }
    void setCancelExpand(bool v) { cancelExpand_ = v; }
    bool pendingCollapseNotification() const { return pendingCollapseNotification_; }
    void setPendingCollapseNotification(bool v) { pendingCollapseNotification_ = v; }
    bool isPlayingFullscreen() const { return playingFullscreen_; }
    void setPlayingFullscreen(bool v) { playingFullscreen_ = v; }
    int loadedOrientation() const { return loadedOrientation_; }
    float expandedHeight() const { return expandedHeight_; }
    float userHeight() const { return userHeight_; }
    const std::shared_ptr<VLMLoaderView>& loaderView() const { return loaderView_; }
    const std::shared_ptr<VLMAdViewController>& adViewController() const { return adViewController_; }
    // The controller of the first view, on the second view of a two-part expand.
    std::shared_ptr<VLMAdViewController> parentAdViewController() const {
        return parentAdViewController_.lock();
    }
    void setParentAdViewController(std::weak_ptr<VLMAdViewController> parent) {
        parentAdViewController_ = std::move(parent);
    }

    // --- Layout operations the controller calls ----------------------------------------------------
    // Prepares the web view (waiting for the process-wide loading flag) and writes the current ad.
    void displayAd();
    // The creative is ready: background, loading screen, orientation, image sizing.
    void configureWebView(VLMWebView& webView);
    // Toasters: trigger, expanded height and initial mode.
    void configureToasterForWebView(VLMWebView& webView);
    // Every creative: the HTML trigger bar and the skip button.
    void configureTriggerButtonForWebView(VLMWebView& webView);
    // Opens (true) or closes the toaster with its 0.3 s animation.
    void switchToMode(bool open);
    // The ad's trigger height in the current orientation.
    float triggerHeight() const;
    float closeButtonTopOffset() const;
    void placeSkipButton();
    // The trigger button's action.
    void toggleExpand();

    // The platform's hit test with touch transfer (touches fall through the ad except on marked
    // elements of the creative).
    std::shared_ptr<vlm::platform::View> hitTest(VLMPoint point) override;
    void layoutSubviews() override;

  protected:
    // The designated initialiser's work (the factories run it right after construction).
    void initWithFrame(int loader, bool hideStatusBar);

    void didMoveToSuperview() override;
    void frameDidChange() override;
    void hiddenDidChange() override;

  private:
    // The dismissal sequence of a view that is not removed at once.
    void VLMRemoveFromSuperview();
    void runDismissalAnimation();
    void adViewDismissalDidFinish();
    // Steps of displayAd.
    void prepareWebView();
    void loadImagePage();
    void configureSkipButton();
    void placeTriggerForWebView(VLMWebView& webView);
    void resizeCreativeForExpandInWebView(VLMWebView& webView);
    void addHTMLTriggerBarToWebView(VLMWebView& webView);
    void toasterAnimationDidEnd(bool finished);
    // Back to the created height before a load (after a toaster changed it).
    void restoreUserHeight();
    std::shared_ptr<VLMWebView> currentWebView() const;

    bool adViewHasBeenDisplayed_ = false;
    // The view has been placed in a superview and the host has not yet heard of its end: each
    // showing ends with one adViewDidDisappear, however often the view is removed.
    bool disappearancePending_ = false;
    bool portraitCreativeLoaded_ = false;
    bool landscapeCreativeLoaded_ = false;
    bool statusBarHidden_ = false;
    bool cancelExpand_ = false;
    bool pendingCollapseNotification_ = false;
    bool playingFullscreen_ = false;
    bool unlimited_ = true;
    bool expandsFromTop_ = true;
    bool hideStatusBar_ = false;
    std::shared_ptr<vlm::platform::Button> skipButton_;
    std::shared_ptr<vlm::platform::Button> triggerButton_;
    std::weak_ptr<VLMAdViewController> parentAdViewController_;
    std::shared_ptr<VLMLoaderView> loaderView_;
    std::shared_ptr<VLMAdViewController> adViewController_;
    int loadedOrientation_ = 0;
    float expandedHeight_ = 0;
    float userHeight_ = 0;
    std::weak_ptr<VLMAdViewDelegate> delegate_;
    DismissalAnimations dismissalAnimations_;
    // Retries the web view preparation while another view holds the loading flag.
};
