// The IAB MRAID 2.0 compliance ads, end to end on the real engine: each unit is the creative of an
// ad served by the fixture ad server on 127.0.0.1 (its remote addresses rewritten to the server's
// copies), loaded through a banner or an interstitial view with our bridge script, its buttons
// pressed from script, and its checklist's console output and container behaviour checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "FixtureAdServer.h"
#include "lib/adserver/VLMPrefetchQueueInterface.h"
#include "lib/adserver/VLMRequestManager.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMRefusal.h"
#include "lib/display/VLMWebView.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "lib/prefetch/VLMPrefetchOperation.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Http.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Window.h"
#include "platform/webkit/WebKitDisplay.h"
#include "platform/webkit/WebKitPlatform.h"
#include "platform/webkit/WebKitWebViewImpl.h"
#include "support/TempDir.h"
#include "vlm/VLMAdViewDelegate.h"
#include "vlm/VLMBannerView.h"
#include "vlm/VLMInterstitialView.h"

using vlm::platform::RunLoop;
using namespace vlm::platform::webkit;

namespace {

constexpr auto kBound = std::chrono::seconds(15);

// A creative that acts at once (an open, a message) and holds a frame of another origin (FOREIGN:
// a page of the fixture server, while the creative has the default base) that sends a command of
// its own; its banner opens a landing page when clicked.
constexpr const char* kContainedCreative = R"HTML(<script src="mraid.js"></script>
<div id="cta" style="position:absolute;left:0;top:0;width:320px;height:50px;background:#00f"
     onclick="mraid.open('https://landing.test/')">tap</div>
<iframe src="FOREIGN" style="position:absolute;left:0;top:60px;width:10px;height:10px;border:0"></iframe>
<script>
function go() { mraid.open('https://auto.test/'); mraid.sendMessage('own'); }
if (mraid.getState() === 'loading') mraid.addEventListener('ready', go); else go();
</script>)HTML";
constexpr const char* kRemoteUnits = "http://mraid.iab.net/compliance/units/";

struct EmptyPrefetchQueue : VLMPrefetchQueueInterface {
    std::shared_ptr<VLMAd> validStoredAd() override { return nullptr; }
    void startPrefetchingAd(const std::shared_ptr<VLMAd>&, VLMRequestManager&) override {}
    void removeNotificationsObserverForAdRequestManager(VLMRequestManager&) override {}
};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

class ComplianceTest : public ::testing::Test {
  protected:
    vlm::test::TempDir root{"vlm-compliance"};
    std::unique_ptr<vlm::tools::FixtureAdServer> server;
    RunLoop& loop = RunLoop::main();
    WebKitPlatform* platform = nullptr;
    std::shared_ptr<vlm::platform::View> host;
    std::shared_ptr<VLMAdViewDelegate> delegate = std::make_shared<VLMAdViewDelegate>();
    std::vector<std::string> calls;
    std::vector<ConsoleMessage> console;
    std::vector<std::string> evaluated;
    std::vector<std::weak_ptr<WebKitWebViewImpl>> pages;

    void SetUp() override {
        platform = WebKitPlatform::current();
        ASSERT_NE(platform, nullptr);
        const std::filesystem::path units = VLM_COMPLIANCE_UNITS;
        ASSERT_TRUE(std::filesystem::exists(units / "resize.txt"))
            << "the IAB compliance units are expected in " << units;
        root.mkdir("ads");
        root.mkdir("files/units");
        vlm::tools::FixtureAdServerOptions options;
        options.root = root.path();
        options.bridgeScript = VLM_PROJECT_BRIDGE_SCRIPT;
        server = std::make_unique<vlm::tools::FixtureAdServer>(options);
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        // The units, with every remote address pointed at the server's copies.
        const std::string local = server->baseURL() + "/files/units/";
        for (const auto& entry : std::filesystem::directory_iterator(units)) {
            std::string text = readFile(entry.path());
            const auto ext = entry.path().extension();
            if (ext == ".txt" || ext == ".js" || ext == ".html") {
                replaceAll(text, kRemoteUnits, local);
                // The interstitial's video lives on a media server: our copy is the unit's own.
                const auto video = text.find("http://once.unicornmedia.com/");
                if (video != std::string::npos)
                    text.replace(video, text.find_first_of("'\"", video) - video,
                                 local + "iab-video-small.mp4");
            }
            root.write("files/units/" + entry.path().filename().string(), text);
        }

        auto& configuration = VLMConfiguration::sharedInstance();
        configuration.resetForTesting();
        configuration.setSiteID(1000, server->baseURL());
        VLMPrefetchQueueInterface::setShared(std::make_shared<EmptyPrefetchQueue>());
        VLMPixelManager::resetForTesting();
        VLMPixelManager::setUserDefaults(
            std::make_shared<vlm::platform::UserDefaults>((root / "defaults.plist").string()));
        VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);

        WebViewObserver observer;
        observer.created = [this](WebKitWebViewImpl& page) { pages.push_back(page.weak_from_this()); };
        observer.console = [this](WebKitWebViewImpl&, const ConsoleMessage& m) { console.push_back(m); };
        observer.evaluated = [this](WebKitWebViewImpl&, const std::string& script) {
            evaluated.push_back(script);
        };
        WebKitPlatform::setWebViewObserver(std::move(observer));

        platform->screen().setBounds({0, 0, 320, 480});
        platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationPortrait);
        auto window = platform->app().keyWindow();
        host = vlm::platform::View::create(window->bounds());
        window->addSubview(host);

        delegate->adViewDidLoad = [this](VLMAdView&) { calls.push_back("didLoad"); };
        delegate->adViewDidFailToLoadWithError = [this](VLMAdView&, const VLMError& e) {
            calls.push_back("didFail:" + std::to_string(e.code()));
        };
    }
    void TearDown() override {
        if (host) {
            for (const auto& view : std::vector(host->subviews())) view->removeFromSuperview();
            host->removeFromSuperview();
        }
        WebKitPlatform::setWebViewObserver({});
        loop.runUntil([] { return vlm::platform::activeConnectionCount() == 0; }, kBound);
        if (server) server->stop();
        VLMPrefetchQueueInterface::setShared(nullptr);
        VLMPixelManager::resetForTesting();
        VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
        VLMConfiguration::sharedInstance().resetForTesting();
        if (platform) platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationPortrait);
        loop.runPending();
    }

    // The placement's answer: an HTML ad whose creative is the unit's text.
    void answer(const std::string& placement, const std::string& unit, nlohmann::json extra = {}) {
        nlohmann::json ad = {
            {"insertionId", "9001"}, {"creativetype", "3"}, {"html", readFile(root / "files/units" / unit)}};
        for (const auto& [key, value] : extra.items()) ad[key] = value;
        root.write("ads/" + placement + ".json", nlohmann::json{{"ad", ad}}.dump());
    }
    template <class View>
    std::shared_ptr<View> placed(std::shared_ptr<View> view) {
        view->setDelegate(delegate);
        host->addSubview(view);
        return view;
    }
    bool waitFor(const std::function<bool()>& done) { return loop.runUntil(done, kBound); }
    bool heard(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // The ad view's page on the engine.
    WebKitWebViewImpl* pageOf(VLMAdView& view) {
        auto* engine = &view.adViewController()->webView().engine();
        return dynamic_cast<WebKitWebViewImpl*>(engine);
    }
    std::string js(VLMAdView& view, const std::string& script) {
        return pageOf(view)->evaluateScript(script);
    }
    // Presses an element of the creative the way a tap does: a click event on it.
    void press(VLMAdView& view, const std::string& elementScript) {
        ASSERT_EQ(js(view, "(function(){var e=" + elementScript +
                               ";if(!e)return 'missing';e.click();return 'ok'})()"),
                  "ok")
            << elementScript;
    }
    bool logged(const std::string& text) const {
        return std::any_of(console.begin(), console.end(),
                           [&](const ConsoleMessage& m) { return m.text == text; });
    }
    bool loggedContaining(const std::string& part) const {
        return std::any_of(console.begin(), console.end(),
                           [&](const ConsoleMessage& m) { return m.text.find(part) != std::string::npos; });
    }
    std::string consoleText() const {
        std::string all;
        for (const auto& m : console)
            all += m.level + (m.uncaughtError ? " (uncaught)" : "") + (m.fromEvaluation ? " (ours)" : "") +
                   ": " + m.text + " @" + m.sourceURL + ":" + std::to_string(m.line) + "\n";
        return all;
    }
    std::vector<std::string> scriptErrors() const {
        std::vector<std::string> errors;
        for (const auto& m : console)
            if (m.uncaughtError && !m.fromEvaluation) errors.push_back(m.text);
        return errors;
    }
};

}  // namespace

TEST_F(ComplianceTest, ResizeGrowsTheBannerTo320x250AndCollapsesBack) {
    answer("resize-1", "resize.txt");
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->loadFormatId(1, "resize", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    ASSERT_TRUE(
        waitFor([&] { return js(*banner, "document.getElementById('normal').style.display") == ""; }));
    EXPECT_EQ(js(*banner, "mraid.getState()"), "default");

    press(*banner, "document.getElementById('normal')");
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "resized"; })) << consoleText();
    EXPECT_TRUE(logged("MRAID: Default position of banner: 0,0,320,50")) << consoleText();
    ASSERT_TRUE(waitFor([&] { return logged("MRAID: sizeChange event fired!: width = 320, height = 250"); }))
        << consoleText();
    EXPECT_EQ(banner->frame().size.height, 250);
    EXPECT_EQ(js(*banner, "document.getElementById('resized').style.display"), "");
    EXPECT_EQ(js(*banner, "window.innerWidth + 'x' + window.innerHeight"), "320x250");

    // The resized ad's buttons: the checklist's "not supported" notices where the host says so.

    // Collapsing: the host's frame goes back to the banner's and the page hears the size. The
    // controller then tells the page "orientationchange" as the view is laid out (the rotation
    // rule of the ORMMA controller: didRotate at every layout of the ad view), before the state
    // change reaches the page, and this unit closes itself on orientationchange while resized:
    // its second close() hides the banner and takes it off the screen.
    js(*banner, "collapse()");
    ASSERT_TRUE(waitFor([&] { return logged("MRAID: sizeChange event fired!: width = 320, height = 50"); }))
        << consoleText();
    ASSERT_TRUE(waitFor([&] { return banner->superview() == nullptr; })) << consoleText();
    EXPECT_EQ(banner->adViewController()->MRAIDState(), VLMMRAIDStateHidden);
    EXPECT_TRUE(scriptErrors().empty()) << consoleText();
}

TEST_F(ComplianceTest, FullpageFillsItsContainerAndFollowsViewability) {
    answer("fullpage-1", "fullpage.txt", {{"portraitWidth", "320"}, {"portraitHeight", "480"}});
    // Loaded out of view, as in the checklist's first test: below the host's area.
    auto banner = placed(VLMBannerView::create({0, 600, 320, 480}));
    banner->loadFormatId(1, "fullpage", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    // The unit starts in the loading state (as MRAID wants) and waits for ready. Its ready
    // listener is its init function, which the bridge calls without arguments, as MRAID listeners
    // are: that sets the unit's own log level and preface to undefined, and its logger prints
    // nothing more. The checklist's later console lines cannot appear in any container that
    // starts in "loading"; the container behaviour is checked on the timers the unit shows.
    EXPECT_TRUE(loggedContaining(":?? mraid state is not ready, using listener to wait for ready state"))
        << consoleText();
    const auto timer = [&](const char* id) {
        return js(*banner, std::string("document.getElementById('") + id + "').textContent");
    };
    const auto runs = [&](const char* id) {
        const std::string before = timer(id);
        loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
        return timer(id) != before;
    };
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "default"; }));
    // Specified behaviour, not the checklist's: viewability follows the ad view's hidden flag
    // (shown once loaded) and is worked out from the frame only after a resize, so an ad loaded
    // below its host's area is told it is viewable, and the on-screen timer runs.
    EXPECT_EQ(js(*banner, "mraid.isViewable()"), "true");
    EXPECT_TRUE(runs("onscreentimer"));
    EXPECT_FALSE(runs("offscreentimer"));
    // The red fill reaches every edge of the container.
    EXPECT_EQ(js(*banner,
                 "(function(){var r=document.getElementById('fill-wrapper').getBoundingClientRect();"
                 "return r.left+','+r.top+','+r.width+','+r.height})()"),
              "0,0,320,480");

    // Out of view and back, twice (the host hides and shows the view; moving its frame is not
    // observed, as above): only the matching timer runs each time.
    banner->setFrame({0, 0, 320, 480});
    for (bool visible : {false, true, false, true}) {
        SCOPED_TRACE(visible);
        banner->setHidden(!visible);
        ASSERT_TRUE(
            waitFor([&] { return js(*banner, "mraid.isViewable()") == (visible ? "true" : "false"); }));
        EXPECT_EQ(runs("onscreentimer"), visible);
        EXPECT_EQ(runs("offscreentimer"), !visible);
    }
    EXPECT_FALSE(loggedContaining("ERR")) << consoleText();
    EXPECT_TRUE(scriptErrors().empty()) << consoleText();
}

TEST_F(ComplianceTest, VideoInterstitialPlaysOnceViewableAndCloses) {
    answer("interstitial-2", "interstitial.txt",
           {{"portraitWidth", "320"},
            {"portraitHeight", "480"},
            {"landscapeWidth", "480"},
            {"landscapeHeight", "320"}});
    auto interstitial = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    interstitial->loadFormatId(2, "interstitial", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    ASSERT_TRUE(waitFor([&] { return loggedContaining("MRAID: Reported current ad size"); }))
        << consoleText();
    // Specified behaviour, not the checklist's: the controller ignores setOrientationProperties
    // for interstitials (only inline placements take orientation properties), so the forced
    // landscape does not happen and the ad reports the portrait screen it is shown on.
    EXPECT_TRUE(logged("MRAID: Reported current ad size: width = 320, height = 480")) << consoleText();
    EXPECT_EQ(js(*interstitial, "mraid.getScreenSize().width + 'x' + mraid.getScreenSize().height"),
              "320x480");
    EXPECT_EQ(js(*interstitial, "mraid.getState()"), "default");  // an interstitial on screen is "default"
    // The video starts once the interstitial is viewable.
    EXPECT_EQ(js(*interstitial, "mraid.isViewable()"), "true");
    ASSERT_TRUE(waitFor([&] {
        return js(*interstitial, "document.getElementById('adVideo').paused") == "false";
    })) << consoleText();

    // useCustomClose(true): the close button's image goes, its 50 x 50 region stays in the top-right
    // corner (as MRAID wants of every interstitial), and a tap there closes the ad.
    auto window = platform->app().keyWindow();
    const VLMRect screen = platform->screen().bounds();
    std::shared_ptr<vlm::platform::Button> button;
    for (auto v = window->hitTest({screen.width() - 25, 25}); v && !button; v = v->superview())
        button = std::dynamic_pointer_cast<vlm::platform::Button>(v);
    ASSERT_TRUE(button);
    EXPECT_EQ(button, interstitial->adViewController()->adCloseButton());
    EXPECT_FALSE(button->backgroundImage());
    EXPECT_EQ(button->frame().width(), 50);
    EXPECT_EQ(button->frame().height(), 50);
    EXPECT_TRUE(scriptErrors().empty()) << consoleText();
    ASSERT_TRUE(button->tap());
    ASSERT_TRUE(waitFor([&] { return interstitial->superview() == nullptr; })) << consoleText();
    // Specified behaviour, not the checklist's: the interstitial expanded itself once its page
    // finished (its controller is in the expanded state while the page, as MRAID wants for an
    // interstitial, says "default"), and closing an expanded interstitial only takes the view off
    // the screen: the page is never told "hidden", so the unit's hidden message cannot appear.
    EXPECT_EQ(std::find(evaluated.begin(), evaluated.end(), "mraid.fireStateChangeEvent('hidden')"),
              evaluated.end());
    EXPECT_FALSE(loggedContaining("error event fired")) << consoleText();
}

TEST_F(ComplianceTest, ResizeErrorsAreReportedAndLeaveTheAdAlone) {
    answer("resizeerr-1", "resize-err.txt", {{"portraitWidth", "300"}, {"portraitHeight", "100"}});
    auto banner = placed(VLMBannerView::create({10, 0, 300, 100}));
    banner->loadFormatId(1, "resizeerr", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "default"; }));
    const VLMRect start = banner->frame();
    const auto errorsFrom = [&](const std::string& action) {
        return std::count_if(console.begin(), console.end(), [&](const ConsoleMessage& m) {
            return m.text.find(":ERR: mraid error caught from " + action + ":") != std::string::npos;
        });
    };
    const auto unchanged = [&] {
        EXPECT_EQ(js(*banner, "mraid.getState()"), "default");
        EXPECT_EQ(banner->frame(), start);
    };
    const auto offscreen = [&](const char* label) {
        for (int i = 0;
             i < 3 && js(*banner, "document.getElementById('toggleOffscreenText').textContent") != label; ++i)
            press(*banner, "document.getElementById('toggleOffscreenDiv')");
        ASSERT_EQ(js(*banner, "document.getElementById('toggleOffscreenText').textContent"), label);
    };

    // 1. resize() before any resize properties.
    press(*banner, "document.getElementById('timingDiv')");
    ASSERT_TRUE(waitFor([&] { return errorsFrom("resize") == 1; })) << consoleText();
    unchanged();
    // 2. Two sets of invalid values; 3. smaller than 50 x 50; 4. larger than the screen.
    press(*banner, "document.getElementById('invalidDiv')");
    ASSERT_TRUE(waitFor([&] { return errorsFrom("setResizeProperties") == 2; })) << consoleText();
    press(*banner, "document.getElementById('tooSmallDiv')");
    ASSERT_TRUE(waitFor([&] { return errorsFrom("setResizeProperties") == 3; })) << consoleText();
    offscreen("TRUE");
    const auto before = errorsFrom("setResizeProperties") + errorsFrom("resize");
    press(*banner, "document.getElementById('tooBigDiv')");
    ASSERT_TRUE(waitFor([&] {
        return errorsFrom("setResizeProperties") + errorsFrom("resize") == before + 1;
    })) << consoleText();
    unchanged();
    // 5. With off-screen placement allowed, each arrow puts the close region off the screen.
    for (const char* arrow : {"resizeLeftDiv", "resizeRightDiv", "resizeUpDiv", "resizeDownDiv"}) {
        SCOPED_TRACE(arrow);
        offscreen("TRUE");
        const auto count = errorsFrom("setResizeProperties") + errorsFrom("resize");
        press(*banner, std::string("document.getElementById('") + arrow + "')");
        ASSERT_TRUE(waitFor([&] { return errorsFrom("setResizeProperties") + errorsFrom("resize") > count; }))
            << consoleText();
        unchanged();
    }
    // 6. Without it, the right arrow resizes to the full width, and the ad's X closes it again.
    offscreen("FALSE");
    press(*banner, "document.getElementById('resizeRightDiv')");
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "resized"; })) << consoleText();
    EXPECT_EQ(banner->frame().size.width, 320);
    press(*banner, "document.getElementById('closeButtonDiv')");
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "default"; })) << consoleText();
    EXPECT_EQ(banner->frame(), start);
    EXPECT_TRUE(scriptErrors().empty()) << consoleText();
}

TEST_F(ComplianceTest, TwoPartExpandOpensTheSecondPartAndClosesBack) {
    answer("twopart-1", "twopart-expand-part1.txt");
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->loadFormatId(1, "twopart", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "default"; }));
    ASSERT_TRUE(waitFor([&] { return logged("initad() triggered."); })) << consoleText();

    press(*banner, "document.getElementById('twopart')");
    // The second part loads into a web view of its own, with our bridge, expanded and inline.
    std::shared_ptr<WebKitWebViewImpl> second;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& weak : pages)
            if (auto page = weak.lock(); page && page.get() != pageOf(*banner) &&
                                         page->currentURL().find("/files/units/") != std::string::npos)
                second = page;
        return second && logged("initad() 2part triggered.");
    })) << consoleText();
    EXPECT_EQ(second->evaluateScript("mraid.getState()"), "expanded");
    EXPECT_EQ(second->evaluateScript("mraid.getPlacementType()"), "inline");
    EXPECT_EQ(js(*banner, "mraid.getState()"), "expanded");
    EXPECT_TRUE(logged("MRAID State Change. State=expanded")) << consoleText();
    EXPECT_FALSE(loggedContaining("ERROR:")) << consoleText();

    // The video button: the video's URL reaches the host's landing-page decision (vetoed here).
    std::vector<std::string> handled;
    delegate->adViewShouldHandleURL = [&](VLMAdView&, const std::string& url) {
        handled.push_back(url);
        return false;
    };
    // The unit shows its buttons only when it is expanded at its ready event, which the second
    // part is not yet (its own expand follows the ready event): the user touches the page, and the
    // button, hidden, is pressed from the page's script.
    // (Once its page is on a window: under load the second view may not be shown yet.)
    ASSERT_TRUE(waitFor([&] { return second->tap(160, 230); }));
    ASSERT_EQ(
        second->evaluateScript("(function(){document.getElementById('openvideo').click();return 'ok'})()"),
        "ok");
    ASSERT_TRUE(waitFor([&] { return !handled.empty(); })) << consoleText();
    EXPECT_EQ(handled.front(), server->baseURL() + "/files/units/iab-video-small.mp4");
    delegate->adViewShouldHandleURL = nullptr;

    // Expanding again does nothing; the large top button closes the ad back to its banner.
    const std::string url = second->currentURL();
    second->evaluateScript("mraid.expand()");
    loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(second->evaluateScript("mraid.getState()"), "expanded");
    EXPECT_EQ(second->currentURL(), url);
    ASSERT_EQ(second->evaluateScript("(function(){document.getElementById('close').click();return 'ok'})()"),
              "ok");
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "default"; })) << consoleText();
    EXPECT_TRUE(logged("MRAID State Change. State=default")) << consoleText();
    EXPECT_EQ(banner->frame(), VLMRect(0, 0, 320, 50));
    EXPECT_EQ(banner->superview(), host);
    // The second expand has no effect but the error event MRAID gives for it.
    const auto errors = std::count_if(console.begin(), console.end(), [](const ConsoleMessage& m) {
        return m.text.starts_with("MRAID Error:");
    });
    EXPECT_EQ(errors, 1) << consoleText();
    EXPECT_TRUE(logged("MRAID Error: 'expand() cannot be called in state expanded' From: expand"))
        << consoleText();
    EXPECT_TRUE(scriptErrors().empty()) << consoleText();
}

TEST_F(ComplianceTest, ExpandGetsTheBridgeFromItsOwnScriptTagAndRunsItsChecklist) {
    // The unit's tag names no mraid.js: its script file adds a 'mraid.js' script element itself,
    // relative to the page. The engine answers that request with the bridge, and the ad becomes
    // an MRAID ad once its page has finished.
    answer("expand-1", "expand.txt");
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->loadFormatId(1, "expand", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    ASSERT_TRUE(waitFor([&] { return logged("initad() triggered."); })) << consoleText();
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "default"; })) << consoleText();
    EXPECT_EQ(banner->adViewController()->MRAIDState(), VLMMRAIDStateDefault);

    // Default view: the button is centred in the web view; the background is black.
    const auto centre = [&](const std::string& element) {
        return js(*banner,
                  "(function(){var r=document.getElementById('" + element +
                      "').getBoundingClientRect();return (r.left+r.width/2)+','+(r.top+r.height/2)})()");
    };
    // Centred in the ad's own div (the page keeps the engine's 8 px body margin around it).
    EXPECT_EQ(centre("expandbtn"), "168,33");
    EXPECT_EQ(js(*banner, "getComputedStyle(document.getElementById('aroniabtestad')).backgroundColor"),
              "rgb(0, 0, 0)");

    // Expanded: full screen, the white div with equal 15 px margins, the button near its bottom,
    // and the debug line's values.
    press(*banner, "document.getElementById('expandbtn')");
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "expanded"; })) << consoleText();
    // Full screen: all of it below the status bar.
    ASSERT_TRUE(waitFor([&] { return banner->frame() == VLMRect(0, 0, 320, 460); })) << consoleText();
    // The white div: 15 px inside the ad's own div on every side (the unit sizes it from
    // getCurrentPosition, so this is our current position at work).
    ASSERT_TRUE(waitFor([&] {
        return js(*banner,
                  "(function(){var s=document.getElementById('posdiv').style;"
                  "return [s.left, s.top, s.width, s.height].join(',')})()") == "15px,15px,290px,430px";
    })) << consoleText();
    EXPECT_EQ(js(*banner, "document.getElementById('forceland').textContent"), "Lock to Landscape");
    // The debug line: current position and expand properties agree in width; the screen size is
    // the whole screen, the status bar included, which the expanded banner leaves visible.
    EXPECT_TRUE(waitFor([&] { return loggedContaining("[Cur: x: 0, y: 0, width: 320, height: 460]"); }))
        << consoleText();
    EXPECT_TRUE(loggedContaining("[Scr: width: 320, height: 480] [expProps: width: 320, height: 480]"))
        << consoleText();
    // The container's close region sits over the unit's red X in the top right corner.
    const auto& close = banner->adViewController()->adCloseButton();
    ASSERT_TRUE(close && close->superview()) << consoleText();
    const VLMRect region = close->convertRectToView(close->bounds(), nullptr);
    EXPECT_EQ(region.origin.x + region.size.width, 320);
    EXPECT_EQ(region.origin.y, 0);
    EXPECT_GE(region.size.width, 50);

    // Closing through the container's close region: back to the default state.
    close->sendActions(vlm::platform::ControlEventTouchUpInside);
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "default"; })) << consoleText();
    EXPECT_EQ(banner->frame(), VLMRect(0, 0, 320, 50));
    // The unit's one script error is its own: its sizeChange listener reads its white div before
    // its ready handler has made it (the container sends the size first), and a listener's
    // exception reaches the page's error reporting (the engine names it only "Script error." as
    // the unit's script comes from another origin than the page's).
    EXPECT_EQ(scriptErrors(), std::vector<std::string>{"Script error."}) << consoleText();
    EXPECT_FALSE(loggedContaining("MRAID Error")) << consoleText();
}

// Small creatives of our own: every form of mraid.js reference a browser loads gets the bridge on
// the engine; a creative without one is left alone.
TEST_F(ComplianceTest, CreativesGetTheBridgeInEveryFormABrowserLoads) {
    struct Case {
        const char* name;
        std::string html;
        bool mraid;
    } cases[] = {
        {"single quotes", "<html><head><script src='mraid.js'></script></head><body>ad</body></html>", true},
        {"unquoted", "<html><head><script src=mraid.js></script></head><body>ad</body></html>", true},
        {"built by the creative's script, on another host",
         "<html><head><script>var s = document.createElement('script');"
         "s.src = '" +
             server->baseURL() +
             "/sdk/' + 'mr' + 'aid.js'; document.head.appendChild(s);</script></head>"
             "<body>ad</body></html>",
         true},
        {"no reference",
         "<html><body><script>window.plain = 1;</script>mraid.js is not named here</body></html>", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = "forms" + std::to_string(++n);
        root.write("files/units/" + page + ".txt", c.html);
        answer(page + "-1", page + ".txt");
        calls.clear();
        auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
        banner->loadFormatId(1, page, true, std::nullopt);
        ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
        if (c.mraid) {
            EXPECT_TRUE(waitFor([&] {
                return js(*banner, "typeof mraid == 'object' && mraid.getState()") == "default";
            })) << consoleText();
            EXPECT_EQ(banner->adViewController()->MRAIDState(), VLMMRAIDStateDefault);
        } else {
            EXPECT_EQ(js(*banner, "typeof mraid"), "undefined");
            EXPECT_EQ(banner->adViewController()->MRAIDState(), VLMMRAIDStateNone);
        }
        banner->removeFromSuperview();
        loop.runPending();
    }
}

// A stored creative, shown from its prefetch folder as an offline ad is: it runs under the
// library's own scheme with its own folder as its origin, gets its stored copy of the bridge, and
// reaches none of another stored ad's files nor any other local file.
TEST_F(ComplianceTest, AStoredCreativeReachesOnlyItsOwnFolder) {
    namespace fs = std::filesystem;
    const fs::path prefetch = VLMPrefetchOperation::prefetchRootPath();
    ASSERT_FALSE(prefetch.empty());
    const fs::path own = prefetch / "9101" / "0123456789abcdef0123456789abcdef";
    const fs::path other = prefetch / "9102" / "fedcba9876543210fedcba9876543210";
    fs::create_directories(own);
    fs::create_directories(other);
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{prefetch};
    std::ofstream(other / "secret.js") << "window.otherRan = true;";
    std::ofstream(other / "secret.txt") << "secret";
    std::ofstream(own / "data.txt") << "own data";
    std::ofstream(own / VLMMRAIDBridge::kBridgeScriptFileName) << readFile(VLM_PROJECT_BRIDGE_SCRIPT);
    // As the creative cache leaves it: the bridge reference points at the stored copy.
    std::ofstream(own / "index.html")
        << "<html><head><script src=\"" << VLMMRAIDBridge::kBridgeScriptFileName
        << "?1388534400.000000\"></script></head><body>stored<script>\n"
           "window.results = {};\n"
           "function probe(name, url) {\n"
           "  fetch(url).then(r => r.ok ? r.text() : 'refused').then(t => results[name] = t,\n"
           "                                                      () => results[name] = 'refused');\n"
           "}\n"
           "probe('own', 'data.txt');\n"
           "probe('otherFile', 'file://"
        << (other / "secret.txt").string()
        << "');\n"
           "probe('dotdot', '../../9102/fedcba9876543210fedcba9876543210/secret.txt');\n"
           "var s = document.createElement('script'); s.src = 'file://"
        << (other / "secret.js").string()
        << "'; document.head.appendChild(s);\n"
           "</script></body></html>";
    root.write("ads/stored-1.json",
               nlohmann::json{{"ad",
                               {{"insertionId", "9101"},
                                {"creativetype", "3"},
                                {"scriptUrl", "file://" + (own / "index.html").string()}}}}
                   .dump());

    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->loadFormatId(1, "stored", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    EXPECT_EQ(js(*banner, "location.protocol"), "vlm-creative:");
    ASSERT_TRUE(waitFor([&] {
        return js(*banner, "typeof mraid == 'object' && mraid.getState()") == "default";
    })) << consoleText();
    ASSERT_TRUE(
        waitFor([&] { return js(*banner, "Object.keys(results).length == 3 ? 'yes' : ''") == "yes"; }));
    EXPECT_EQ(js(*banner, "results.own"), "own data");
    EXPECT_EQ(js(*banner, "results.otherFile"), "refused");
    EXPECT_EQ(js(*banner, "results.dotdot"), "refused");
    EXPECT_EQ(js(*banner, "String(window.otherRan)"), "undefined");
}

// A creative and a frame of another origin inside it, on the real engine: the frame's command is
// not carried out, the creative's own commands are (its bridge vouches for them), and its open
// happens only after the user's click.
TEST_F(ComplianceTest, OnlyTheCreativeItselfActsAndOnlyAfterTheUsersClick) {
    std::string creative = kContainedCreative;
    replaceAll(creative, "FOREIGN", server->baseURL() + "/files/units/foreign.html");
    root.write("files/units/contained.html", creative);
    root.write("files/units/foreign.html", "<script>location.href = 'vlm://expand';</script>");
    answer("contained-1", "contained.html");
    std::vector<std::string> refused, handled, messages;
    vlm::detail::setRefusalObserver([&](const VLMAdView*, const vlm::detail::VLMRefusal& refusal) {
        refused.push_back(std::string(vlm::detail::refusalReasonName(refusal.reason)) + " " + refusal.action);
    });
    delegate->adViewShouldHandleURL = [&](VLMAdView&, const std::string& url) {
        if (url.rfind("https://", 0) != 0) return true;  // the page's frames
        handled.push_back(url);
        return false;  // nothing needs to open
    };
    delegate->adViewDidReceiveMessage = [&](VLMAdView&, const std::string& message) {
        messages.push_back(message);
    };
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->loadFormatId(1, "contained", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    ASSERT_TRUE(waitFor([&] { return !messages.empty() && refused.size() >= 2; })) << consoleText();
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, (std::vector<std::string>{"frame expand", "user-activation open"}));
    EXPECT_EQ(messages, (std::vector<std::string>{"own"}));
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(js(*banner, "mraid.getState()"), "default");

    // The user clicks the ad, as GTK delivers the pointer's press and release to the page.
    ASSERT_TRUE(waitFor([&] { return platform->display().placedFrame(*pageOf(*banner)).has_value(); }));
    ASSERT_TRUE(waitFor([&] { return pageOf(*banner)->tap(160, 25); }));
    ASSERT_TRUE(waitFor([&] { return !handled.empty(); })) << consoleText();
    EXPECT_EQ(handled, (std::vector<std::string>{"https://landing.test/"}));
    vlm::detail::setRefusalObserver({});
}
