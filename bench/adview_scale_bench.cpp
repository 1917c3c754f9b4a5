// Ad views at scale on the headless platform, with real HTTP to the fixture ad server on loopback
// (the inline HTML banner; pages finish as soon as they are seen):
//
// - ConcurrentLoads/N: N banners asked to load at once; the time to the last adViewDidLoad against
//   the same N loads made one after another in the same run ("ratio" = together / in turn).
//   Every banner must load. Target: ratio at most 1.5 at N = 10, and all 100 load at N = 100.
// - LoadWithAlive: the time of one more load (create, add, load, remove) with no banner alive and
//   with 2,000 loaded banners alive ("ratio" = with / without, medians of 21 loads each).
//   Target: ratio at most 1.2.
// - CreateRemove: creating and adding N banners, then removing them, for N = 100 and N = 2,000
//   ("ratio" = time(2,000) / (20 x time(100)): 1 is linear). Target: ratio at most 2.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adview_support.h"
#include "vlm/VLMBannerView.h"

namespace {

using Clock = std::chrono::steady_clock;

// Plays the pages of web views made from now on: each one's first load starts and finishes as
// soon as it is seen, then the view is no longer watched. Unlike FreshPagePlayer it never walks
// the views of banners already loaded, so thousands of live banners cost the harness nothing.
class FreshPagePlayer {
  public:
    FreshPagePlayer() {
        vlm::platform::headless::HeadlessPlatform::current()->setWebViewObserver(
            [this](const std::shared_ptr<vlm::platform::headless::ScriptedWebView>& view) {
                watched_.push_back(view);
            });
    }
    ~FreshPagePlayer() { vlm::platform::headless::HeadlessPlatform::current()->setWebViewObserver({}); }
    FreshPagePlayer(const FreshPagePlayer&) = delete;
    FreshPagePlayer& operator=(const FreshPagePlayer&) = delete;

    void play() {
        std::erase_if(watched_, [](const std::weak_ptr<vlm::platform::headless::ScriptedWebView>& weak) {
            auto view = weak.lock();
            if (!view) return true;
            if (view->loads().empty()) return false;
            view->startLoad();
            view->finishLoad();
            return true;
        });
    }

  private:
    std::vector<std::weak_ptr<vlm::platform::headless::ScriptedWebView>> watched_;
};

bool runPlaying(FreshPagePlayer& player, const std::function<bool()>& done,
                std::chrono::seconds bound = std::chrono::seconds(20)) {
    return vlm::platform::RunLoop::main().runUntil(
        [&] {
            player.play();
            return done();
        },
        bound);
}

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Counts {
    int loads = 0;
    int failures = 0;
};

std::shared_ptr<VLMAdViewDelegate> countingDelegate(Counts& counts) {
    auto delegate = std::make_shared<VLMAdViewDelegate>();
    delegate->adViewDidLoad = [&counts](VLMAdView&) { ++counts.loads; };
    delegate->adViewDidFailToLoadWithError = [&counts](VLMAdView&, const VLMError&) { ++counts.failures; };
    return delegate;
}

std::shared_ptr<VLMBannerView> placedBanner(const std::shared_ptr<VLMAdViewDelegate>& delegate) {
    auto banner = VLMBannerView::create({0, 0, 320, 50});
    banner->setDelegate(delegate);
    bench::hostView()->addSubview(banner);
    return banner;
}

void setUp() {
    bench::usePrivateDefaults();
    VLMAdView::setSiteID(1000, bench::fixtureServer().baseURL());
    bench::hostView();
}

// Loads `n` banners together (or one after another) and returns the time to the last load; the
// banners are removed afterwards. False in `ok` when one did not load.
Clock::duration loadBanners(FreshPagePlayer& player, int n, bool together, bool& ok) {
    Counts counts;
    auto delegate = countingDelegate(counts);
    std::vector<std::shared_ptr<VLMBannerView>> banners;
    for (int i = 0; i < n; ++i) banners.push_back(placedBanner(delegate));
    const auto start = Clock::now();
    if (together) {
        for (auto& banner : banners) banner->loadFormatId(1, std::string("html"), false, std::nullopt);
        ok = runPlaying(
            player, [&] { return counts.loads + counts.failures == n; }, std::chrono::seconds(60));
    } else {
        ok = true;
        for (int i = 0; i < n && ok; ++i) {
            banners[static_cast<std::size_t>(i)]->loadFormatId(1, std::string("html"), false, std::nullopt);
            ok = runPlaying(player, [&] { return counts.loads + counts.failures == i + 1; });
        }
    }
    const auto took = Clock::now() - start;
    ok = ok && counts.loads == n;
    for (auto& banner : banners) banner->removeFromSuperview();
    bench::drainConnections();
    return took;
}

void BM_ConcurrentLoads(benchmark::State& state) {
    setUp();
    FreshPagePlayer player;
    const int n = static_cast<int>(state.range(0));
    bool ok = true;
    loadBanners(player, 1, false, ok);  // warm-up: process-wide objects, first connections
    double together = 0, inTurn = 0;
    for (auto _ : state) {
        bool okTogether = false, okInTurn = false;
        together = millis(loadBanners(player, n, true, okTogether));
        inTurn = millis(loadBanners(player, n, false, okInTurn));
        if (!okTogether || !okInTurn) {
            state.SkipWithError("a banner did not load");
            return;
        }
    }
    state.counters["together_ms"] = together;
    state.counters["in_turn_ms"] = inTurn;
    state.counters["ratio"] = together / inTurn;
}
BENCHMARK(BM_ConcurrentLoads)->Arg(10)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond);

// The median time of `count` single loads, each banner made, loaded and removed.
double medianLoad(FreshPagePlayer& player, int count, bool& ok) {
    std::vector<double> times;
    for (int i = 0; i < count && ok; ++i) times.push_back(millis(loadBanners(player, 1, false, ok)));
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

void BM_LoadWithAlive(benchmark::State& state) {
    setUp();
    FreshPagePlayer player;
    constexpr int kAlive = 2000;
    for (auto _ : state) {
        bool ok = true;
        loadBanners(player, 1, false, ok);
        const double alone = medianLoad(player, 21, ok);
        Counts counts;
        auto delegate = countingDelegate(counts);
        std::vector<std::shared_ptr<VLMBannerView>> alive;
        for (int i = 0; i < kAlive && ok; ++i) {
            alive.push_back(placedBanner(delegate));
            alive.back()->loadFormatId(1, std::string("html"), false, std::nullopt);
            ok = runPlaying(player, [&] { return counts.loads + counts.failures == i + 1; });
            bench::drainConnections();
        }
        ok = ok && counts.loads == kAlive;
        const double withAlive = ok ? medianLoad(player, 21, ok) : 0;
        for (auto& banner : alive) banner->removeFromSuperview();
        alive.clear();
        bench::drainConnections();
        if (!ok) {
            state.SkipWithError("a banner did not load");
            return;
        }
        state.counters["alone_ms"] = alone;
        state.counters["with_2000_ms"] = withAlive;
        state.counters["ratio"] = withAlive / alone;
    }
}
BENCHMARK(BM_LoadWithAlive)->Iterations(1)->Unit(benchmark::kMillisecond);

Clock::duration createAndRemove(int n) {
    const auto start = Clock::now();
    std::vector<std::shared_ptr<VLMBannerView>> banners;
    banners.reserve(static_cast<std::size_t>(n));
    auto delegate = std::make_shared<VLMAdViewDelegate>();
    for (int i = 0; i < n; ++i) banners.push_back(placedBanner(delegate));
    vlm::platform::RunLoop::main().runPending();  // the layout passes the additions ask for
    for (auto& banner : banners) banner->removeFromSuperview();
    banners.clear();
    vlm::platform::RunLoop::main().runPending();
    return Clock::now() - start;
}

void BM_CreateRemove(benchmark::State& state) {
    setUp();
    createAndRemove(10);
    // The best of the iterations for each size: what the code costs, not what else the machine did.
    double small = 1e300, large = 1e300;
    for (auto _ : state) {
        small = std::min(small, millis(createAndRemove(100)));
        large = std::min(large, millis(createAndRemove(2000)));
    }
    state.counters["ms_100"] = small;
    state.counters["ms_2000"] = large;
    state.counters["ratio"] = large / (20 * small);
}
BENCHMARK(BM_CreateRemove)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The library's debug lines are always written; they are not what is measured here.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
