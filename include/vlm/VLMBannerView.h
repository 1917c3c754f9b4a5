#pragma once

#include "vlm/VLMExport.h"

// A banner: an ad inside the host's own layout, optionally reloaded on a timer while it is
// visible. Unlimited by default (the ad's duration leaves it in place) and flexible in width.
// Removing a banner takes it out at once, with no dismissal animation and no adViewDidDisappear.
//
// Main thread only (see VLMAdView.h).

#include <cstdint>
#include <memory>

#include "vlm/VLMAdView.h"

class VLM_EXPORT VLMBannerView : public VLMAdView {
  public:
    // No loading screen (the banner stays hidden until its creative is ready).
    static std::shared_ptr<VLMBannerView> create(VLMRect frame);
    // With a loading screen (VLMLoaderType).
    static std::shared_ptr<VLMBannerView> create(VLMRect frame, int loader);
    // The designated form: the banner set-up (unlimited, flexible width) is not applied.
    static std::shared_ptr<VLMBannerView> create(VLMRect frame, int loader, bool hideStatusBar);

    VLMBannerView(PrivateTag tag, VLMRect frame) : VLMAdView(tag, frame) {}
    std::string className() const override { return "VLMBannerView"; }

    // Seconds between reloads. Reading raises a stored value from 1 to 19 to 20 (and keeps it);
    // 0 and below mean no refresh. The default is 0.
    std::int32_t refreshInterval();
    void setRefreshInterval(std::int32_t seconds) { refreshInterval_ = seconds; }
    // true makes the banner time-limited (it removes itself when the ad's duration ends); false
    // makes it unlimited again.
    void bannerDisplayIsPermanent(bool permanent) { setUnlimited(!permanent); }

  private:
    void configureBanner();
    std::int32_t refreshInterval_ = 0;
};
