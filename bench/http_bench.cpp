// HTTP on the main run loop against plain libcurl multi: 1,000 small GET requests to a loopback
// server, 64 in flight at once. The run-loop variant also runs a 1 ms repeating timer and reports
// how late its firings were, which shows whether network events hold up the loop's timers.
//
// Target: the run-loop variant within 1.2x the time of plain curl multi (the "ratio" counter of
// BM_RunLoopOverPlainCurl, which alternates the two so that a busy machine slows both alike), and
// timer lateness well under a few milliseconds.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "support/LoopbackServer.h"
#include "vlm/platform/RunLoop.h"

using namespace vlm::platform;

namespace {

constexpr int kRequests = 1000;
constexpr int kInFlight = 64;

vlm::test::LoopbackServer& server() {
    // A thread for every kept-alive client connection, of both variants (each keeps its own idle
    // connections open): the server is not the bottleneck.
    static auto* s = [] {
        auto* srv = new vlm::test::LoopbackServer({.threads = 2 * kInFlight + 16, .keepAlive = true});
        srv->onGet("/small", [](const httplib::Request&, httplib::Response& res) {
            // Not a text type, so the server does not spend its time compressing.
            res.set_content(std::string(128, 's'), "application/octet-stream");
        });
        return srv;
    }();
    return *s;
}

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of the calling thread (the client side; the server runs on its own threads), user and
// system apart: the loop's share of a request is mostly system calls and what they wake.
struct ThreadCpu {
    double userMs = 0, sysMs = 0;

    static ThreadCpu now() {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        const auto toMs = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        return {toMs(u.ru_utime), toMs(u.ru_stime)};
    }
    ThreadCpu operator-(const ThreadCpu& o) const { return {userMs - o.userMs, sysMs - o.sysMs}; }
    ThreadCpu& operator+=(const ThreadCpu& o) {
        userMs += o.userMs;
        sysMs += o.sysMs;
        return *this;
    }
};

struct Lateness {
    std::vector<double> us;  // every firing, in microseconds after its due time

    void report(benchmark::State& state) {
        std::sort(us.begin(), us.end());
        const auto at = [&](double q) {
            return us.empty() ? 0.0 : us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))];
        };
        state.counters["timer_firings"] = static_cast<double>(us.size());
        state.counters["lateness_p99_us"] = at(0.99);
        state.counters["lateness_max_us"] = us.empty() ? 0.0 : us.back();
    }
};

// 1,000 requests through HttpConnection on the main loop while a 1 ms timer runs. False when
// they do not all complete within the bound.
bool runLoopBatch(const std::string& url, Lateness& lateness, std::size_t& failures) {
    RunLoop& loop = RunLoop::main();
    int started = 0, ended = 0;
    std::function<void()> startOne = [&] {
        ++started;
        HttpRequest request;
        request.url = url;
        HttpConnectionCallbacks callbacks;
        callbacks.didReceiveData = [](const char* data, std::size_t size) {
            benchmark::DoNotOptimize(data + size);
        };
        callbacks.didFinishLoading = [&] {
            ++ended;
            if (started < kRequests) startOne();
        };
        callbacks.didFailWithError = [&](const VLMError&) {
            ++ended;
            ++failures;
            if (started < kRequests) startOne();
        };
        HttpConnection::start(std::move(request), std::move(callbacks));
    };

    Timer tick;
    TimePoint due;
    tick = loop.scheduleRepeatingTimer(std::chrono::milliseconds(1), [&] {
        lateness.us.push_back(std::chrono::duration<double, std::micro>(loop.now() - due).count());
        due = *tick.fireDate();  // the firing after this one
    });
    due = *tick.fireDate();

    for (int i = 0; i < kInFlight; ++i) startOne();
    return loop.runUntil([&] { return ended == kRequests; }, std::chrono::seconds(60));
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// The same requests with libcurl alone: one multi handle, curl_multi_poll, 64 easy handles at a
// time, each made for its request as the run-loop connections make theirs.
void plainBatch(CURLM* multi, const std::string& url, std::size_t& failures) {
    int started = 0, ended = 0;
    auto startOne = [&] {
        ++started;
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_multi_add_handle(multi, easy);
    };
    for (int i = 0; i < kInFlight; ++i) startOne();
    while (ended < kRequests) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            if (msg->data.result != CURLE_OK) ++failures;
            CURL* easy = msg->easy_handle;
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            ++ended;
            if (started < kRequests) startOne();
        }
        if (ended < kRequests) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

void BM_RunLoopConnections(benchmark::State& state) {
    const std::string url = server().url("/small");
    Lateness lateness;
    std::size_t failures = 0;
    for (auto _ : state) {
        if (!runLoopBatch(url, lateness, failures)) {
            state.SkipWithError("requests did not complete");
            break;
        }
    }
    lateness.report(state);
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["requests"] =
        benchmark::Counter(static_cast<double>(kRequests) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_PlainCurlMulti(benchmark::State& state) {
    const std::string url = server().url("/small");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = curl_multi_init();
    std::size_t failures = 0;
    for (auto _ : state) plainBatch(multi, url, failures);
    curl_multi_cleanup(multi);
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["requests"] =
        benchmark::Counter(static_cast<double>(kRequests) * state.iterations(), benchmark::Counter::kIsRate);
}

// Both variants in turn, each iteration; reports their times and the ratio of the totals.
void BM_RunLoopOverPlainCurl(benchmark::State& state) {
    const std::string url = server().url("/small");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = curl_multi_init();
    Lateness lateness;
    std::size_t failures = 0;
    Clock::duration plain{}, looped{};
    ThreadCpu plainCpu, loopedCpu;
    bool plainFirst = true;
    for (auto _ : state) {
        // Each variant goes first every other iteration: whatever the first batch of a pair pays
        // (a warmer cache, a server thread still busy) is shared alike.
        auto runPlain = [&] {
            const auto t = Clock::now();
            const auto c = ThreadCpu::now();
            plainBatch(multi, url, failures);
            plain += Clock::now() - t;
            plainCpu += ThreadCpu::now() - c;
            return true;
        };
        auto runLooped = [&] {
            const auto t = Clock::now();
            const auto c = ThreadCpu::now();
            const bool done = runLoopBatch(url, lateness, failures);
            looped += Clock::now() - t;
            loopedCpu += ThreadCpu::now() - c;
            return done;
        };
        const bool done = plainFirst ? (runPlain() && runLooped()) : (runLooped() && runPlain());
        plainFirst = !plainFirst;
        if (!done) {
            state.SkipWithError("requests did not complete");
            break;
        }
    }
    curl_multi_cleanup(multi);
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["plain_ms"] = ms(plain) / n;
    state.counters["runloop_ms"] = ms(looped) / n;
    state.counters["plain_user_ms"] = plainCpu.userMs / n;
    state.counters["plain_sys_ms"] = plainCpu.sysMs / n;
    state.counters["runloop_user_ms"] = loopedCpu.userMs / n;
    state.counters["runloop_sys_ms"] = loopedCpu.sysMs / n;
    state.counters["ratio"] = plain.count() ? static_cast<double>(looped.count()) / plain.count() : 0.0;
    state.counters["failures"] = static_cast<double>(failures);
    lateness.report(state);
    // Every request of both variants must have been answered: a figure of failed requests is
    // no figure.
    if (failures > 0) state.SkipWithError("some requests failed");
}

// The 1 ms timer on an idle loop: what the machine itself allows, for the lateness counters.
void BM_IdleLoopTimer(benchmark::State& state) {
    RunLoop& loop = RunLoop::main();
    Lateness lateness;
    for (auto _ : state) {
        Timer tick;
        TimePoint due;
        tick = loop.scheduleRepeatingTimer(std::chrono::milliseconds(1), [&] {
            lateness.us.push_back(std::chrono::duration<double, std::micro>(loop.now() - due).count());
            due = *tick.fireDate();
        });
        due = *tick.fireDate();
        loop.runUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    lateness.report(state);
}

// For instruction profiles (valgrind --tool=callgrind --toggle-collect='*profiledBatches*'): the
// given variant's batches after one warm-up batch, so that connection set-up stays out of the count.
__attribute__((noinline)) void profiledBatches(bool looped, int batches, CURLM* multi,
                                               const std::string& url) {
    Lateness lateness;
    std::size_t failures = 0;
    for (int i = 0; i < batches; ++i) {
        if (looped)
            runLoopBatch(url, lateness, failures);
        else
            plainBatch(multi, url, failures);
    }
    benchmark::DoNotOptimize(failures);
}

// VLM_HTTP_BENCH_PROFILE=loop|plain[:batches] runs only that variant and skips the benchmarks.
int profileMain(const std::string& mode) {
    const bool looped = mode.rfind("loop", 0) == 0;
    const auto colon = mode.find(':');
    const int batches = colon == std::string::npos ? 2 : std::max(1, std::atoi(mode.c_str() + colon + 1));
    const std::string url = server().url("/small");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = curl_multi_init();
    Lateness lateness;
    std::size_t failures = 0;
    if (looped)
        runLoopBatch(url, lateness, failures);
    else
        plainBatch(multi, url, failures);
    profiledBatches(looped, batches, multi, url);
    curl_multi_cleanup(multi);
    return 0;
}

}  // namespace

BENCHMARK(BM_IdleLoopTimer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainCurlMulti)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RunLoopConnections)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RunLoopOverPlainCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

int main(int argc, char** argv) {
    RunLoop::main();  // the main loop belongs to this thread
    if (const char* profile = std::getenv("VLM_HTTP_BENCH_PROFILE")) return profileMain(profile);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
