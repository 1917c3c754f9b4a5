/*
 * Runs the waterfall: fetchMediationAds queues the usable entries, fetchNextMediationAd takes the
 * first, and createMediationAdForSDK builds its adapter and starts the request. Adapters report
 * through one shared record of callbacks, which leads back into this class: a failure moves on to
 * the next entry, a success empties the queue and keeps the adapter. An adapter may report from
 * inside requestAd, so these methods can nest, and state is updated before outside code is called.
 */
#include "lib/mediation/VLMMediationAdManager.h"

#include "lib/mediation/VLMMediationUtils.h"
#include "vlm/VLMAdView.h"
#include "vlm/platform/RunLoop.h"

using vlm::platform::RunLoop;
using ViewPtr = std::shared_ptr<vlm::platform::View>;

// The same record serves one adapter after another and a report does not name its sender.
// Detaching the old adapter in replaceCurrentAdapter is what keeps its late reports from being
// taken for the current one's.
VLMMediationAdManager::VLMMediationAdManager()
    : adapterDelegate_(std::make_shared<VLMMediationAdapterDelegate>()) {
    // The manager owns this record and every adapter; an adapter holds the record weakly, so the
    // slots never outlive the manager.
    adapterDelegate_->mediationAdapterDidFinishFetchingAdView = [this](const ViewPtr& v) {
        mediationAdapterDidFinishFetchingAdView(v);
    };
    adapterDelegate_->mediationAdapterDidFailFetchingAdView = [this](const ViewPtr& v, const VLMError& e) {
        mediationAdapterDidFailFetchingAdView(v, e);
    };
    adapterDelegate_->mediationAdViewWasClicked = [this](const ViewPtr& v) { mediationAdViewWasClicked(v); };
    adapterDelegate_->mediationAdViewWillPresentModalView = [this](const ViewPtr& v) {
        mediationAdViewWillPresentModalView(v);
    };
    adapterDelegate_->mediationAdViewWillDismissModalView = [this](const ViewPtr& v) {
        mediationAdViewWillDismissModalView(v);
    };
    adapterDelegate_->mediationAdViewWillPerformActionWithExit = [this](const ViewPtr& v) {
        mediationAdViewWillPerformActionWithExit(v);
    };
}

VLMMediationAdManager::~VLMMediationAdManager() {
    // The adapter, and the network's view with it, may be the one calling us.
    replaceCurrentAdapter(nullptr);
}

void VLMMediationAdManager::fetchMediationAds(const AdList& mediationAds) {
    // The queue is appended to, not cleared, so a waterfall still under way should be cancelled
    // first or its remaining entries are tried ahead of these.
    buildQueueForMediationAds(mediationAds);
    if (mediationAdsQueue_.empty()) {
        // Cleared before the delegate is told, so isFetching is already false if it asks or starts
        // another waterfall from its handler.
        fetching_ = false;
        failWithError(VLMError(kVLMDomainError, kNoCompatibleSDKErrorCode, "No compatible SDK found"));
        return;
    }
    fetching_ = true;
    fetchNextMediationAd();
}

void VLMMediationAdManager::cancel() {
    // After a success fetching_ is false, which makes this a no-op and leaves the winner in place.
    if (fetching_) releaseCurrentAdapter();
}

void VLMMediationAdManager::releaseCurrentAdapter() {
    fetching_ = false;
    mediationAdsQueue_.clear();
    mediationAd_.reset();
    replaceCurrentAdapter(nullptr);
}

void VLMMediationAdManager::buildQueueForMediationAds(const AdList& mediationAds) {
    // Null entries are dropped here, which fetchNextMediationAd relies on when it calls isEqual
    // and SDKID without a check.
    for (const auto& ad : mediationAds)
        if (ad && VLMMediationUtils::isThirdPartySDKAvailable(ad->SDKID())) mediationAdsQueue_.push_back(ad);
}

void VLMMediationAdManager::fetchNextMediationAd() {
    if (mediationAdsQueue_.empty()) return;
    mediationAd_ = mediationAdsQueue_.front();
    // A local copy keeps the entry alive and unchanged while the queue is edited. Equal entries
    // leave with it, so a network answer of A, B, A tries A once and leaves only B.
    const auto current = mediationAd_;
    std::erase_if(mediationAdsQueue_,
                  [&](const AdPtr& ad) { return ad == current || ad->isEqual(current.get()); });
    createMediationAdForSDK(current->SDKID());
}

void VLMMediationAdManager::createMediationAdForSDK(unsigned sdkID) {
    const auto className = VLMMediationUtils::mediationSDKAdapterClassNameForSDK(sdkID);
    auto adapter = className ? VLMMediationAdapter::createAdapter(*className) : nullptr;
    // Done even when no adapter could be made, so the previous one is detached before the failure
    // below moves the waterfall on.
    replaceCurrentAdapter(adapter);
    if (!adapter) {
        // A registry entry whose adapter class is missing: this entry cannot be served.
        mediationAdapterDidFailFetchingAdView(
            nullptr, VLMError(kVLMDomainError, kNoCompatibleSDKErrorCode, "No compatible SDK found"));
        return;
    }
    auto delegate = delegate_.lock();
    std::shared_ptr<VLMAdView> adView;
    VLMMediationAdapter::InterfaceParameters interfaceParameters;
    std::shared_ptr<vlm::platform::ViewController> rootViewController;
    if (delegate && delegate->mediationAdManagerAdView) adView = delegate->mediationAdManagerAdView();
    if (delegate && delegate->mediationAdManagerRootViewController)
        rootViewController = delegate->mediationAdManagerRootViewController();
    interfaceParameters[VLMMediationAdapter::kRootViewControllerKey] = rootViewController;
    adapter->initMediationAdViewWithAdView(
        adView, mediationAd_ ? mediationAd_->placementConfig() : std::nullopt, interfaceParameters);
    // Set before requestAd, which can fail at once, as the InMobi adapter does without an app id;
    // with no delegate that report would be lost and the waterfall would stall. Such a failure
    // starts the next entry before requestAd returns, and the shrinking queue ends the nesting.
    adapter->setDelegate(adapterDelegate_);
    adapter->requestAd();
}

void VLMMediationAdManager::replaceCurrentAdapter(std::shared_ptr<VLMMediationAdapter> adapter) {
    if (auto old = std::move(currentAdapter_)) {
        // Detaching takes effect immediately, while destruction waits for the run loop. The posted
        // task owns the adapter until then, so it stays valid even if this manager is destroyed
        // first.
        old->setDelegate({});
        // The old adapter may be the one calling us: release it once its call has returned.
        RunLoop::main().post([old = std::move(old)]() mutable { old.reset(); });
    }
    currentAdapter_ = std::move(adapter);
}

void VLMMediationAdManager::failWithError(const VLMError& error) {
    if (auto delegate = delegate_.lock();
        delegate && delegate->mediationAdManagerDidFailFetchingAdViewWithError)
        delegate->mediationAdManagerDidFailFetchingAdViewWithError(error);
}

void VLMMediationAdManager::mediationAdapterDidFinishFetchingAdView(const ViewPtr& view) {
    // The remaining entries are not needed once one has delivered. currentAdapter_ and
    // mediationAd_ stay, since later clicks and modal events come through that adapter, and clicks
    // are reported with that entry.
    mediationAdsQueue_.clear();
    fetching_ = false;
    if (auto delegate = delegate_.lock(); delegate && delegate->mediationAdManagerDidFinishFetchingAdView)
        delegate->mediationAdManagerDidFinishFetchingAdView(view, mediationAd_);
}

void VLMMediationAdManager::mediationAdapterDidFailFetchingAdView(const ViewPtr&, const VLMError& error) {
    // Only the last entry's error reaches the delegate: if three entries fail in turn, the first
    // two errors are dropped as the next entry is tried.
    if (mediationAdsQueue_.empty()) {
        fetching_ = false;
        replaceCurrentAdapter(nullptr);
        failWithError(error);
        return;
    }
    fetchNextMediationAd();
}

void VLMMediationAdManager::mediationAdViewWasClicked(const ViewPtr& view) {
    // The network's view comes from the adapter and may be null, as it is for an interstitial; the
    // entry tells the delegate which ad was clicked.
    if (auto delegate = delegate_.lock(); delegate && delegate->mediationAdViewWasClickedForAd)
        delegate->mediationAdViewWasClickedForAd(view, mediationAd_);
}

void VLMMediationAdManager::mediationAdViewWillPresentModalView(const ViewPtr& view) {
    if (auto delegate = delegate_.lock(); delegate && delegate->mediationAdViewWillPresentModalView)
        delegate->mediationAdViewWillPresentModalView(view);
}

void VLMMediationAdManager::mediationAdViewWillDismissModalView(const ViewPtr& view) {
    if (auto delegate = delegate_.lock(); delegate && delegate->mediationAdViewWillDismissModalView)
        delegate->mediationAdViewWillDismissModalView(view);
}

void VLMMediationAdManager::mediationAdViewWillPerformActionWithExit(const ViewPtr& view) {
    if (auto delegate = delegate_.lock(); delegate && delegate->mediationAdViewWillPerformActionWithExit)
        delegate->mediationAdViewWillPerformActionWithExit(view);
}
