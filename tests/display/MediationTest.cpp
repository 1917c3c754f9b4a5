// The ad view controller's side of a mediation answer, with the networks' libraries played by the
// doubles of tools/netdoubles.

#include <algorithm>

#include "NetworkDoubles.h"
#include "VLMAdViewTestFixture.h"
#include "lib/mediation/VLMMediationAdManager.h"
#include "platform/Http.h"
#include "support/SilentServer.h"

namespace vlm::test {
namespace {

using vlm::doubles::InMobiDouble;
using vlm::doubles::MillennialDouble;

// Plays a mediation answer through the ad view controller: a list of network entries is tried in
// order until one delivers, with a premium ad as the fallback. The tests hand the list to the
// controller directly, let time pass so that the network double is asked, then call the double's
// delegate or completion as the network would. Results show in the recorded host calls, the pixels
// and the view's subviews. Each entry gets impression and click urls ending in its own name, so a
// pixel tells which entry it came from. SDK 200 leads to the InMobi double and 100 to the
// Millennial one.
std::shared_ptr<VLMMediationAd> entry(unsigned sdk, nlohmann::json config, const std::string& name) {
    auto ad = std::make_shared<VLMMediationAd>();
    ad->setSDKID(sdk);
    ad->setPlacementConfig(std::move(config));
    ad->setImpressionURL(VLMURL::parse("http://127.0.0.1:1/imp/" + name));
    ad->setCountClickURL(VLMURL::parse("http://127.0.0.1:1/click/" + name));
    return ad;
}

class MediationTest : public AdViewFixture {
  protected:
    // The base fixture is set up first, since the handlers below are added to its recorder. They
    // write into the same list as the other host calls, so one comparison checks both the calls
    // and their order.
    void SetUp() override {
        AdViewFixture::SetUp();
        inMobi.registerClasses();
        millennial.registerClasses();
        auto& d = *recorder.delegate;
        d.adViewWillPresentModalView = [this](VLMAdView&) { recorder.calls.push_back("willPresent"); };
        d.adViewWillDismissModalView = [this](VLMAdView&) { recorder.calls.push_back("willDismiss"); };
        d.adViewWillPerformActionWithExit = [this](VLMAdView&, bool exit) {
            recorder.calls.push_back(std::string("willExit:") + (exit ? "YES" : "NO"));
        };
    }
    // Compares pointers, so it finds this very view and not an equal one, and it looks at direct
    // subviews only.
    bool hasSubview(VLMAdView& view, const std::shared_ptr<vlm::platform::View>& sub) const {
        const auto& subs = view.subviews();
        return std::find(subs.begin(), subs.end(), sub) != subs.end();
    }

    // The doubles are members, and gtest builds a new fixture for each test, so their lists of
    // banners and calls start empty.
    InMobiDouble inMobi;
    MillennialDouble millennial;
    // An ad with nothing set, not a null pointer, stands for "no premium ad" in the answer.
    std::shared_ptr<VLMAd> noPremiumAd = std::make_shared<VLMAd>();
};

TEST_F(MediationTest, FirstNetworkToDeliverWinsWithItsImpressionAndClickPixels) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto controller = banner->adViewController();
    auto first = entry(200, {{"appID", "11"}}, "inmobi");
    auto second = entry(100, {{"APID", "22"}}, "mm");
    auto third = entry(200, {{"appID", "33"}}, "never");
    controller->adDownloaderDidFinishDownloadingMediationAds({first, second, third}, noPremiumAd);
    // The network is not asked within the call above; its banner exists only after this short
    // wait.
    advance(0.1);
    ASSERT_EQ(inMobi.banners.size(), 1u);
    auto& b = *inMobi.banners[0];
    b.delegate->bannerDidFailToReceiveAdWithError(b, VLMError("IMError", 3));
    loop.runPending();
    EXPECT_TRUE(recorder.calls.empty());  // the next network is tried, the error is not reported

    ASSERT_EQ(millennial.adViews.size(), 1u);
    millennial.adViews[0]->completions.at(0)(true, std::nullopt);
    loop.runPending();
    // The download is reported only now, with the winner, and not when the list arrived.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didLoad"}));
    EXPECT_TRUE(hasSubview(*banner, millennial.adViews[0]->bannerView));
    // Exactly one impression: the entry that failed before must not have fired its own.
    EXPECT_EQ(pixels, (std::vector<std::string>{"http://127.0.0.1:1/imp/mm"}));
    EXPECT_EQ(banner->ad()->currentMediationAd(), second);
    EXPECT_EQ(recorder.downloaded.back()->currentMediationAd(), second);
    EXPECT_EQ(inMobi.banners.size(), 1u);  // the third entry is never tried
    EXPECT_TRUE(controller->mediationAdFetcher()->mediationAdsQueue().empty());

    // The winning network's banner keeps talking to the host through its notifications.
    auto& center = vlm::platform::NotificationCenter::defaultCenter();
    // The notifications are posted without a sender; the network's ad object travels in the user
    // info under kVLMMillennialAdObjectKey.
    const std::shared_ptr<vlm::platform::RuntimeObject> object = millennial.adViews[0];
    recorder.calls.clear();
    for (const char* name :
         {kVLMMillennialAdWasTappedNotification, kVLMMillennialAdModalWillAppearNotification,
          kVLMMillennialAdModalWillDismissNotification, kVLMMillennialAdWillTerminateApplicationNotification})
        center.post(name, nullptr, {{kVLMMillennialAdObjectKey, object}});
    // Four notifications give three host calls: the tap shows up as the click pixel checked below,
    // not as a call to the host.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"willPresent", "willDismiss", "willExit:YES"}));
    EXPECT_EQ(pixels.back(), "http://127.0.0.1:1/click/mm");
}

TEST_F(MediationTest, FailureOfEveryNetworkFallsBackOnThePremiumAdOrFails) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto controller = banner->adViewController();
    controller->adDownloaderDidFinishDownloadingMediationAds({entry(200, {{"appID", "1"}}, "a")},
                                                             htmlAd("<p>premium</p>"));
    advance(0.1);
    auto& b = *inMobi.banners.at(0);
    b.delegate->bannerDidFailToReceiveAdWithError(b, VLMError("IMError", 3));
    // The fallback is reported within the network's failure callback, while its page is loaded
    // only once the loop has run.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd"}));
    loop.runPending();
    ASSERT_TRUE(pageOf(*banner)->lastLoad());
    EXPECT_NE(pageOf(*banner)->lastLoad()->html.find("premium"), std::string::npos);
    // The premium ad must not fire the pixels of the entry that failed.
    EXPECT_TRUE(pixels.empty());

    // Without a premium ad the last network's error fails the load (a missing id: error 101).
    recorder.calls.clear();
    // The empty configuration has no appID, so this entry fails without the double having to
    // answer. The host still hears of the download before the failure.
    controller->adDownloaderDidFinishDownloadingMediationAds({entry(200, nlohmann::json::object(), "b")},
                                                             noPremiumAd);
    loop.runPending();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didFail:101"}));
    EXPECT_EQ(recorder.errors.back().localizedDescription(), "Invalid third party IDs");
    EXPECT_EQ(controller->mediationAdFetcher()->currentAdapter(), nullptr);
}

TEST_F(MediationTest, InterstitialNetworkAddsNoViewAndIsPresentedFirst) {
    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    const auto subviewsBefore = view->subviews().size();
    view->adViewController()->adDownloaderDidFinishDownloadingMediationAds(
        {entry(200, {{"appID", "9"}}, "i")}, noPremiumAd);
    advance(0.1);
    auto& i = *inMobi.interstitials.at(0);
    recorder.delegate->adViewDidLoad = [&](VLMAdView&) {
        // Looks at the double's latest call at the moment the host is told, so the recorded string
        // itself proves that presenting came before didLoad.
        recorder.calls.push_back(inMobi.calls.back() == "interstitial.present:NO" ? "didLoad-after-present"
                                                                                  : "didLoad");
    };
    i.delegate->interstitialDidReceiveAd(i);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didLoad-after-present"}));
    // Unlike a network banner, the interstitial is not put into the ad view, so the number of
    // subviews stays the same.
    EXPECT_EQ(view->subviews().size(), subviewsBefore);
    EXPECT_EQ(pixels, (std::vector<std::string>{"http://127.0.0.1:1/imp/i"}));
}

// What the InMobi double was asked to initialise with, in order: which entries were tried.
std::vector<std::string> triedApps(const InMobiDouble& inMobi) {
    std::vector<std::string> apps;
    // Keeps the calls that start with "initialize:" and cuts off those 11 characters, so
    // "initialize:3" gives "3".
    for (const auto& call : inMobi.calls)
        if (call.rfind("initialize:", 0) == 0) apps.push_back(call.substr(11));
    return apps;
}

TEST_F(MediationTest, NetworkAnsweringAfterTheLoadEndedReachesNobody) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    // Points the configuration at the local server, so the loads started below send their requests
    // there.
    VLMConfiguration::sharedInstance().setSiteID(1000, server.baseURL());
    struct Case {
        const char* name;
        // Ends the load the waterfall belongs to.
        std::function<void(VLMAdView&)> end;
    };
    const std::vector<Case> cases = {
        {"the load timed out", [this](VLMAdView&) { advance(10); }},
        {"a new load brought a premium ad",
         [](VLMAdView& view) {
             // The new load has to be started before its ad is delivered, as this is what ends the
             // earlier waterfall.
             view.loadFormatId(1, "next", true, std::nullopt);
             deliver(view, htmlAd("<p>premium</p>"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
        // A load is really started here, so that there is one to time out or replace; its
        // mediation answer is then handed in directly.
        banner->loadFormatId(1, "mediated", true, std::nullopt);
        banner->adViewController()->adDownloaderDidFinishDownloadingMediationAds(
            {entry(200, {{"appID", "1"}}, "late")}, noPremiumAd);
        advance(0.1);
        // The double keeps the banners of earlier cases, so the last one belongs to this case.
        auto& late = *inMobi.banners.back();
        c.end(*banner);
        loop.runPending();
        // Ending the load may itself report to the host or count pixels. Clearing both lists
        // leaves only what the late answer causes.
        recorder.calls.clear();
        pixels.clear();

        // The controller may have detached from the banner already; then there is nobody left to
        // call, which satisfies the checks as well.
        if (late.delegate) late.delegate->bannerDidReceiveAd(late);
        loop.runPending();
        EXPECT_FALSE(hasSubview(*banner, late.bannerView));
        EXPECT_TRUE(pixels.empty());
        EXPECT_TRUE(recorder.calls.empty());
        banner->removeFromSuperview();
        // The loading lock belongs to the shared manager and outlives this banner, so it is
        // released by hand before the next case.
        VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
    }
    // Waits up to five seconds for the open connections to end while the server, a local of this
    // test, still exists.
    loop.runUntil([] { return vlm::platform::activeConnectionCount() == 0; }, std::chrono::seconds(5));
}

TEST_F(MediationTest, NextLoadDoesNotTryTheLeftoversOfAnUnfinishedWaterfall) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto controller = banner->adViewController();
    controller->adDownloaderDidFinishDownloadingMediationAds(
        {entry(200, {{"appID", "1"}}, "a"), entry(200, {{"appID", "2"}}, "b")}, noPremiumAd);
    advance(0.1);
    ASSERT_EQ(triedApps(inMobi), (std::vector<std::string>{"1"}));
    // The first network never answers; the host loads again and gets another waterfall.
    banner->loadFormatId(1, "again", true, std::nullopt);
    controller->adDownloaderDidFinishDownloadingMediationAds({entry(200, {{"appID", "3"}}, "c")},
                                                             noPremiumAd);
    advance(0.1);
    // App 2 was still queued behind app 1 when the new load began. It is skipped, and the new list
    // starts at once with 3.
    EXPECT_EQ(triedApps(inMobi), (std::vector<std::string>{"1", "3"}));
    auto& b = *inMobi.banners.back();
    // A failure is what moves a waterfall on to its next entry, so a leftover app 2 would be tried
    // at this point.
    b.delegate->bannerDidFailToReceiveAdWithError(b, VLMError("IMError", 3));
    loop.runPending();
    // The new waterfall ends with its own last entry: nothing of the old one is tried.
    EXPECT_EQ(triedApps(inMobi), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(recorder.count("didFail:3"), 1);
}

TEST_F(MediationTest, DeliveredNetworkBannerIsShownAndMakesWayForTheNextAd) {
    // Without a loading screen the banner is hidden until its ad is there.
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    ASSERT_TRUE(banner->isHidden());
    auto controller = banner->adViewController();
    controller->adDownloaderDidFinishDownloadingMediationAds({entry(200, {{"appID", "1"}}, "win")},
                                                             noPremiumAd);
    advance(0.1);
    auto& b = *inMobi.banners.at(0);
    b.delegate->bannerDidReceiveAd(b);
    loop.runPending();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didLoad"}));
    // The network's delivery must make the banner visible, as a page of its own would.
    EXPECT_FALSE(banner->isHidden());
    EXPECT_TRUE(hasSubview(*banner, b.bannerView));

    // The next load brings a premium ad: the network's banner and its adapter go.
    banner->loadFormatId(1, "next", true, std::nullopt);
    deliver(*banner, htmlAd("<p>premium</p>"));
    loop.runPending();
    EXPECT_FALSE(hasSubview(*banner, b.bannerView));
    // The network's object is still held by the double, so its delegate must be cleared: the
    // adapter it pointed to is gone.
    EXPECT_TRUE(b.delegate == nullptr);
    EXPECT_TRUE(controller->mediationAdFetcher()->currentAdapter() == nullptr);
}

TEST_F(MediationTest, HostDroppingTheViewInDidLoadReleasesTheNetworkAfterItsCallback) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    // Watches the banner without owning it, so the test can tell when the last owner has let go.
    std::weak_ptr<VLMBannerView> weak = banner;
    banner->adViewController()->adDownloaderDidFinishDownloadingMediationAds(
        {entry(200, {{"appID", "1"}}, "win")}, noPremiumAd);
    advance(0.1);
    // The host gives up both the superview's and the test's hold on the banner while the network's
    // callback is still on the stack.
    recorder.delegate->adViewDidLoad = [&](VLMAdView& view) {
        recorder.calls.push_back("didLoad");
        view.removeFromSuperview();
        banner.reset();
    };
    bool insideCallback = false;
    bool releasedInside = false;
    inMobi.observer = [&](const std::string& call) {
        // Set once the delegate is cleared during the callback, and kept by the |= whatever calls
        // follow.
        releasedInside |= insideCallback && call == "banner.setDelegate:none";
    };
    auto& b = *inMobi.banners.at(0);
    insideCallback = true;
    b.delegate->bannerDidReceiveAd(b);
    insideCallback = false;
    EXPECT_EQ(recorder.count("didLoad"), 1);
    // The view is gone as soon as the callback returns, but detaching from the network has to wait
    // for the loop.
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(releasedInside);
    loop.runPending();
    EXPECT_TRUE(b.delegate == nullptr);  // released once the callback had returned
    // The observer refers to locals of this test while the double is a fixture member that
    // outlives them, so it is removed before they go.
    inMobi.observer = nullptr;
}

}  // namespace
}  // namespace vlm::test
