/*
 * Drives the network's banner or interstitial through objects made by the class registry, and
 * turns their outcomes into calls on the mediation delegate. initMediationAdViewWithAdView must
 * come before requestAd, which reads the app id, ad view and view controller stored there. Display
 * and banner completions are queued to the main thread and end in reportCompletion, while taps and
 * modal events come separately, as notifications. Callbacks hold the adapter weakly through
 * weak_from_this, so it must be owned by a shared_ptr, or they find no adapter and report nothing.
 */
#include "lib/mediation/VLMMillennialAdapter.h"

#include "vlm/VLMBannerView.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/View.h"

using vlm::platform::ClassRegistry;
using vlm::platform::Notification;
using vlm::platform::NotificationCenter;
using vlm::platform::RunLoop;

namespace {

// Stands for every failure reported here; the network's own error is dropped on the way.
VLMError noAdError() {
    return VLMError(kVLMDomainError, VLMMillennialAdapter::kNoAdErrorCode,
                    "There is no ad delivering for this placement.");
}

// Null when no object was made or when it does not implement T, so the banner and interstitial
// paths test the result before using it.
template <class T>
std::shared_ptr<T> makeNetworkObject(const char* className) {
    return std::dynamic_pointer_cast<T>(ClassRegistry::shared().create(className));
}

}  // namespace

// The banner is taken out of its superview explicitly, since the view hierarchy may hold the view
// longer than this adapter does. Weak references no longer lock at this point, so reports still
// queued do nothing.
VLMMillennialAdapter::~VLMMillennialAdapter() {
    observers_.clear();
    if (millennialAdView_) {
        millennialAdView_->removeFromSuperview();
        millennialAdView_.reset();
    }
}

void VLMMillennialAdapter::initMediationAdViewWithAdView(const std::shared_ptr<VLMAdView>& adView,
                                                         const std::optional<nlohmann::json>& adParameters,
                                                         const InterfaceParameters& interfaceParameters) {
    // The pointer form of any_cast gives null instead of throwing on another type. The match is
    // exact: a shared_ptr to a subclass of ViewController is not accepted and has to be converted
    // before it is stored in the map.
    if (auto it = interfaceParameters.find(kRootViewControllerKey); it != interfaceParameters.end())
        if (auto* vc = std::any_cast<std::shared_ptr<vlm::platform::ViewController>>(&it->second))
            rootViewController_ = *vc;
    // Cleared first so that a repeated initialisation without an "APID" does not keep the earlier
    // one.
    appID_.reset();
    if (adParameters && adParameters->is_object())
        if (auto it = adParameters->find("APID"); it != adParameters->end()) {
            // An id may come as text or as a whole number: "12345" and 12345 both give the text
            // 12345. A value of another type, such as 1.5 or true, leaves the id absent, and the
            // network is then passed an empty string.
            if (it->is_string())
                appID_ = it->get<std::string>();
            else if (it->is_number_integer())
                appID_ = it->dump();
        }
    adView_ = adView;
}

std::shared_ptr<vlm::platform::View> VLMMillennialAdapter::bannerView() const {
    return millennialAdView_ ? millennialAdView_->view() : nullptr;
}

std::shared_ptr<vlm::platform::View> VLMMillennialAdapter::mediationAdView() const {
    return bannerView();
}

void VLMMillennialAdapter::requestAd() {
    auto request = makeNetworkObject<VLMMMRequest>(kVLMMMRequestClassName);
    // Reset for each request; a true left from the previous one would make reportCompletion
    // swallow this one's outcome.
    isCompletionDelegateCalled_ = false;
    // The ad view is held weakly, so a null or already destroyed one takes the interstitial
    // branch, as does a view that is not a VLMBannerView.
    auto view = adView();
    if (view && dynamic_cast<VLMBannerView*>(view.get()))
        requestBannerAdWithRequest(request);
    else
        requestInterstitialAdWithRequest(request);
    observeNotifications();
}

VLMMMCompletion VLMMillennialAdapter::completionHandler() {
    std::weak_ptr<VLMMediationAdapter> weakSelf = weak_from_this();
    return [weakSelf](bool success, const std::optional<VLMError>& error) {
        // handleCompletion, without touching the adapter off the main thread: the queued report
        // holds it weakly, so nothing runs once it is gone.
        (void)error;
        // The weak reference is locked inside the posted task, not on the network's thread.
        // Locking it there could make that thread the last owner and run the destructor, which
        // touches views, off the main thread.
        RunLoop::main().post([weakSelf, success] {
            if (auto self = std::static_pointer_cast<VLMMillennialAdapter>(weakSelf.lock()))
                self->reportCompletion(success);
        });
    };
}

void VLMMillennialAdapter::requestBannerAdWithRequest(const std::shared_ptr<VLMMMRequest>& request) {
    // The banner is made once and reused by later requests, so the frame, app id and view
    // controller it was given at creation stay, even if the adapter is initialised again.
    if (!millennialAdView_) {
        millennialAdView_ = makeNetworkObject<VLMMMAdView>(kVLMMMAdViewClassName);
        if (!millennialAdView_) {
            // The network's library lacks its banner class: no ad from it.
            handleCompletion(false, std::nullopt);
            return;
        }
        auto view = adView();
        millennialAdView_->initWithFrame(view ? view->frame() : VLMRect{}, appID_.value_or(""),
                                         rootViewController());
        millennialAdView_->setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleWidth |
                                               vlm::platform::ViewAutoresizingFlexibleHeight);
    }
    millennialAdView_->getAdWithRequest(request, completionHandler());
}

// Displays at once when an ad is ready for the id, otherwise fetches and displays afterwards.
// Success is reported only through the completion of the display; a successful fetch alone reports
// nothing.
void VLMMillennialAdapter::requestInterstitialAdWithRequest(const std::shared_ptr<VLMMMRequest>& request) {
    auto interstitials = makeNetworkObject<VLMMMInterstitialClass>(kVLMMMInterstitialClassName);
    if (!interstitials) {
        handleCompletion(false, std::nullopt);
        return;
    }
    const std::string apid = appID_.value_or("");
    if (interstitials->isAdAvailableForApid(apid)) {
        interstitials->displayForApid(apid, rootViewController(), 0, completionHandler());
        return;
    }
    std::weak_ptr<VLMMediationAdapter> weakSelf = weak_from_this();
    // The callback owns the interstitial object, keeping it alive until the fetch answers, and its
    // own copy of the id, so the ad displayed is for the id that was fetched even if appID_ has
    // changed since.
    interstitials->fetchWithRequest(
        request, apid, [weakSelf, interstitials, apid](bool success, const std::optional<VLMError>&) {
            auto onMain = [weakSelf, interstitials, apid, success] {
                auto self = std::static_pointer_cast<VLMMillennialAdapter>(weakSelf.lock());
                if (!self) return;
                if (success)
                    interstitials->displayForApid(apid, self->rootViewController(), 0,
                                                  self->completionHandler());
                else
                    self->reportFailure();
            };
            // Reported as the fetch delivers it, moved to the main thread only when it arrives elsewhere.
            if (RunLoop::main().isMainThread())
                onMain();
            else
                RunLoop::main().post(onMain);
        });
}

// For failures the adapter finds itself. Posting them, as is done for the network's completions,
// keeps the delegate from being called while requestAd is still running.
void VLMMillennialAdapter::handleCompletion(bool success, const std::optional<VLMError>&) {
    std::weak_ptr<VLMMediationAdapter> weakSelf = weak_from_this();
    RunLoop::main().post([weakSelf, success] {
        if (auto self = std::static_pointer_cast<VLMMillennialAdapter>(weakSelf.lock()))
            self->reportCompletion(success);
    });
}

void VLMMillennialAdapter::reportCompletion(bool success) {
    if (isCompletionDelegateCalled_) return;
    // Set before the delegate is called, because the delegate may start a new request from within
    // the call. requestAd then sets the flag to false, and setting it to true afterwards would
    // silence the new request. It is set even without a delegate, so a missed outcome is not
    // repeated later.
    isCompletionDelegateCalled_ = true;
    auto d = delegate();
    if (success) {
        if (d && d->mediationAdapterDidFinishFetchingAdView)
            d->mediationAdapterDidFinishFetchingAdView(bannerView());
    } else {
        if (d && d->mediationAdapterDidFailFetchingAdView)
            d->mediationAdapterDidFailFetchingAdView(bannerView(), noAdError());
    }
}

// Calls the delegate directly, so a fetch that fails synchronously on the main thread reports
// before requestAd returns.
void VLMMillennialAdapter::reportFailure() {
    if (auto d = delegate(); d && d->mediationAdapterDidFailFetchingAdView)
        d->mediationAdapterDidFailFetchingAdView(bannerView(), noAdError());
}

void VLMMillennialAdapter::observeNotifications() {
    // Each request registers afresh; keeping the earlier observers as well would report one tap
    // twice.
    observers_.clear();
    auto& center = NotificationCenter::defaultCenter();
    std::weak_ptr<VLMMediationAdapter> weakSelf = weak_from_this();
    for (const char* name :
         {kVLMMillennialAdWasTappedNotification, kVLMMillennialAdModalWillAppearNotification,
          kVLMMillennialAdModalWillDismissNotification,
          kVLMMillennialAdWillTerminateApplicationNotification}) {
        observers_.push_back(center.addObserver(name, nullptr, [weakSelf](const Notification& n) {
            if (auto self = std::static_pointer_cast<VLMMillennialAdapter>(weakSelf.lock()))
                self->handleNotification(n);
        }));
    }
}

void VLMMillennialAdapter::handleNotification(const Notification& notification) {
    // Only this adapter's banner, or (without a banner) a notification without an ad object.
    const vlm::platform::RuntimeObject* adObject = nullptr;
    if (auto it = notification.userInfo.find(kVLMMillennialAdObjectKey); it != notification.userInfo.end()) {
        // The object may be stored under the base pointer type or the banner's. Both end as a
        // RuntimeObject pointer, so the comparison below is by identity. A stored null pointer
        // counts as no ad object.
        if (auto object =
                notification.value<std::shared_ptr<vlm::platform::RuntimeObject>>(kVLMMillennialAdObjectKey))
            adObject = object->get();
        else if (auto banner = notification.value<std::shared_ptr<VLMMMAdView>>(kVLMMillennialAdObjectKey))
            adObject = banner->get();
        else
            return;  // an ad object of another kind is never this adapter's
    }
    if (adObject != millennialAdView_.get()) return;
    auto d = delegate();
    if (!d) return;
    const auto view = bannerView();
    const std::string& name = notification.name;
    // Names are compared as text, not by address. Each slot is tested before its call because
    // calling an empty std::function throws.
    if (name == kVLMMillennialAdWasTappedNotification) {
        if (d->mediationAdViewWasClicked) d->mediationAdViewWasClicked(view);
    } else if (name == kVLMMillennialAdModalWillAppearNotification) {
        if (d->mediationAdViewWillPresentModalView) d->mediationAdViewWillPresentModalView(view);
    } else if (name == kVLMMillennialAdModalWillDismissNotification) {
        if (d->mediationAdViewWillDismissModalView) d->mediationAdViewWillDismissModalView(view);
    } else if (name == kVLMMillennialAdWillTerminateApplicationNotification) {
        if (d->mediationAdViewWillPerformActionWithExit) d->mediationAdViewWillPerformActionWithExit(view);
    }
}
