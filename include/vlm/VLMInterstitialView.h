#pragma once

#include "vlm/VLMExport.h"

// An interstitial: a full-screen ad with an optional skip button and loading screen. It removes
// itself when the ad's duration ends (after duration + 0.4 s, or 10 s for an ad without one), when
// its load fails, or when the user skips it, and then tells the delegate adViewDidDisappear.
//
// Main thread only (see VLMAdView.h).

#include <memory>
#include <optional>
#include <string>

#include "vlm/VLMAdView.h"

class VLM_EXPORT VLMInterstitialView : public VLMAdView {
  public:
    static std::shared_ptr<VLMInterstitialView> create(VLMRect frame);
    // With a loading screen (VLMLoaderType).
    static std::shared_ptr<VLMInterstitialView> create(VLMRect frame, int loader);
    // `hideStatusBar`: hide the status bar while the interstitial shows.
    static std::shared_ptr<VLMInterstitialView> create(VLMRect frame, int loader, bool hideStatusBar);

    VLMInterstitialView(PrivateTag tag, VLMRect frame) : VLMAdView(tag, frame) {}
    std::string className() const override { return "VLMInterstitialView"; }

    // Loads the placement for offline display later (time-out 20 s).
    void prefetchFormatId(int formatId, const std::string& pageId, bool master,
                          const std::optional<std::string>& target);

  private:
    void configureInterstitial();
};
