// Ad views against the fixture ad server over real HTTP on 127.0.0.1: the ad call, the creative
// script download and the pixels are real; the page is the headless platform's scripted web view,
// and the library's timers run under mock time.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FixtureAdServer.h"
#include "lib/adserver/VLMPrefetchQueueInterface.h"
#include "lib/adserver/VLMRequestManager.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMWebView.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Http.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/ui/Window.h"
#include "support/DeviceFixture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "vlm/VLMAdViewDelegate.h"
#include "vlm/VLMBannerView.h"
#include "vlm/VLMInterstitialView.h"

using vlm::platform::RunLoop;

namespace {

// Limits each wait for real HTTP traffic, which mock time cannot hurry. A wait that ends early
// costs nothing, so the limit matters only when the awaited event does not come.
constexpr auto kBound = std::chrono::seconds(10);

// Prefetch loads ask this queue instead of the real one (which works in the user's cache folder).
struct EmptyPrefetchQueue : VLMPrefetchQueueInterface {
    // With nothing ever stored here and startPrefetchingAd dropping what it is given, no ad passes
    // from one test to the next through the queue.
    std::shared_ptr<VLMAd> validStoredAd() override { return nullptr; }
    void startPrefetchingAd(const std::shared_ptr<VLMAd>&, VLMRequestManager&) override {}
    void removeNotificationsObserverForAdRequestManager(VLMRequestManager&) override {}
};

// SetUp points the process-wide singletons at this test's server and folder, and TearDown takes
// that back. A test typically writes an answer, places a view, loads a placement, waits in real
// time for the delegate or the server's counters, and then drives the page by hand with finish()
// and the timers with advance().
class AdViewIntegrationTest : public vlm::test::DeviceFixture {
  protected:
    using Page = vlm::platform::headless::ScriptedWebView;

    // Declared before the server, so it is destroyed after it: the server answers from this
    // folder.
    vlm::test::TempDir root{"vlm-adview-it"};
    std::unique_ptr<vlm::tools::FixtureAdServer> server;
    RunLoop& loop = RunLoop::main();
    vlm::platform::headless::HeadlessPlatform* platform = nullptr;
    std::shared_ptr<vlm::platform::View> host;
    std::shared_ptr<VLMAdViewDelegate> delegate = std::make_shared<VLMAdViewDelegate>();
    // The delegate's calls in the order they came, as text, so a test can compare the whole
    // sequence at once. Nothing clears it but the test itself.
    std::vector<std::string> calls;

    void SetUp() override {
        DeviceFixture::SetUp();
        root.mkdir("ads");
        root.mkdir("files");
        vlm::tools::FixtureAdServerOptions options;
        options.root = root.path();
        server = std::make_unique<vlm::tools::FixtureAdServer>(options);
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        // The base URL is read only once the server has started, and every ad call of the test
        // then goes to it.
        VLMConfiguration::sharedInstance().setSiteID(1000, server->baseURL());
        VLMPrefetchQueueInterface::setShared(std::make_shared<EmptyPrefetchQueue>());
        // The pixel manager is a singleton: the reset drops what an earlier test left in it, and
        // the defaults file in the temporary folder keeps stored pixels out of the next test.
        VLMPixelManager::resetForTesting();
        VLMPixelManager::setUserDefaults(
            std::make_shared<vlm::platform::UserDefaults>((root / "defaults.plist").string()));
        // The loading lock is shared by all web views of the process. If an earlier test left a
        // load unfinished, a lock still held would keep this test's first view waiting.
        VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);

        platform = vlm::platform::headless::HeadlessPlatform::current();
        ASSERT_NE(platform, nullptr);
        platform->screen().setBounds({0, 0, 320, 480});
        // Impressions are counted per orientation, so each test starts from a known one.
        platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationPortrait);
        auto window = platform->app().keyWindow();
        // Views go under this one parent, which lets TearDown find them all and lets tests tell a
        // view still shown (its superview is host) from one that removed itself (null).
        host = vlm::platform::View::create(window->bounds());
        window->addSubview(host);

        delegate->adViewDidDownloadAd = [this](VLMAdView&, const std::shared_ptr<VLMAd>&) {
            calls.push_back("didDownloadAd");
        };
        delegate->adViewDidLoad = [this](VLMAdView&) { calls.push_back("didLoad"); };
        // The error code becomes part of the text: code 5 is recorded as "didFail:5", which is
        // what the tests look for.
        delegate->adViewDidFailToLoadWithError = [this](VLMAdView&, const VLMError& e) {
            calls.push_back("didFail:" + std::to_string(e.code()));
        };
        delegate->adViewDidDisappear = [this](VLMAdView&) { calls.push_back("didDisappear"); };
    }
    void TearDown() override {
        // Iterates over a copy, because each removal changes the host's own list. The copy's
        // shared pointers also keep a view alive while it is being removed.
        for (const auto& view : std::vector(host->subviews())) view->removeFromSuperview();
        host->removeFromSuperview();
        // Requests still under way are allowed to end before the server stops, so that none of
        // them fails or reports back during a later test.
        loop.runUntil([] { return vlm::platform::activeConnectionCount() == 0; }, kBound);
        server->stop();
        VLMPrefetchQueueInterface::setShared(nullptr);
        VLMPixelManager::resetForTesting();
        VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
        platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationPortrait);
        DeviceFixture::TearDown();
    }

    // The file name is the page id, a dash and the format id: "html-1" answers loadFormatId(1,
    // "html", ...). The server puts its own base URL in place of {{BASE}} in the body. An empty
    // body makes the load fail with code 1.
    void answer(const std::string& placement, const std::string& body) {
        root.write("ads/" + placement + ".json", body);
    }
    // Sets the delegate before any load can start, so no call is missed, and returns the concrete
    // view type so the caller can go on using it.
    template <class View>
    std::shared_ptr<View> placed(std::shared_ptr<View> view) {
        view->setDelegate(delegate);
        host->addSubview(view);
        return view;
    }
    bool waitFor(const std::function<bool()>& done) { return loop.runUntil(done, kBound); }
    // Looks through all that was recorded and consumes nothing: a call heard once stays heard, so
    // waiting for a second one of the same name needs calls.clear() first.
    bool heard(const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // The platform lists the pages of all views, so the view's own is found by comparing addresses
    // with its engine. Gives null when the engine is not in the list.
    std::shared_ptr<Page> pageOf(VLMAdView& view) {
        auto& engine = view.adViewController()->webView().engine();
        for (const auto& page : platform->webViews())
            if (page.get() == &engine) return page;
        return nullptr;
    }
    // The scripted page does not finish a load by itself, so a view stays in its loading state
    // until this is called. The last step runs what the finished load has queued, such as the
    // delegate's didLoad. The view must already have a page.
    void finish(VLMAdView& view) {
        auto page = pageOf(view);
        page->startLoad();
        page->finishLoad();
        loop.runPending();
    }
    // A pixel not requested yet has no entry in the statistics and counts as 0, so a wait can
    // start before the first request arrives.
    long long pixelCount(const std::string& name) const {
        const auto stats = server->stats();
        const auto& pixels = stats["counts"]["pixels"];
        return pixels.contains(name) ? pixels[name].get<long long>() : 0;
    }
    long long adCalls() const { return server->stats()["counts"]["adCalls"].get<long long>(); }
    // Ad calls are the POST requests; pixels and files are left out. The paths keep the order of
    // the server's request list, so index 0 is the first ad call.
    std::vector<std::string> adCallPaths() const {
        std::vector<std::string> paths;
        const auto stats = server->stats();
        for (const auto& r : stats["requests"])
            if (r["method"] == "POST") paths.push_back(r["path"].get<std::string>());
        return paths;
    }
    // Moves mock time only: timers that fall due run, but a request they start still needs a real
    // wait for its answer.
    void advance(double s) { loop.advanceBy(vlm::platform::seconds(s)); }
};

TEST_F(AdViewIntegrationTest, HtmlBannerLoadsAndCountsOneImpressionPerOrientation) {
    answer("html-1", R"({"ad": {"insertionId": "1002", "creativetype": "3",
        "html": "<div id=\"cta\">Coffee</div>",
        "creativelandscapeurl": "{{BASE}}/files/landscape.html",
        "impressionpixel": "{{BASE}}/pixel/html-impression",
        "impressionlandscapepixel": "{{BASE}}/pixel/html-impression-landscape"}})");
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->loadFormatId(1, "html", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didDownloadAd"); }));
    loop.runPending();
    auto page = pageOf(*banner);
    ASSERT_TRUE(page && page->lastLoad());
    EXPECT_NE(page->lastLoad()->html.find("<div id=\"cta\">Coffee</div>"), std::string::npos);
    // The timer runs from the ad call until the page has finished, not just until the answer is
    // in; finish() below ends it.
    EXPECT_TRUE(banner->adViewController()->requestManager()->hasCompleteCallTimer());

    finish(*banner);
    EXPECT_FALSE(banner->adViewController()->requestManager()->hasCompleteCallTimer());
    EXPECT_EQ(calls, (std::vector<std::string>{"didDownloadAd", "didLoad"}));
    ASSERT_TRUE(waitFor([&] { return pixelCount("html-impression") == 1; }));

    // Shown again in each orientation: one landscape impression more, and nothing after that.
    auto& controller = *banner->adViewController();
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationLandscapeRight);
    // Called twice in landscape: the first call owes the landscape pixel, the second must add
    // none. The portrait call after it must add none either, since finish() has already counted
    // that orientation.
    controller.webViewReadyToDisplay(controller.webView());
    controller.webViewReadyToDisplay(controller.webView());
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationPortrait);
    controller.webViewReadyToDisplay(controller.webView());
    ASSERT_TRUE(waitFor([&] { return pixelCount("html-impression-landscape") == 1; }));
    // A surplus pixel would be sent by now but perhaps not yet counted. Waiting for all
    // connections to end gives it time to show in the exact counts below.
    loop.runUntil([] { return vlm::platform::activeConnectionCount() == 0; }, kBound);
    EXPECT_EQ(pixelCount("html-impression"), 1);
    EXPECT_EQ(pixelCount("html-impression-landscape"), 1);
}

TEST_F(AdViewIntegrationTest, ImageBannerLoadsTheImagePageAndFitsIt) {
    answer("image-1", R"({"ad": {"insertionId": "1001", "creativetype": "0",
        "creativeurl": "{{BASE}}/files/images/banner-320x50.png",
        "creativeWidth": "320", "creativeHeight": "50", "bgcolor": "0b3d91"}})");
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->loadFormatId(1, "image", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didDownloadAd"); }));
    loop.runPending();
    auto page = pageOf(*banner);
    ASSERT_TRUE(page->lastLoad());
    EXPECT_NE(page->lastLoad()->html.find("src=\"" + server->baseURL() + "/files/images/banner-320x50.png\""),
              std::string::npos);
    page->finishLoad();
    loop.runPending();
    EXPECT_TRUE(heard("didLoad"));
    bool fitted = false;
    // rfind with position 0 can match only at the start, so this is a prefix test; the numbers
    // that follow "iw = " are left open.
    for (const auto& s : page->evaluatedScripts())
        fitted |= s.rfind("document.getElementById('image').style.opacity = 1.0;iw = ", 0) == 0;
    EXPECT_TRUE(fitted);
    EXPECT_FALSE(banner->isHidden());
}

TEST_F(AdViewIntegrationTest, InterstitialRemovesItselfAfterItsDisplayTime) {
    answer("timed-2", R"({"ad": {"creativetype": "3", "html": "<p>timed</p>", "duration": "2"}})");
    answer("untimed-2", R"({"ad": {"creativetype": "3", "html": "<p>untimed</p>"}})");
    struct Case {
        std::string page;
        double stays, gone;
    };
    // Times count from finish(). With "duration" 2 the view is still there at 2.39 s and gone at
    // 2.41 s; without a duration it is there at 9.99 s and gone at 10.01 s. The second advance is
    // thus only 0.02 s.
    for (const Case& c : {Case{"timed", 2.39, 2.41}, Case{"untimed", 9.99, 10.01}}) {
        SCOPED_TRACE(c.page);
        // The first case's calls would otherwise satisfy heard() at once and spoil the sequence
        // compared at the end.
        calls.clear();
        auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
        view->loadFormatId(2, c.page, true, std::nullopt);
        ASSERT_TRUE(waitFor([&] { return heard("didDownloadAd"); }));
        loop.runPending();
        finish(*view);
        advance(c.stays);
        EXPECT_EQ(view->superview(), host);
        advance(c.gone - c.stays);
        EXPECT_EQ(view->superview(), nullptr);
        EXPECT_EQ(calls, (std::vector<std::string>{"didDownloadAd", "didLoad", "didDisappear"}));
    }
}

TEST_F(AdViewIntegrationTest, FailedInterstitialRemovesItself) {
    answer("none-2", "");
    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    view->loadFormatId(2, "none", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didFail:1"); }));
    // The error reaches the delegate before the view is removed, so the queued removal is run
    // before the superview is checked.
    loop.runPending();
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"didFail:1", "didDisappear"}));
}

TEST_F(AdViewIntegrationTest, BannerRefreshesEveryTwentySecondsWhileVisible) {
    answer("refresh-1", R"({"ad": {"creativetype": "3", "html": "<p>refresh</p>"}})");
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->setRefreshInterval(20);
    banner->loadFormatId(1, "refresh", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didDownloadAd"); }));
    loop.runPending();
    finish(*banner);
    ASSERT_FALSE(banner->isHidden());
    // The first load was call 1, so the two refreshes are calls 2 and 3. Each is awaited before
    // time moves on, which keeps one tick from overlapping the next.
    for (int tick = 2; tick <= 3; ++tick) {
        advance(20);
        ASSERT_TRUE(waitFor([&] { return adCalls() == tick; })) << tick;
    }
    // Hidden: the ticks go by without a call.
    waitFor([&] { return vlm::platform::activeConnectionCount() == 0; });
    banner->setHidden(true);
    advance(40);
    // The condition is never true, so this spends the full 300 ms of real time: a call wrongly
    // sent by one of the two hidden ticks would reach the server and be counted.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(adCalls(), 3);
    const auto paths = adCallPaths();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_NE(paths[0].find("/M/"), std::string::npos);  // the first load is a master call
    EXPECT_NE(paths[1].find("/S/"), std::string::npos) << paths[1];
}

TEST_F(AdViewIntegrationTest, TestModeAsksForTheTestPlacement) {
    VLMConfiguration::sharedInstance().setTestModeEnabled(true);
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto interstitial = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    banner->loadFormatId(1, "mine", true, std::nullopt);
    // Each call is awaited before the next is made, so the recorded paths match banner,
    // interstitial and prefetch in that order. No answer is written for "mine"; only the request
    // paths matter here.
    ASSERT_TRUE(waitFor([&] { return adCalls() == 1; }));
    interstitial->loadFormatId(2, "mine", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return adCalls() == 2; }));
    interstitial->prefetchFormatId(2, "mine", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return adCalls() == 3; }));
    const auto paths = adCallPaths();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0].rfind("/call2/pubmj/29449/203790/12161/", 0), 0u) << paths[0];
    EXPECT_EQ(paths[1].rfind("/call2/pubmj/29449/203790/12167/", 0), 0u) << paths[1];
    EXPECT_EQ(paths[2].rfind("/call2/pubmj/29449/203790/12160/", 0), 0u) << paths[2];
    // SetUp configured site 1000; in test mode the configuration reports the test site instead.
    EXPECT_EQ(VLMConfiguration::sharedInstance().siteID(), 29449);
    // The view keeps the host's placement.
    EXPECT_EQ(banner->adViewController()->pageId(), "mine");
    EXPECT_EQ(banner->adViewController()->formatId(), 1);
    // A prefetch call keeps its manager alive until it ends: let it end before the test does.
    EXPECT_TRUE(waitFor([] { return vlm::platform::activeConnectionCount() == 0; }));
    loop.runPending();
}

TEST_F(AdViewIntegrationTest, ScriptCreativeIsDownloadedFirstAndBasedOnItsFinalFolder) {
    root.write(
        "files/rich/v2/index.html",
        "<!DOCTYPE html><html><head><script src=\"mraid.js\"></script></head><body>rich</body></html>");
    // A second server makes the redirect cross to another address, so the base URL can only come
    // from where the download ended, not from the scriptUrl in the answer.
    vlm::test::LoopbackServer redirector;
    redirector.onGet("/go", [&](const auto&, auto& res) {
        res.status = 302;
        res.set_header("Location", server->baseURL() + "/files/rich/v2/index.html?cache=1");
    });
    answer("rich-1", R"({"ad": {"scriptUrl": ")" + redirector.url("/go") + R"("}})");
    auto banner = placed(VLMBannerView::create({0, 100, 320, 50}));
    banner->loadFormatId(1, "rich", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didDownloadAd"); }));
    auto page = pageOf(*banner);
    ASSERT_TRUE(waitFor([&] { return page->lastLoad() != nullptr; }));
    // The final address ends in "/files/rich/v2/index.html?cache=1"; file name and query are cut
    // off, which leaves the folder that relative links in the creative resolve against.
    EXPECT_EQ(page->lastLoad()->baseURL, server->baseURL() + "/files/rich/v2/");
    EXPECT_EQ(banner->ad()->creativeScriptURL()->absoluteString(), server->baseURL() + "/files/rich/v2/");
    EXPECT_NE(page->lastLoad()->html.find("rich"), std::string::npos);
    EXPECT_EQ(banner->adViewController()->MRAIDState(), VLMMRAIDStateLoading);

    // The rich-media creative hears its initialisation in order once its page has finished.
    loop.runPending();
    // Drops the scripts evaluated so far, so the list below holds only what finishing the page
    // sets off.
    page->clearRecords();
    finish(*banner);
    std::vector<std::string> names;
    // Takes the name between "mraid." (6 characters) and the bracket: "mraid.fireReadyEvent(" has
    // its bracket at 20, so substr(6, 14) gives "fireReadyEvent". Scripts that mention "Viewable"
    // are skipped, and their place in the order is not checked.
    for (const auto& s : page->evaluatedScripts())
        if (s.rfind("mraid.fire", 0) == 0 && s.find("Viewable") == std::string::npos)
            names.push_back(s.substr(6, s.find('(') - 6));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "fireSizeChangeEvent", "firePositionChangeEvent", "fireMaxSizeChangeEvent",
                         "fireScreenSizeChangeEvent", "fireDefaultPositionChangeEvent", "fireScaleEvent",
                         "fireOrientationChangeEvent", "firePlacementTypeEvent",
                         "fireUpdateShakePropertiesEvent", "fireStateChangeEvent", "fireReadyEvent"}));
    EXPECT_TRUE(heard("didLoad"));
}

// The downloaded body is handed along rather than copied: whatever its size, the ad keeps the
// creative as it came and the page is the creative with its bridge reference rewritten, or the
// fragment inside our page.
TEST_F(AdViewIntegrationTest, ADownloadedCreativeOfAMegabyteIsThePageTextAsItCame) {
    // 1 << 20 is 1,048,576 characters, wrapped in an HTML comment so that they add size but no
    // content.
    const std::string padding = "<!--" + std::string(1 << 20, 'x') + "-->";
    const std::string head = "<!DOCTYPE html><html><head><script src=\"";
    const std::string tail = "\"></script></head><body>big" + padding + "</body></html>";
    struct Case {
        std::string file;
        std::string creative;
    } cases[] = {
        {"page", head + "mraid.js" + tail},
        {"frag", "<div>big</div>" + padding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string& file = c.file;
        root.write("files/big/" + file + ".html", c.creative);
        answer("big-" + file + "-1",
               R"({"ad": {"scriptUrl": ")" + server->baseURL() + "/files/big/" + file + R"(.html"}})");
        auto banner = placed(VLMBannerView::create({0, 100, 320, 50}));
        banner->loadFormatId(1, "big-" + file, true, std::nullopt);
        // The view has its page before anything is loaded, so the same page can be watched until
        // the creative arrives.
        auto page = pageOf(*banner);
        ASSERT_TRUE(waitFor([&] { return page->lastLoad() != nullptr; }));
        const std::string& html = page->lastLoad()->html;
        ASSERT_TRUE(banner->ad()->creativeScript());
        // Compared inside EXPECT_TRUE so that a failure does not print two texts of a megabyte
        // each; the compare() checks below have the same effect.
        EXPECT_TRUE(*banner->ad()->creativeScript() == c.creative);
        if (file == "page") {
            // The reference now names our bridge; everything around it is unchanged.
            ASSERT_GT(html.size(), head.size() + tail.size());
            EXPECT_EQ(html.compare(0, head.size(), head), 0);
            EXPECT_EQ(html.compare(html.size() - tail.size(), tail.size(), tail), 0);
            const std::string reference = html.substr(head.size(), html.size() - head.size() - tail.size());
            EXPECT_EQ(reference.rfind(VLMMRAIDBridge::bridgeScriptURL(), 0), 0u) << reference;
            EXPECT_EQ(banner->adViewController()->MRAIDState(), VLMMRAIDStateLoading);
        } else {
            const std::string start = "<!DOCTYPE html><html><head>";
            const std::string end = "</body></html>";
            ASSERT_GT(html.size(), c.creative.size() + start.size() + end.size());
            EXPECT_EQ(html.compare(0, start.size(), start), 0);
            // The creative must sit directly before the closing tags, byte for byte; what our page
            // puts between its opening and the creative is not checked.
            EXPECT_EQ(
                html.compare(html.size() - end.size() - c.creative.size(), c.creative.size(), c.creative), 0);
            EXPECT_EQ(html.compare(html.size() - end.size(), end.size(), end), 0);
        }
        banner->removeFromSuperview();
        EXPECT_TRUE(waitFor([] { return vlm::platform::activeConnectionCount() == 0; }));
    }
}

TEST_F(AdViewIntegrationTest, PageAnnouncingReadinessTimesOutAfterTenSeconds) {
    answer("ready-1", R"({"ad": {"creativetype": "3",
        "html": "<script>var vlmSupportsReadyToDisplay = 1;</script>"}})");
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->loadFormatId(1, "ready", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return heard("didDownloadAd"); }));
    loop.runPending();
    auto page = pageOf(*banner);
    // Must be set before finish(), since the view asks the page this question when the load ends.
    // The answer "true" is what holds back didLoad until the page announces itself, which it never
    // does here.
    page->answerScript("vlmSupportsReadyToDisplay == 1", "true");
    finish(*banner);
    EXPECT_FALSE(heard("didLoad"));
    advance(9.9);
    EXPECT_FALSE(heard("didFail:5"));
    // 9.9 s and 0.1 s make exactly the 10 s limit.
    advance(0.1);
    loop.runPending();
    EXPECT_TRUE(heard("didFail:5"));
    EXPECT_EQ(banner->superview(), host);  // a banner stays
}

TEST_F(AdViewIntegrationTest, TwoViewsShareTheLoadingFlag) {
    answer("first-1", R"({"ad": {"creativetype": "3", "html": "<p>first</p>"}})");
    answer("second-1", R"({"ad": {"creativetype": "3", "html": "<p>second</p>"}})");
    auto first = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto second = placed(VLMBannerView::create({0, 60, 320, 50}));
    first->loadFormatId(1, "first", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return pageOf(*first)->lastLoad() != nullptr; }));
    second->loadFormatId(1, "second", false, std::nullopt);
    // Waits for the ad rather than for a page load: the first view's unfinished load holds the
    // flag, so the second view has its ad but may not load it yet.
    ASSERT_TRUE(waitFor([&] { return second->ad() != nullptr; }));
    advance(1);
    // Counts the second view's loads that contain its own creative; each match adds 1.
    auto secondLoads = [&] {
        int n = 0;
        for (const auto& l : pageOf(*second)->loads()) n += l.html.find("second") != std::string::npos;
        return n;
    };
    EXPECT_EQ(secondLoads(), 0);
    advance(8);  // the first view's load is still within its 10 s
    finish(*first);
    loop.runPending();  // handed over at once, no polling
    EXPECT_EQ(secondLoads(), 1);
    // The 9 s the second view waited were not its load's: its 10 s run from the hand-over.
    advance(9.5);
    EXPECT_FALSE(heard("didFail:5"));
    advance(1);
    loop.runPending();
    EXPECT_TRUE(heard("didFail:5"));
}

}  // namespace
