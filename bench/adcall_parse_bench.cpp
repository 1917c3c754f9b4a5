// Building an ad call and parsing a typical answer (the sample premium banner), against parsing the
// same answer text with nlohmann-json alone. Target: the library's path costs at most 2x, read from
// the "ratio" counter of BM_LibraryToNlohmannRatio (the two timed in turn, in the same loop, so a
// change of machine load between cases does not skew it).
//   build/default/bin/adcall_parse_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "lib/adserver/VLMJSONManager.h"
#include "lib/adserver/VLMRequestManager.h"
#include "lib/adserver/VLMURLManager.h"
#include "lib/core/VLMConfiguration.h"
#include "platform/Reachability.h"
#include "platform/headless/HeadlessPlatform.h"

namespace {

std::string sampleAnswer() {
    std::ifstream in(VLM_SAMPLE_ROOT "/ads/image-1.json");
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    // The fixture server puts its base URL in place of the placeholder.
    for (auto at = body.find("{{BASE}}"); at != std::string::npos; at = body.find("{{BASE}}", at))
        body.replace(at, 8, "http://127.0.0.1:8080");
    return body;
}

void setUpDevice() {
    VLMConfiguration::sharedInstance().setSiteID(1000, "http://127.0.0.1:8080");
    vlm::platform::Reachability::shared().setOverride(vlm::platform::NetworkStatus::ReachableViaWiFi);
    if (auto* headless = vlm::platform::headless::HeadlessPlatform::current())
        headless->setUserAgent("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)");
}

void BM_NlohmannParseOnly(benchmark::State& state) {
    const std::string body = sampleAnswer();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(body));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NlohmannParseOnly);

// The library's path: the ad call, then the answer read into an ad.
struct LibraryPath {
    VLMURLManager urls;
    VLMRequestManager manager;
    VLMJSONManager parser;

    void run(const std::string& body) {
        auto url = urls.URLWithPageID("image", 1, false, std::string("k=v"));
        auto request = manager.adRequestWithURL(*url, manager.postData());
        benchmark::DoNotOptimize(request);
        VLMError error;
        auto dictionary = parser.dictionaryFromJSON(body, &error);
        auto ad = parser.adFromDictionary((*dictionary)["ad"]);
        benchmark::DoNotOptimize(ad);
    }
};

// The sample answer must give its ad, or the figures measure an error path.
bool sampleGivesItsAd(const std::string& body) {
    VLMJSONManager parser;
    VLMError error;
    auto dictionary = parser.dictionaryFromJSON(body, &error);
    if (!dictionary || !dictionary->contains("ad")) return false;
    auto ad = parser.adFromDictionary((*dictionary)["ad"]);
    return ad != nullptr && ad->creativeType() == 0 && ad->creativeURL().has_value();
}

void BM_AdCallAndParse(benchmark::State& state) {
    setUpDevice();
    const std::string body = sampleAnswer();
    if (!sampleGivesItsAd(body)) {
        state.SkipWithError("the sample answer gives no ad");
        return;
    }
    LibraryPath library;
    for (auto _ : state) library.run(body);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_AdCallAndParse);

// Both paths in each iteration; "ratio" is the library's time over nlohmann-json's (target <= 2).
void BM_LibraryToNlohmannRatio(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    setUpDevice();
    const std::string body = sampleAnswer();
    LibraryPath library;
    Clock::duration alone{}, ours{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(nlohmann::json::parse(body));
        const auto middle = Clock::now();
        library.run(body);
        const auto end = Clock::now();
        alone += middle - start;
        ours += end - middle;
    }
    state.counters["ratio"] =
        std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(alone).count();
}
BENCHMARK(BM_LibraryToNlohmannRatio);

// The two halves apart, to see where the time goes.
void BM_AdCallOnly(benchmark::State& state) {
    setUpDevice();
    VLMURLManager urls;
    VLMRequestManager manager;
    for (auto _ : state) {
        auto url = urls.URLWithPageID("image", 1, false, std::string("k=v"));
        benchmark::DoNotOptimize(manager.adRequestWithURL(*url, manager.postData()));
    }
}
BENCHMARK(BM_AdCallOnly);

void BM_ParseOnly(benchmark::State& state) {
    const std::string body = sampleAnswer();
    VLMJSONManager parser;
    for (auto _ : state) {
        VLMError error;
        auto dictionary = parser.dictionaryFromJSON(body, &error);
        benchmark::DoNotOptimize(parser.adFromDictionary((*dictionary)["ad"]));
    }
}
BENCHMARK(BM_ParseOnly);

}  // namespace

BENCHMARK_MAIN();
