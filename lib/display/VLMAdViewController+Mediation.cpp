// The mediation answer of the ad server: the controller hands the entries to its mediation manager
// and turns the waterfall's outcome into the ad record's current entry, pixels and host calls.

#include <utility>

#include "lib/adserver/VLMRequestManager.h"
#include "lib/core/VLMLogger.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/mediation/VLMMediationAdManager.h"
#include "lib/tracking/VLMPixelManager.h"
#include "vlm/VLMAdViewDelegate.h"

using ViewPtr = std::shared_ptr<vlm::platform::View>;
using MediationAdPtr = std::shared_ptr<VLMMediationAd>;

// Starts a waterfall for one answer of the ad server. The premium ad becomes the record at once,
// so that a failed waterfall finds it in `ad_` and can show it. The manager and its delegate are
// built on the first answer and reused for later ones. The outcome comes back through that
// delegate, either to `mediationAdManagerDidFinishFetchingAdView` or to
// `mediationAdManagerDidFailFetchingAdViewWithError`.
void VLMAdViewController::adDownloaderDidFinishDownloadingMediationAds(
    const VLMAd::MediationAdList& mediationAds, const std::shared_ptr<VLMAd>& premiumAd) {
    auto protectedThis = shared_from_this();
    ad_ = premiumAd;
    std::string list = "(";
    for (std::size_t i = 0; i < mediationAds.size(); ++i)
        list +=
            (i ? ",\n" : "\n") + (mediationAds[i] ? mediationAds[i]->description() : std::string("(null)"));
    list += "\n)";
    VLM_LOG_DEBUG("Mediation Ads: %s", list.c_str());
    // The answer without a premium ad carries an otherwise empty record: nothing to fall back on.
    mediationHasPremiumAd_ = premiumAd && (premiumAd->creativeURL() || premiumAd->creativeScript() ||
                                           premiumAd->creativeScriptURL());
    if (!mediationAdFetcher_) {
        mediationAdManagerDelegate_ = std::make_shared<VLMMediationAdManagerDelegate>();
        auto& d = *mediationAdManagerDelegate_;
        // The controller owns both the manager and this delegate, so the handlers hold it weakly:
        // a strong capture would form a cycle that keeps the controller from being destroyed. Once
        // it is gone, they do nothing or answer null.
        std::weak_ptr<VLMAdViewController> weakSelf = weak_from_this();
        d.mediationAdManagerDidFinishFetchingAdView = [weakSelf](const ViewPtr& view,
                                                                 const MediationAdPtr& ad) {
            if (auto self = weakSelf.lock()) self->mediationAdManagerDidFinishFetchingAdView(view, ad);
        };
        d.mediationAdManagerDidFailFetchingAdViewWithError = [weakSelf](const VLMError& error) {
            if (auto self = weakSelf.lock()) self->mediationAdManagerDidFailFetchingAdViewWithError(error);
        };
        d.mediationAdViewWasClickedForAd = [weakSelf](const ViewPtr&, const MediationAdPtr& ad) {
            if (auto self = weakSelf.lock()) self->mediationAdViewWasClickedForAd(ad);
        };
        d.mediationAdViewWillPresentModalView = [weakSelf](const ViewPtr&) {
            if (auto self = weakSelf.lock()) self->mediationAdViewWillPresentModalView();
        };
        d.mediationAdViewWillDismissModalView = [weakSelf](const ViewPtr&) {
            if (auto self = weakSelf.lock()) self->mediationAdViewWillDismissModalView();
        };
        d.mediationAdViewWillPerformActionWithExit = [weakSelf](const ViewPtr&) {
            if (auto self = weakSelf.lock()) self->mediationAdViewWillPerformActionWithExit();
        };
        d.mediationAdManagerAdView = [weakSelf]() -> std::shared_ptr<VLMAdView> {
            auto self = weakSelf.lock();
            return self ? self->adView() : nullptr;
        };
        // The host's controller the networks present from: the one the library presents from.
        d.mediationAdManagerRootViewController =
            [weakSelf]() -> std::shared_ptr<vlm::platform::ViewController> {
            auto self = weakSelf.lock();
            return self ? self->presentator() : nullptr;
        };
        mediationAdFetcher_ = std::make_shared<VLMMediationAdManager>();
        mediationAdFetcher_->setDelegate(mediationAdManagerDelegate_);
    }
    // With a null `premiumAd` there is no record to hold the list yet; the success handler makes
    // one when a network delivers.
    if (ad_) vlm::detail::edit(*ad_).setMediationAds(mediationAds);
    // Kept alive for the call: an outcome reported at once may lead the host to drop the view.
    auto fetcher = mediationAdFetcher_;
    fetcher->fetchMediationAds(mediationAds);
}

void VLMAdViewController::cancelMediation() {
    if (mediationAdFetcher_) mediationAdFetcher_->cancel();
}

// Goes further than `cancelMediation`, which leaves the network's view where it is: the adapter is
// released and its view taken off the ad view. `adDownloaderShouldDisplayAd` calls this before the
// controller's own creative is fetched.
void VLMAdViewController::endMediation() {
    if (mediationAdFetcher_) mediationAdFetcher_->releaseCurrentAdapter();
    removeMediationView();
}

void VLMAdViewController::removeMediationView() {
    // The member is emptied before the view is touched, so a call made from within the removal
    // finds nothing to do. A view that has since moved to another parent is left there.
    auto view = std::exchange(mediationView_, {}).lock();
    auto adView = this->adView();
    if (view && adView && view->superviewPointer() == adView.get()) view->removeFromSuperview();
}

void VLMAdViewController::mediationAdManagerDidFinishFetchingAdView(const ViewPtr& view,
                                                                    const MediationAdPtr& mediationAd) {
    auto protectedThis = shared_from_this();
    auto adView = this->adView();
    // The network's view takes the place of the one an earlier waterfall may have left.
    if (!view || view != mediationView_.lock()) removeMediationView();
    // An interstitial network shows its own screen: there is no view to add.
    if (view && adView) {
        adView->addSubview(view);
        mediationView_ = view;
        // A view without a loading screen waits hidden for its ad, which is here now.
        if (!adView->loaderView()) adView->setHidden(false);
    }
    if (requestManager_) requestManager_->resetCompleteCallTimer();
    if (mediationAd) VLMPixelManager::sharedInstance().callCountPixelURL(mediationAd->impressionURL());
    // An answer with a null premium ad left `ad_` null. The network's entry needs a record to sit
    // in, and the download callback below then has an ad to report.
    if (!ad_) ad_ = std::make_shared<VLMAd>();
    vlm::detail::edit(*ad_).setCurrentMediationAd(mediationAd);
    // Comes after the entry is set, so that the ad the host receives already names the network
    // that delivered, and before the host hears that the view has loaded.
    didDownloadAdForPrefetching(false);
    if (auto delegate = hostDelegate(); adView && delegate && delegate->adViewDidLoad)
        delegate->adViewDidLoad(*adView);
}

// Settles a waterfall in which no network delivered. With a usable premium ad, for example one
// that has only a `creativeURL`, that ad is displayed and the error goes no further. Otherwise the
// error is logged and reported through `didFailWithError`.
void VLMAdViewController::mediationAdManagerDidFailFetchingAdViewWithError(const VLMError& error) {
    auto protectedThis = shared_from_this();
    didDownloadAdForPrefetching(false);
    if (mediationHasPremiumAd_ && ad_) {
        // The complete-call timer is not reset on this path: the premium creative still has to be
        // loaded.
        adDownloaderShouldDisplayAd(ad_);
        return;
    }
    if (requestManager_) requestManager_->resetCompleteCallTimer();
    didFailWithError(error);
}

void VLMAdViewController::mediationAdViewWasClickedForAd(const MediationAdPtr& mediationAd) {
    if (mediationAd) VLMPixelManager::sharedInstance().callCountPixelURL(mediationAd->countClickURL());
}

void VLMAdViewController::mediationAdViewWillPresentModalView() {
    // The host may drop the view, and the controller with it, inside the callback; this and the
    // local `view` keep both alive until it returns.
    auto protectedThis = shared_from_this();
    auto view = adView();
    if (auto delegate = hostDelegate(); view && delegate && delegate->adViewWillPresentModalView)
        delegate->adViewWillPresentModalView(*view);
}

void VLMAdViewController::mediationAdViewWillDismissModalView() {
    auto protectedThis = shared_from_this();
    auto view = adView();
    if (auto delegate = hostDelegate(); view && delegate && delegate->adViewWillDismissModalView)
        delegate->adViewWillDismissModalView(*view);
}

void VLMAdViewController::mediationAdViewWillPerformActionWithExit() {
    auto protectedThis = shared_from_this();
    auto view = adView();
    if (auto delegate = hostDelegate(); view && delegate && delegate->adViewWillPerformActionWithExit)
        delegate->adViewWillPerformActionWithExit(*view, true);
}
