/*
 * Tests the two network adapters against doubles that log the calls made on them as strings and
 * let a test fire the network's callbacks by hand. A typical test builds an adapter with make(),
 * requests an ad, compares the call log, then triggers callbacks and checks what reached the
 * shared delegate. The main loop runs under mock time, so delayed loads and queued reports happen
 * when a test advances or drains it. The adapters differ in how they report: InMobi passes
 * callbacks and errors on directly, whereas Millennial Media queues the outcome of a banner load
 * or a display and replaces the network's error with its own.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "NetworkDoubles.h"
#include "lib/mediation/VLMInMobiAdapter.h"
#include "lib/mediation/VLMMillennialAdapter.h"
#include "support/DeviceFixture.h"
#include "vlm/VLMBannerView.h"
#include "vlm/VLMInterstitialView.h"
#include "vlm/platform/NotificationCenter.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/ViewController.h"

using vlm::platform::NotificationCenter;
using vlm::platform::RunLoop;
using vlm::platform::RuntimeObject;
using ViewPtr = std::shared_ptr<vlm::platform::View>;

namespace {

class Adapters : public vlm::test::DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        auto& d = *delegate;
        d.mediationAdapterDidFinishFetchingAdView = [this](const ViewPtr& v) { record("finish", v); };
        d.mediationAdapterDidFailFetchingAdView = [this](const ViewPtr& v, const VLMError& e) {
            record("fail:" + std::to_string(e.code()) + ":" + e.localizedDescription(), v);
        };
        d.mediationAdViewWasClicked = [this](const ViewPtr& v) { record("clicked", v); };
        d.mediationAdViewWillPresentModalView = [this](const ViewPtr& v) { record("present", v); };
        d.mediationAdViewWillDismissModalView = [this](const ViewPtr& v) { record("dismiss", v); };
        d.mediationAdViewWillPerformActionWithExit = [this](const ViewPtr& v) { record("exit", v); };
    }
    void record(const std::string& what, const ViewPtr& view) {
        events.push_back(what);
        // Both lists grow together, so views[n] is the view reported with events[n].
        views.push_back(view);
    }
    template <class A>
    std::shared_ptr<A> make(const std::shared_ptr<VLMAdView>& view, nlohmann::json parameters) {
        auto adapter = std::make_shared<A>();
        VLMMediationAdapter::InterfaceParameters interface;
        interface[VLMMediationAdapter::kRootViewControllerKey] = root;
        adapter->initMediationAdViewWithAdView(view, parameters, interface);
        // The delegate must be in place before a request, because a request can report a failure
        // at once. Nothing is requested here, so a test can look at the fresh adapter first.
        adapter->setDelegate(delegate);
        return adapter;
    }
    void advance(double s) { RunLoop::main().advanceBy(vlm::platform::seconds(s)); }

    std::shared_ptr<VLMMediationAdapterDelegate> delegate = std::make_shared<VLMMediationAdapterDelegate>();
    std::shared_ptr<vlm::platform::ViewController> root = std::make_shared<vlm::platform::ViewController>();
    std::shared_ptr<VLMBannerView> banner = VLMBannerView::create({0, 0, 320, 50});
    std::shared_ptr<VLMInterstitialView> interstitial = VLMInterstitialView::create({0, 0, 320, 480});
    std::vector<std::string> events;
    std::vector<ViewPtr> views;
};

// --- InMobi -------------------------------------------------------------------------------------------

TEST(InMobiAdSize, CodesFromTheFrame) {
    // Some rows sit in near pairs around the limits: at height 60 a width of 468 gives 15 and 480
    // gives 12, and at width 120 a height of 600 gives 15 and 700 gives 13. The small banner
    // 320x50 gives 15 too, the code seen in the banner request test.
    struct Case {
        float w, h;
        int code;
    } cases[] = {{728, 90, 12},  {1024, 90, 11}, {320, 50, 15}, {300, 200, 10},
                 {120, 700, 13}, {120, 600, 15}, {468, 60, 15}, {480, 60, 12}};
    for (const auto& c : cases)
        EXPECT_EQ(VLMInMobiAdapter::adSizeFromFrame({0, 0, c.w, c.h}), c.code) << c.w << "x" << c.h;
}

TEST_F(Adapters, InMobiWithoutAppIDFailsAtOnceWithoutTouchingTheNetwork) {
    vlm::doubles::InMobiDouble network;
    network.registerClasses();
    // A missing appID and an empty one are treated alike. The adapter is a temporary, gone at the
    // end of the statement, and its failure is still recorded because it is reported inside
    // requestAd.
    for (const auto& parameters : {nlohmann::json::object(), nlohmann::json{{"appID", ""}}}) {
        make<VLMInMobiAdapter>(banner, parameters)->requestAd();
    }
    EXPECT_EQ(events, (std::vector<std::string>{"fail:101:Invalid third party IDs",
                                                "fail:101:Invalid third party IDs"}));
    EXPECT_TRUE(network.calls.empty());
}

TEST_F(Adapters, InMobiBannerRequestAndCallbacks) {
    vlm::doubles::InMobiDouble network;
    network.registerClasses();
    auto adapter = make<VLMInMobiAdapter>(banner, {{"appID", "4028cb962895"}});
    adapter->requestAd();
    ASSERT_EQ(network.banners.size(), 1u);
    auto& b = *network.banners[0];
    // The slot id is the number at the start of the app ID: "4028cb962895" gives 4028, as reading
    // stops at the letter c. The 15 after the app ID is the size code for 320x50.
    EXPECT_EQ(network.calls, (std::vector<std::string>{"setLogLevel:0", "initialize:4028cb962895",
                                                       "banner.init:4028cb962895:15", "banner.setSlotId:4028",
                                                       "banner.setAutoresizingMask:18", "banner.setDelegate",
                                                       "banner.setRefreshInterval:-1"}));
    EXPECT_EQ(b.frame.size.width, 320);
    // Loading waits about 0.1 s of mock time: nothing at 0.09 s, loaded at 0.11 s. The steps stay
    // clear of the exact moment.
    advance(0.09);
    EXPECT_EQ(std::count(network.calls.begin(), network.calls.end(), "banner.loadBanner"), 0);
    advance(0.02);
    EXPECT_EQ(network.calls.back(), "banner.loadBanner");
    EXPECT_EQ(adapter->mediationAdView(), b.bannerView);

    ASSERT_EQ(b.delegate, adapter.get());
    b.delegate->bannerDidReceiveAd(b);
    // The error goes through with its own code and text, here 3 and "no fill"; the Millennial
    // adapter does not do this.
    b.delegate->bannerDidFailToReceiveAdWithError(b, VLMError("IMError", 3, "no fill"));
    b.delegate->bannerDidInteract(b);
    b.delegate->bannerWillPresentScreen(b);
    b.delegate->bannerWillDismissScreen(b);
    b.delegate->bannerWillLeaveApplication(b);
    EXPECT_EQ(events, (std::vector<std::string>{"finish", "fail:3:no fill", "clicked", "present", "dismiss",
                                                "exit"}));
    for (const auto& v : views) EXPECT_EQ(v, b.bannerView);

    // Without a delegate slot nothing is sent; at destruction the banner is stopped and detached.
    delegate->mediationAdViewWasClicked = nullptr;
    b.delegate->bannerDidInteract(b);
    EXPECT_EQ(events.size(), 6u);
    network.calls.clear();
    // The double keeps its banner after the adapter has gone, so the delegate must be cleared here
    // or the banner would call into a destroyed object. The log was emptied just before, so it
    // shows the calls made at destruction alone.
    adapter.reset();
    EXPECT_EQ(network.calls, (std::vector<std::string>{"banner.stopLoading", "banner.removeFromSuperview",
                                                       "banner.setDelegate:none"}));
}

TEST_F(Adapters, InMobiInterstitialIsPresentedBeforeTheSuccess) {
    vlm::doubles::InMobiDouble network;
    network.registerClasses();
    auto adapter = make<VLMInMobiAdapter>(interstitial, {{"appID", "77"}});
    adapter->requestAd();
    ASSERT_EQ(network.interstitials.size(), 1u);
    EXPECT_TRUE(network.banners.empty());
    auto& i = *network.interstitials[0];
    advance(0.1);
    EXPECT_EQ(network.calls,
              (std::vector<std::string>{"setLogLevel:0", "initialize:77", "interstitial.init:77",
                                        "interstitial.setSlotId:77", "interstitial.setDelegate",
                                        "interstitial.loadInterstitial"}));
    // Looks at the network log at the moment of the report: if present is the last call, the
    // interstitial was shown before the delegate heard of the success. The other slots are left as
    // they were and still go through record().
    delegate->mediationAdapterDidFinishFetchingAdView = [&](const ViewPtr& v) {
        events.push_back(network.calls.back() == "interstitial.present:NO" ? "finish-after-present"
                                                                           : "finish");
        views.push_back(v);
    };
    i.delegate->interstitialDidReceiveAd(i);
    i.delegate->interstitialDidInteract(i);
    i.delegate->interstitialDidFailToReceiveAdWithError(i, VLMError("IMError", 4));
    EXPECT_EQ(events, (std::vector<std::string>{"finish-after-present", "clicked",
                                                "fail:4:" + VLMError("IMError", 4).localizedDescription()}));
    // An interstitial is shown by the network itself and has no view to embed, so the adapter
    // reports null throughout.
    for (const auto& v : views) EXPECT_EQ(v, nullptr);
    EXPECT_EQ(adapter->mediationAdView(), nullptr);
    network.calls.clear();
    adapter.reset();
    EXPECT_EQ(network.calls,
              (std::vector<std::string>{"interstitial.stopLoading", "interstitial.setDelegate:none"}));
}

// --- Millennial Media -----------------------------------------------------------------------------------

TEST_F(Adapters, MillennialBannerReportsOnlyTheFirstCompletionOnTheMainQueue) {
    vlm::doubles::MillennialDouble network;
    network.registerClasses();
    auto adapter = make<VLMMillennialAdapter>(banner, {{"APID", "139280"}});
    EXPECT_EQ(adapter->appID(), "139280");
    EXPECT_EQ(adapter->rootViewController(), root);
    adapter->requestAd();
    ASSERT_EQ(network.adViews.size(), 1u);
    auto& v = *network.adViews[0];
    EXPECT_EQ(network.calls, (std::vector<std::string>{"adView.init:139280:root",
                                                       "adView.setAutoresizingMask:18", "adView.getAd"}));
    ASSERT_EQ(v.completions.size(), 1u);
    v.completions[0](true, std::nullopt);
    // Both completions belong to one request, so the second is ignored and no failure follows the
    // success.
    v.completions[0](false, VLMError("MMError", 9));
    EXPECT_TRUE(events.empty());  // queued, not reported inside the completion
    RunLoop::main().runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"finish"}));
    EXPECT_EQ(views[0], v.bannerView);
    EXPECT_TRUE(adapter->isCompletionDelegateCalled());

    // A new request reuses the banner and counts its own first completion; the network's error is
    // replaced by error 1.
    adapter->requestAd();
    EXPECT_EQ(network.adViews.size(), 1u);
    // completions[1] belongs to the second request, so it counts as that request's first
    // completion although the adapter has already reported once.
    v.completions[1](false, VLMError("MMError", 9));
    RunLoop::main().runPending();
    EXPECT_EQ(events.back(), "fail:1:There is no ad delivering for this placement.");

    // A completion arriving after the adapter has gone does nothing.
    v.completions[1](true, std::nullopt);
    // The completion has run but nothing has been reported yet; releasing the adapter before the
    // loop runs shows that queued work neither keeps the adapter alive nor reports for it.
    adapter.reset();
    RunLoop::main().runPending();
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(Adapters, MillennialNotificationsOnlyForItsOwnBanner) {
    vlm::doubles::MillennialDouble network;
    network.registerClasses();
    auto adapter = make<VLMMillennialAdapter>(banner, {{"APID", "1"}});
    adapter->requestAd();
    auto& center = NotificationCenter::defaultCenter();
    // The user info keeps values with their exact type, so both are held as
    // shared_ptr<RuntimeObject>; a pointer to the double's own class would be a different type to
    // the reader.
    const std::shared_ptr<RuntimeObject> own = network.adViews[0];
    const std::shared_ptr<RuntimeObject> other =
        std::make_shared<vlm::doubles::MillennialDouble::AdView>(&network);
    center.post(kVLMMillennialAdWasTappedNotification, nullptr, {{kVLMMillennialAdObjectKey, other}});
    // Without an ad object a banner adapter cannot tell that the tap is its own and ignores it;
    // the interstitial test expects the reverse.
    center.post(kVLMMillennialAdWasTappedNotification, nullptr, {});
    EXPECT_TRUE(events.empty());
    center.post(kVLMMillennialAdWasTappedNotification, nullptr, {{kVLMMillennialAdObjectKey, own}});
    center.post(kVLMMillennialAdModalWillAppearNotification, nullptr, {{kVLMMillennialAdObjectKey, own}});
    center.post(kVLMMillennialAdModalWillDismissNotification, nullptr, {{kVLMMillennialAdObjectKey, own}});
    center.post(kVLMMillennialAdWillTerminateApplicationNotification, nullptr,
                {{kVLMMillennialAdObjectKey, own}});
    EXPECT_EQ(events, (std::vector<std::string>{"clicked", "present", "dismiss", "exit"}));
    for (const auto& v : views) EXPECT_EQ(v, network.adViews[0]->bannerView);
    // Requesting again does not observe twice; destruction stops observing and removes the banner.
    adapter->requestAd();
    center.post(kVLMMillennialAdWasTappedNotification, nullptr, {{kVLMMillennialAdObjectKey, own}});
    // Four events from above plus this one tap; a second observer would have made it six.
    EXPECT_EQ(events.size(), 5u);
    network.calls.clear();
    adapter.reset();
    EXPECT_EQ(network.calls, (std::vector<std::string>{"adView.removeFromSuperview"}));
    center.post(kVLMMillennialAdWasTappedNotification, nullptr, {{kVLMMillennialAdObjectKey, own}});
    EXPECT_EQ(events.size(), 5u);
}

TEST_F(Adapters, MillennialInterstitialPaths) {
    vlm::doubles::MillennialDouble network;
    network.registerClasses();
    // Already fetched: displayed at once.
    network.interstitialAvailable = true;
    auto adapter = make<VLMMillennialAdapter>(interstitial, {{"APID", "5"}});
    adapter->requestAd();
    EXPECT_EQ(network.calls, (std::vector<std::string>{"isAdAvailable:5", "display:5:0"}));
    network.displayCompletions[0](true, std::nullopt);
    RunLoop::main().runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"finish"}));
    EXPECT_EQ(views[0], nullptr);
    // Notifications without an ad object are this interstitial's; those with one are not.
    NotificationCenter::defaultCenter().post(kVLMMillennialAdModalWillAppearNotification, nullptr, {});
    NotificationCenter::defaultCenter().post(
        kVLMMillennialAdModalWillAppearNotification, nullptr,
        {{kVLMMillennialAdObjectKey,
          std::shared_ptr<RuntimeObject>(std::make_shared<vlm::doubles::MillennialDouble::Request>())}});
    EXPECT_EQ(events, (std::vector<std::string>{"finish", "present"}));

    // Not fetched yet: fetched, then displayed.
    events.clear();
    network.calls.clear();
    network.interstitialAvailable = false;
    adapter->requestAd();
    EXPECT_EQ(network.calls, (std::vector<std::string>{"isAdAvailable:5", "fetch:5"}));
    // A successful fetch starts the display within the completion, so the log shows it before the
    // loop runs.
    network.fetchCompletions[0](true, std::nullopt);
    EXPECT_EQ(network.calls.back(), "display:5:0");
    // displayCompletions[1] is the second display. It fails without giving an error, and the
    // adapter still reports its own error 1.
    network.displayCompletions[1](false, std::nullopt);
    RunLoop::main().runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"fail:1:There is no ad delivering for this placement."}));

    // A failed fetch is reported at once, leaving the completion flag alone.
    events.clear();
    adapter->requestAd();
    network.fetchCompletions[1](false, VLMError("MMError", 2));
    EXPECT_EQ(events, (std::vector<std::string>{"fail:1:There is no ad delivering for this placement."}));
    EXPECT_FALSE(adapter->isCompletionDelegateCalled());
}

TEST_F(Adapters, NetworkClassesMissingBehindTheSignatureFailTheEntry) {
    // Only the bare class name is registered, with none of the double's behaviour behind it, so
    // the request finds nothing it can use. InMobi answers with error 100, Millennial Media with
    // its general error 1.
    vlm::platform::ClassRegistry::shared().registerClass(kVLMInMobiClassName);
    make<VLMInMobiAdapter>(banner, {{"appID", "1"}})->requestAd();
    vlm::platform::ClassRegistry::shared().registerClass(kVLMMMSDKClassName);
    auto mm = make<VLMMillennialAdapter>(interstitial, {{"APID", "1"}});
    mm->requestAd();
    RunLoop::main().runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"fail:100:No compatible SDK found",
                                                "fail:1:There is no ad delivering for this placement."}));
}

}  // namespace
