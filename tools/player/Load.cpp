// vlm-player load: a host application on the headless platform. It sets up a screen and a window,
// creates a banner or an interstitial with a delegate that answers every method, loads one
// placement and prints each event as one JSON line (see LoadPage.h for the page events and
// LoadScript.h for the timed actions of --script):
//   {"time": 0.012, "event": "adView:didDownloadAd:", "view": "VLMBannerView", "ad": 1002}
// Delegate calls are named by their keyword form with their arguments (frames as [x, y, w, h],
// errors as {"domain", "code", "message"}, ads by insertion id); answers the delegate gives are
// under "answer". Count pixels are printed as {"event": "pixel", "url"} when they are fired.
//
// The run ends when the ad view is gone (removed, or it told the delegate it disappeared) or after
// --for seconds (60 by default), on the loop clock. Exit status 1 when the ad failed: the view
// told adView:didFailToLoadWithError:, never adViewDidLoad:, and no prefetch stored an ad
// (adViewDidPrefetch:); 0 otherwise. Under mock time (--mock-time, or --now) timers
// fire without waiting: the clock moves to the next timer only while nothing else is under way (no
// task ready, no HTTP connection open), so HTTP answers, which keep real time, always come before
// the next timer and a run prints the same lines every time.
//
// --webkit runs the same host on the WebKit platform: real pages in WebKitGTK, shown in a GTK
// window (an Xvfb of the player's own when there is no display, Display.h), the user's answers
// to dialogs played from the script, outside URLs recorded and not launched. Timers keep real
// time there. --screenshot DIR writes a picture of the window at each delegate call and at the
// end. The headless page events (html, request, js, state, navigation) are not printed there:
// the real engine runs the page itself.

#include "Load.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "AdCall.h"
#include "AdJson.h"
#include "Common.h"
#include "Display.h"
#include "LoadPage.h"
#include "LoadPrefetch.h"
#include "LoadRichMedia.h"
#include "LoadScript.h"
#include "Options.h"
#include "lib/adserver/VLMAd.h"
#include "lib/adserver/VelmoraAd.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMWebView.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Http.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/linux/CurlErrors.h"
#include "platform/webkit/WebKitWebViewImpl.h"
#include "vlm/VLMAdView.h"
#include "vlm/VLMBannerView.h"
#include "vlm/VLMInterstitialView.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/ViewController.h"
#include "vlm/platform/ui/Window.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

namespace player {
namespace {

using Json = nlohmann::ordered_json;
using vlm::platform::RunLoop;
using vlm::platform::headless::HeadlessPlatform;
using vlm::platform::headless::ScriptedWebView;
using vlm::platform::webkit::WebKitPlatform;

constexpr double kDefaultRunSeconds = 60;
// Under mock time the run waits in real time only for HTTP; this bounds a server that never answers.
constexpr auto kRealTimeMargin = std::chrono::seconds(90);
// How long the end of a run waits for count pixels still on their way.
constexpr auto kDrainBound = std::chrono::seconds(3);
// How long one turn of the loop waits for HTTP while something is under way.
constexpr auto kBusyWait = std::chrono::milliseconds(20);
// Rounds of tasks a mock run lets settle before it looks at HTTP again (a bound for tasks that
// keep posting themselves).
constexpr int kMaxSettlingRounds = 10000;

struct LoadOptions {
    bool interstitial = false;
    bool bannerGiven = false;
    std::optional<int> refresh;
    std::optional<int> loader;
    bool hideStatusBar = false;
    double screenWidth = 320;
    double screenHeight = 480;
    double scale = 2;
    int orientation = 1;
    double statusBarHeight = 20;
    bool statusBarHidden = false;
    std::optional<VLMRect> frame;
    bool testMode = false;
    bool logging = false;
    bool mockTime = false;
    std::optional<double> forSeconds;
    std::optional<std::string> script;
    std::optional<float> timeout;
    bool webkit = false;
    std::optional<std::string> screenshotDir;
};

void addLoadOptions(Options& options, LoadOptions& o) {
    options.flag("--banner", "load into a banner (the default)", [&o] { o.bannerGiven = true; });
    options.flag("--interstitial", "load into an interstitial", [&o] { o.interstitial = true; });
    options.value("--refresh", "banner: seconds between reloads (20 or more; 1-19 count as 20)",
                  [&o](const std::string& v) { o.refresh = Options::toInt("--refresh", v); });
    options.value("--loader",
                  "loading screen: 0 none, 1 launch image, 2/3/4 activity on black/white/translucent",
                  [&o](const std::string& v) {
                      const int type = Options::toInt("--loader", v);
                      if (type < 0 || type > 4)
                          throw UsageError("option --loader must be 0 to 4, got '" + v + "'");
                      o.loader = type;
                  });
    options.flag("--hide-status-bar", "interstitial: hide the status bar while it shows",
                 [&o] { o.hideStatusBar = true; });
    options.value("--screen", "screen size in points, WxH (default 320x480)", [&o](const std::string& v) {
        const auto size = Options::toDoubles("--screen", v, 'x', 2);
        if (size[0] <= 0 || size[1] <= 0) throw UsageError("option --screen needs a positive size");
        o.screenWidth = size[0];
        o.screenHeight = size[1];
    });
    options.value("--scale", "screen scale (default 2)", [&o](const std::string& v) {
        o.scale = Options::toDouble("--scale", v);
        if (o.scale <= 0) throw UsageError("option --scale needs a positive number");
    });
    options.value("--orientation",
                  "interface orientation at the start: 1 portrait, 2 upside down, 3 or 4 landscape",
                  [&o](const std::string& v) {
                      o.orientation = Options::toInt("--orientation", v);
                      if (o.orientation < 1 || o.orientation > 4)
                          throw UsageError("option --orientation must be 1, 2, 3 or 4, got '" + v + "'");
                  });
    options.value("--status-bar-height", "status bar height in points (default 20)",
                  [&o](const std::string& v) {
                      o.statusBarHeight = Options::toDouble("--status-bar-height", v);
                      if (o.statusBarHeight < 0)
                          throw UsageError("option --status-bar-height needs 0 or more");
                  });
    options.flag("--no-status-bar", "the status bar is hidden at the start",
                 [&o] { o.statusBarHidden = true; });
    options.value("--frame",
                  "the ad view's frame X,Y,W,H in the root view (default: a 50-point banner just "
                  "below the status bar, or the whole screen for an interstitial)",
                  [&o](const std::string& v) { o.frame = parseFrameOption(v); });
    options.flag("--test-mode", "the library's test mode (a fixed test placement)",
                 [&o] { o.testMode = true; });
    options.flag("--logging", "the library's error, warning and info lines (on standard error)",
                 [&o] { o.logging = true; });
    options.value(
        "--timeout", "seconds the ad call may take (default -1: 10 s, 20 s for a prefetch)",
        [&o](const std::string& v) { o.timeout = static_cast<float>(Options::toDouble("--timeout", v)); });
    options.flag("--mock-time", "timers fire without waiting (HTTP keeps real time)",
                 [&o] { o.mockTime = true; });
    options.value("--for", "seconds the run lasts at most (default: until the view is gone, or 60)",
                  [&o](const std::string& v) {
                      o.forSeconds = Options::toDouble("--for", v);
                      if (*o.forSeconds < 0) throw UsageError("option --for needs 0 or more");
                  });
    options.value("--script", "JSON-lines file of timed actions", [&o](const std::string& v) {
        if (v.empty()) throw UsageError("option --script needs a file name");
        o.script = v;
    });
    options.flag("--webkit",
                 "run on the WebKit platform: real pages in a window (an Xvfb of its own without a "
                 "display); timers keep real time",
                 [&o] { o.webkit = true; });
    options.value("--screenshot",
                  "with --webkit: a PNG of the window at each delegate call and at the end, in DIR",
                  [&o](const std::string& v) {
                      if (v.empty()) throw UsageError("option --screenshot needs a folder name");
                      o.screenshotDir = v;
                  });
}

void checkCombinations(const LoadOptions& o) {
    if (o.interstitial && o.bannerGiven) throw UsageError("--banner and --interstitial exclude each other");
    if (o.interstitial && o.refresh) throw UsageError("--refresh is for banners");
    if (!o.interstitial && o.hideStatusBar) throw UsageError("--hide-status-bar is for interstitials");
    if (o.webkit && o.mockTime)
        throw UsageError("--mock-time does not apply with --webkit: the real engine keeps real time");
    if (o.screenshotDir && !o.webkit)
        throw UsageError("--screenshot needs --webkit (nothing is drawn headless)");
}

// "003-adViewDidLoad.png", "004-adView-didExpandWithFrame.png": the order, then the cause.
std::string screenshotName(int index, std::string cause) {
    while (!cause.empty() && cause.back() == ':') cause.pop_back();
    for (char& c : cause)
        if (c == ':') c = '-';
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%03d-", index);
    return prefix + cause + ".png";
}

Json frameJson(VLMRect frame) {
    return Json::array({frame.origin.x, frame.origin.y, frame.size.width, frame.size.height});
}

// The host's own screen: every orientation allowed, so --orientation and "rotate" can turn it.
class HostViewController : public vlm::platform::ViewController {
  public:
    unsigned supportedInterfaceOrientations() const override {
        return vlm::platform::InterfaceOrientationMaskAll;
    }
};

// A delegate that answers every method and prints each call.
std::shared_ptr<VLMAdViewDelegate> makeDelegate(LoadLog& log,
                                                const std::shared_ptr<vlm::platform::ViewController>& host,
                                                bool& disappeared) {
    auto d = std::make_shared<VLMAdViewDelegate>();
    d->viewController = host;
    auto view = [](VLMAdView& v) { return Json{{"view", v.className()}}; };
    auto plain = [&log, view](const char* name) {
        return [&log, view, name](VLMAdView& v) { log.event(name, view(v)); };
    };
    auto withFrame = [&log, view](const char* name) {
        return [&log, view, name](VLMAdView& v, VLMRect frame) {
            Json fields = view(v);
            fields["frame"] = frameJson(frame);
            log.event(name, fields);
        };
    };
    auto withError = [&log, view](const char* name) {
        return [&log, view, name](VLMAdView& v, const VLMError& error) {
            Json fields = view(v);
            fields["error"] = errorJson(error);
            log.event(name, fields);
        };
    };
    d->adViewDidLoad = plain("adViewDidLoad:");
    d->adViewDidFailToLoadWithError = withError("adView:didFailToLoadWithError:");
    d->adViewDidDownloadAd = [&log, view](VLMAdView& v, const std::shared_ptr<VLMAd>& ad) {
        Json fields = view(v);
        fields["ad"] = ad ? Json(ad->insertionId()) : Json();
        log.event("adView:didDownloadAd:", fields);
    };
    d->adViewDidDownloadAdData = [&log, view](VLMAdView& v, const std::shared_ptr<VelmoraAd>& ad) {
        Json fields = view(v);
        fields["ad"] = ad ? Json(ad->insertionId()) : Json();
        log.event("adView:didDownloadAdData:", fields);
    };
    d->adViewDidPrefetch = plain("adViewDidPrefetch:");
    d->adViewDidFailToPrefetchWithError = withError("adView:didFailToPrefetchWithError:");
    d->adViewShouldHandleURL = [&log, view](VLMAdView& v, const std::string& url) {
        Json fields = view(v);
        fields["url"] = url;
        fields["answer"] = true;
        log.event("adView:shouldHandleURL:", fields);
        return true;
    };
    d->adViewDidReceiveMessage = [&log, view](VLMAdView& v, const std::string& message) {
        Json fields = view(v);
        fields["message"] = message;
        log.event("adView:didReceiveMessage:", fields);
    };
    d->adViewWillPresentModalView = plain("adViewWillPresentModalView:");
    d->adViewWillDismissModalView = plain("adViewWillDismissModalView:");
    d->adViewWillPerformActionWithExit = [&log, view](VLMAdView& v, bool exit) {
        Json fields = view(v);
        fields["exit"] = exit;
        log.event("adView:willPerformActionWithExit:", fields);
    };
    d->adViewDidDisappear = [&log, view, &disappeared](VLMAdView& v) {
        log.event("adViewDidDisappear:", view(v));
        disappeared = true;
    };
    d->adViewDidCollapse = plain("adViewDidCollapse:");
    d->adViewWillResizeWithFrame = withFrame("adView:willResizeWithFrame:");
    d->adViewDidFailToResizeError = withError("adViewDidFailToResize:error:");
    d->adViewDidResizeWithFrame = withFrame("adView:didResizeWithFrame:");
    d->adViewWillExpandWithFrame = withFrame("adView:willExpandWithFrame:");
    d->adViewDidExpandWithFrame = withFrame("adView:didExpandWithFrame:");
    d->adViewDidCloseResizeWithFrame = withFrame("adView:didCloseResizeWithFrame:");
    d->adViewDidCloseExpandWithFrame = withFrame("adView:didCloseExpandWithFrame:");
    std::weak_ptr<vlm::platform::ViewController> weakHost = host;
    d->viewControllerForAdView = [&log, view, weakHost](VLMAdView& v) {
        log.event("viewControllerForAdView:", view(v));
        return weakHost.lock();
    };
    d->animationDurationForDismissingAdView = [&log, view](VLMAdView& v) {
        Json fields = view(v);
        fields["answer"] = 0.5;
        log.event("animationDurationForDismissingAdView:", fields);
        return 0.5;
    };
    d->animationOptionsForDismissingAdView = [&log, view](VLMAdView& v) {
        constexpr unsigned kLinearCurve = 0x30000;
        Json fields = view(v);
        fields["answer"] = kLinearCurve;
        log.event("animationOptionsForDismissingAdView:", fields);
        return kLinearCurve;
    };
    return d;
}

// The web view the ad view's creative runs in, on any platform.
vlm::platform::WebView* creativeEngine(const std::shared_ptr<VLMAdView>& view) {
    if (!view || !view->adViewController() || !view->adViewController()->hasWebView()) return nullptr;
    return &view->adViewController()->webViewPointer()->engine();
}

// The web view the ad view's creative runs in, on the headless platform.
ScriptedWebView* creativePage(const std::weak_ptr<VLMAdView>& weak) {
    auto view = weak.lock();
    if (!view || !view->adViewController() || !view->adViewController()->hasWebView()) return nullptr;
    return dynamic_cast<ScriptedWebView*>(&view->adViewController()->webViewPointer()->engine());
}

// The user touches the creative's page: a click of the real page on WebKit, the headless page's
// user input otherwise.
void tapPage(const LoadAction& action, const std::shared_ptr<VLMAdView>& view, LoadLog& log) {
    vlm::platform::WebView* engine = creativeEngine(view);
    if (auto* scripted = dynamic_cast<ScriptedWebView*>(engine)) {
        scripted->receiveUserInput();
    } else if (auto* real = dynamic_cast<vlm::platform::webkit::WebKitWebViewImpl*>(engine)) {
        const VLMSize size = view->adViewController()->webView().bounds().size;
        real->tap(action.x.value_or(size.width / 2), action.y.value_or(size.height / 2));
    } else {
        log.event("tap", {{"button", "page"}, {"error", "no creative page"}});
    }
}

// One timed action of the script.
void perform(const LoadAction& action, const std::shared_ptr<VLMAdView>& view, LoadPage& page,
             const std::function<void(int)>& rotate, LoadLog& log, LoadRichMedia& richMedia) {
    using Kind = LoadAction::Kind;
    page.catchUp();
    if (richMedia.perform(action)) return;
    switch (action.kind) {
        case Kind::Navigate:
        case Kind::Finish:
        case Kind::Fail: {
            ScriptedWebView* creative = page.creative();
            if (!creative) {
                log.event("script", {{"error", "no creative page"}});
                return;
            }
            if (action.kind == Kind::Navigate) {
                const bool allowed = creative->attemptNavigation(navigationActionOf(action));
                log.event("navigation", {{"url", action.text},
                                         {"type", navigationTypeName(action.navigationType)},
                                         {"allowed", allowed}});
            } else if (action.kind == Kind::Finish) {
                creative->finishLoad();
            } else {
                creative->failLoad(vlm::platform::linux_::makeURLError(action.code, creative->currentURL()));
            }
            return;
        }
        case Kind::Tap: {
            if (action.text == "page") {
                tapPage(action, view, log);
                return;
            }
            const auto button = tapTarget(action, *view);
            if (!button) {
                log.event("tap", {{"button", action.text}, {"error", "no " + action.text + " button"}});
                return;
            }
            if (!button->tap())
                log.event("tap", {{"button", action.text},
                                  {"error", "the " + action.text + " button cannot be tapped"}});
            return;
        }
        case Kind::Rotate:
            rotate(action.orientation);
            return;
        case Kind::Js: {
            vlm::platform::WebView* engine = creativeEngine(view);
            if (!engine) {
                log.event("script", {{"error", "no creative page"}});
                return;
            }
            log.event("script", {{"js", action.text}, {"result", engine->evaluateScript(action.text)}});
            return;
        }
        case Kind::Call:
            performHostCall(action, *view);
            return;
        case Kind::Evaluate:
            page.answer(action.text, action.argument);
            return;
        case Kind::Hide:
            view->setHidden(action.hidden);
            return;
        default:  // the rich-media actions, above
            return;
    }
}

void runReadyTasks(RunLoop& loop) {
    for (int round = 0; round < kMaxSettlingRounds; ++round) {
        const auto next = loop.timeToNextWork();
        if (!next || *next > vlm::platform::Duration::zero()) return;
        loop.dispatch();
    }
}

// Mock runs hold what connections report (platform/Http.h): the tasks that are ready run, and
// those they post, then what HTTP brought meanwhile is delivered, and what that sets off runs in
// turn. An answer then always lands after the chain of tasks already under way, however fast the
// server answered (libcurl also reads a socket from its own timer actions, between our polls), so
// the lines come in the same order on every run.
void settleTasks(RunLoop& loop) {
    runReadyTasks(loop);
    vlm::platform::deliverHeldConnectionEvents();
    runReadyTasks(loop);
}

// Holds connection events for a mock run's main loop; what is held is delivered when it ends.
class HeldConnectionEvents {
  public:
    explicit HeldConnectionEvents(bool hold) : held_(hold) {
        if (held_) vlm::platform::holdConnectionEvents(true);
    }
    ~HeldConnectionEvents() { release(); }
    HeldConnectionEvents(const HeldConnectionEvents&) = delete;
    HeldConnectionEvents& operator=(const HeldConnectionEvents&) = delete;
    void release() {
        if (!std::exchange(held_, false)) return;
        vlm::platform::holdConnectionEvents(false);
        vlm::platform::deliverHeldConnectionEvents();
    }

  private:
    bool held_;
};

// Nothing but timers can move the run on: no task is ready and no HTTP connection is open.
bool loopIsIdle(RunLoop& loop) {
    if (vlm::platform::activeConnectionCount() > 0) return false;
    // A pixel that waits for its store is a connection about to start.
    if (VLMPixelManager::sharedInstance().hasPixelsAwaitingSend()) return false;
    const auto next = loop.timeToNextWork();
    return !next || *next > vlm::platform::Duration::zero();
}

// Every option of load, registered once for both the help text and a run. Not copyable: the
// parser refers to the fields.
struct LoadCommandOptions {
    AdCallOptions call;
    CommonOptions common;
    LoadOptions o;
    PrefetchOptions prefetch;
    RichMediaOptions richMedia;
    Options options;

    LoadCommandOptions() {
        addAdCallOptions(options, call);
        addCommonOptions(options, common);
        addLoadOptions(options, o);
        addPrefetchOptions(options, prefetch);
        addRichMediaOptions(options, richMedia);
    }
    LoadCommandOptions(const LoadCommandOptions&) = delete;
    LoadCommandOptions& operator=(const LoadCommandOptions&) = delete;
};

}  // namespace

int runLoad(const std::vector<std::string>& args) {
    LoadCommandOptions command;
    auto& call = command.call;
    auto& common = command.common;
    auto& o = command.o;
    auto& prefetchOptions = command.prefetch;
    auto& richMediaOptions = command.richMedia;
    command.options.parse(args);
    checkCombinations(o);
    if (o.webkit && call.now)
        throw UsageError("--now does not apply with --webkit: the real engine keeps real time");
    std::vector<LoadAction> script;
    if (o.script) script = readLoadScript(*o.script, o.webkit);
    for (const auto& action : script)
        if (action.kind == LoadAction::Kind::Screenshot && !o.screenshotDir)
            throw UsageError("the script's \"screenshot\" actions need --screenshot DIR");

    HeadlessPlatform* headless = nullptr;
    WebKitPlatform* webkit = nullptr;
    if (o.webkit) {
        if (o.screenshotDir) {
            std::error_code error;
            std::filesystem::create_directories(*o.screenshotDir, error);
            if (error)
                throw std::runtime_error("cannot make the screenshot folder " + *o.screenshotDir + ": " +
                                         error.message());
        }
        std::string error;
        if (!ensureDisplay(error)) throw std::runtime_error(error);
        vlm::platform::webkit::WebKitOptions webkitOptions;
        webkitOptions.screenWidth = static_cast<float>(o.screenWidth);
        webkitOptions.screenHeight = static_cast<float>(o.screenHeight);
        webkitOptions.screenScale = static_cast<float>(o.scale);
        webkitOptions.automation = true;
        if (!vlm::platform::webkit::install(webkitOptions) || !(webkit = WebKitPlatform::current()))
            throw std::runtime_error("the WebKit platform could not start");
    } else {
        headless = HeadlessPlatform::current();
        if (!headless) throw std::runtime_error("load runs on the headless or the WebKit platform only");
    }
    vlm::platform::headless::HeadlessScreen& screen = webkit ? webkit->screen() : headless->screen();
    vlm::platform::headless::HeadlessApplication& app = webkit ? webkit->app() : headless->app();
    const std::function<void(int)> rotate = [headless, &app](int orientation) {
        if (headless)
            headless->rotate(orientation);
        else
            app.turnInterfaceForDeviceOrientation(orientation);
    };
    applyCacheDir(prefetchOptions.cacheDir);
    applyCommonOptions(common);
    applyAdCallOptions(call);
    VLMAdView::setTestModeEnabled(o.testMode);
    VLMAdView::setLoggingEnabled(o.logging);

    RunLoop& loop = RunLoop::main();
    if (o.mockTime) loop.setMockTime(true);
    const bool mock = loop.isMockTime();
    HeldConnectionEvents heldEvents(mock);
    LoadLog log(loop.now());
    // Prefetch outcomes and network doubles (LoadPrefetch.h).
    LoadPrefetch prefetch(prefetchOptions, call.prefetch, log);

    // The device: screen, status bar, a window with the host's screen in it.
    screen.setBounds({0, 0, static_cast<float>(o.screenWidth), static_cast<float>(o.screenHeight)});
    screen.setScale(static_cast<float>(o.scale));
    app.setStatusBarHeight(static_cast<float>(o.statusBarHeight));
    app.setStatusBarHidden(o.statusBarHidden);
    // The host lets the application decide the status bar (its information dictionary sets
    // UIViewControllerBasedStatusBarAppearance to NO): the library hides and shows it itself.
    app.setViewControllersDecideStatusBarAppearance(false);
    auto window = vlm::platform::Window::create(screen.bounds());
    auto host = std::make_shared<HostViewController>();
    window->setRootViewController(host);
    window->makeKeyAndVisible();
    if (o.orientation != 1) rotate(o.orientation);
    auto root = host->view();

    // The page events and the pixels, in the order they happen.
    LoadPage page(headless, log, !script.empty());
    LoadRichMedia richMedia(app, log, page, host, richMediaOptions);
    log.setBefore([&richMedia] { richMedia.catchUp(); });
    // What the library refused a creative (a click without the user, a scheme, a foreign frame's
    // command), whatever the delegate says.
    vlm::detail::setRefusalObserver([&log](const VLMAdView* v, const vlm::detail::VLMRefusal& refusal) {
        Json fields = {{"action", refusal.action},
                       {"url", refusal.url},
                       {"reason", vlm::detail::refusalReasonName(refusal.reason)},
                       {"message", refusal.message}};
        if (v) fields["view"] = v->className();
        log.event("refused", fields);
    });
    struct ObserverReset {
        ~ObserverReset() { vlm::detail::setRefusalObserver({}); }
    } observerReset;
    // Pictures of the window: at each delegate call (their names end in ':') and at the end.
    int screenshots = 0;
    auto screenshot = [&](const std::string& cause) {
        if (!webkit || !o.screenshotDir) return;
        const std::string path =
            (std::filesystem::path(*o.screenshotDir) / screenshotName(++screenshots, cause)).string();
        const std::string png = webkit->windowPNG();
        std::string error = "the window gave no picture";
        if (!png.empty() && WebKitPlatform::writeFile(path, png, &error))
            log.write("screenshot", {{"file", path}});
        else
            log.write("screenshot", {{"cause", cause}, {"error", error}});
    };
    log.setAfter([&screenshot](const std::string& name) {
        if (!name.empty() && name.back() == ':') screenshot(name);
    });
    VLMPixelManager::setFireObserver([&log](const std::string& url) { log.event("pixel", {{"url", url}}); });

    bool disappeared = false;
    auto delegate = makeDelegate(log, host, disappeared);
    richMedia.takeOverShouldHandleURL(*delegate);
    // What the exit status tells: whether the view ever showed an ad, or the prefetch stored one.
    bool loaded = false;
    bool failedToLoad = false;
    bool prefetched = false;
    delegate->adViewDidLoad = [&loaded, told = delegate->adViewDidLoad](VLMAdView& v) {
        loaded = true;
        told(v);
    };
    delegate->adViewDidFailToLoadWithError = [&failedToLoad, told = delegate->adViewDidFailToLoadWithError](
                                                 VLMAdView& v, const VLMError& error) {
        failedToLoad = true;
        told(v, error);
    };
    delegate->adViewDidPrefetch = [&prefetch, &prefetched, told = delegate->adViewDidPrefetch](VLMAdView& v) {
        prefetched = true;
        told(v);
        prefetch.delegateToldOutcome();
    };
    delegate->adViewDidFailToPrefetchWithError =
        [&prefetch, told = delegate->adViewDidFailToPrefetchWithError](VLMAdView& v, const VLMError& error) {
            told(v, error);
            prefetch.delegateToldOutcome();
        };
    const VLMRect bounds = root->bounds();
    std::shared_ptr<VLMAdView> view;
    if (o.interstitial) {
        view = VLMInterstitialView::create(o.frame.value_or(bounds), o.loader.value_or(0), o.hideStatusBar);
    } else {
        const VLMRect frame = o.frame.value_or(defaultBannerFrame(bounds, app));
        auto banner = o.loader ? VLMBannerView::create(frame, *o.loader) : VLMBannerView::create(frame);
        if (o.refresh) banner->setRefreshInterval(*o.refresh);
        view = banner;
    }
    if (!view) throw std::runtime_error("the platform could not create the ad view");
    std::weak_ptr<VLMAdView> weakView = view;
    page.setCreativeLookup([weakView] { return creativePage(weakView); });
    richMedia.setAdView(weakView);
    view->setDelegate(delegate);
    root->addSubview(view);

    if (o.timeout)
        view->loadFormatId(call.format, call.page, call.master, call.target, *o.timeout, call.prefetch);
    else if (call.prefetch)
        view->loadFormatIdPrefetch(call.format, call.page, call.master, call.target, true);
    else
        view->loadFormatId(call.format, call.page, call.master, call.target);

    // The script's actions and the end of the run are timers on the loop clock.
    bool ended = false;
    std::vector<vlm::platform::Timer> timers;
    for (const auto& action : script) {
        timers.push_back(loop.scheduleTimer(vlm::platform::seconds(action.at), [&, action] {
            if (action.kind == LoadAction::Kind::Screenshot)
                screenshot("script");
            else if (auto alive = weakView.lock())
                perform(action, alive, page, rotate, log, richMedia);
        }));
    }
    const double runSeconds = o.forSeconds.value_or(kDefaultRunSeconds);
    timers.push_back(loop.scheduleTimer(vlm::platform::seconds(runSeconds), [&] { ended = true; }));

    // A prefetch load also waits for its prefetch when the view is gone (LoadPrefetch.h).
    auto gone = [&] { return (disappeared || !view->superview()) && !prefetch.keepsRunning(); };
    const auto realDeadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<vlm::platform::Duration>(
                                  std::chrono::duration<double>(mock ? 0.0 : runSeconds)) +
                              kRealTimeMargin;
    int status = 0;
    while (!ended && !gone()) {
        if (std::chrono::steady_clock::now() > realDeadline) {
            std::cerr << "vlm-player: the run did not end in time (an HTTP exchange never ended)\n";
            status = 1;
            break;
        }
        if (!mock) {
            loop.backend().iterate(std::chrono::milliseconds(100));
        } else {
            settleTasks(loop);
            page.catchUp();
            richMedia.catchUp(loopIsIdle(loop));
            if (ended || gone()) break;
            if (!loopIsIdle(loop) || prefetch.busy()) {
                // With no task ready, this turn takes what HTTP brings (waiting for it briefly).
                settleTasks(loop);
                loop.backend().iterate(kBusyWait);
            } else if (auto next = loop.nextTimerFireDate()) {
                loop.advanceBy(std::max(vlm::platform::Duration::zero(), *next - loop.now()));
            }
        }
        page.catchUp();
        richMedia.catchUp(loopIsIdle(loop));
    }
    timers.clear();
    heldEvents.release();

    // Pixels still on their way get their answers (and a failed one its place among the pending).
    loop.runUntil(
        [] {
            return vlm::platform::activeConnectionCount() == 0 &&
                   !VLMPixelManager::sharedInstance().hasPixelsAwaitingSend();
        },
        kDrainBound);
    page.catchUp();
    richMedia.catchUp(true);
    screenshot("end");
    log.setAfter({});
    VLMPixelManager::setFireObserver({});
    VLMPixelManager::sharedInstance().flushPendingList();
    view->setDelegate({});
    // The ad failed: the view never showed one and no prefetch stored one for later.
    if (status == 0 && failedToLoad && !loaded && !prefetched) status = 1;
    return status;
}

}  // namespace player
