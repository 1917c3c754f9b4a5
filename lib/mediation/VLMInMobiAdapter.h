#pragma once
// The adapter of the InMobi network (SDK id 200): a banner for a VLMBannerView, an interstitial
// otherwise, the network's callbacks turned into the mediation manager's calls. The network's
// library is reached only through the class registry (VLMInMobiSDK.h). Main thread only.

#include <memory>
#include <optional>

#include "lib/mediation/VLMInMobiSDK.h"
#include "lib/mediation/VLMMediationAdapter.h"
#include "vlm/platform/RunLoop.h"

class VLMInMobiAdapter : public VLMMediationAdapter,
                         public VLMIMBannerDelegate,
                         public VLMIMInterstitialDelegate {
  public:
    static constexpr long kInvalidIDsErrorCode = 101;
    // The banner and the interstitial load this long after the request.
    static constexpr double kLoadDelay = 0.1;

    VLMInMobiAdapter() = default;
    ~VLMInMobiAdapter() override;

    void initMediationAdViewWithAdView(const std::shared_ptr<VLMAdView>& adView,
                                       const std::optional<nlohmann::json>& adParameters,
                                       const InterfaceParameters& interfaceParameters) override;
    void requestAd() override;
    std::shared_ptr<vlm::platform::View> mediationAdView() const override;

    void requestBannerAd();
    void requestInterstitialAd();
    // The network's banner size code for a frame.
    static int adSizeFromFrame(VLMRect frame);

    std::shared_ptr<VLMAdView> adView() const { return adView_.lock(); }
    const std::shared_ptr<VLMIMBanner>& inMobiAdView() const { return inMobiAdView_; }
    const std::shared_ptr<VLMIMInterstitial>& inMobiInterstitial() const { return inMobiInterstitial_; }
    const std::optional<nlohmann::json>& adParameters() const { return adParameters_; }
    const InterfaceParameters& interfaceParameters() const { return interfaceParameters_; }
    VLMRect frame() const { return frame_; }

    // VLMIMBannerDelegate.
    void bannerDidReceiveAd(VLMIMBanner& banner) override;
    void bannerDidFailToReceiveAdWithError(VLMIMBanner& banner, const VLMError& error) override;
    void bannerDidInteract(VLMIMBanner& banner) override;
    void bannerWillPresentScreen(VLMIMBanner& banner) override;
    void bannerWillDismissScreen(VLMIMBanner& banner) override;
    void bannerWillLeaveApplication(VLMIMBanner& banner) override;
    // VLMIMInterstitialDelegate.
    void interstitialDidReceiveAd(VLMIMInterstitial& interstitial) override;
    void interstitialDidFailToReceiveAdWithError(VLMIMInterstitial& interstitial,
                                                 const VLMError& error) override;
    void interstitialDidInteract(VLMIMInterstitial& interstitial) override;
    void interstitialWillPresentScreen(VLMIMInterstitial& interstitial) override;
    void interstitialWillDismissScreen(VLMIMInterstitial& interstitial) override;
    void interstitialWillLeaveApplication(VLMIMInterstitial& interstitial) override;

  private:
    // The "appID" text of the parameters, or nullopt when missing, empty or not a text.
    std::optional<std::string> appID() const;
    std::int64_t slotID() const;
    std::shared_ptr<vlm::platform::View> bannerView() const;

    std::weak_ptr<VLMAdView> adView_;
    std::shared_ptr<VLMIMBanner> inMobiAdView_;
    std::shared_ptr<VLMIMInterstitial> inMobiInterstitial_;
    std::optional<nlohmann::json> adParameters_;
    InterfaceParameters interfaceParameters_;
    VLMRect frame_{};
    vlm::platform::Timer loadTimer_;
};
