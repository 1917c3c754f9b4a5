// The ends of a load and of a view on the headless platform under mock time: a slow ad server
// whose complete-call time-out removes an interstitial, removals that must tell the host once, a
// previous page that must not answer a new load, and readiness that must not restart the
// time-out of an ad already shown. Then a view that gets no ad (it makes no web view), and the
// creative script fetched while its view waits for the loading lock, and a fetch whose ad is
// replaced before it ends.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VLMAdViewTestFixture.h"
#include "lib/adserver/VLMRequestManager.h"
#include "platform/Http.h"
#include "support/LoopbackServer.h"
#include "support/SilentServer.h"

namespace vlm::test {
namespace {

class LoadLifecycleTest : public AdViewFixture {
  protected:
    void SetUp() override {
        AdViewFixture::SetUp();
        ASSERT_NE(server.port(), 0);
    }
    void TearDown() override {
        first.reset();
        second.reset();
        AdViewFixture::TearDown();
        loop.runUntil([] { return vlm::platform::activeConnectionCount() == 0; }, std::chrono::seconds(5));
    }
    // Loads go to the silent server: the call stays in flight until its time-out.
    void useSlowAdServer() { VLMConfiguration::sharedInstance().setSiteID(1000, server.baseURL()); }

    // An HTML ad whose creative script comes from `url`.
    static std::shared_ptr<VLMAd> scriptURLAd(const std::string& url) {
        auto ad = htmlAd("");
        vlm::detail::edit(*ad).setCreativeScript(std::nullopt);
        vlm::detail::edit(*ad).setCreativeScriptURL(VLMURL::parse(url));
        return ad;
    }
    // A first banner whose page is being written, so that it holds the loading lock, and a second
    // banner given `ad` meanwhile, which waits for the lock.
    void secondBannerWaitsBehindFirst(const std::shared_ptr<VLMAd>& ad) {
        first = placed(VLMBannerView::create({0, 0, 320, 50}));
        deliver(*first, htmlAd("<p>first</p>"));
        second = placed(VLMBannerView::create({0, 50, 320, 50}));
        deliver(*second, ad);
    }
    // The creatives of an ad and of the one that replaces it: "/before.html" answers once the
    // server is released, "/after.html" at once.
    void serveCreativesBeforeAndAfter() {
        creatives.onGet("/before.html", [this](const httplib::Request&, httplib::Response& res) {
            creatives.holdUntilReleased(std::chrono::seconds(5));
            res.set_content("<p>the ad before</p>", "text/html");
        });
        creatives.onGet("/after.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>the ad after</p>", "text/html");
        });
    }
    bool connectionsEnd() {
        return loop.runUntil([] { return vlm::platform::activeConnectionCount() == 0; },
                             std::chrono::seconds(5));
    }
    bool pageHolds(VLMAdView& view, const std::string& text) {
        auto page = pageOf(view);
        return page && page->lastLoad() && page->lastLoad()->html.find(text) != std::string::npos;
    }

    SilentServer server;
    LoopbackServer creatives;
    std::shared_ptr<VLMBannerView> first, second;
};

TEST_F(LoadLifecycleTest, TimedOutInterstitialThatOnlyItsSuperviewHoldsGoesCleanly) {
    useSlowAdServer();
    std::weak_ptr<VLMInterstitialView> weak;
    {
        auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
        view->loadFormatId(2, "slow", true, std::nullopt);
        weak = view;
    }
    ASSERT_FALSE(weak.expired());
    advance(9.9);
    EXPECT_FALSE(weak.expired());
    // The time-out removes the view, which takes its controller and request manager with it
    // while the time-out is still being handled.
    advance(0.1);
    loop.runPending();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(recorder.count("didDisappear"), 1);
}

TEST_F(LoadLifecycleTest, TimedOutInterstitialTellsItsEndOnce) {
    useSlowAdServer();
    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    view->loadFormatId(2, "slow", true, std::nullopt);
    advance(10);
    loop.runPending();
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDisappear", "didFail:5"}));
}

TEST_F(LoadLifecycleTest, HostHearsEachEndOfAViewOnce) {
    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    deliver(*view, htmlAd());
    finish(*view);
    recorder.calls.clear();

    // A host that removes the view again from inside its own end call.
    int nested = 0;
    recorder.delegate->adViewDidDisappear = [&](VLMAdView& v) {
        recorder.calls.push_back("didDisappear");
        if (++nested < 5) v.removeFromSuperview();
    };
    view->removeFromSuperview();
    view->removeFromSuperview();
    loop.runPending();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDisappear"}));

    // Placed and shown again: that showing has its own end.
    root->addSubview(view);
    deliver(*view, htmlAd());
    finish(*view);
    view->removeFromSuperview();
    EXPECT_EQ(recorder.count("didDisappear"), 2);
}

TEST_F(LoadLifecycleTest, PreviousPageDoesNotAnswerANewLoad) {
    // The blank page that follows a failure finishes, or is replaced while it loads, after the
    // host has already started a new load from its failure call.
    for (const bool blankStillLoading : {false, true}) {
        SCOPED_TRACE(blankStillLoading);
        recorder.calls.clear();
        auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
        auto controller = banner->adViewController();
        deliver(*banner, htmlAd("<p>first</p>"));
        auto page = pageOf(*banner);
        useSlowAdServer();
        recorder.delegate->adViewDidFailToLoadWithError = [&](VLMAdView& v, const VLMError& e) {
            recorder.calls.push_back("didFail:" + std::to_string(e.code()));
            v.loadFormatId(1, "retry", true, std::nullopt);
        };
        finish(*banner);
        recorder.calls.clear();
        // The creative gives up (its legacy error event).
        page->attemptMainFrameNavigation("vlm:error");
        loop.runPending();
        ASSERT_EQ(page->lastLoad()->request.url, "about:blank");
        ASSERT_TRUE(controller->requestManager()->hasCompleteCallTimer());

        page->startLoad();
        if (!blankStillLoading) page->finishLoad();
        loop.runPending();
        EXPECT_EQ(recorder.count("didLoad"), 0);
        EXPECT_TRUE(controller->requestManager()->hasCompleteCallTimer());

        // The new ad comes in and its page is written (replacing a blank page still in flight).
        deliver(*banner, htmlAd("<p>second</p>"));
        ASSERT_NE(page->lastLoad()->html.find("second"), std::string::npos);
        loop.runPending();
        EXPECT_TRUE(controller->requestManager()->hasCompleteCallTimer());
        EXPECT_TRUE(VLMWebViewManager::sharedInstance().webViewLoadingLock());
        finish(*banner);
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didFail:49", "didDownloadAd", "didLoad"}));
        EXPECT_FALSE(controller->requestManager()->hasCompleteCallTimer());
        banner->removeFromSuperview();
        recorder.delegate->adViewDidFailToLoadWithError = nullptr;
        VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
    }
}

TEST_F(LoadLifecycleTest, ShownAdIsNeverFailedByItsLoadingTimeout) {
    struct Case {
        const char* name;
        // What the page does once it has announced its readiness.
        std::vector<std::string> afterReady;
        // The ad comes from a call whose complete-call time-out is running.
        bool fromAdCall = false;
    };
    const std::vector<Case> cases = {
        {"readiness before the page finished", {"finish"}},
        {"progress after readiness", {"finish", "vlm:progress:50"}},
        {"readiness while the page still loads", {}, true},
    };
    useSlowAdServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.calls.clear();
        auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
        if (c.fromAdCall) view->loadFormatId(2, "slow", true, std::nullopt);
        deliver(*view, htmlAd("<script>vlmSupportsReadyToDisplay = 1;</script>", 30));
        auto page = pageOf(*view);
        page->answerScript("vlmSupportsReadyToDisplay == 1", "true");
        page->startLoad();
        page->attemptMainFrameNavigation("vlm:readyToDisplay");
        loop.runPending();
        ASSERT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didLoad"}));
        for (const auto& step : c.afterReady) {
            if (step == "finish")
                page->finishLoad();
            else
                page->attemptMainFrameNavigation(step);
        }
        loop.runPending();
        EXPECT_FALSE(view->adViewController()->hasProgressTimer());
        advance(20);
        loop.runPending();
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didLoad"}));
        EXPECT_TRUE(view->superview() == root);
        view->removeFromSuperview();
        VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
    }
}

TEST_F(LoadLifecycleTest, PreviousAdsReadinessEventsDoNotAnswerANewLoad) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto controller = banner->adViewController();
    deliver(*banner, htmlAd("<script>vlmSupportsReadyToDisplay = 1;</script>"));
    auto page = pageOf(*banner);
    page->answerScript("vlmSupportsReadyToDisplay == 1", "true");
    finish(*banner);
    page->attemptMainFrameNavigation("vlm:readyToDisplay");
    loop.runPending();
    ASSERT_EQ(recorder.count("didLoad"), 1);

    // A new load is under way; the ad on screen still talks about its own loading.
    useSlowAdServer();
    banner->loadFormatId(1, "next", true, std::nullopt);
    page->attemptMainFrameNavigation("vlm:progress:80");
    page->attemptMainFrameNavigation("vlm:readyToDisplay");
    loop.runPending();
    EXPECT_EQ(recorder.count("didLoad"), 1);
    EXPECT_FALSE(controller->hasProgressTimer());
    EXPECT_TRUE(controller->requestManager()->hasCompleteCallTimer());
}

TEST_F(LoadLifecycleTest, AViewThatGetsNoAdMakesNoWebView) {
    useSlowAdServer();
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    banner->loadFormatId(1, "slow", true, std::nullopt);
    advance(10);
    loop.runPending();
    EXPECT_EQ(recorder.count("didFail:5"), 1);
    EXPECT_FALSE(banner->adViewController()->hasWebView());
}

TEST_F(LoadLifecycleTest, CreativeIsFetchedWhileItsViewWaitsForTheLoadingLock) {
    creatives.onGet("/creative.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<p>fetched early</p>", "text/html");
    });
    secondBannerWaitsBehindFirst(scriptURLAd(creatives.url("/creative.html")));
    ASSERT_TRUE(connectionsEnd());
    EXPECT_EQ(creatives.requestCount(), 1u);
    EXPECT_FALSE(pageHolds(*second, "fetched early"));

    // The lock comes free: the page is written from the text already there, fetched once.
    finish(*first);
    loop.runPending();
    EXPECT_TRUE(pageHolds(*second, "fetched early"));
    EXPECT_EQ(*second->ad()->creativeScript(), "<p>fetched early</p>");
    finish(*second);
    EXPECT_EQ(recorder.count("didLoad"), 2);
    EXPECT_EQ(creatives.requestCount(), 1u);
}

TEST_F(LoadLifecycleTest, AnEarlyFetchThatFailedIsMadeAgainWhenThePageIsDue) {
    int answered = 0;
    creatives.onGet("/creative.html", [&answered](const httplib::Request&, httplib::Response& res) {
        // The first answer is an image, which the downloader refuses.
        if (answered++ == 0)
            res.set_content("GIF89a", "image/gif");
        else
            res.set_content("<p>second try</p>", "text/html");
    });
    secondBannerWaitsBehindFirst(scriptURLAd(creatives.url("/creative.html")));
    ASSERT_TRUE(connectionsEnd());
    ASSERT_EQ(creatives.requestCount(), 1u);

    finish(*first);
    ASSERT_TRUE(loop.runUntil([&] { return pageHolds(*second, "second try"); }, std::chrono::seconds(5)));
    EXPECT_EQ(creatives.requestCount(), 2u);
    EXPECT_EQ(recorder.count("didFail:14"), 0);
    finish(*second);
    EXPECT_EQ(recorder.count("didLoad"), 2);
}

TEST_F(LoadLifecycleTest, AnotherAdTakesThePlaceOfAnEarlyFetch) {
    serveCreativesBeforeAndAfter();
    // While the second banner waits, a new ad replaces its first one.
    secondBannerWaitsBehindFirst(scriptURLAd(creatives.url("/before.html")));
    ASSERT_TRUE(loop.runUntil([&] { return creatives.requestCount() == 1; }, std::chrono::seconds(5)));
    deliver(*second, scriptURLAd(creatives.url("/after.html")));
    creatives.releaseHeld();
    ASSERT_TRUE(connectionsEnd());

    finish(*first);
    loop.runPending();
    EXPECT_TRUE(pageHolds(*second, "the ad after"));
    EXPECT_EQ(*second->ad()->creativeScript(), "<p>the ad after</p>");
    EXPECT_EQ(creatives.requestCount(), 2u);
}

TEST_F(LoadLifecycleTest, AFetchThePageAwaitsIsDroppedWhenAnotherAdTakesItsPlace) {
    serveCreativesBeforeAndAfter();
    // The banner's page is due and waits for its creative, holding the loading lock, when a new
    // ad takes the old one's place: the old text must not become the new ad's page, and the new
    // ad must not wait for a lock nobody gives back.
    first = placed(VLMBannerView::create({0, 0, 320, 50}));
    const auto before = scriptURLAd(creatives.url("/before.html"));
    deliver(*first, before);
    ASSERT_TRUE(loop.runUntil([&] { return creatives.requestCount() == 1; }, std::chrono::seconds(5)));
    const auto after = scriptURLAd(creatives.url("/after.html"));
    deliver(*first, after);
    creatives.releaseHeld();
    ASSERT_TRUE(loop.runUntil([&] { return pageHolds(*first, "the ad after"); }, std::chrono::seconds(5)));
    ASSERT_TRUE(connectionsEnd());

    for (const auto& load : pageOf(*first)->loads())
        EXPECT_EQ(load.html.find("the ad before"), std::string::npos);
    EXPECT_EQ(*after->creativeScript(), "<p>the ad after</p>");
    EXPECT_FALSE(before->creativeScript());
    finish(*first);
    EXPECT_EQ(recorder.count("didLoad"), 1);
    for (const auto& call : recorder.calls) EXPECT_EQ(call.rfind("didFail", 0), std::string::npos) << call;
}

}  // namespace
}  // namespace vlm::test
