#pragma once
// Shared set-up of the ad view tests: the headless platform's 320 x 480 portrait screen with its
// key window, mock time, an offline network (so impressions are recorded, not sent), a log sink,
// a delegate that records every call in order, and helpers that hand ads to a view's controller
// and play its page.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/adserver/VLMAd.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMWebView.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Reachability.h"
#include "platform/UserDefaults.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/ScriptedWebView.h"
#include "support/DeviceFixture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "vlm/VLMAdView.h"
#include "vlm/VLMAdViewDelegate.h"
#include "vlm/VLMBannerView.h"
#include "vlm/VLMInterstitialView.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/Window.h"

namespace vlm::test {

// Every delegate call as "name" (plus ":" and the error code for failures).
struct RecordingAdViewDelegate {
    std::shared_ptr<VLMAdViewDelegate> delegate = std::make_shared<VLMAdViewDelegate>();
    std::vector<std::string> calls;
    std::vector<VLMError> errors;
    std::vector<std::shared_ptr<VLMAd>> downloaded;

    RecordingAdViewDelegate() {
        auto& d = *delegate;
        d.adViewDidLoad = [this](VLMAdView&) { calls.push_back("didLoad"); };
        d.adViewDidFailToLoadWithError = [this](VLMAdView&, const VLMError& e) {
            calls.push_back("didFail:" + std::to_string(e.code()));
            errors.push_back(e);
        };
        d.adViewDidDownloadAd = [this](VLMAdView&, const std::shared_ptr<VLMAd>& ad) {
            calls.push_back("didDownloadAd");
            downloaded.push_back(ad);
        };
        d.adViewDidPrefetch = [this](VLMAdView&) { calls.push_back("didPrefetch"); };
        d.adViewDidFailToPrefetchWithError = [this](VLMAdView&, const VLMError& e) {
            calls.push_back("didFailToPrefetch:" + std::to_string(e.code()));
        };
        d.adViewDidDisappear = [this](VLMAdView&) { calls.push_back("didDisappear"); };
        d.adViewDidCollapse = [this](VLMAdView&) { calls.push_back("didCollapse"); };
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& c : calls) n += c == name;
        return n;
    }
};

class AdViewFixture : public DeviceFixture {
  protected:
    using Page = vlm::platform::headless::ScriptedWebView;

    void SetUp() override {
        DeviceFixture::SetUp();
        platform = vlm::platform::headless::HeadlessPlatform::current();
        ASSERT_NE(platform, nullptr);
        platform->screen().setBounds({0, 0, 320, 480});
        platform->app().setStatusBarHidden(false);
        platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationPortrait);
        platform->app().setViewControllersDecideStatusBarAppearance(false);
        platform->device().setOrientation(vlm::platform::DeviceOrientationPortrait);
        window = platform->app().keyWindow();
        // The host's full-screen top-level view, as a root view controller's view would be.
        root = vlm::platform::View::create(window->bounds());
        window->addSubview(root);
        // Offline: every pixel is stored as pending; the fire observer records it at once.
        vlm::platform::Reachability::shared().setOverride(vlm::platform::NetworkStatus::NotReachable);
        VLMPixelManager::resetForTesting();
        VLMPixelManager::setUserDefaults(
            std::make_shared<vlm::platform::UserDefaults>((pixelDir / "defaults.plist").string()));
        VLMPixelManager::setFireObserver([this](const std::string& url) { pixels.push_back(url); });
        previousSink = VLMLogger::setSink([this](const std::string& line) { log.push_back(line); });
        // No ad server: a load fails at once for the missing site id, without a connection.
        VLMConfiguration::sharedInstance().setSiteID(
            0, "http://127.0.0.1:" + std::to_string(closedLoopbackPort()));
        VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
    }
    void TearDown() override {
        for (const auto& view : std::vector(root->subviews())) view->removeFromSuperview();
        root->removeFromSuperview();
        loop.runPending();
        VLMLogger::setSink(previousSink);
        VLMPixelManager::setFireObserver({});
        VLMPixelManager::resetForTesting();
        VLMWebViewManager::sharedInstance().setWebViewLoadingLock(false);
        platform->app().setStatusBarHidden(false);
        platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationPortrait);
        platform->app().setViewControllersDecideStatusBarAppearance(true);
        platform->device().setOrientation(vlm::platform::DeviceOrientationPortrait);
        DeviceFixture::TearDown();
    }

    template <class View>
    std::shared_ptr<View> placed(std::shared_ptr<View> view) {
        view->setDelegate(recorder.delegate);
        root->addSubview(view);
        return view;
    }

    static std::shared_ptr<VLMAd> htmlAd(const std::string& script = "<div>creative</div>",
                                         float duration = 0) {
        auto ad = std::make_shared<VLMAd>();
        vlm::detail::edit(*ad).setCreativeType(3);
        vlm::detail::edit(*ad).setCreativeScript(script);
        vlm::detail::edit(*ad).setDuration(duration);
        vlm::detail::edit(*ad).setImpPixel(VLMURL::parse("http://127.0.0.1:1/impression"));
        vlm::detail::edit(*ad).setImpLandscapePixel(VLMURL::parse("http://127.0.0.1:1/impression-landscape"));
        return ad;
    }

    // The request manager's answer for a premium ad, and the posted work after it.
    static void deliver(VLMAdView& view, const std::shared_ptr<VLMAd>& ad) {
        view.adViewController()->adDownloaderDidFinishDownloadingAd(ad, false);
        vlm::platform::RunLoop::main().runPending();
    }
    // The scripted page of a view's web view.
    std::shared_ptr<Page> pageOf(VLMAdView& view) {
        auto& engine = view.adViewController()->webView().engine();
        for (const auto& page : platform->webViews())
            if (page.get() == &engine) return page;
        return nullptr;
    }
    // The page loads and finishes, then the posted work runs.
    void finish(VLMAdView& view) {
        auto page = pageOf(view);
        page->startLoad();
        page->finishLoad();
        loop.runPending();
    }
    void advance(double s) { loop.advanceBy(vlm::platform::seconds(s)); }
    bool logged(const std::string& text) const {
        for (const auto& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    vlm::platform::RunLoop& loop = vlm::platform::RunLoop::main();
    vlm::platform::headless::HeadlessPlatform* platform = nullptr;
    std::shared_ptr<vlm::platform::Window> window;
    std::shared_ptr<vlm::platform::View> root;
    RecordingAdViewDelegate recorder;
    std::vector<std::string> pixels;
    std::vector<std::string> log;
    TempDir pixelDir{"vlm-adview"};

  private:
    VLMLogger::Sink previousSink;
};

}  // namespace vlm::test
