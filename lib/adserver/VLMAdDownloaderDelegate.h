#pragma once
// What an ad view controller hears from its request manager about one load. Every operation is
// optional: a slot left empty means the controller does not answer it, and the manager then simply
// skips that call. The manager holds the delegate weakly (std::weak_ptr) and calls it on the main
// thread only.
//
// The two `...ForCompleteCallTimeout` slots stand in for the controller's creative web view and ad
// view, which the manager reaches through its delegate when the whole load times out: the
// controller stops its web view if it is loading (after clearing the web view's delegate) and
// removes an interstitial ad view from its superview. A controller without those views leaves the
// slots empty.

#include <functional>
#include <memory>

#include "lib/adserver/VLMAd.h"
#include "vlm/VLMError.h"

class VLMAdDownloaderDelegate {
  public:
    // An ad is ready: a premium ad to display (false) or a prefetched ad now stored for later (true).
    std::function<void(const std::shared_ptr<VLMAd>& ad, bool forPrefetching)>
        adDownloaderDidFinishDownloadingAdForPrefetching;
    // Mediation entries to try, in order, with the premium ad to fall back on (never null: an
    // answer without a premium ad gives the otherwise empty record that carries the entries).
    std::function<void(const VLMAd::MediationAdList& mediationAds, const std::shared_ptr<VLMAd>& premiumAd)>
        adDownloaderDidFinishDownloadingMediationAdsWithPremiumAd;
    // The load failed; `forPrefetching` says whether the prefetch side failed.
    std::function<void(bool forPrefetching, const VLMError& error)>
        adDownloaderDidFailDownloadingAdForPrefetching;
    // Display this ad now (the ad stored by an earlier prefetch).
    std::function<void(const std::shared_ptr<VLMAd>& ad)> adDownloaderShouldDisplayAd;

    // Complete-call time-out of a load that is not a prefetch: stop the creative web view if it is
    // loading (clearing its delegate first).
    std::function<void()> stopCreativeWebViewForCompleteCallTimeout;
    // Complete-call time-out of a load that is not a prefetch: remove the ad view from its
    // superview when it is an interstitial view.
    std::function<void()> removeInterstitialViewForCompleteCallTimeout;
};
