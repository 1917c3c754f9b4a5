// The cost of asking the engine for its user agent (after the first call: a string copy) and of
// one synchronous script evaluation in a loaded page (a nested turn of the GLib main context).
// Needs a display:  xvfb-run -a build/<dir>/bin/useragent_bench
#include <benchmark/benchmark.h>

#include <cstdio>

#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

using namespace vlm::platform;

static void BM_UserAgentAfterFirstCall(benchmark::State& state) {
    (void)ui().userAgent();
    for (auto _ : state) {
        auto agent = ui().userAgent();
        benchmark::DoNotOptimize(agent);
    }
}
BENCHMARK(BM_UserAgentAfterFirstCall);

static void BM_EvaluateScript(benchmark::State& state) {
    auto view = ui().createWebView();
    bool finished = false;
    WebViewCallbacks callbacks;
    callbacks.didFinishLoad = [&] { finished = true; };
    view->setCallbacks(callbacks);
    view->loadHTMLString("<p>bench</p><script>var answer = 41;</script>", "http://bench.test/");
    if (!RunLoop::main().runUntil([&] { return finished; }, seconds(15))) {
        state.SkipWithError("the page did not load");
        return;
    }
    for (auto _ : state) {
        std::string result = view->evaluateScript("answer + 1");
        benchmark::DoNotOptimize(result);
    }
    view->setCallbacks({});
}
BENCHMARK(BM_EvaluateScript)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    RunLoop::main();
    if (!webkit::install()) {
        std::fprintf(stderr, "useragent_bench needs a display: run it under xvfb-run -a\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
