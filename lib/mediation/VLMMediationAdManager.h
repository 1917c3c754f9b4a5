#pragma once
// The waterfall over other ad networks, one per ad view controller: keeps the entries of a
// mediation answer whose network library is on the device, tries them one after the other through
// their adapters and tells its delegate (the controller) the first success, or the last failure.
//
// Exactly one adapter is alive at a time; the winner is kept after success so that the network's
// view keeps working. An adapter replaced while it is calling the manager, or whose manager goes
// while it calls (a host that drops the view from inside adViewDidLoad), is detached at once and
// released after the current handler returns. Main thread only.

#include <memory>
#include <vector>

#include "lib/adserver/VLMMediationAd.h"
#include "lib/mediation/VLMMediationAdapter.h"

class VLMMediationAdManager {
  public:
    using AdPtr = std::shared_ptr<VLMMediationAd>;
    using AdList = std::vector<AdPtr>;

    static constexpr long kNoCompatibleSDKErrorCode = 100;

    VLMMediationAdManager();
    ~VLMMediationAdManager();
    VLMMediationAdManager(const VLMMediationAdManager&) = delete;
    VLMMediationAdManager& operator=(const VLMMediationAdManager&) = delete;

    std::shared_ptr<VLMMediationAdManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VLMMediationAdManagerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // Starts a waterfall over `mediationAds`.
    void fetchMediationAds(const AdList& mediationAds);
    // Ends a waterfall that has not delivered yet (the load it served has ended): the entries
    // left are dropped and the adapter being tried is detached, so a network that answers late
    // reaches nobody and the next waterfall starts from its own entries. A winner is kept.
    void cancel();
    // Lets go of the winner too (its view has made way for another ad). Both release the adapter
    // after the current handler returns.
    void releaseCurrentAdapter();
    // A waterfall has started and has neither delivered nor failed.
    bool isFetching() const { return fetching_; }
    // Appends the entries whose network is available, in order.
    void buildQueueForMediationAds(const AdList& mediationAds);
    void fetchNextMediationAd();
    void createMediationAdForSDK(unsigned sdkID);

    const AdPtr& mediationAd() const { return mediationAd_; }
    const AdList& mediationAdsQueue() const { return mediationAdsQueue_; }
    const std::shared_ptr<VLMMediationAdapter>& currentAdapter() const { return currentAdapter_; }

    // The adapter delegate this manager hands (weakly) to its adapters.
    const std::shared_ptr<VLMMediationAdapterDelegate>& adapterDelegate() const { return adapterDelegate_; }

    // VLMMediationAdapterDelegate.
    void mediationAdapterDidFinishFetchingAdView(const std::shared_ptr<vlm::platform::View>& view);
    void mediationAdapterDidFailFetchingAdView(const std::shared_ptr<vlm::platform::View>& view,
                                               const VLMError& error);
    void mediationAdViewWasClicked(const std::shared_ptr<vlm::platform::View>& view);
    void mediationAdViewWillPresentModalView(const std::shared_ptr<vlm::platform::View>& view);
    void mediationAdViewWillDismissModalView(const std::shared_ptr<vlm::platform::View>& view);
    void mediationAdViewWillPerformActionWithExit(const std::shared_ptr<vlm::platform::View>& view);

  private:
    void replaceCurrentAdapter(std::shared_ptr<VLMMediationAdapter> adapter);
    void failWithError(const VLMError& error);

    AdPtr mediationAd_;
    AdList mediationAdsQueue_;
    bool fetching_ = false;
    std::weak_ptr<VLMMediationAdManagerDelegate> delegate_;
    std::shared_ptr<VLMMediationAdapter> currentAdapter_;
    std::shared_ptr<VLMMediationAdapterDelegate> adapterDelegate_;
};
