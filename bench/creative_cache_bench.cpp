// Caching an HTML5 creative of 64 resources from a loopback server that delays every answer by
// 50 ms: the creative cache (index, then manifest, then the resources on the manager's operation
// queue) against the ideal time for the queue's width and against curl, the command-line tool,
// fetching the same files with --parallel --parallel-max <width> in the same run.
//
// Targets: "vs_ideal" at most 1.25, where ideal = (2 + ceil(64 / width)) x 50 ms (the index and
// manifest round trips, then the resources width at a time); "vs_curl" at most 1.1, where curl
// fetches the index, then the manifest, then the 64 resources in parallel (three runs of the
// tool, as the files depend on each other the same way; "curl_start_ms" is what one start of the
// tool costs, and "vs_curl_transfers" compares with curl's time less its three starts). The two
// alternate in every iteration, so a busy machine slows both alike. Figures are medians over the
// iterations. The argument is the queue's width (0: the platform default).
//
// curl must be on the PATH; without it the benchmark reports an error.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/VLMLogger.h"
#include "lib/prefetch/VLMCacheManager.h"
#include "support/LoopbackServer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kResources = 64;
constexpr auto kDelay = std::chrono::milliseconds(50);
constexpr std::size_t kResourceSize = 8 * 1024;

std::string resourcePath(int i) {
    char name[48];
    std::snprintf(name, sizeof name, "assets/part%02d/file%02d.js", i % 8, i);
    return name;
}

vlm::test::LoopbackServer& server() {
    // A thread for every connection either client may keep open, so the server never queues.
    static auto* s = [] {
        auto* srv = new vlm::test::LoopbackServer({.threads = 4 * kResources + 16, .keepAlive = true});
        auto delayed = [](std::string body, std::string type) {
            return [body = std::move(body), type = std::move(type)](const httplib::Request&,
                                                                    httplib::Response& res) {
                std::this_thread::sleep_for(kDelay);
                res.set_content(body, type);
            };
        };
        srv->onGet("/creative/index.html",
                   delayed("<html manifest=\"offline.appcache\"><body>creative</body></html>", "text/html"));
        std::string manifest = "CACHE MANIFEST\n# v1\n";
        for (int i = 0; i < kResources; ++i) manifest += resourcePath(i) + "\n";
        srv->onGet("/creative/offline.appcache", delayed(manifest, "text/cache-manifest"));
        for (int i = 0; i < kResources; ++i)
            srv->onGet("/creative/" + resourcePath(i),
                       delayed(std::string(kResourceSize, static_cast<char>('a' + i % 26)),
                               "application/octet-stream"));
        return srv;
    }();
    return *s;
}

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "vlm-cache-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

// One creative cached into `base`; the wall time, or nullopt when the caching failed.
std::optional<double> cacheOnce(const fs::path& base, int width, std::string& error) {
    const std::string index = server().url("/creative/index.html");
    auto manager =
        std::make_shared<VLMCacheManager>(base.string(), *VLMURL::parse(index), server().url("/mraid.js"));
    if (width > 0) manager->fileCacherOperationQueue().setMaxConcurrentOperationCount(width);
    auto delegate = std::make_shared<VLMCacheManagerDelegate>();
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, ok = false;
    delegate->didFinishCachingCreativeAtURL = [&](const VLMURL&) {
        std::lock_guard lock(mutex);
        done = ok = true;
        ended.notify_all();
    };
    delegate->didFailCachingWithError = [&](const std::optional<VLMError>& e) {
        std::lock_guard lock(mutex);
        done = true;
        error = e ? e->description() : "cancelled";
        ended.notify_all();
    };
    manager->setDelegate(delegate);
    const auto start = Clock::now();
    manager->cacheCreative();
    std::unique_lock lock(mutex);
    if (!ended.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
        error = "timed out";
        return std::nullopt;
    }
    const double elapsed = ms(Clock::now() - start);
    lock.unlock();
    manager->fileCacherOperationQueue().waitUntilAllOperationsAreFinished();
    if (!ok) return std::nullopt;
    return elapsed;
}

// Runs curl with `args` (no shell); the wall time, or nullopt when it did not exit with 0.
std::optional<double> runCurl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = "curl";
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        if (const int quiet = ::open("/dev/null", O_WRONLY); quiet >= 0) {
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
        }
        ::execvp("curl", argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
    const double elapsed = ms(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return elapsed;
}

// The same files with curl into `base`: the index, the manifest, then the resources in parallel.
std::optional<double> curlOnce(const fs::path& base, int width) {
    const std::vector<std::string> common = {"--silent", "--no-progress-meter", "--fail", "--create-dirs",
                                             "--http1.1"};
    double total = 0;
    for (const char* file : {"index.html", "offline.appcache"}) {
        auto args = common;
        args.insert(args.end(),
                    {"-o", (base / file).string(), server().url(std::string("/creative/") + file)});
        const auto t = runCurl(args);
        if (!t) return std::nullopt;
        total += *t;
    }
    auto args = common;
    args.insert(args.end(), {"--parallel", "--parallel-immediate", "--parallel-max", std::to_string(width)});
    for (int i = 0; i < kResources; ++i)
        args.insert(args.end(),
                    {"-o", (base / resourcePath(i)).string(), server().url("/creative/" + resourcePath(i))});
    const auto t = runCurl(args);
    if (!t) return std::nullopt;
    return total + *t;
}

void BM_CacheCreative(benchmark::State& state) {
    const int requested = static_cast<int>(state.range(0));
    const int width =
        requested > 0 ? requested : vlm::platform::OperationQueue::defaultMaxConcurrentOperationCount();
    server();
    // The manager's debug lines would bury the figures.
    VLMLogger::setSink([](const std::string&) {});
    if (!runCurl({"--version"})) {
        state.SkipWithError("curl (the command-line tool) is not on the PATH");
        return;
    }
    const double ideal = ms(kDelay) * (2 + (kResources + width - 1) / width);
    std::vector<double> ours, curl, startup;
    for (auto _ : state) {
        ScratchDir a, b;
        std::string error;
        const auto t = cacheOnce(a.path, requested, error);
        if (!t) {
            state.SkipWithError(("caching failed: " + error).c_str());
            return;
        }
        const auto c = curlOnce(b.path, width);
        if (!c) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(*t / 1e3);
        ours.push_back(*t);
        curl.push_back(*c);
        if (const auto s = runCurl({"--version"})) startup.push_back(*s);
    }
    // Medians: a single slow start-up of either side does not decide the figure.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double oursMs = median(ours), curlMs = median(curl);
    state.counters["width"] = width;
    state.counters["ideal_ms"] = ideal;
    state.counters["cache_ms"] = oursMs;
    state.counters["curl_ms"] = curlMs;
    state.counters["vs_ideal"] = oursMs / ideal;
    state.counters["vs_curl"] = oursMs / curlMs;
    // What one start of the tool costs; curl_ms holds three, which vs_curl_transfers leaves out.
    const double startMs = median(startup);
    state.counters["curl_start_ms"] = startMs;
    state.counters["vs_curl_transfers"] = oursMs / std::max(1.0, curlMs - 3 * startMs);
    state.counters["cache_worst_ms"] = ours.empty() ? 0.0 : *std::max_element(ours.begin(), ours.end());
    state.counters["curl_worst_ms"] = curl.empty() ? 0.0 : *std::max_element(curl.begin(), curl.end());
}
BENCHMARK(BM_CacheCreative)
    ->Arg(0)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
