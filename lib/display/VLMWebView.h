#pragma once
// The web view every HTML creative runs in, and the process-wide loading lock.
//
// VLMWebView is a view of the tree (so the ad view places, hides and colours it like any view)
// that hosts the platform's web view (platform/WebView.h, created through ui().createWebView())
// as a subview filling its bounds. On top of the engine it adds:
//   - the fixed ad configuration (configureWebView): resizes with its superview, transparent,
//     inline media and media without a user action allowed, no scroll-to-top, no page scaling,
//     no edge bounce;
//   - `loadCounter`, the page loads started and not yet finished, kept by the ad view controller;
//   - one sending operation per rich-media event: the bridge builds the statement
//     (VLMMRAIDBridge's builders) and callJavascriptOnWebView posts its evaluation to the main run
//     loop, so statements run in the order sent, after the sending handler has returned. Size,
//     position, maximum size, screen size and default position are sent only when they differ
//     from the value last sent (exact float comparison); configureWebView forgets those values.
//
// The delegate (not owned) hears the engine's navigation callbacks; clear it with
// setDelegate({}). Main thread only. Create with VLMWebView::create (shared ownership is needed
// for the posted evaluations, which hold a weak reference: a web view gone by then evaluates
// nothing).

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vlm/VLMError.h"
#include "vlm/VLMGeometry.h"
#include "vlm/platform/WebView.h"
#include "vlm/platform/ui/View.h"

class VLMMRAIDBridge;
class VLMWebView;

// The navigation callbacks of a creative's page. Empty slots are skipped; an empty
// shouldStartLoadWithRequest allows every load.
class VLMWebViewDelegate {
  public:
    std::function<bool(VLMWebView& webView, const vlm::platform::NavigationAction& action)>
        webViewShouldStartLoadWithRequest;
    std::function<void(VLMWebView& webView)> webViewDidStartLoad;
    std::function<void(VLMWebView& webView)> webViewDidFinishLoad;
    std::function<void(VLMWebView& webView, const VLMError& error)> webViewDidFailLoadWithError;
    // The user touched, clicked or typed into the page.
    std::function<void(VLMWebView& webView)> webViewDidReceiveUserInput;
};

// An accelerometer sample for the tilt event.
struct VLMAcceleration {
    double x = 0;
    double y = 0;
    double z = 0;
};

class VLMWebView : public vlm::platform::View {
  public:
    static std::shared_ptr<VLMWebView> create(VLMRect frame);
    explicit VLMWebView(VLMRect frame);
    ~VLMWebView() override;

    std::string className() const override { return "VLMWebView"; }

    // --- The engine ------------------------------------------------------------------------
    vlm::platform::WebView& engine() const { return *engine_; }
    void setDelegate(std::weak_ptr<VLMWebViewDelegate> delegate);
    std::shared_ptr<VLMWebViewDelegate> delegate() const { return delegate_.lock(); }
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    // The same, the text handed over to the engine (no copy where the engine keeps it).
    void loadHTMLString(std::string&& html, const std::string& baseURL);
    void loadRequest(const vlm::platform::HttpRequest& request);
    void stopLoading();
    bool isLoading() const;
    // Evaluates now and returns the result as text (platform/WebView.h rules).
    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    // Evaluates the scripts now, in order, each as its own statement, and returns their results
    // together: one wait for the engine instead of one per script (platform/WebView.h).
    std::vector<std::string> stringsByEvaluatingJavaScriptFromStrings(
        const std::vector<std::string>& scripts);
    // Runs a statement now for its effect only: the engine does not wait for its answer, and what
    // is evaluated next still runs after it in the page.
    void runJavaScript(const std::string& script);

    // --- Configuration ---------------------------------------------------------------------
    void configureWebView();
    bool hasBounceActivated() const { return bounceActivated_; }
    void setHasBounceActivated(bool activated);
    int loadCounter() const { return loadCounter_; }
    void setLoadCounter(int counter) { loadCounter_ = counter; }
    // The main screen's scale, 1 where the platform has none (0 or less).
    float scale() const;

    // --- Events ----------------------------------------------------------------------------
    // Posts the evaluation of `statement` to the main run loop; the result is ignored (so the
    // engine is not waited for, runJavaScript).
    void callJavascriptOnWebView(std::string statement);

    void callMRAIDFireStateChangedEvent(VLMMRAIDBridge& bridge, int state);
    void callMRAIDReadyEvent(VLMMRAIDBridge& bridge);
    void callMRAIDPlacementTypeEvent(VLMMRAIDBridge& bridge, int placementType);
    void callMRAIDViewableEvent(VLMMRAIDBridge& bridge, bool viewable);
    void callMRAIDSizeChangeEvent(VLMMRAIDBridge& bridge, float width, float height);
    void callMRAIDPositionChangeEvent(VLMMRAIDBridge& bridge, float x, float y);
    // The size event with (width, height), then the position event with (x, y).
    void callMRAIDSizeAndPositionEvent(VLMMRAIDBridge& bridge, float x, float y, float width, float height);
    // The main screen's bounds, width and height swapped in a landscape status-bar orientation.
    void callMRAIDMaxSizeChangeEvent(VLMMRAIDBridge& bridge);
    // The main screen's bounds as they are.
    void callMRAIDScreenSizeChangeEvent(VLMMRAIDBridge& bridge);
    void callMRAIDDefaultPositionChangeEvent(VLMMRAIDBridge& bridge, float x, float y, float width,
                                             float height);
    void callMRAIDScaleEvent(VLMMRAIDBridge& bridge);
    void callMRAIDOrientationChangeEvent(VLMMRAIDBridge& bridge, int orientation);
    void callMRAIDError(VLMMRAIDBridge& bridge, const std::string& action, const std::string& message);
    void callMRAIDLocationChangeEvent(VLMMRAIDBridge& bridge, double latitude, double longitude,
                                      double accuracy);
    void callMRAIDHeadingChangeEvent(VLMMRAIDBridge& bridge, double heading);
    void callMRAIDTiltChangeEvent(VLMMRAIDBridge& bridge, VLMAcceleration acceleration);
    void callMRAIDShakeEvent(VLMMRAIDBridge& bridge);
    void callMRAIDUpdateShakePropertiesEvent(VLMMRAIDBridge& bridge, double intensity, double interval);
    void callSendMessageEvent(VLMMRAIDBridge& bridge, const std::string& message);
    void callReceiveScreenCaptureEvent(VLMMRAIDBridge& bridge, const std::string& base64Image);

    // The values last sent (zero after configureWebView).
    VLMSize previousSize() const { return previousSize_; }
    VLMPoint previousOrigin() const { return previousOrigin_; }
    VLMSize previousMaxSize() const { return previousMaxSize_; }
    VLMSize previousScreenSize() const { return previousScreenSize_; }
    VLMRect previousDefaultPosition() const { return previousDefaultPosition_; }

  private:
    struct EngineLink;
    void wireEngineCallbacks();

    std::shared_ptr<vlm::platform::WebView> engine_;
    std::shared_ptr<EngineLink> link_;
    std::weak_ptr<VLMWebViewDelegate> delegate_;
    VLMSize previousSize_;
    VLMPoint previousOrigin_;
    VLMSize previousMaxSize_;
    VLMSize previousScreenSize_;
    VLMRect previousDefaultPosition_;
    int loadCounter_ = 0;
    bool bounceActivated_ = false;
};

// The one flag that lets a single ad view at a time write a creative into its web view. A plain
// flag on the main thread, not a thread lock.
//
// Views that find it taken wait in a queue, in the order they asked, and are resumed as soon as it
// is released: the release posts one hand-off to the main run loop, which resumes the first waiter
// still alive; that waiter takes the flag by asking again. While waiters are queued, a view that was
// not queued does not jump ahead of them. A waiter that does not take the flag when resumed (its ad
// is gone, say) leaves the queue and the next one is resumed. Main thread only.
class VLMWebViewManager {
  public:
    static VLMWebViewManager& sharedInstance();
    bool webViewLoadingLock() const { return webViewLoadingLock_; }
    // Setting false releases the flag, whoever holds it, and hands it to the next waiter.
    void setWebViewLoadingLock(bool locked);

    // Takes the flag for `waiter` and returns true when it is free and no earlier waiter is queued.
    // Otherwise queues `waiter` (once; a queued waiter keeps its place) and returns false; `resume`
    // then runs from the main run loop when its turn comes, unless `waiter` is gone by then.
    bool acquireWebViewLoadingLock(const std::shared_ptr<void>& waiter, std::function<void()> resume);
    // The views waiting now.
    std::size_t waitingCount() const { return waiters_.size(); }

    VLMWebViewManager(const VLMWebViewManager&) = delete;
    VLMWebViewManager& operator=(const VLMWebViewManager&) = delete;

  private:
    VLMWebViewManager() = default;
    void handOff();

    struct Waiter {
        const void* key = nullptr;
        std::weak_ptr<void> alive;
        std::function<void()> resume;
    };
    bool webViewLoadingLock_ = false;
    bool handOffPosted_ = false;
    std::deque<Waiter> waiters_;
};
