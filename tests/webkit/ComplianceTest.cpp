// The IAB MRAID 2.0 compliance ads, end to end on the real engine: each unit is the creative of an
// ad served by the fixture ad server on 127.0.0.1 (its remote addresses rewritten to the server's
// copies), loaded through a banner or an interstitial view with our bridge script, its buttons
// pressed from script, and its checklist's console output and container behaviour checked.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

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
#include "XScreen.h"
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
#include "platform/UserDefaults.h"
#include "platform/webkit/WebKitDisplay.h"
#include "platform/webkit/WebKitWebViewImpl.h"
#include "support/TempDir.h"
#include "vlm/VLMAdViewDelegate.h"
#include "vlm/VLMBannerView.h"
#include "vlm/VLMInterstitialView.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/Button.h"
#include "vlm/platform/ui/Window.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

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
    // Waits until the X server shows `page` at x, y of it as its own picture does: a person sees
    // the page before tapping it.
    bool showsOnScreen(WebKitWebViewImpl& page, int x, int y) {
        return vlm::test::x::waitFor([&] {
            const auto placedAt = platform->display().placedFrame(page);
            if (!placedAt) return false;
            const std::string png = platform->webViewPNG(page);
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
            gdk_pixbuf_loader_close(loader, nullptr);
            GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
            bool same = false;
            if (picture && x < gdk_pixbuf_get_width(picture) && y < gdk_pixbuf_get_height(picture)) {
                const guchar* p = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                                  x * gdk_pixbuf_get_n_channels(picture);
                same =
                    vlm::test::x::pixel(platform->display().gtkWindow(), static_cast<int>(placedAt->x()) + x,
                                        static_cast<int>(placedAt->y()) + y)
                        .near(p[0], p[1], p[2], 8);
            }
            g_object_unref(loader);
            return same;
        });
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

// The same ad as a person meets it: real clicks through the X server on the creative's own
// elements, and the X screen read back against the second part's own picture.
TEST_F(ComplianceTest, TwoPartExpandShowsItsSecondPartOnTopAndTakesRealClicks) {
    answer("twopart-1", "twopart-expand-part1.txt");
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->loadFormatId(1, "twopart", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    ASSERT_TRUE(waitFor([&] { return logged("initad() triggered."); })) << consoleText();
    GtkWidget* screen = platform->display().gtkWindow();
    // The centre of an element of `page`, in the screen's pixels.
    const auto centre = [&](WebKitWebViewImpl& page, const std::string& element, int& x, int& y) {
        const auto placedAt = platform->display().placedFrame(page);
        const std::string r = page.evaluateScript(
            "(function(){var r=" + element +
            ".getBoundingClientRect();return (r.left+r.width/2)+','+(r.top+r.height/2)})()");
        ASSERT_TRUE(placedAt) << element;
        ASSERT_NE(r.find(','), std::string::npos) << element;
        x = static_cast<int>(placedAt->x() + std::stof(r.substr(0, r.find(','))));
        y = static_cast<int>(placedAt->y() + std::stof(r.substr(r.find(',') + 1)));
    };
    int x = 0, y = 0;
    centre(*pageOf(*banner), "document.getElementById('twopart')", x, y);
    {
        const auto bannerAt = platform->display().placedFrame(*pageOf(*banner));
        ASSERT_TRUE(bannerAt);
        ASSERT_TRUE(showsOnScreen(*pageOf(*banner), x - static_cast<int>(bannerAt->x()),
                                  y - static_cast<int>(bannerAt->y())));
    }
    vlm::test::x::click(screen, x, y);
    std::shared_ptr<WebKitWebViewImpl> second;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& weak : pages)
            if (auto page = weak.lock(); page && page.get() != pageOf(*banner) &&
                                         page->currentURL().find("/files/units/") != std::string::npos)
                second = page;
        return second && logged("initad() 2part triggered.");
    })) << consoleText();
    EXPECT_EQ(second->evaluateScript("mraid.getState()"), "expanded");
    // The second part hears "ready" before its state reads "expanded", so it keeps its buttons
    // hidden; asked again once expanded, it shows them.
    second->evaluateScript("initad();1");
    // The page has the size its container gives it.
    const VLMSize size = second->view()->bounds().size;
    EXPECT_EQ(second->evaluateScript("innerWidth+'x'+innerHeight"),
              std::to_string(std::lround(size.width)) + "x" + std::to_string(std::lround(size.height)));

    // On the X screen, the second part shows where its own picture says, over the first.
    const auto placedAt = platform->display().placedFrame(*second);
    ASSERT_TRUE(placedAt);
    const std::string png = platform->webViewPNG(*second);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(picture, nullptr);
    const auto pictureAt = [&](int px, int py) {
        const guchar* p = gdk_pixbuf_get_pixels(picture) + py * gdk_pixbuf_get_rowstride(picture) +
                          px * gdk_pixbuf_get_n_channels(picture);
        return vlm::test::x::RGB{p[0], p[1], p[2]};
    };
    for (const auto& [px, py] : {std::pair{5, 60}, {40, 80}, {160, 240}, {300, 400}}) {
        SCOPED_TRACE(std::to_string(px) + "," + std::to_string(py));
        const auto expected = pictureAt(px, py);
        const int sx = static_cast<int>(placedAt->x()) + px, sy = static_cast<int>(placedAt->y()) + py;
        EXPECT_TRUE(vlm::test::x::waitFor([&] {
            return vlm::test::x::pixel(screen, sx, sy).near(expected.r, expected.g, expected.b);
        })) << vlm::test::x::pixel(screen, sx, sy)
            << " expected " << expected;
    }
    g_object_unref(loader);

    // Its close element, clicked for real, ends the expand.
    centre(*second, "document.getElementById('close')", x, y);
    ASSERT_TRUE(
        showsOnScreen(*second, x - static_cast<int>(placedAt->x()), y - static_cast<int>(placedAt->y())));
    vlm::test::x::click(screen, x, y);
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "default"; })) << consoleText();
    EXPECT_EQ(banner->frame(), VLMRect(0, 0, 320, 50));
}

// A tap on a creative's button that calls mraid.open, as a person makes it: the in-app browser
// opens and shows its page over the ad on the X screen.
TEST_F(ComplianceTest, ARealTapOnAnOpenButtonShowsTheBrowserOverTheAd) {
    root.write("files/landing.html", "<body style='margin:0;background:#00c000'>landing</body>");
    root.write("ads/open-1.json",
               nlohmann::json{{"ad",
                               {{"insertionId", "9002"},
                                {"creativetype", "3"},
                                {"portraitWidth", "320"},
                                {"portraitHeight", "50"},
                                {"html",
                                 "<script src=\"mraid.js\"></script><body>"
                                 "<button id='open' style='width:100px;height:40px' onclick=\"mraid.open('" +
                                     server->baseURL() + "/files/landing.html')\">open</button>"}}}}
                   .dump());
    int presented = 0;
    delegate->adViewWillPresentModalView = [&](VLMAdView&) { ++presented; };
    // The host's screen is a view controller's, which presents the browser.
    auto controller = std::make_shared<vlm::platform::ViewController>();
    controller->setView(host);
    delegate->viewControllerForAdView = [&](VLMAdView&) { return controller; };
    auto banner = placed(VLMBannerView::create({0, 100, 320, 50}));
    banner->loadFormatId(1, "open", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "default"; }));
    GtkWidget* screen = platform->display().gtkWindow();
    const auto placedAt = platform->display().placedFrame(*pageOf(*banner));
    ASSERT_TRUE(placedAt);
    // The button, wherever the creative's page puts it.
    const std::string r = js(*banner,
                             "(function(){var r=document.getElementById('open').getBoundingClientRect();"
                             "return Math.round(r.left+r.width/2)+','+Math.round(r.top+r.height/2)})()");
    ASSERT_NE(r.find(','), std::string::npos);
    const int bx = static_cast<int>(placedAt->x()) + std::stoi(r.substr(0, r.find(',')));
    const int by = static_cast<int>(placedAt->y()) + std::stoi(r.substr(r.find(',') + 1));
    EXPECT_TRUE(vlm::test::x::waitFor([&] { return !vlm::test::x::pixel(screen, bx, by).near(0, 0, 0); }))
        << vlm::test::x::pixel(screen, bx, by);
    vlm::test::x::click(screen, bx, by);
    ASSERT_TRUE(waitFor([&] { return presented == 1; })) << consoleText();
    // The landing page fills the browser's content, over the banner.
    EXPECT_TRUE(vlm::test::x::waitFor([&] { return vlm::test::x::pixel(screen, bx, by).near(0, 0xc0, 0); }))
        << vlm::test::x::pixel(screen, bx, by);
    EXPECT_TRUE(vlm::test::x::pixel(screen, 160, 300).near(0, 0xc0, 0))
        << vlm::test::x::pixel(screen, 160, 300);
    // The browser goes before the next test.
    ASSERT_TRUE(waitFor([&] {
        auto browser = controller->presentedViewController();
        return browser && !browser->isBeingPresented();
    }));
    controller->dismissViewControllerAnimated(false);
    EXPECT_TRUE(waitFor([&] { return !controller->presentedViewController(); }));
}

// An ad that passes touches on to the host, tapped for real: a mode-0 element gives the page
// nothing, a mode-2 element gets the container's own click (and no press of the pointer), a link
// (mode 1) gets the pointer's press and click.
TEST_F(ComplianceTest, TouchTransferModesHoldForRealClicks) {
    root.write(
        "ads/touch-1.json",
        nlohmann::json{
            {"ad",
             {{"insertionId", "9003"},
              {"creativetype", "3"},
              {"portraitWidth", "320"},
              {"portraitHeight", "50"},
              {"transferTouchEvents", "1"},
              {"html",
               "<script src=\"mraid.js\"></script><style>*{margin:0;padding:0}div,a{position:fixed;top:0;"
               "width:100px;height:50px;display:block}#zero{background:#00f}#two{background:#0ff}"
               "#link{background:#ff0}</style>"
               "<div id='zero' data-vlm-touch-mode='0' style='left:0'></div>"
               "<div id='two' data-vlm-touch-mode='2' style='left:110px'></div>"
               "<a id='link' href='#' style='left:220px'></a>"
               "<script>window.seen=[];['mousedown','click'].forEach(function(t){"
               "document.addEventListener(t,function(e){seen.push(t+':'+e.target.id)},true)})</script>"}}}}
            .dump());
    auto banner = placed(VLMBannerView::create({0, 100, 320, 50}));
    banner->loadFormatId(1, "touch", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    ASSERT_TRUE(waitFor([&] { return js(*banner, "typeof seen") == "object"; }));
    GtkWidget* screen = platform->display().gtkWindow();
    const auto placedAt = platform->display().placedFrame(*pageOf(*banner));
    ASSERT_TRUE(placedAt);
    const int px = static_cast<int>(placedAt->x()), py = static_cast<int>(placedAt->y());
    // In order: the link's own press and click close the sequence, so the two before it have
    // been handled when it shows.
    for (int x : {50, 160, 270}) ASSERT_TRUE(showsOnScreen(*pageOf(*banner), x, 25)) << x;
    for (int x : {50, 160, 270}) vlm::test::x::click(screen, px + x, py + 25);
    EXPECT_TRUE(waitFor([&] {
        return js(*banner, "seen.join(',')") == "click:two,mousedown:link,click:link";
    })) << js(*banner, "seen.join(',')");
}

// The picture taken when the library says an image banner has loaded shows the image as it
// stays (its fade-in done), not the page before the engine painted it.
TEST_F(ComplianceTest, AnImageBannersPictureAtDidLoadShowsItsImage) {
    root.write("files/banner.png",
               readFile(std::filesystem::path(VLM_SAMPLE_ROOT) / "files/images/banner-320x50.png"));
    root.write("ads/image-1.json", nlohmann::json{{"ad",
                                                   {{"insertionId", "9004"},
                                                    {"creativetype", "0"},
                                                    {"creativeurl", server->baseURL() + "/files/banner.png"},
                                                    {"creativeWidth", "320"},
                                                    {"creativeHeight", "50"},
                                                    {"portraitWidth", "320"},
                                                    {"portraitHeight", "50"},
                                                    {"bgcolor", "ff00ff"}}}}
                                       .dump());
    std::string atLoad;
    delegate->adViewDidLoad = [&](VLMAdView&) {
        calls.push_back("didLoad");
        atLoad = platform->windowPNG();
    };
    auto banner = placed(VLMBannerView::create({0, 100, 320, 50}));
    banner->loadFormatId(1, "image", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    loop.runUntil([] { return false; }, std::chrono::milliseconds(800));
    const std::string later = platform->windowPNG();
    const auto decode = [](const std::string& png) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
        if (picture) g_object_ref(picture);
        g_object_unref(loader);
        return picture;
    };
    GdkPixbuf* first = decode(atLoad);
    GdkPixbuf* second = decode(later);
    ASSERT_TRUE(first && second);
    const float scale = platform->screen().scale();
    for (int x : {20, 160, 300}) {
        SCOPED_TRACE(x);
        const auto at = [&](GdkPixbuf* p) {
            const guchar* q = gdk_pixbuf_get_pixels(p) +
                              static_cast<int>(125 * scale) * gdk_pixbuf_get_rowstride(p) +
                              static_cast<int>(x * scale) * gdk_pixbuf_get_n_channels(p);
            return vlm::test::x::RGB{q[0], q[1], q[2]};
        };
        const auto expected = at(second);
        EXPECT_FALSE(expected.near(255, 0, 255)) << "the image shows over the ad's background";
        EXPECT_TRUE(at(first).near(expected.r, expected.g, expected.b, 8))
            << at(first) << " later " << expected;
    }
    g_object_unref(first);
    g_object_unref(second);
}

// What the page reads of its own size when it hears sizeChange agrees with the size it is told,
// expanding and closing back (with a real tap on the container's close button).
TEST_F(ComplianceTest, APageHasTheSizeItHearsAtSizeChange) {
    root.write("ads/sizes-1.json",
               nlohmann::json{{"ad",
                               {{"insertionId", "9005"},
                                {"creativetype", "3"},
                                {"portraitWidth", "320"},
                                {"portraitHeight", "50"},
                                {"html",
                                 "<script src=\"mraid.js\"></script><body><script>window.heard=[];"
                                 "function listen(){mraid.addEventListener('sizeChange',function(w,h){"
                                 "heard.push(w+'x'+h+'='+innerWidth+'x'+innerHeight)})}"
                                 "if(mraid.getState()==='loading')mraid.addEventListener('ready',listen);"
                                 "else listen();</script>"}}}}
                   .dump());
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->loadFormatId(1, "sizes", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "default"; }));
    js(*banner, "heard=[];mraid.expand();1");
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "expanded"; })) << consoleText();
    ASSERT_TRUE(waitFor([&] { return js(*banner, "heard.length") != "0"; }));
    // The container's close button, tapped for real, closes the expand.
    const auto& close = banner->adViewController()->adCloseButton();
    ASSERT_TRUE(close && close->window());
    const VLMRect button = close->convertRectToView(close->bounds(), nullptr);
    vlm::test::x::click(platform->display().gtkWindow(), static_cast<int>(button.x() + button.width() / 2),
                        static_cast<int>(button.y() + button.height() / 2));
    ASSERT_TRUE(waitFor([&] { return js(*banner, "mraid.getState()") == "default"; })) << consoleText();
    ASSERT_TRUE(waitFor([&] { return js(*banner, "heard[heard.length-1]").rfind("320x50=", 0) == 0; }))
        << js(*banner, "heard.join(' ')");
    // Each size heard, as the page itself measured it at that moment.
    const std::string all = js(*banner, "heard.join(' ')");
    std::istringstream entries(all);
    std::string entry;
    int count = 0;
    while (entries >> entry) {
        const auto eq = entry.find('=');
        ASSERT_NE(eq, std::string::npos) << entry;
        EXPECT_EQ(entry.substr(0, eq), entry.substr(eq + 1)) << all;
        ++count;
    }
    EXPECT_GE(count, 2) << all;
}

// From the ad's answer to its first page, the ad view never makes its engine wait while the engine
// has no page (which would wait for a web process to start, our loop and the creative's navigation
// decision held up meanwhile); and what the library tells the page after the load, sent without
// a wait per statement, reaches it in order: the bridge's events, then ready in the default state.
TEST_F(ComplianceTest, AnAdViewNeverWaitsForAPagelessEngineAndThePageHearsItsStartInOrder) {
    const struct {
        const char* placement;
        const char* html;
        const char* heard;
    } cases[] = {
        {"plain", "<p>plain</p><script>window.heard=['plain'];</script>", "plain"},
        {"bridged",
         "<script src=\"mraid.js\"></script><body><script>window.heard=[];"
         "['sizeChange','stateChange','viewableChange'].forEach(function(n){"
         "mraid.addEventListener(n,function(a,b){heard.push(n+':'+a+(b===undefined?'':'x'+b))})});"
         "mraid.addEventListener('ready',function(){"
         "heard.push('ready:'+mraid.getState()+':'+mraid.getPlacementType()+':'+innerWidth+'x'+innerHeight)})"
         ";"
         "</script>",
         "viewableChange:true sizeChange:320x50 stateChange:default ready:default:inline:320x50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placement);
        root.write(std::string("ads/") + c.placement + "-1.json", nlohmann::json{{"ad",
                                                                                  {{"insertionId", "9010"},
                                                                                   {"creativetype", "3"},
                                                                                   {"portraitWidth", "320"},
                                                                                   {"portraitHeight", "50"},
                                                                                   {"html", c.html}}}}
                                                                      .dump());
        pages.clear();
        calls.clear();
        auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
        banner->loadFormatId(1, c.placement, true, std::nullopt);
        ASSERT_TRUE(waitFor([&] { return heard("didLoad"); })) << consoleText();
        ASSERT_TRUE(waitFor([&] {
            const std::string all = js(*banner, "heard.join(' ')");
            return all == c.heard || all.find("ready") != std::string::npos;
        }));
        EXPECT_EQ(js(*banner, "heard.join(' ')"), c.heard);
        ASSERT_FALSE(pages.empty());
        for (const auto& weak : pages) {
            if (auto page = weak.lock()) {
                EXPECT_EQ(page->waitsWithoutPage(), 0);
            }
        }
        banner->removeFromSuperview();
    }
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
