// How a host tests its own ads: the headless platform, mock time and an ad server in the test's
// process, so a test runs in milliseconds and needs no display or network.
#include <gtest/gtest.h>
#include <vlm/VLMBannerView.h>
#include <vlm/VLMInterstitialView.h>
#include <vlm/testing/FixtureServer.h>
#include <vlm/testing/HostHarness.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Each test creates a view, gives it the fixture's delegate, adds it to the harness's root view
// and loads a placement, then runs the host until a callback has written to `events`. Tests
// compare that whole log, so an extra, missing or misordered callback fails them. SetUp must pass
// the server's address to the library before the first load.
class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VLMAdView::setSiteID(1000, server.baseURL());
        delegate->adViewDidLoad = [this](VLMAdView&) { events.push_back("loaded"); };
        // Failures are logged too, so a wait for a non-empty log ends on either outcome and the
        // comparison then shows the error code.
        delegate->adViewDidFailToLoadWithError = [this](VLMAdView&, const VLMError& error) {
            events.push_back("failed " + std::to_string(error.code()));
        };
        delegate->adViewDidDisappear = [this](VLMAdView&) { events.push_back("gone"); };
    }

    // Members are destroyed in reverse order, so the server outlives the harness.
    vlm::testing::FixtureServer server{HOST_TEST_ROOT};
    vlm::testing::HostHarness host;
    // Views hold their delegate weakly; this member keeps it alive for the whole test.
    std::shared_ptr<VLMAdViewDelegate> delegate = std::make_shared<VLMAdViewDelegate>();
    std::vector<std::string> events;
};

TEST_F(HostTest, BannerLoadsAndCountsItsImpression) {
    // The ad record the delegate is handed is the host's to read (vlm/VLMAd.h).
    std::shared_ptr<VLMAd> ad;
    delegate->adViewDidDownloadAd = [&](VLMAdView&, const std::shared_ptr<VLMAd>& downloaded) {
        ad = downloaded;
    };
    auto banner = VLMBannerView::create({0, 20, 320, 50});
    banner->setDelegate(delegate);
    host.rootView()->addSubview(banner);
    banner->loadFormatId(1, std::string("banner"), false, std::nullopt);

    ASSERT_TRUE(host.runUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"loaded"});
    // Exactly one request: a missed pixel and a double count both fail.
    EXPECT_EQ(server.requestCount("/pixel/banner-impression"), 1);
    // The page shows the ad's creative.
    const auto html = host.pageHTML(*banner);
    // Stops the test here, because the next check dereferences the optional.
    ASSERT_TRUE(html);
    EXPECT_NE(html->find("Our banner"), std::string::npos);

    ASSERT_NE(ad, nullptr);
    EXPECT_EQ(ad->insertionId(), 1);
    EXPECT_EQ(ad->creativeType(), 3);
    EXPECT_EQ(ad->portraitSize().height, 50);
    ASSERT_TRUE(ad->impPixel());
    EXPECT_EQ(ad->impPixel()->path(), "/pixel/banner-impression");
}

TEST_F(HostTest, InterstitialGoesAfterItsDuration) {
    auto interstitial = VLMInterstitialView::create({0, 0, 320, 480});
    interstitial->setDelegate(delegate);
    host.rootView()->addSubview(interstitial);
    interstitial->loadFormatId(1, std::string("interstitial"), false, std::nullopt);
    ASSERT_TRUE(host.runUntil([&] { return !events.empty(); }));
    ASSERT_EQ(events, std::vector<std::string>{"loaded"});

    host.advance(4);  // mock time: no waiting
    EXPECT_EQ(interstitial->superview(), host.rootView());
    // 4 + 2 = 6 mock seconds in all: still in place at 4, dismissed by 6.
    host.advance(2);
    EXPECT_EQ(events, (std::vector<std::string>{"loaded", "gone"}));
    EXPECT_EQ(interstitial->superview(), nullptr);
}

TEST_F(HostTest, AnInterstitialSkippedByTheUserGoesAtOnce) {
    auto interstitial = VLMInterstitialView::create({0, 0, 320, 480});
    interstitial->setDelegate(delegate);
    host.rootView()->addSubview(interstitial);
    interstitial->loadFormatId(1, std::string("interstitial"), false, std::nullopt);
    ASSERT_TRUE(host.runUntil([&] { return !events.empty(); }));

    ASSERT_TRUE(host.tap(*interstitial, vlm::testing::HostHarness::Control::Skip));
    // The same placement stays up for at least 4 seconds when left alone, so "gone" after 1 comes
    // from the tap, not the duration.
    host.advance(1);  // the dismissal animation
    EXPECT_EQ(events, (std::vector<std::string>{"loaded", "gone"}));
}

}  // namespace
