// The end of a load on the real engine: after a failure the ad view shows a blank page, and a
// host that loads again at once must hear about its new ad, not about that blank page. The ads
// come from the fixture ad server on 127.0.0.1 over real HTTP.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FixtureAdServer.h"
#include "lib/adserver/VLMPrefetchQueueInterface.h"
#include "lib/adserver/VLMRequestManager.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMWebView.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Http.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "vlm/VLMAdViewDelegate.h"
#include "vlm/VLMBannerView.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/Window.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

using vlm::platform::RunLoop;
using vlm::platform::webkit::WebKitPlatform;

namespace {

// Drives a banner through one successful load, a failure forced from the test, and a second load
// begun inside the failure callback. The fixture starts a local ad server, points the shared
// singletons at it and attaches a host view to the platform's key window. Delegate callbacks
// append names to one list while the main run loop turns, and the test compares that list in
// order. Teardown takes the views away and drains connections before it stops the server and
// resets the singletons.
constexpr auto kBound = std::chrono::seconds(15);

// With null for a stored ad and a prefetch that does nothing, the ads in this test have to come
// from the server's files.
struct NoPrefetchQueue : VLMPrefetchQueueInterface {
    std::shared_ptr<VLMAd> validStoredAd() override { return nullptr; }
    void startPrefetchingAd(const std::shared_ptr<VLMAd>&, VLMRequestManager&) override {}
    void removeNotificationsObserverForAdRequestManager(VLMRequestManager&) override {}
};

class LoadLifecycleWebKitTest : public ::testing::Test {
  protected:
    vlm::test::TempDir root{"vlm-load-webkit"};
    std::unique_ptr<vlm::tools::FixtureAdServer> server;
    RunLoop& loop = RunLoop::main();
    WebKitPlatform* platform = nullptr;
    std::shared_ptr<vlm::platform::View> host;
    std::shared_ptr<VLMAdViewDelegate> delegate = std::make_shared<VLMAdViewDelegate>();
    // Callback names in order of arrival. The list is not cleared between loads, so counts run
    // over both ads.
    std::vector<std::string> calls;

    void SetUp() override {
        platform = WebKitPlatform::current();
        ASSERT_NE(platform, nullptr);
        root.mkdir("ads");
        vlm::tools::FixtureAdServerOptions options;
        options.root = root.path();
        server = std::make_unique<vlm::tools::FixtureAdServer>(options);
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        auto& configuration = VLMConfiguration::sharedInstance();
        configuration.resetForTesting();
        // Needs the started server for its URL, and must follow the reset above, which would
        // otherwise undo it.
        configuration.setSiteID(1000, server->baseURL());
        VLMPrefetchQueueInterface::setShared(std::make_shared<NoPrefetchQueue>());
        VLMPixelManager::resetForTesting();
        VLMPixelManager::setUserDefaults(
            std::make_shared<vlm::platform::UserDefaults>((root / "defaults.plist").string()));
        VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
        auto window = platform->app().keyWindow();
        host = vlm::platform::View::create(window->bounds());
        window->addSubview(host);
        delegate->adViewDidDownloadAd = [this](VLMAdView&, const std::shared_ptr<VLMAd>&) {
            calls.push_back("didDownloadAd");
        };
        delegate->adViewDidLoad = [this](VLMAdView&) { calls.push_back("didLoad"); };
    }
    // GoogleTest calls this even when an assertion in SetUp failed, hence the null checks on host
    // and server.
    void TearDown() override {
        if (host) {
            // Iterates over a copy, because each removal changes the host's own list of subviews.
            for (const auto& view : std::vector(host->subviews())) view->removeFromSuperview();
            host->removeFromSuperview();
        }
        // Runs before the server stops, so that open requests can end normally. The result is
        // ignored: a connection that stays open costs 15 seconds and teardown goes on.
        loop.runUntil([] { return vlm::platform::activeConnectionCount() == 0; }, kBound);
        if (server) server->stop();
        VLMPrefetchQueueInterface::setShared(nullptr);
        VLMPixelManager::resetForTesting();
        VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
        VLMConfiguration::sharedInstance().resetForTesting();
        loop.runPending();
    }
    bool waitFor(const std::function<bool()>& done) { return loop.runUntil(done, kBound); }
    // Matches whole entries: "didFail" would not count "didFail:49".
    int count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
};

TEST_F(LoadLifecycleWebKitTest, LoadStartedFromAFailureHearsOfItsOwnAdNotOfTheBlankPage) {
    root.write("ads/first-1.json", R"({"ad": {"creativetype": "3", "html": "<p id='ad'>first</p>"}})");
    root.write("ads/second-1.json", R"({"ad": {"creativetype": "3", "html": "<p id='ad'>second</p>"}})");
    // The second answer takes a while: the blank page has long finished when it comes.
    root.write("ads/second-1.meta.json", R"({"delay_ms": 600})");

    auto banner = VLMBannerView::create({0, 0, 320, 50});
    banner->setDelegate(delegate);
    host->addSubview(banner);
    banner->loadFormatId(1, "first", true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return count("didLoad") == 1; }));

    // Set after the first load, and it calls loadFormatId while the failure is still being
    // reported, which is the case under test.
    delegate->adViewDidFailToLoadWithError = [this](VLMAdView& view, const VLMError& e) {
        calls.push_back("didFail:" + std::to_string(e.code()));
        view.loadFormatId(1, "second", true, std::nullopt);
    };
    auto controller = banner->adViewController();
    controller->failWithError(VLMError(kVLMDomainMRAID, VLMAdViewController::kLegacyErrorCode, "failed"));
    // Two, since the first ad's entry is still in the list.
    ASSERT_TRUE(waitFor([&] { return count("didDownloadAd") == 2; }));
    ASSERT_TRUE(waitFor([&] { return count("didLoad") == 2; }));
    // The order is what counts: a blank page reported as loaded would put an extra "didLoad"
    // between "didFail:49" and the second "didDownloadAd".
    EXPECT_EQ(calls, (std::vector<std::string>{"didDownloadAd", "didLoad", "didFail:49", "didDownloadAd",
                                               "didLoad"}));
    // Both ads use the id "ad", so the text tells which one is on the page; a blank page would
    // have no such element.
    EXPECT_EQ(controller->webView().stringByEvaluatingJavaScriptFromString(
                  "document.getElementById('ad').textContent"),
              "second");
    EXPECT_FALSE(controller->requestManager()->hasCompleteCallTimer());
}

}  // namespace
