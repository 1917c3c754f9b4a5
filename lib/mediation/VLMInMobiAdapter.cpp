/*
 * Serves an ad request through the InMobi library, whose objects are created by class name from
 * the registry. requestAd works on what initMediationAdViewWithAdView stored, so that call has to
 * come first; it checks the app id, sets the library up and takes the banner or the interstitial
 * path. Either path creates a new network object, makes this adapter its delegate and starts the
 * load from a short timer. The network's callbacks then go on to the mediation delegate, with the
 * banner's view for a banner and null for an interstitial.
 */
#include "lib/mediation/VLMInMobiAdapter.h"

#include <cctype>

#include "vlm/VLMBannerView.h"
#include "vlm/platform/ui/View.h"

using vlm::platform::ClassRegistry;
using vlm::platform::RunLoop;

namespace {

template <class T>
std::shared_ptr<T> makeNetworkObject(const char* className) {
    // The cast yields null when the created object does not implement T, so callers test one
    // pointer for both a missing and an unsuitable class.
    return std::dynamic_pointer_cast<T>(ClassRegistry::shared().create(className));
}

// The leading integer of a text, as the network's numeric slot id; 0 when there is none.
std::int64_t leadingInteger(const std::string& text) {
    // Leading blanks and one sign are skipped, and reading stops at the first non-digit: " -42ab"
    // gives -42, "ab42" gives 0.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, because signed overflow is undefined. With digit 7 the limit
        // is (INT64_MAX - 7) / 10, the largest value for which value * 10 + 7 still fits.
        if (value > (INT64_MAX - digit) / 10) return negative ? INT64_MIN : INT64_MAX;  // saturate
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// The signature class is present but the network's banner or interstitial class is not.
VLMError missingNetworkClassError() {
    // The code and text match what VLMMediationAdManager reports when it finds no usable network,
    // so its delegate sees the same error either way.
    return VLMError(kVLMDomainError, 100, "No compatible SDK found");
}

}  // namespace

VLMInMobiAdapter::~VLMInMobiAdapter() {
    // The network objects hold this adapter as a plain pointer and may be shared with other
    // owners, so dropping our reference is not enough: the delegate has to be cleared before the
    // adapter's memory goes.
    loadTimer_.cancel();
    if (inMobiAdView_) {
        inMobiAdView_->stopLoading();
        inMobiAdView_->removeFromSuperview();
        inMobiAdView_->setDelegate(nullptr);
        inMobiAdView_.reset();
    }
    if (inMobiInterstitial_) {
        inMobiInterstitial_->stopLoading();
        inMobiInterstitial_->setDelegate(nullptr);
        inMobiInterstitial_.reset();
    }
}

void VLMInMobiAdapter::initMediationAdViewWithAdView(const std::shared_ptr<VLMAdView>& adView,
                                                     const std::optional<nlohmann::json>& adParameters,
                                                     const InterfaceParameters& interfaceParameters) {
    adView_ = adView;
    adParameters_ = adParameters;
    interfaceParameters_ = interfaceParameters;
    // The frame is copied here, so later resizing of the ad view does not change the requested
    // banner size. Without an ad view it is a zero rectangle.
    frame_ = adView ? adView->frame() : VLMRect{};
}

std::optional<std::string> VLMInMobiAdapter::appID() const {
    if (!adParameters_ || !adParameters_->is_object()) return std::nullopt;
    auto it = adParameters_->find("appID");
    if (it == adParameters_->end()) return std::nullopt;
    // An integer is accepted as well as a string: 12345 becomes "12345". Other JSON types leave
    // the text empty and so count as missing.
    std::string text;
    if (it->is_string())
        text = it->get<std::string>();
    else if (it->is_number_integer())
        text = it->dump();
    if (text.empty()) return std::nullopt;
    return text;
}

std::int64_t VLMInMobiAdapter::slotID() const {
    // Derived from the same text as the app id: "12345" gives 12345, while an id that does not
    // start with a number gives 0.
    return leadingInteger(appID().value_or(""));
}

std::shared_ptr<vlm::platform::View> VLMInMobiAdapter::bannerView() const {
    return inMobiAdView_ ? inMobiAdView_->view() : nullptr;
}

std::shared_ptr<vlm::platform::View> VLMInMobiAdapter::mediationAdView() const {
    return bannerView();
}

void VLMInMobiAdapter::requestAd() {
    const auto id = appID();
    // The failure may make the manager replace this adapter before the call returns, so nothing
    // else is done after it.
    if (!id) {
        if (auto d = delegate(); d && d->mediationAdapterDidFailFetchingAdView)
            d->mediationAdapterDidFailFetchingAdView(
                bannerView(), VLMError(kVLMDomainError, kInvalidIDsErrorCode, "Invalid third party IDs"));
        return;
    }
    // The library is initialised with the app id before a banner or interstitial is created. If
    // its class object cannot be had, this step is skipped and the request still goes on.
    if (auto inMobi = makeNetworkObject<VLMInMobiClass>(kVLMInMobiClassName)) {
        inMobi->setLogLevel(0);
        inMobi->initialize(*id);
    }
    auto view = adView();
    // The cast tells the two formats apart: an ad view of another type, or one that has already
    // been destroyed, leads to the interstitial.
    if (view && dynamic_cast<VLMBannerView*>(view.get()))
        requestBannerAd();
    else
        requestInterstitialAd();
}

void VLMInMobiAdapter::requestBannerAd() {
    const auto id = appID().value_or("");
    auto banner = makeNetworkObject<VLMIMBanner>(kVLMIMBannerClassName);
    if (!banner) {
        if (auto d = delegate(); d && d->mediationAdapterDidFailFetchingAdView)
            d->mediationAdapterDidFailFetchingAdView(nullptr, missingNetworkClassError());
        return;
    }
    // An earlier banner may outlive our reference to it, so it is detached first and can no longer
    // call this adapter.
    if (inMobiAdView_) inMobiAdView_->setDelegate(nullptr);
    banner->initWithFrame(frame_, id, adSizeFromFrame(frame_));
    inMobiAdView_ = banner;
    banner->setSlotId(slotID());
    banner->setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleWidth |
                                vlm::platform::ViewAutoresizingFlexibleHeight);
    banner->setDelegate(this);
    // The timer holds the banner weakly: if the banner is gone when the timer fires, nothing is
    // loaded. The delegate is already set by then, so the outcome of the load has a receiver.
    std::weak_ptr<VLMIMBanner> weakBanner = banner;
    loadTimer_ = RunLoop::main().scheduleTimer(vlm::platform::seconds(kLoadDelay), [weakBanner] {
        if (auto b = weakBanner.lock()) b->loadBanner();
    });
    banner->setRefreshInterval(-1);
}

void VLMInMobiAdapter::requestInterstitialAd() {
    const auto id = appID().value_or("");
    auto interstitial = makeNetworkObject<VLMIMInterstitial>(kVLMIMInterstitialClassName);
    if (!interstitial) {
        if (auto d = delegate(); d && d->mediationAdapterDidFailFetchingAdView)
            d->mediationAdapterDidFailFetchingAdView(nullptr, missingNetworkClassError());
        return;
    }
    // Same order as for a banner: detach the old object, initialise and store the new one, set its
    // slot and delegate, and only then schedule the load.
    if (inMobiInterstitial_) inMobiInterstitial_->setDelegate(nullptr);
    interstitial->initWithAppId(id);
    inMobiInterstitial_ = interstitial;
    interstitial->setSlotId(slotID());
    interstitial->setDelegate(this);
    std::weak_ptr<VLMIMInterstitial> weakInterstitial = interstitial;
    loadTimer_ = RunLoop::main().scheduleTimer(vlm::platform::seconds(kLoadDelay), [weakInterstitial] {
        if (auto i = weakInterstitial.lock()) i->loadInterstitial();
    });
}

// Picks the size code from the width to height ratio, widest shapes first, so the order of the
// tests matters. A frame of 1024x90 has ratio 11.4 and gives 11; 320x50 has 6.4, fails the first
// two tests and gives 15. A zero frame divides 0 by 0, and as NaN fails every comparison it ends
// at the last return.
int VLMInMobiAdapter::adSizeFromFrame(VLMRect frame) {
    const float width = frame.size.width;
    const float height = frame.size.height;
    const float ratio = width / height;
    if (ratio > 8 && width > 728) return 11;
    if (ratio > 7 && width > 468) return 12;
    if (ratio > 6) return 15;
    if (ratio > 1.2f) return 10;
    if (height > 600) return 13;
    return 15;
}

// --- The network's callbacks ------------------------------------------------------------------------

void VLMInMobiAdapter::bannerDidReceiveAd(VLMIMBanner&) {
    // The delegate is held weakly and its slots are optional, so the handlers check both. Once the
    // manager has detached this adapter, late network callbacks stop here.
    if (auto d = delegate(); d && d->mediationAdapterDidFinishFetchingAdView)
        d->mediationAdapterDidFinishFetchingAdView(bannerView());
}

void VLMInMobiAdapter::bannerDidFailToReceiveAdWithError(VLMIMBanner&, const VLMError& error) {
    if (auto d = delegate(); d && d->mediationAdapterDidFailFetchingAdView)
        d->mediationAdapterDidFailFetchingAdView(bannerView(), error);
}

void VLMInMobiAdapter::bannerDidInteract(VLMIMBanner&) {
    if (auto d = delegate(); d && d->mediationAdViewWasClicked) d->mediationAdViewWasClicked(bannerView());
}

void VLMInMobiAdapter::bannerWillPresentScreen(VLMIMBanner&) {
    if (auto d = delegate(); d && d->mediationAdViewWillPresentModalView)
        d->mediationAdViewWillPresentModalView(bannerView());
}

void VLMInMobiAdapter::bannerWillDismissScreen(VLMIMBanner&) {
    if (auto d = delegate(); d && d->mediationAdViewWillDismissModalView)
        d->mediationAdViewWillDismissModalView(bannerView());
}

void VLMInMobiAdapter::bannerWillLeaveApplication(VLMIMBanner&) {
    if (auto d = delegate(); d && d->mediationAdViewWillPerformActionWithExit)
        d->mediationAdViewWillPerformActionWithExit(bannerView());
}

void VLMInMobiAdapter::interstitialDidReceiveAd(VLMIMInterstitial& interstitial) {
    // An interstitial has no view for the host to place, so the adapter presents it itself as soon
    // as it arrives, then reports success with a null view.
    interstitial.presentInterstitialAnimated(false);
    if (auto d = delegate(); d && d->mediationAdapterDidFinishFetchingAdView)
        d->mediationAdapterDidFinishFetchingAdView(nullptr);
}

void VLMInMobiAdapter::interstitialDidFailToReceiveAdWithError(VLMIMInterstitial&, const VLMError& error) {
    if (auto d = delegate(); d && d->mediationAdapterDidFailFetchingAdView)
        d->mediationAdapterDidFailFetchingAdView(nullptr, error);
}

void VLMInMobiAdapter::interstitialDidInteract(VLMIMInterstitial&) {
    if (auto d = delegate(); d && d->mediationAdViewWasClicked) d->mediationAdViewWasClicked(nullptr);
}

void VLMInMobiAdapter::interstitialWillPresentScreen(VLMIMInterstitial&) {
    if (auto d = delegate(); d && d->mediationAdViewWillPresentModalView)
        d->mediationAdViewWillPresentModalView(nullptr);
}

void VLMInMobiAdapter::interstitialWillDismissScreen(VLMIMInterstitial&) {
    if (auto d = delegate(); d && d->mediationAdViewWillDismissModalView)
        d->mediationAdViewWillDismissModalView(nullptr);
}

void VLMInMobiAdapter::interstitialWillLeaveApplication(VLMIMInterstitial&) {
    if (auto d = delegate(); d && d->mediationAdViewWillPerformActionWithExit)
        d->mediationAdViewWillPerformActionWithExit(nullptr);
}
