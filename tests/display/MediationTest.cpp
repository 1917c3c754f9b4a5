// The ad view controller's side of a mediation answer, with the networks' libraries played by the
// doubles of tools/netdoubles.

#include <algorithm>

#include "NetworkDoubles.h"
#include "VLMAdViewTestFixture.h"
#include "lib/mediation/VLMMediationAdManager.h"

namespace vlm::test {
namespace {

using vlm::doubles::InMobiDouble;
using vlm::doubles::MillennialDouble;

// Hands lists of network entries to the ad view controller, plays the networks' answers through
// the doubles, and checks whose ad ends up in the view, what the host hears and which pixels are
// requested. entry builds one network's answer with pixel addresses that end in its name, so a
// request can be traced to its entry. A test delivers the entries, moves the clock until a double
// holds a request, calls that double's delegate or completion, and runs the loop where results are
// posted. Recorded calls pile up, so they are cleared between phases.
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
    void SetUp() override {
        AdViewFixture::SetUp();
        // The doubles have to be registered before a test delivers its entries, so that the
        // networks' libraries can be found.
        inMobi.registerClasses();
        millennial.registerClasses();
        auto& d = *recorder.delegate;
        // These callbacks write to the same list as the load callbacks, so one comparison checks
        // the order of both kinds.
        d.adViewWillPresentModalView = [this](VLMAdView&) { recorder.calls.push_back("willPresent"); };
        d.adViewWillDismissModalView = [this](VLMAdView&) { recorder.calls.push_back("willDismiss"); };
        d.adViewWillPerformActionWithExit = [this](VLMAdView&, bool exit) {
            recorder.calls.push_back(std::string("willExit:") + (exit ? "YES" : "NO"));
        };
    }
    bool hasSubview(VLMAdView& view, const std::shared_ptr<vlm::platform::View>& sub) const {
        const auto& subs = view.subviews();
        // Pointers are compared, so the very view the network made must be a direct child; a view
        // nested deeper is not found.
        return std::find(subs.begin(), subs.end(), sub) != subs.end();
    }

    InMobiDouble inMobi;
    MillennialDouble millennial;
    std::shared_ptr<VLMAd> noPremiumAd = std::make_shared<VLMAd>();
};

TEST_F(MediationTest, FirstNetworkToDeliverWinsWithItsImpressionAndClickPixels) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto controller = banner->adViewController();
    auto first = entry(200, {{"appID", "11"}}, "inmobi");
    auto second = entry(100, {{"APID", "22"}}, "mm");
    // The third entry uses the same network as the first, so trying it would create a second
    // InMobi banner, which the count further down would reveal.
    auto third = entry(200, {{"appID", "33"}}, "never");
    controller->adDownloaderDidFinishDownloadingMediationAds({first, second, third}, noPremiumAd);
    advance(0.1);
    ASSERT_EQ(inMobi.banners.size(), 1u);
    auto& b = *inMobi.banners[0];
    b.delegate->bannerDidFailToReceiveAdWithError(b, VLMError("IMError", 3));
    loop.runPending();
    EXPECT_TRUE(recorder.calls.empty());  // the next network is tried, the error is not reported

    ASSERT_EQ(millennial.adViews.size(), 1u);
    // The double kept the callback it was given; calling it with true and no error plays a
    // successful delivery.
    millennial.adViews[0]->completions.at(0)(true, std::nullopt);
    loop.runPending();
    // The host hears of the download only once a network has delivered: the list was still empty
    // after the first network's failure.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didLoad"}));
    EXPECT_TRUE(hasSubview(*banner, millennial.adViews[0]->bannerView));
    // The failed first entry must not count an impression, so only the address ending in mm is
    // here.
    EXPECT_EQ(pixels, (std::vector<std::string>{"http://127.0.0.1:1/imp/mm"}));
    EXPECT_EQ(banner->ad()->currentMediationAd(), second);
    EXPECT_EQ(recorder.downloaded.back()->currentMediationAd(), second);
    EXPECT_EQ(inMobi.banners.size(), 1u);  // the third entry is never tried
    EXPECT_TRUE(controller->mediationAdFetcher()->mediationAdsQueue().empty());

    // The winning network's banner keeps talking to the host through its notifications.
    auto& center = vlm::platform::NotificationCenter::defaultCenter();
    // The notifications are posted with a null sender, so the ad object in their user info is what
    // ties them to this banner.
    const std::shared_ptr<vlm::platform::RuntimeObject> object = millennial.adViews[0];
    recorder.calls.clear();
    for (const char* name :
         {kVLMMillennialAdWasTappedNotification, kVLMMillennialAdModalWillAppearNotification,
          kVLMMillennialAdModalWillDismissNotification, kVLMMillennialAdWillTerminateApplicationNotification})
        center.post(name, nullptr, {{kVLMMillennialAdObjectKey, object}});
    // Four notifications give three host calls: the tap adds none and shows only as the click
    // pixel checked next.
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
    // The download is told within the failure call itself, while the premium page is looked at
    // only after the loop has run.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd"}));
    loop.runPending();
    ASSERT_TRUE(pageOf(*banner)->lastLoad());
    EXPECT_NE(pageOf(*banner)->lastLoad()->html.find("premium"), std::string::npos);
    // No network delivered, so the entry counts no impression, and the premium page has not
    // finished loading, so it has counted none either.
    EXPECT_TRUE(pixels.empty());

    // Without a premium ad the last network's error fails the load (a missing id: error 101).
    recorder.calls.clear();
    // The empty configuration has no appID, so this entry fails on its own, without an answer from
    // the double.
    controller->adDownloaderDidFinishDownloadingMediationAds({entry(200, nlohmann::json::object(), "b")},
                                                             noPremiumAd);
    loop.runPending();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didFail:101"}));
    EXPECT_EQ(recorder.errors.back().localizedDescription(), "Invalid third party IDs");
    // With the queue used up, the fetcher must not hold on to the failed adapter.
    EXPECT_EQ(controller->mediationAdFetcher()->currentAdapter(), nullptr);
}

TEST_F(MediationTest, InterstitialNetworkAddsNoViewAndIsPresentedFirst) {
    auto view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
    const auto subviewsBefore = view->subviews().size();
    view->adViewController()->adDownloaderDidFinishDownloadingMediationAds(
        {entry(200, {{"appID", "9"}}, "i")}, noPremiumAd);
    advance(0.1);
    auto& i = *inMobi.interstitials.at(0);
    // This replaces the recorder's own callback to look at the double's latest call: if the
    // interstitial was presented before the host was told, that call is the present one and the
    // recorded name says so.
    recorder.delegate->adViewDidLoad = [&](VLMAdView&) {
        recorder.calls.push_back(inMobi.calls.back() == "interstitial.present:NO" ? "didLoad-after-present"
                                                                                  : "didLoad");
    };
    // The checks follow without running the loop, so presenting, both host calls and the
    // impression all happen inside this call.
    i.delegate->interstitialDidReceiveAd(i);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"didDownloadAd", "didLoad-after-present"}));
    EXPECT_EQ(view->subviews().size(), subviewsBefore);
    EXPECT_EQ(pixels, (std::vector<std::string>{"http://127.0.0.1:1/imp/i"}));
}

}  // namespace
}  // namespace vlm::test
