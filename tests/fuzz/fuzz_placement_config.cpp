// A mediation entry's placementConfig comes from the ad server's answer and is handed as it is to
// the network adapters, which read their identifiers from it ("appID" for InMobi, "APID" for
// Millennial Media). Any JSON value, of any type, must give a request to the network's library or
// the adapter's failure, never a crash. The networks are the test doubles (the real libraries are
// the host's); the adapters' load delay runs under mock time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "NetworkDoubles.h"
#include "lib/mediation/VLMInMobiAdapter.h"
#include "lib/mediation/VLMMillennialAdapter.h"
#include "tests/fuzz/FuzzSupport.h"
#include "vlm/VLMBannerView.h"
#include "vlm/VLMInterstitialView.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/ViewController.h"

namespace {

struct Networks {
    vlm::doubles::InMobiDouble inMobi;
    vlm::doubles::MillennialDouble millennial;
    std::shared_ptr<vlm::platform::ViewController> root = std::make_shared<vlm::platform::ViewController>();
    std::shared_ptr<VLMMediationAdapterDelegate> delegate = std::make_shared<VLMMediationAdapterDelegate>();
    int outcomes = 0;

    Networks() {
        vlm::platform::RunLoop::main().setMockTime(true);
        inMobi.registerClasses();
        millennial.registerClasses();
        inMobi.bannerAnswer = inMobi.interstitialAnswer = vlm::doubles::Answer::Fill;
        millennial.bannerAnswer = millennial.interstitialAnswer = vlm::doubles::Answer::Fail;
        delegate->mediationAdapterDidFinishFetchingAdView = [this](const auto&) { ++outcomes; };
        delegate->mediationAdapterDidFailFetchingAdView = [this](const auto&, const VLMError&) {
            ++outcomes;
        };
    }

    template <class Adapter>
    void request(const std::shared_ptr<VLMAdView>& view, const std::optional<nlohmann::json>& parameters) {
        auto adapter = std::make_shared<Adapter>();
        VLMMediationAdapter::InterfaceParameters interface;
        interface[VLMMediationAdapter::kRootViewControllerKey] = root;
        adapter->initMediationAdViewWithAdView(view, parameters, interface);
        adapter->setDelegate(delegate);
        adapter->requestAd();
        (void)adapter->mediationAdView();
        vlm::platform::RunLoop::main().advanceBy(vlm::platform::seconds(1));
    }

    // The doubles keep what they were asked; a long run must not pile it up.
    void forget() {
        inMobi.calls.clear();
        inMobi.banners.clear();
        inMobi.interstitials.clear();
        millennial.calls.clear();
        millennial.adViews.clear();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = vlm::fuzz::silenceLog();
    (void)quiet;
    static Networks& networks = *new Networks;  // registered classes live for the process
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    std::optional<nlohmann::json> parameters;
    if (!parsed.is_discarded()) parameters = std::move(parsed);

    // Fresh views: an adapter puts its network's view into the ad view.
    const std::shared_ptr<VLMAdView> banner = VLMBannerView::create({0, 0, 320, 50});
    const std::shared_ptr<VLMAdView> interstitial = VLMInterstitialView::create({0, 0, 320, 480});
    networks.request<VLMInMobiAdapter>(banner, parameters);
    networks.request<VLMInMobiAdapter>(interstitial, parameters);
    networks.request<VLMMillennialAdapter>(banner, parameters);
    networks.request<VLMMillennialAdapter>(interstitial, parameters);
    networks.forget();
    return 0;
}
