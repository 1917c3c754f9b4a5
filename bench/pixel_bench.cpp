// Count pixels with retries against plain libcurl multi: 10,000 pixels to a loopback server that
// answers 500 to the first attempt of every second pixel and 204 otherwise.
//
// Library run: every pixel goes through VLMPixelManager::callCountPixelURL on the main run loop;
// once every first attempt has an outcome, restartPendingURLs sends the pending ones again, round
// after round, until the pending list is empty and every pixel has been delivered (at most five
// attempts each). The pending list lives in a scratch user-defaults file; the final
// flushPendingList() is part of the time.
//
// Plain runs: the same requests (10,000, then the 5,000 that failed) made with one curl multi
// handle driven through its socket interface on epoll, one easy handle per request with the
// manager's headers: once with every request of a wave added at once, as the manager hands them
// to the HTTP layer, and once with at most 64 in flight, which suits plain curl far better
// (10,000 connection attempts at once take it several times longer). The HTTP layer itself keeps
// at most kMaxConnectionsInFlight (64, platform/Http.h) transfers running and queues the rest, and
// the pixel manager runs half as many of its own at a time, so the 64-in-flight run is plain curl
// at the library's largest concurrency (at 32 it takes about as long), and at its best.
//
// Target: library throughput at least 0.9x plain curl's at its best: the "ratio_bounded" counter
// of BM_PixelsOverPlainCurl (64-in-flight plain time / library time, median of the iterations) is
// 0.9 or more; "ratio" is the same against the all-at-once run. "cpu_ratio_bounded" compares the
// CPU time of the same two runs, which a loaded machine disturbs far less: the client thread's,
// and for the library its pending-list writer's too ("library_writer_cpu_ms"). The library must
// never hold the main loop long: "loop_block_max_ms" (the worst lateness of a 1 ms timer during
// the library's run) and "restart_max_ms" (the longest restartPendingURLs call) at most 5. The
// server must have seen exactly the library's 15,000 requests. Each iteration
// runs all three in a rotating order, so that a busy machine slows them alike. BM_PlainCurlOnly (in flight
// from VLM_PIXEL_BENCH_PLAIN_IN_FLIGHT, 0 = all) and BM_LibraryOnly run one variant, for profiles.
// VLM_PIXEL_BENCH_ITERATIONS sets the iterations of BM_PixelsOverPlainCurl (7).
//
// The library's debug lines (one per failed attempt) are formatted but not written: the bench
// installs a log sink that drops them.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/VLMLogger.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Http.h"
#include "platform/Reachability.h"
#include "platform/UserDefaults.h"
#include "platform/headless/HeadlessPlatform.h"
#include "support/LoopbackServer.h"
#include "vlm/VLMURL.h"
#include "vlm/platform/RunLoop.h"

using namespace vlm::platform;

namespace {

constexpr int kPixels = 10000;
constexpr const char* kUserAgent = "PixelBench/1.0";
// The second plain run's cap on requests in flight (the HTTP benchmark's figure).
constexpr std::size_t kPlainInFlight = 64;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the calling thread in milliseconds (the client side; the server has its own
// threads). Less sensitive than the elapsed time to other work on a busy machine.
double threadCpuMs() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    const auto toMs = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return toMs(u.ru_utime) + toMs(u.ru_stime);
}

// The loopback server: "/pixel?id=N" fails the first attempt of every even N.
class PixelServer {
  public:
    PixelServer() : attempts_(kPixels) {
        server_.onGet("/pixel", [this](const httplib::Request& req, httplib::Response& res) {
            const int id = std::atoi(req.get_param_value("id").c_str());
            if (id < 0 || id >= kPixels) {
                res.status = 400;
                return;
            }
            const int before = attempts_[static_cast<std::size_t>(id)].fetch_add(1);
            res.status = (id % 2 == 0 && before == 0) ? 500 : 204;
        });
        for (int i = 0; i < kPixels; ++i) urls_.push_back(server_.url("/pixel?id=" + std::to_string(i)));
    }

    const std::vector<std::string>& urls() const { return urls_; }

    // Before each run: every pixel is new again.
    void reset() {
        for (auto& a : attempts_) a = 0;
        server_.clearRequests();
    }
    // Requests received in the current run.
    std::size_t requestCount() const { return server_.requestCount(); }

  private:
    // Every answer closes its connection: 10,000 clients at once would otherwise hold a server
    // thread each.
    vlm::test::LoopbackServer server_{{.threads = 32, .keepAlive = false}};
    std::vector<std::atomic<int>> attempts_;
    std::vector<std::string> urls_;
};

PixelServer& server() {
    static auto* s = new PixelServer();
    return *s;
}

// A scratch folder, removed with its content.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vlm-pixel-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct RunResult {
    bool ok = false;
    Clock::duration elapsed{};
    double cpuMs = 0;         // of the client thread, and for the library of its writer thread too
    double writerCpuMs = 0;   // the library's pending-list writer
    double blockMaxMs = 0;    // the library's longest hold of the main loop (a 1 ms timer's lateness)
    double restartMaxMs = 0;  // the longest restartPendingURLs call
    int rounds = 0;           // attempts the slowest pixel needed
    std::size_t maxInFlight = 0;
    std::string error;
};

// ----- Library ------------------------------------------------------------------------------

RunResult libraryRun(const std::vector<VLMURL>& pixels) {
    RunResult result;
    ScratchDir scratch;
    if (scratch.path().empty()) {
        result.error = "no scratch folder";
        return result;
    }
    auto defaults = std::make_shared<UserDefaults>((scratch.path() / "user-defaults.plist").string());
    VLMPixelManager::setUserDefaults(defaults);

    std::size_t outcomes = 0, delivered = 0, dropped = 0;
    VLMPixelManager::setOutcomeObserver([&](const VLMPixelManager::OutcomeEvent& e) {
        ++outcomes;
        result.maxInFlight = std::max(result.maxInFlight, activeConnectionCount());
        if (e.outcome == VLMPixelManager::Outcome::Delivered) ++delivered;
        if (e.outcome == VLMPixelManager::Outcome::Dropped) ++dropped;
    });
    VLMPixelManager& manager = VLMPixelManager::sharedInstance();
    RunLoop& loop = RunLoop::main();
    constexpr auto kBound = std::chrono::seconds(120);

    // A 1 ms timer on the loop: how late it fires is how long the library held the loop.
    TimePoint due;
    Timer tick = loop.scheduleRepeatingTimer(std::chrono::milliseconds(1), [&] {
        result.blockMaxMs = std::max(result.blockMaxMs, ms(loop.now() - due));
        due = *tick.fireDate();
    });
    due = *tick.fireDate();

    const auto t0 = Clock::now();
    const double cpu0 = threadCpuMs();
    const auto writer0 = VLMPixelManager::writerCpuTime();
    for (const auto& url : pixels) manager.callCountPixelURL(url);
    bool ok = loop.runUntil([&] { return outcomes >= pixels.size(); }, kBound);
    result.rounds = 1;
    while (ok) {
        const std::size_t pending = manager.pendingCountPixelURLs().size();
        if (pending == 0) break;
        const std::size_t expected = outcomes + pending;
        const auto r0 = Clock::now();
        manager.restartPendingURLs();
        result.restartMaxMs = std::max(result.restartMaxMs, ms(Clock::now() - r0));
        ++result.rounds;
        ok = loop.runUntil([&] { return outcomes >= expected; }, kBound);
    }
    manager.flushPendingList();
    result.elapsed = Clock::now() - t0;
    result.writerCpuMs =
        std::chrono::duration<double, std::milli>(VLMPixelManager::writerCpuTime() - writer0).count();
    result.cpuMs = threadCpuMs() - cpu0 + result.writerCpuMs;
    tick.cancel();

    VLMPixelManager::setOutcomeObserver({});
    const auto stored = UserDefaults(defaults->path()).object(VLMPixelManager::pendingListKey());
    const bool storedEmpty = stored && stored->array() && stored->array()->empty();
    VLMPixelManager::setUserDefaults(nullptr);
    if (!ok)
        result.error = "pixels had no outcome in time";
    else if (delivered != pixels.size() || dropped != 0)
        result.error = "not every pixel was delivered";
    else if (result.rounds > VLMPixelManager::kMaximumAttempts)
        result.error = "more than five attempts";
    else if (!storedEmpty)
        result.error = "the stored pending list is not empty";
    result.ok = result.error.empty();
    return result;
}

// ----- Plain curl multi ---------------------------------------------------------------------

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// libcurl's socket interface on an epoll set: what an event loop does with curl multi, without
// the library's run loop. (curl_multi_perform looks at every added handle on every call, which
// with 10,000 handles at once costs far more than the requests themselves.)
class EpollDriver {
  public:
    explicit EpollDriver(CURLM* multi) : multi_(multi), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &EpollDriver::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &EpollDriver::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
    ~EpollDriver() {
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
        close(epoll_);
    }
    EpollDriver(const EpollDriver&) = delete;
    EpollDriver& operator=(const EpollDriver&) = delete;

    // Waits for socket events or libcurl's time-out and hands them to libcurl.
    void step() {
        epoll_event events[256];
        const int timeout = timeoutMs_ < 0 ? 1000 : static_cast<int>(timeoutMs_);
        const int n = timeoutMs_ == 0 ? 0 : epoll_wait(epoll_, events, 256, timeout);
        int running = 0;
        if (n <= 0) {
            timeoutMs_ = -1;
            curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
            return;
        }
        for (int i = 0; i < n; ++i) {
            int mask = 0;
            if (events[i].events & EPOLLIN) mask |= CURL_CSELECT_IN;
            if (events[i].events & EPOLLOUT) mask |= CURL_CSELECT_OUT;
            if (events[i].events & (EPOLLERR | EPOLLHUP)) mask |= CURL_CSELECT_ERR;
            curl_multi_socket_action(multi_, events[i].data.fd, mask, &running);
        }
    }
    // libcurl wants to act now (after handles were added).
    void kick() { timeoutMs_ = 0; }

  private:
    static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void* known) {
        auto& driver = *static_cast<EpollDriver*>(self);
        if (what == CURL_POLL_REMOVE) {
            epoll_ctl(driver.epoll_, EPOLL_CTL_DEL, socket, nullptr);
            curl_multi_assign(driver.multi_, socket, nullptr);
            return 0;
        }
        epoll_event event{};
        event.data.fd = socket;
        if (what & CURL_POLL_IN) event.events |= EPOLLIN;
        if (what & CURL_POLL_OUT) event.events |= EPOLLOUT;
        if (known) {
            epoll_ctl(driver.epoll_, EPOLL_CTL_MOD, socket, &event);
        } else {
            epoll_ctl(driver.epoll_, EPOLL_CTL_ADD, socket, &event);
            curl_multi_assign(driver.multi_, socket, &driver);
        }
        return 0;
    }
    static int onTimer(CURLM*, long timeoutMs, void* self) {
        static_cast<EpollDriver*>(self)->timeoutMs_ = timeoutMs;
        return 0;
    }

    CURLM* multi_;
    int epoll_;
    long timeoutMs_ = -1;
};

// The same requests as the library run: every request of a wave added at once (or at most
// `inFlight` at a time when not zero), then the failed ones again.
RunResult plainRun(CURLM* multi, const std::vector<std::string>& urls, curl_slist* headers,
                   std::size_t inFlight) {
    RunResult result;
    EpollDriver driver(multi);
    std::vector<std::size_t> wave(urls.size());
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = i;

    const auto t0 = Clock::now();
    const double cpu0 = threadCpuMs();
    while (!wave.empty() && result.rounds < VLMPixelManager::kMaximumAttempts) {
        ++result.rounds;
        std::vector<std::size_t> failed;
        std::size_t next = 0;
        auto startOne = [&] {
            const std::size_t index = wave[next++];
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, urls[index].c_str());
            curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<void*>(index));
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
            curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 30000L);
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_multi_add_handle(multi, easy);
            driver.kick();
        };
        while (next < wave.size() && (inFlight == 0 || next < inFlight)) startOne();
        std::size_t ended = 0;
        while (ended < wave.size()) {
            driver.step();
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                void* index = nullptr;
                curl_easy_getinfo(easy, CURLINFO_PRIVATE, &index);
                if (msg->data.result != CURLE_OK || status < 200 || status >= 400)
                    failed.push_back(reinterpret_cast<std::size_t>(index));
                curl_multi_remove_handle(multi, easy);
                curl_easy_cleanup(easy);
                ++ended;
                if (next < wave.size()) startOne();
            }
        }
        wave = std::move(failed);
    }
    result.elapsed = Clock::now() - t0;
    result.cpuMs = threadCpuMs() - cpu0;
    result.ok = wave.empty();
    if (!result.ok) result.error = "plain run: not every request was delivered";
    return result;
}

// ----- Benchmarks ---------------------------------------------------------------------------

std::vector<VLMURL> parsedPixels() {
    std::vector<VLMURL> pixels;
    for (const auto& text : server().urls()) pixels.push_back(*VLMURL::parse(text));
    return pixels;
}

curl_slist* pixelHeaders() {
    // What the manager's requests carry ("reload ignoring local cache" asks caches not to answer).
    curl_slist* list = nullptr;
    list = curl_slist_append(list, (std::string("User-Agent: ") + kUserAgent).c_str());
    list = curl_slist_append(list, "Cache-Control: no-cache");
    list = curl_slist_append(list, "Pragma: no-cache");
    return list;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Each iteration runs the library, plain curl with every request of a wave at once (the
// manager's concurrency) and plain curl with at most kPlainInFlight requests at a time, in a
// rotating order.
void BM_PixelsOverPlainCurl(benchmark::State& state) {
    const auto pixels = parsedPixels();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = curl_multi_init();
    curl_slist* headers = pixelHeaders();
    std::vector<double> ratios, boundedRatios, plainMs, boundedMs, libraryMs, boundedCpuMs, libraryCpuMs,
        cpuRatios, writerCpuMs;
    double blockMaxMs = 0, restartMaxMs = 0;
    std::size_t libraryRequests = 0, plainRequests = 0;
    int libraryRounds = 0;
    std::string error;
    int turn = 0;
    for (auto _ : state) {
        RunResult plain, bounded, library;
        const std::function<void()> runs[] = {
            [&] {
                server().reset();
                library = libraryRun(pixels);
                libraryRequests = server().requestCount();
            },
            [&] {
                server().reset();
                plain = plainRun(multi, server().urls(), headers, 0);
                plainRequests = server().requestCount();
            },
            [&] {
                server().reset();
                bounded = plainRun(multi, server().urls(), headers, kPlainInFlight);
            },
        };
        for (int i = 0; i < 3; ++i) runs[(turn + i) % 3]();
        ++turn;
        for (const RunResult* r : {&library, &plain, &bounded})
            if (!r->ok && error.empty()) error = r->error;
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        libraryRounds = std::max(libraryRounds, library.rounds);
        plainMs.push_back(ms(plain.elapsed));
        boundedMs.push_back(ms(bounded.elapsed));
        libraryMs.push_back(ms(library.elapsed));
        ratios.push_back(ms(plain.elapsed) / ms(library.elapsed));
        boundedRatios.push_back(ms(bounded.elapsed) / ms(library.elapsed));
        boundedCpuMs.push_back(bounded.cpuMs);
        libraryCpuMs.push_back(library.cpuMs);
        writerCpuMs.push_back(library.writerCpuMs);
        blockMaxMs = std::max(blockMaxMs, library.blockMaxMs);
        restartMaxMs = std::max(restartMaxMs, library.restartMaxMs);
        // Every pixel once, and every second one once more: what the server saw is what was counted.
        if (libraryRequests != static_cast<std::size_t>(kPixels + kPixels / 2) && error.empty()) {
            error = "the server saw " + std::to_string(libraryRequests) + " requests of the library, not " +
                    std::to_string(kPixels + kPixels / 2);
            state.SkipWithError(error.c_str());
            break;
        }
        if (library.cpuMs > 0) cpuRatios.push_back(bounded.cpuMs / library.cpuMs);
    }
    curl_slist_free_all(headers);
    curl_multi_cleanup(multi);
    state.counters["library_ms"] = median(libraryMs);
    state.counters["plain_ms"] = median(plainMs);
    state.counters["plain_bounded_ms"] = median(boundedMs);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = ratios.empty() ? 0.0 : *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_bounded"] = median(boundedRatios);
    state.counters["ratio_bounded_min"] =
        boundedRatios.empty() ? 0.0 : *std::min_element(boundedRatios.begin(), boundedRatios.end());
    // The client thread's CPU time: what the requests cost the caller, whatever else runs.
    state.counters["library_cpu_ms"] = median(libraryCpuMs);
    state.counters["plain_bounded_cpu_ms"] = median(boundedCpuMs);
    state.counters["cpu_ratio_bounded"] = median(cpuRatios);
    state.counters["library_writer_cpu_ms"] = median(writerCpuMs);
    state.counters["loop_block_max_ms"] = blockMaxMs;
    state.counters["restart_max_ms"] = restartMaxMs;
    state.counters["attempts_max"] = libraryRounds;
    state.counters["library_requests"] = static_cast<double>(libraryRequests);
    state.counters["plain_requests"] = static_cast<double>(plainRequests);
}

}  // namespace

int main(int argc, char** argv) {
    RunLoop::main();  // the main loop belongs to this thread
    Reachability::shared().setOverride(NetworkStatus::ReachableViaWiFi);
    ui();  // the headless platform, which reports the bench's user agent
    if (auto* headless = headless::HeadlessPlatform::current()) headless->setUserAgent(kUserAgent);
    VLMLogger::setSink([](const std::string&) {});
    const char* iterations = std::getenv("VLM_PIXEL_BENCH_ITERATIONS");
    benchmark::RegisterBenchmark(
        "BM_PlainCurlOnly",
        [](benchmark::State& state) {
            curl_global_init(CURL_GLOBAL_DEFAULT);
            CURLM* multi = curl_multi_init();
            curl_slist* headers = pixelHeaders();
            const char* inFlightText = std::getenv("VLM_PIXEL_BENCH_PLAIN_IN_FLIGHT");
            const std::size_t inFlight = inFlightText ? std::strtoul(inFlightText, nullptr, 10) : 0;
            for (auto _ : state) {
                server().reset();
                auto r = plainRun(multi, server().urls(), headers, inFlight);
                state.counters["ms"] = ms(r.elapsed);
                state.counters["ok"] = r.ok;
            }
            curl_slist_free_all(headers);
            curl_multi_cleanup(multi);
        })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_LibraryOnly",
                                 [](benchmark::State& state) {
                                     const auto pixels = parsedPixels();
                                     for (auto _ : state) {
                                         server().reset();
                                         auto r = libraryRun(pixels);
                                         state.counters["ms"] = ms(r.elapsed);
                                         state.counters["ok"] = r.ok;
                                         state.counters["rounds"] = r.rounds;
                                         state.counters["in_flight_max"] = static_cast<double>(r.maxInFlight);
                                         state.counters["loop_block_max_ms"] = r.blockMaxMs;
                                         state.counters["restart_max_ms"] = r.restartMaxMs;
                                         state.counters["writer_cpu_ms"] = r.writerCpuMs;
                                     }
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_PixelsOverPlainCurl", BM_PixelsOverPlainCurl)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(iterations ? std::max(1, std::atoi(iterations)) : 7);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
