// The cost of a large manifest before anything is downloaded: reading it into the files to store
// (parse, resolve every entry against the index's folder, keep one entry per stored path) and
// queueing one operation per file on an operation queue. Both grow linearly with the number of
// entries; the argument is that number (10,000 and 100,000, a tenth of them repeated).
//
// Target: 100,000 entries cost about ten times 10,000 (no quadratic step), a few hundred ms at
// most on a developer machine.

#include <benchmark/benchmark.h>

#include <atomic>
#include <sstream>
#include <string>
#include <unordered_set>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "lib/core/VLMLogger.h"
#include "lib/prefetch/VLMCacheManager.h"
#include "platform/OperationQueue.h"

namespace {

std::string manifestOf(long entries) {
    std::string manifest = "CACHE MANIFEST\n# generated\n";
    char line[64];
    for (long i = 0; i < entries; ++i) {
        // Every tenth entry repeats an earlier one, with a query: the same stored file.
        if (i % 10 == 9)
            std::snprintf(line, sizeof line, "assets/part%02ld/file%07ld.js?v=2\n", (i / 2) % 16, i / 2);
        else
            std::snprintf(line, sizeof line, "assets/part%02ld/file%07ld.js\n", i % 16, i);
        manifest += line;
    }
    return manifest;
}

void BM_FilesFromManifest(benchmark::State& state) {
    const auto previous = VLMLogger::setSink([](const std::string&) {});
    const std::string manifest = manifestOf(state.range(0));
    const VLMURL folder = *VLMURL::parse("http://127.0.0.1:8080/creatives/summer%20sale/");
    std::size_t files = 0;
    for (auto _ : state) {
        auto result =
            VLMCacheManager::filesFromManifest(manifest, folder, {"index.html", "offline.appcache"});
        files = result.entries.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["files"] = static_cast<double>(files);
    VLMLogger::setSink(previous);
    // One file per stored path: the entries without their queries, each once.
    std::unordered_set<std::string> paths;
    std::istringstream lines(manifest);
    for (std::string entry; std::getline(lines, entry);)
        if (!entry.empty() && entry[0] != '#' && entry != "CACHE MANIFEST")
            paths.insert(entry.substr(0, entry.find('?')));
    if (files != paths.size()) state.SkipWithError("the manifest did not give one file per stored path");
}
BENCHMARK(BM_FilesFromManifest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Queue bookkeeping alone: operations that do nothing but wait until every one has been added,
// as downloads do (all of a manifest's files are queued long before the first few arrive), then
// waited for.
void BM_QueueOperations(benchmark::State& state) {
    const long count = state.range(0);
    for (auto _ : state) {
        vlm::platform::OperationQueue queue;
        std::promise<void> added;
        std::shared_future<void> allAdded = added.get_future().share();
        std::atomic<long> ran{0};
        for (long i = 0; i < count; ++i)
            queue.addOperation([allAdded, &ran] {
                allAdded.wait();
                ++ran;
            });
        added.set_value();
        queue.waitUntilAllOperationsAreFinished();
        if (ran.load() != count) {
            state.SkipWithError("not every operation ran");
            return;
        }
    }
}
BENCHMARK(BM_QueueOperations)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
