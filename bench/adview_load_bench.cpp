// One banner load on the headless platform with real HTTP to the fixture ad server on loopback:
// the time from loadFormatId to adViewDidLoad (the ad call, its JSON, the creative's HTML fetched
// from its URL, the page written and ready), against the same two exchanges made with plain
// libcurl in the same run: the ad call POST with the same URL, header and body, then the GET of
// the creative. One of each runs in every iteration, in alternating order, so that a busy machine
// slows both alike and neither always follows the other.
//
// Two servers: the fixture ad server itself, which compresses its JSON and HTML answers (brotli,
// as every client here accepts it), and a plain loopback server with the same answers sent
// uncompressed, where the library's own share of the time shows most.
//
// The library's time ends in the adViewDidLoad call itself. Besides the wall-clock times, the
// counters give the main thread's processor time of each, where the library's own work shows.
//
// The servers' threads run on CPUs of their own, apart from the measuring thread (see CPUSplit);
// VLM_BENCH_SHARED_CPUS=1 runs every thread on every CPU, as before, for comparison. The counter
// "server_cpus_apart" says which it was.
//
// Target: the "ratio" counter (library / plain curl, wall clock) at most 1.10 on the uncompressed
// server (and against the fixture server).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adview_support.h"
#include "lib/adserver/VLMRequestManager.h"
#include "lib/adserver/VLMURLManager.h"
#include "vlm/VLMBannerView.h"

namespace {

using Clock = std::chrono::steady_clock;

// The main thread's processor time: the library's share of a load is mostly its own work on the
// main thread, which the wall clock mixes with waiting for the server.
struct ThreadClock {
    using duration = std::chrono::nanoseconds;
    static duration now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
};

struct Took {
    Clock::duration wall{};
    ThreadClock::duration cpu{};
};

// Where the threads run. A real ad server is not on the device; the one here is, on loopback, and
// the scheduler tends to put a server thread that a request wakes on the CPU of the thread that
// sent it, where the two then compete: the client's next work (which the library does while it
// waits for the server, and plain curl does not) waits for the server's, or the server's for it.
// That is a cost of the benchmark's set-up, not of either side: it made both slower (0.31 → 0.26 ms
// for curl's two exchanges on the uncompressed server) and about half of the difference between
// them, more on a busy machine. So on a machine with at least four CPUs, the servers' threads get
// the upper half of the CPUs this process may use and the measuring thread (with every thread the
// library starts from it) the lower half; both sides are measured alike.
class CPUSplit {
  public:
    static CPUSplit& shared() {
        static CPUSplit split;
        return split;
    }

    bool apart() const { return apart_; }

    // Runs `start`, which starts server threads, on the servers' CPUs (the threads it starts keep
    // them), then puts the calling thread back on the client's.
    template <class Start>
    void startServer(Start&& start) {
        if (apart_) pthread_setaffinity_np(pthread_self(), sizeof server_, &server_);
        start();
        useClientCPUs();
    }

    void useClientCPUs() {
        if (apart_) pthread_setaffinity_np(pthread_self(), sizeof client_, &client_);
    }

  private:
    CPUSplit() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        CPU_ZERO(&client_);
        CPU_ZERO(&server_);
        const char* sharedCPUs = std::getenv("VLM_BENCH_SHARED_CPUS");
        if ((sharedCPUs && *sharedCPUs && std::string(sharedCPUs) != "0") ||
            sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            return;
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
        if (cpus.size() < 4) return;
        for (std::size_t i = 0; i < cpus.size(); ++i)
            CPU_SET(cpus[i], i < cpus.size() / 2 ? &client_ : &server_);
        apart_ = true;
    }

    cpu_set_t client_{};
    cpu_set_t server_{};
    bool apart_ = false;
};

// The MRAID banner: its creative is fetched from "scriptUrl".
constexpr const char* kPage = "mraid";
constexpr int kFormat = 1;

std::string sampleFile(const std::string& path) {
    std::ifstream in(std::string(VLM_SAMPLE_ROOT) + "/" + path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The server library's listen queue holds 5 connections (its build's setting): on a busy machine
// a connection beyond them waits for a SYN retransmission, a whole second, which is neither the
// library's time nor curl's. The listening socket of `port` gets the system's usual queue.
void widenListenBacklog(int port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t flagLength = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) == 0 && listening)
            ::listen(fd, SOMAXCONN);
    }
}

// The fixture server's answers for the placement, sent as they are: not a text type, so the
// server does not compress them. One request per connection, as the fixture server answers.
const std::string& uncompressedServer() {
    static const std::string baseURL = [] {
        auto* server = new httplib::Server();
        server->set_keep_alive_max_count(1);
        const int port = server->bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        widenListenBacklog(port);
        std::string ad = sampleFile("ads/mraid-1.json");
        for (std::size_t at; (at = ad.find("{{BASE}}")) != std::string::npos;) ad.replace(at, 8, base);
        const std::string creative = sampleFile("files/mraid-banner/index.html");
        // Big creatives (before the general route, which would match them too): page "big<N>" is the same
        // MRAID banner padded to N bytes with a comment.
        server->Post("/call2/pubmj/[0-9]+/big([0-9]+)/.*",
                     [ad, base](const httplib::Request& req, httplib::Response& res) {
                         std::string answer = ad;
                         const std::string from = base + "/files/mraid-banner/index.html";
                         const std::string to = base + "/files/big-" + req.matches[1].str() + "/index.html";
                         for (std::size_t at; (at = answer.find(from)) != std::string::npos;)
                             answer.replace(at, from.size(), to);
                         res.set_content(answer, "application/octet-stream");
                     });
        server->Get("/files/big-([0-9]+)/index.html",
                    [creative](const httplib::Request& req, httplib::Response& res) {
                        const std::size_t size = std::stoul(req.matches[1].str());
                        std::string page = creative;
                        const std::size_t body = page.find("</body>");
                        const std::size_t padding = size > page.size() + 7 ? size - page.size() - 7 : 0;
                        std::string comment = "<!--" + std::string(padding, 'x') + "-->";
                        page.insert(body == std::string::npos ? page.size() : body, comment);
                        res.set_content(page, "application/octet-stream");
                    });
        server->Post("/call2/pubmj/.*", [ad](const httplib::Request&, httplib::Response& res) {
            res.set_content(ad, "application/octet-stream");
        });
        server->Get("/files/mraid-banner/index.html",
                    [creative](const httplib::Request&, httplib::Response& res) {
                        res.set_content(creative, "application/octet-stream");
                    });
        server->Get("/pixel/.*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        // The listening thread starts the server's worker threads: they take its CPUs.
        CPUSplit::shared().startServer(
            [server] { new std::thread([server] { server->listen_after_bind(); }); });
        return base;
    }();
    return baseURL;
}

void setUp(const std::string& baseURL) {
    CPUSplit::shared().useClientCPUs();
    bench::usePrivateDefaults();
    VLMAdView::setSiteID(1000, baseURL);
    bench::hostView();
}

// The measured part of a library load: from loadFormatId until `done`. Never inlined, so that an
// instruction count can be limited to it:
//   valgrind --tool=callgrind --toggle-collect='*measuredLibraryWindow*' bin/adview_load_bench
//     --benchmark_filter=uncompressed --benchmark_min_time=300x
// (and '*plainLoad*' for the curl side); divide by the calls of each.
[[gnu::noinline]] void measuredLibraryWindow(VLMBannerView& banner, const std::string& page,
                                             bench::PagePlayer& player, const std::function<bool()>& done) {
    banner.loadFormatId(kFormat, page, false, std::nullopt);
    bench::runPlaying(player, done);
}

// One load through the library; the time to adViewDidLoad, or nullopt when it failed.
std::optional<Took> libraryLoad(bench::PagePlayer& player, const std::string& page = kPage) {
    bool loaded = false, failed = false;
    // Stamped in the delegate call itself: what the same loop round runs after it is not the
    // host's wait.
    Clock::time_point end{};
    ThreadClock::duration endCPU{};
    auto delegate = std::make_shared<VLMAdViewDelegate>();
    delegate->adViewDidLoad = [&](VLMAdView&) {
        end = Clock::now();
        endCPU = ThreadClock::now();
        loaded = true;
    };
    delegate->adViewDidFailToLoadWithError = [&](VLMAdView&, const VLMError&) { failed = true; };
    auto banner = VLMBannerView::create({0, 0, 320, 50});
    banner->setDelegate(delegate);
    bench::hostView()->addSubview(banner);

    const auto start = Clock::now();
    const auto startCPU = ThreadClock::now();
    measuredLibraryWindow(*banner, page, player, [&] { return loaded || failed; });
    const Took took{end - start, endCPU - startCPU};

    // The banner goes before the drain: what its end posts (its page's release) runs there, not
    // in the next window.
    banner->removeFromSuperview();
    banner.reset();
    bench::drainConnections();
    if (!loaded) return std::nullopt;
    return took;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A handle set up as the library's connections are: every encoding libcurl can decode accepted
// (the server compresses its answers for both alike), no signals.
CURL* plainHandle(const std::string& url, std::string& out) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    return easy;
}

// The same ad call and creative fetch with libcurl alone.
[[gnu::noinline]] std::optional<Took> plainLoad(const vlm::platform::HttpRequest& call) {
    const auto start = Clock::now();
    const auto startCPU = ThreadClock::now();
    std::string answer;
    CURL* easy = plainHandle(call.url, answer);
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : call.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, call.body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
    bool ok = curl_easy_perform(easy) == CURLE_OK;
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    std::string creative;
    if (ok) {
        const auto ad = nlohmann::json::parse(answer, nullptr, false);
        const std::string url = ad.is_discarded() ? "" : ad["ad"].value("scriptUrl", "");
        easy = plainHandle(url, creative);
        ok = !url.empty() && curl_easy_perform(easy) == CURLE_OK && !creative.empty();
        curl_easy_cleanup(easy);
    }
    const Took took{Clock::now() - start, ThreadClock::now() - startCPU};
    if (!ok) return std::nullopt;
    return took;
}

vlm::platform::HttpRequest adCall(const std::string& page = kPage) {
    VLMURLManager urls;
    const auto url = urls.URLWithPageID(page, kFormat, false, std::nullopt);
    VLMRequestManager manager;
    return manager.adRequestWithURL(*url, manager.postData());
}

// The counters of a comparison: the per-iteration times of both and their ratio (wall clock).
void report(benchmark::State& state, const Took& library, const Took& plain) {
    const double n = static_cast<double>(state.iterations());
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    state.counters["library_ms"] = ms(library.wall) / n;
    state.counters["plain_curl_ms"] = ms(plain.wall) / n;
    state.counters["library_cpu_ms"] = ms(library.cpu) / n;
    state.counters["plain_curl_cpu_ms"] = ms(plain.cpu) / n;
    state.counters["ratio"] =
        static_cast<double>(library.wall.count()) / static_cast<double>(plain.wall.count());
    state.counters["server_cpus_apart"] = CPUSplit::shared().apart() ? 1 : 0;
}

// Library and plain curl loads of `page`, one of each per iteration, the order alternating so
// that neither always runs on the heels of the other (the server's threads, the sockets just
// closed); false when a load failed (the state is marked).
bool compareLoads(benchmark::State& state, const std::string& page) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bench::PagePlayer player;
    const auto call = adCall(page);
    // One of each first: the process-wide objects and the server's first answers stay out.
    if (!libraryLoad(player, page) || !plainLoad(call)) {
        state.SkipWithError("the server did not answer");
        return false;
    }
    Clock::duration library{}, plain{};
    ThreadClock::duration libraryCPU{}, plainCPU{};
    bool libraryFirst = false;
    for (auto _ : state) {
        std::optional<Took> p, l;
        if (libraryFirst) {
            l = libraryLoad(player, page);
            p = plainLoad(call);
        } else {
            p = plainLoad(call);
            l = libraryLoad(player, page);
        }
        libraryFirst = !libraryFirst;
        if (!p || !l) {
            state.SkipWithError("a load failed");
            return false;
        }
        plain += p->wall;
        library += l->wall;
        plainCPU += p->cpu;
        libraryCPU += l->cpu;
    }
    report(state, {library, libraryCPU}, {plain, plainCPU});
    return true;
}

void BM_BannerLoadOverPlainCurl(benchmark::State& state, bool compressed) {
    if (compressed) {
        CPUSplit::shared().startServer([] { bench::fixtureServer(); });
        setUp(bench::fixtureServer().baseURL());
        widenListenBacklog(bench::fixtureServer().port());
    } else {
        setUp(uncompressedServer());
    }
    compareLoads(state, kPage);
}
BENCHMARK_CAPTURE(BM_BannerLoadOverPlainCurl, fixture_server, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_BannerLoadOverPlainCurl, uncompressed, false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

// A creative of state.range(0) bytes fetched from its URL, against the server's uncompressed
// answers: where the library's handling of the creative's text shows. Target: "ratio" at most 1.3
// at 1 MB, and "library_us_per_kb" about the same at every size (cost linear in size).
void BM_BigCreativeOverPlainCurl(benchmark::State& state) {
    setUp(uncompressedServer());
    if (!compareLoads(state, "big" + std::to_string(state.range(0)))) return;
    state.counters["library_us_per_kb"] =
        1000.0 * state.counters["library_ms"] / (static_cast<double>(state.range(0)) / 1024.0);
}
BENCHMARK(BM_BigCreativeOverPlainCurl)
    ->Arg(1024)
    ->Arg(100 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // The library's debug lines are always written; they are not what is measured here.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
