#pragma once
// How the InMobi adapter talks to that network's library, which the host may or may not link in.
//
// The library is reached only through the port layer's class registry (platform/ClassRegistry.h):
// the host (or a bridge to the network's real library) registers three classes whose factories
// make objects implementing the interfaces below.
//
//   "InMobi"          the library's class object (VLMInMobiClass): log level, initialisation.
//                     Its presence is what makes SDK id 200 available.
//   "IMBanner"        a new, uninitialised banner (VLMIMBanner) for each request.
//   "IMInterstitial"  a new, uninitialised interstitial (VLMIMInterstitial) for each request.
//
// Delegates are plain, non-owning pointers, as the network's own delegates are: the adapter sets
// itself and clears it before it goes. Callbacks arrive on the main thread.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ClassRegistry.h"
#include "vlm/VLMError.h"
#include "vlm/VLMGeometry.h"

namespace vlm::platform {
class View;
}

inline constexpr const char* kVLMInMobiClassName = "InMobi";
inline constexpr const char* kVLMIMBannerClassName = "IMBanner";
inline constexpr const char* kVLMIMInterstitialClassName = "IMInterstitial";

class VLMIMBanner;
class VLMIMInterstitial;

class VLMIMBannerDelegate {
  public:
    virtual ~VLMIMBannerDelegate() = default;
    virtual void bannerDidReceiveAd(VLMIMBanner& banner) = 0;
    virtual void bannerDidFailToReceiveAdWithError(VLMIMBanner& banner, const VLMError& error) = 0;
    virtual void bannerDidInteract(VLMIMBanner& banner) = 0;
    virtual void bannerWillPresentScreen(VLMIMBanner& banner) = 0;
    virtual void bannerWillDismissScreen(VLMIMBanner& banner) = 0;
    virtual void bannerWillLeaveApplication(VLMIMBanner& banner) = 0;
};

class VLMIMInterstitialDelegate {
  public:
    virtual ~VLMIMInterstitialDelegate() = default;
    virtual void interstitialDidReceiveAd(VLMIMInterstitial& interstitial) = 0;
    virtual void interstitialDidFailToReceiveAdWithError(VLMIMInterstitial& interstitial,
                                                         const VLMError& error) = 0;
    virtual void interstitialDidInteract(VLMIMInterstitial& interstitial) = 0;
    virtual void interstitialWillPresentScreen(VLMIMInterstitial& interstitial) = 0;
    virtual void interstitialWillDismissScreen(VLMIMInterstitial& interstitial) = 0;
    virtual void interstitialWillLeaveApplication(VLMIMInterstitial& interstitial) = 0;
};

// The class object "InMobi".
class VLMInMobiClass : public vlm::platform::RuntimeObject {
  public:
    virtual void setLogLevel(int level) = 0;
    virtual void initialize(const std::string& appID) = 0;
};

class VLMIMBanner : public vlm::platform::RuntimeObject {
  public:
    virtual void initWithFrame(VLMRect frame, const std::string& appId, int adSize) = 0;
    // The view to add to the host's ad view.
    virtual std::shared_ptr<vlm::platform::View> view() = 0;
    virtual void setSlotId(std::int64_t slotId) = 0;
    virtual void setAutoresizingMask(unsigned mask) = 0;
    virtual void setDelegate(VLMIMBannerDelegate* delegate) = 0;
    virtual void loadBanner() = 0;
    virtual void setRefreshInterval(int interval) = 0;
    virtual void stopLoading() = 0;
    virtual void removeFromSuperview() = 0;
};

class VLMIMInterstitial : public vlm::platform::RuntimeObject {
  public:
    virtual void initWithAppId(const std::string& appId) = 0;
    virtual void setSlotId(std::int64_t slotId) = 0;
    virtual void setDelegate(VLMIMInterstitialDelegate* delegate) = 0;
    virtual void loadInterstitial() = 0;
    virtual void presentInterstitialAnimated(bool animated) = 0;
    virtual void stopLoading() = 0;
};
