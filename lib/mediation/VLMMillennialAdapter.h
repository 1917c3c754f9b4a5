#pragma once
// The adapter of the Millennial Media network (SDK id 100): a banner for a VLMBannerView, an
// interstitial otherwise; the network's completions and notifications turned into the mediation
// manager's calls. The network's library is reached only through the class registry
// (VLMMillennialSDK.h).
//
// Main thread; the network's completions may arrive on any thread: their outcome is queued to the
// main thread, and only the first outcome of a request is reported.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/mediation/VLMMediationAdapter.h"
#include "lib/mediation/VLMMillennialSDK.h"
#include "vlm/platform/NotificationCenter.h"

class VLMMillennialAdapter : public VLMMediationAdapter {
  public:
    static constexpr long kNoAdErrorCode = 1;

    VLMMillennialAdapter() = default;
    ~VLMMillennialAdapter() override;

    void initMediationAdViewWithAdView(const std::shared_ptr<VLMAdView>& adView,
                                       const std::optional<nlohmann::json>& adParameters,
                                       const InterfaceParameters& interfaceParameters) override;
    void requestAd() override;
    std::shared_ptr<vlm::platform::View> mediationAdView() const override;

    void requestBannerAdWithRequest(const std::shared_ptr<VLMMMRequest>& request);
    void requestInterstitialAdWithRequest(const std::shared_ptr<VLMMMRequest>& request);
    // Queues the report of a completion to the main thread.
    void handleCompletion(bool success, const std::optional<VLMError>& error);

    const std::shared_ptr<VLMMMAdView>& millennialAdView() const { return millennialAdView_; }
    bool isCompletionDelegateCalled() const { return isCompletionDelegateCalled_; }
    std::shared_ptr<VLMAdView> adView() const { return adView_.lock(); }
    const std::optional<std::string>& appID() const { return appID_; }
    std::shared_ptr<vlm::platform::ViewController> rootViewController() const {
        return rootViewController_.lock();
    }

  private:
    void reportCompletion(bool success);
    void reportFailure();
    void observeNotifications();
    void handleNotification(const vlm::platform::Notification& notification);
    std::shared_ptr<vlm::platform::View> bannerView() const;
    VLMMMCompletion completionHandler();

    std::shared_ptr<VLMMMAdView> millennialAdView_;
    bool isCompletionDelegateCalled_ = false;
    std::weak_ptr<VLMAdView> adView_;
    std::optional<std::string> appID_;
    std::weak_ptr<vlm::platform::ViewController> rootViewController_;
    std::vector<vlm::platform::NotificationObserver> observers_;
};
