// Memory of banners that are alive at once on the headless platform: 1,000 banners, each created,
// added to the key window's root view and loaded with a creative over real HTTP from the fixture
// ad server on loopback (the page finished, adViewDidLoad received, the impression pixel
// answered), all kept until the end. The heap in use (mallinfo2: allocated chunks plus mmapped
// blocks) is read before the first and after the last; the difference over 1,000 is the cost of one
// banner, counted with everything the headless platform keeps for its page (the loads and
// statements it records).
//
// Target: "bytes_per_banner" at most 64 KiB.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "adview_support.h"
#include "vlm/VLMBannerView.h"

namespace {

constexpr int kBanners = 1000;

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Creates a banner, adds it and loads `page`; null when the load did not succeed.
std::shared_ptr<VLMBannerView> loadedBanner(bench::PagePlayer& player, const std::string& page,
                                            const std::shared_ptr<VLMAdViewDelegate>& delegate, int& loads) {
    const int before = loads;
    auto banner = VLMBannerView::create({0, 0, 320, 50});
    banner->setDelegate(delegate);
    bench::hostView()->addSubview(banner);
    banner->loadFormatId(1, page, false, std::nullopt);
    if (!bench::runPlaying(player, [&] { return loads > before; })) return nullptr;
    bench::drainConnections();
    return banner;
}

void BM_BannersAlive(benchmark::State& state, const std::string& page) {
    bench::usePrivateDefaults();
    VLMAdView::setSiteID(1000, bench::fixtureServer().baseURL());
    bench::hostView();
    bench::PagePlayer player;
    int loads = 0;
    auto delegate = std::make_shared<VLMAdViewDelegate>();
    delegate->adViewDidLoad = [&](VLMAdView&) { ++loads; };

    for (auto _ : state) {
        // One banner first, gone again: process-wide objects and the first connections stay out.
        if (auto warmUp = loadedBanner(player, page, delegate, loads)) warmUp->removeFromSuperview();
        bench::drainConnections();
        // The server's record of requests lives in this process too: emptied before each reading.
        bench::fixtureServer().resetStats();
        const std::size_t before = heapInUse();

        std::vector<std::shared_ptr<VLMBannerView>> banners;
        banners.reserve(kBanners);
        for (int i = 0; i < kBanners; ++i) {
            auto banner = loadedBanner(player, page, delegate, loads);
            if (!banner) {
                state.SkipWithError("a banner did not load");
                return;
            }
            banners.push_back(std::move(banner));
        }
        bench::fixtureServer().resetStats();
        const std::size_t after = heapInUse();
        state.counters["banners"] = static_cast<double>(banners.size());
        state.counters["bytes_per_banner"] =
            (static_cast<double>(after) - static_cast<double>(before)) / static_cast<double>(kBanners);
        state.counters["KiB_per_banner"] = state.counters["bytes_per_banner"] / 1024.0;

        state.PauseTiming();
        for (auto& banner : banners) banner->removeFromSuperview();
        banners.clear();
        bench::drainConnections();
        state.ResumeTiming();
    }
}
// The inline HTML banner, and the MRAID banner whose creative is fetched and prepared for the
// bridge.
BENCHMARK_CAPTURE(BM_BannersAlive, html, std::string("html"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BannersAlive, mraid, std::string("mraid"))->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The library's debug lines are always written; they are not what is measured here.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
