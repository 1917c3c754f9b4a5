#pragma once
// The web view on WebKitGTK: a WebKitWebView. While its view is not shown in the platform's
// window (WebKitDisplay.h places it there), the engine's widget lives in an offscreen window of
// its own at the view's size (the screen's size while the view has no area), so pages lay out
// and run either way.
//
// Loading. loadHTMLString is webkit_web_view_load_html with the base URL; loadRequest is
// webkit_web_view_load_request with the URL and the headers. WebKitGTK's request type has no
// method or body setter, so a request is always loaded as a GET without body; its time-out and
// redirect flag are not applied either (WebKit uses its own), and of the cache policies only
// "reload ignoring local cache" has an effect (no-cache request headers). stopLoading and
// isLoading are WebKit's.
//
// Navigation callbacks. Every navigation WebKit asks about (decide-policy with a navigation or
// new-window action, main frame and frames) goes to shouldStartLoad with the URL, the navigation
// type mapped one to one, and the main document URL; a refusal is webkit_policy_decision_ignore.
// load-changed STARTED is didStartLoad, FINISHED is didFinishLoad (not after a failure), and
// load-failed is didFailLoad: a load cancelled (replaced by another load, stopped, or interrupted
// by a policy decision) is kVLMURLErrorDomain -999; other failures get the closest URL error code
// and keep WebKit's message as their localized description. WebKit's own error page is never
// shown. WebKitGTK reports load start and finish for the main frame only (some engines report
// every frame): frames do not report their own start and finish, but the main frame finishes
// only after every frame has finished, and isLoading is false by then.
//
// Main document URL. WebKitGTK's navigation action does not say which frame it targets, so it is
// worked out from what the view knows:
//   - our own load (loadHTMLString/loadRequest), back/forward and reload: the main frame;
//   - anything before the view's first page commits: the main frame (no document holds a frame
//     yet);
//   - a redirect: the main frame while its load is still provisional (started, not committed),
//     otherwise a frame;
//   - about: URLs (about:blank, about:srcdoc) other than our own load: a frame (WebKit shows a
//     frame's about:blank before its element could be told apart);
//   - any other navigation of type other: a frame when an <iframe>/<frame> element of the page
//     (looked up through every same-origin frame, in a script world of our own that the page
//     cannot see) has that URL as its src and does not show it yet, which is how every frame
//     element's own load starts; otherwise the main frame (the page navigating itself);
//   - link clicks and form submissions: the main frame.
// A main-frame navigation reports its own URL as the main document URL (the main document is
// being replaced); a frame's navigation reports the URL of the page shown. Known limits: a frame
// navigated by its own script (or a link targeting a named frame) is reported as the main frame,
// and so is a navigation when the page does not answer the frame lookup within half a second.
// A new-window navigation (target "_blank", window.open) is asked with its own URL as the main
// document; allowing it opens nothing, as no window is created for it.
//
// User gestures and input. A press of a button, a touch or a key on the engine's widget is the
// user's input: didReceiveUserInput (the event then goes to the page as usual). WebKit marks
// every navigation our own script evaluations start as a user gesture, and forwards a gesture
// through the page's short timers: a navigation is reported as a user gesture only when WebKit
// says so within a second of real input.
//
// Commands and senders. WebKitGTK does not say which frame asked for a navigation. A "vlm:" URL
// is the page's own (NavigationAction::fromPageOrigin) when it carries the page's command token,
// a random secret of this web view that a user script hands, at the start of every document, to
// the top document and to frames of its origin only (window.vlmCommandToken, which the bridge
// script adds to its URLs as "#vlmtoken=..."; stripped before the callback sees the URL). A
// command without the token is the page's own when the page holds no frame of another origin
// (looked up in the frame query's world); a wrong token, or a page that does not answer, is not.
//
// Synchronous script evaluation. evaluateScript runs webkit_web_view_evaluate_javascript and
// iterates the default main context until the result arrives or the time-out passes (the
// platform's script time-out, 2 s by default), inside a RunLoop::DispatchSuspension so our posted
// tasks, timers and fd watches wait until it returns. The result: strings as they are, numbers and
// booleans in JavaScript's text form, anything else (undefined, null, objects, an exception, a
// time-out) as "". evaluateScripts sends every script of the batch (each its own evaluation, so
// each keeps its own declarations, errors and source URL, and the page runs them in order) and
// then waits for their answers in turn, each with the time-out from the moment the one before it
// was answered: one wait for the batch. runScript sends its script and does not wait: WebKit runs
// a view's evaluations in the order they were sent, so whatever is evaluated later still sees it.
//
// No page yet. Until a load of this view commits, the view has no page of its own (only the
// engine's initial empty document, which the first load throws away, and often no web process
// yet: asking would wait for one to start). evaluateScript and evaluateScripts answer "" then and
// runScript does nothing, without asking the engine and without the size wait below: nothing a
// statement could do there would outlast the first load.
//
// Page dialogs (alert, confirm, prompt, beforeunload) are shown through the platform's alert
// presenter (WebKitPageDialog.h), never by WebKit's own modal dialog. While one waits for its
// answer the page's script is stopped, so an evaluation gives "" at once instead of waiting out
// its time-out, and snapshot gives what the widget shows (or, before the widget has a frame, the
// page's last snapshot) instead of asking the stopped page.
//
// Size. The page has its view's frame size whenever the library talks to it: before every
// statement (and picture) the display's pending placement is applied, GTK lays the widget out,
// and the view waits (at most a second, once per size) until the page reports that size as
// innerWidth/innerHeight. A picture also waits (at most a second) for the page's images to be
// decoded and two animation frames, so it shows the page laid out and painted at its size.
// Pages are drawn without the engine's compositing unless the platform's options ask for it.
//
// Re-entrancy. While any web view waits for a result, WebKit keeps delivering its signals. None
// of our callbacks runs inside such a wait: the events are queued (policy decisions are held open)
// and delivered in order from the main run loop right after the call that waited returns. Outside
// waits, callbacks run directly from WebKit's signals.
//
// Main thread only. Created by WebKitPlatform::createWebView.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webkit/WebKitPageDialog.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/WebView.h"
#include "vlm/platform/webkit/WebKitObserver.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserScript WebKitUserScript;

namespace vlm::platform::webkit {

struct EvaluationState;

class WebKitWebViewImpl final : public WebView, public std::enable_shared_from_this<WebKitWebViewImpl> {
  public:
    struct Options {
        float width = 320;  // the offscreen window's size, in points
        float height = 480;
        std::function<Duration()> scriptTimeout;  // read at every evaluation; empty: 2 s
        bool hardwareAcceleration = false;        // WebKitOptions::hardwareAcceleration
    };

    static std::shared_ptr<WebKitWebViewImpl> create(Options options);
    ~WebKitWebViewImpl() override;
    WebKitWebViewImpl(const WebKitWebViewImpl&) = delete;
    WebKitWebViewImpl& operator=(const WebKitWebViewImpl&) = delete;

    void setCallbacks(WebViewCallbacks callbacks) override;
    void loadHTMLString(const std::string& html, const std::string& baseURL) override;
    void loadRequest(const HttpRequest& request) override;
    void stopLoading() override;
    bool isLoading() const override;
    std::string evaluateScript(const std::string& script) override;
    std::vector<std::string> evaluateScripts(const std::vector<std::string>& scripts) override;
    void runScript(const std::string& script) override;
    // A plain View: the platform's window places the engine's widget over it.
    std::shared_ptr<View> view() override { return treeView_; }
    // Opacity (the page's background colour: transparent when not opaque) and the two media
    // settings are WebKit's. WebKitGTK has no status-bar scroll-to-top, no scale-to-fit and no
    // switch for edge bounce (its overscroll is the toolkit's own): those are only remembered.
    void applySettings(const WebViewSettings& settings) override;
    WebViewSettings settings() const override { return settings_; }
    // WebKit plays media without a gesture once the settings allow it.
    bool canPlayMediaWithoutUserAction() const override { return true; }
    // Through the library's web-process extension (WebKitContext.h), which reads the URL from a
    // script world of its own in the page.
    void setMRAIDScriptURL(const std::string& url) override;
    bool answersMRAIDScriptRequests() const override;

    // The engine's view, for the platform's window code. Owned by this object.
    WebKitWebView* engineView() const { return view_; }
    // The URL WebKit shows (or is loading), "" when none.
    std::string currentURL() const;

    // Puts the engine's widget into `fixed` (a GtkFixed of the platform's window) at x, y with
    // that size (pixels of the window) and opacity; null `fixed` takes it back into its own
    // offscreen window at the view's size. Moving it between containers keeps the page.
    void placeWidget(GtkWidget* fixed, int x, int y, int width, int height, double opacity);
    // Presses and releases the first pointer button at x, y of the page (widget coordinates), as
    // GTK delivers a click: the page gets it, and it is the user's input (above). For tools that
    // play a user.
    // False when the page is not on a window yet (nothing was delivered).
    bool tap(double x, double y);
    // The container the widget is in now: a GtkFixed given to placeWidget, or null (offscreen).
    GtkWidget* placedIn() const { return placedIn_; }
    // A picture of what the page shows (its visible area, at the widget's size in device pixels),
    // waited for like a script result (see evaluateScript; the same time-out). Null when the
    // engine gives none. The caller owns the surface.
    cairo_surface_t* snapshot();

    // Iterates the default main context until `done` answers true or `timeout` passes, as a
    // nested wait: our tasks and timers wait, and the web views queue their events (see above).
    // True when `done` answered true.
    static bool waitInMainContext(const std::function<bool()>& done, Duration timeout);

    // True while some web view waits for a script result (events are queued meanwhile).
    static bool isInNestedWait();

    // True once a load of this view has committed: the view has a page (see No page yet above).
    bool hasPage() const { return hasPage_; }
    // How often this view waited for its engine (a script, a lookup, a picture) while it had no
    // page yet. For tests: the library never makes a view wait for a web process to start.
    int waitsWithoutPage() const { return waitsWithoutPage_; }

    // True while a dialog of this page waits for its answer (see above).
    bool hasOpenPageDialog() const;
    // Set by the platform: places every engine widget as the tree stands now (the display's
    // pending update). Run before a statement or a picture, so the page has its view's size.
    static void setLayoutHandler(std::function<void()> handler);

  private:
    explicit WebKitWebViewImpl(Options options);
    void setUp();
    friend struct WebKitSignals;

    // Runs `event` now, or queues it while a nested wait is in progress (or events are queued).
    void deliver(std::function<void()> event);
    void flushEvents();
    void deliverConsoleMessage();
    void decideNavigation(WebKitPolicyDecision* decision, bool newWindow);
    bool isFrameElementLoading(const std::string& url);
    // A frame of another origin than the top document's is in the page (or the page did not say).
    bool hasForeignFrames();
    // Gives the page its widget's size before a statement or a picture: the display's placement
    // is applied, GTK lays out, and we wait (bounded) until the page reports that size.
    void followFrame();
    // Runs `body` as an async function in our own script world and waits for its result.
    std::optional<std::string> callAsync(const std::string& body, Duration timeout);
    // Evaluates in `world` (null: the page's world); nullopt when it failed or timed out.
    std::optional<std::string> evaluate(const std::string& script, const char* world, Duration timeout);
    // Sends `script` to the page; its answer arrives in the returned state (main context).
    std::shared_ptr<EvaluationState> send(const std::string& script, const char* world);
    // Waits (nested) until `state` is answered, a page dialog stops the page, or `timeout` passes.
    std::optional<std::string> answerOf(const std::shared_ptr<EvaluationState>& state, Duration timeout);
    // Before a statement of the library: the page at its size, and the observer told.
    void prepareStatement(const std::string& script);
    Duration scriptTimeout() const;
    void noteWait();

    Options options_;
    std::shared_ptr<View> treeView_ = View::create();
    GtkWidget* window_ = nullptr;
    GtkWidget* placedIn_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebViewCallbacks callbacks_;
    WebViewSettings settings_;
    std::deque<std::function<void()>> queued_;
    bool flushPosted_ = false;
    // Our own load that the next navigation decision of type other belongs to.
    std::string expectedAPIURL_;
    WebKitUserScript* mraidScript_ = nullptr;
    bool mainLoadProvisional_ = false;
    bool hasPage_ = false;
    int waitsWithoutPage_ = 0;
    bool loadFailed_ = false;
    // The content manager whose console messages we receive (WebKitObserver.h), or null.
    WebKitUserContentManager* consoleCapture_ = nullptr;
    // The widget size the page last reported (followFrame).
    int pageWidth_ = 0;
    int pageHeight_ = 0;
    std::deque<ConsoleMessage> queuedConsole_;
    std::vector<PageDialogHandle> pageDialogs_;
    struct SurfaceDeleter {
        void operator()(cairo_surface_t* surface) const;
    };
    // The last picture the page gave, for when it is stopped by a dialog (see snapshot).
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> lastSnapshot_;
    // The page's command token (see Commands and senders above) and when real input last
    // reached the page.
    std::string commandToken_;
    std::optional<std::chrono::steady_clock::time_point> lastUserInput_;
};

}  // namespace vlm::platform::webkit
