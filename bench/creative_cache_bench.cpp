// Caching an HTML5 creative of 64 resources over a network with a 20 ms round trip: the creative
// cache (index, then manifest, then the resources on the manager's operation queue) against the
// ideal time for the queue's width and against curl, the command-line tool, fetching the same
// files with --parallel --parallel-max <width> in the same run.
//
// The round trip comes from a wire in this process between the clients and the loopback server
// (DelayedWire below): each direction's bytes arrive half a round trip after they were sent, and
// a new connection carries its first request only one round trip after it was opened, as the TCP
// handshake makes it. (A network namespace with netem delays would be the kernel's own model, but
// the sch_netem qdisc is not available in these containers, and netem on "lo" would slow every
// other test on the machine.) Every iteration gets a wire of its own, on a new port, so neither
// side finds connections of an earlier iteration to reuse: each run starts cold.
//
// Targets: "vs_curl" at most 1.1, where curl fetches the index, then the manifest, then the 64
// resources in parallel (three runs of the tool, as the files depend on each other the same way;
// "curl_start_ms" is what one start of the tool costs, and "vs_curl_transfers" compares with
// curl's time less its three starts); "vs_ideal" at most 1.25, where ideal, in round trips, is
// 2 (index: handshake and request) + 1 (manifest on the same connection) + 2 (the first width
// resources, width - 1 of them on new connections) + ceil(64 / width) - 1 (the others on open
// connections). "conns_cache" and "conns_curl" count the TCP connections the wire accepted for
// each side (medians); a cache that reuses connections opens about width of them, one connection
// per file would be 66. Every iteration checks that every file reached the disk, byte for byte,
// for both sides. The two alternate in every iteration, so a busy machine slows both alike.
// Figures are medians over the iterations. The argument is the queue's width (0: the platform
// default).
//
// curl must be on the PATH; without it the benchmark reports an error.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/VLMLogger.h"
#include "lib/prefetch/VLMCacheManager.h"
#include "support/LoopbackServer.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kResources = 64;
constexpr auto kRoundTrip = std::chrono::milliseconds(20);
constexpr std::size_t kResourceSize = 8 * 1024;

std::string resourcePath(int i) {
    char name[48];
    std::snprintf(name, sizeof name, "assets/part%02d/file%02d.js", i % 8, i);
    return name;
}

std::string resourceBody(int i) {
    return std::string(kResourceSize, static_cast<char>('a' + i % 26));
}

std::string manifestText() {
    std::string manifest = "CACHE MANIFEST\n# v1\n";
    for (int i = 0; i < kResources; ++i) manifest += resourcePath(i) + "\n";
    return manifest;
}

vlm::test::LoopbackServer& server() {
    // A thread for every connection either client may keep open, so the server never queues.
    static auto* s = [] {
        auto* srv = new vlm::test::LoopbackServer({.threads = 4 * kResources + 16, .keepAlive = true});
        auto answer = [](std::string body, std::string type) {
            return [body = std::move(body), type = std::move(type)](
                       const httplib::Request&, httplib::Response& res) { res.set_content(body, type); };
        };
        srv->onGet("/creative/index.html",
                   answer("<html manifest=\"offline.appcache\"><body>creative</body></html>", "text/html"));
        srv->onGet("/creative/offline.appcache", answer(manifestText(), "text/cache-manifest"));
        for (int i = 0; i < kResources; ++i)
            srv->onGet("/creative/" + resourcePath(i), answer(resourceBody(i), "application/octet-stream"));
        return srv;
    }();
    return *s;
}

// A TCP wire with a round-trip time, between clients on 127.0.0.1 and the loopback server: it
// listens on a port of its own and, for every connection it accepts, connects to the server and
// relays the bytes both ways, each direction's bytes delivered half a round trip after they came
// in. A connection's first bytes towards the server go no earlier than one and a half round trips
// after it was opened: the handshake's round trip, then the way there. Bandwidth is not modelled
// (the files are small). Ends of stream are relayed the same way, in order with the data.
//
// One thread of its own polls every socket; RAII: the destructor stops it and closes everything.
// `acceptedConnections` may be read from any thread.
class DelayedWire {
  public:
    DelayedWire(int serverPort, Clock::duration roundTrip) : serverPort_(serverPort), roundTrip_(roundTrip) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, SOMAXCONN) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
            port_ = 0;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }

    ~DelayedWire() {
        stopping_ = true;
        if (wake_[1] >= 0) {
            const char c = 0;
            [[maybe_unused]] const auto n = ::write(wake_[1], &c, 1);
        }
        if (thread_.joinable()) thread_.join();
        for (auto& link : links_) closeLink(*link);
        for (int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }

    DelayedWire(const DelayedWire&) = delete;
    DelayedWire& operator=(const DelayedWire&) = delete;

    // 0 when the wire could not listen.
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::size_t acceptedConnections() const { return accepted_.load(); }

  private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;  // empty: the end of the stream
        std::size_t sent = 0;
    };
    struct Direction {
        int from = -1, to = -1;
        std::deque<Chunk> queue;
        bool readEnded = false;   // the sender's end of stream has been read
        bool writeEnded = false;  // and relayed
    };
    struct Link {
        Clock::time_point openedAt;
        Direction up, down;  // client to server, server to client
        bool broken = false;
    };

    static sockaddr_in loopback(int port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        return addr;
    }

    static void noDelay(int fd) {
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }

    void acceptAll() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) return;
            ++accepted_;
            // The server is on loopback: the connect is immediate, the wire adds the handshake.
            const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr = loopback(serverPort_);
            if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                if (upstream >= 0) ::close(upstream);
                ::close(client);
                continue;
            }
            ::fcntl(upstream, F_SETFL, ::fcntl(upstream, F_GETFL) | O_NONBLOCK);
            noDelay(client);
            noDelay(upstream);
            auto link = std::make_unique<Link>();
            link->openedAt = Clock::now();
            link->up.from = link->down.to = client;
            link->down.from = link->up.to = upstream;
            links_.push_back(std::move(link));
        }
    }

    // Reads what `d.from` has; queued for delivery half a round trip on (upstream: no earlier
    // than the handshake allows).
    void readSide(Link& link, Direction& d, bool upstream) {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::recv(d.from, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0 && errno == EINTR) continue;
            auto sendAt = Clock::now();
            if (upstream) sendAt = std::max(sendAt, link.openedAt + roundTrip_);
            const auto due = sendAt + roundTrip_ / 2;
            if (n <= 0) {  // end of stream, or reset: relayed as an end
                d.readEnded = true;
                d.queue.push_back({due, {}, 0});
                return;
            }
            d.queue.push_back({due, std::string(buffer, static_cast<std::size_t>(n)), 0});
        }
    }

    // Delivers the chunks that are due; false when the receiver is gone.
    bool flush(Direction& d, Clock::time_point now) {
        while (!d.queue.empty() && d.queue.front().due <= now) {
            Chunk& chunk = d.queue.front();
            if (chunk.bytes.empty()) {
                ::shutdown(d.to, SHUT_WR);
                d.writeEnded = true;
                d.queue.pop_front();
                continue;
            }
            const ssize_t n = ::send(d.to, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            chunk.sent += static_cast<std::size_t>(n);
            if (chunk.sent < chunk.bytes.size()) return true;  // the rest when it can write again
            d.queue.pop_front();
        }
        return true;
    }

    static void closeLink(Link& link) {
        if (link.up.from >= 0) ::close(link.up.from);
        if (link.down.from >= 0) ::close(link.down.from);
        link.up.from = link.down.from = -1;
    }

    void run() {
        std::vector<pollfd> fds;
        while (!stopping_) {
            const auto now = Clock::now();
            for (auto& link : links_) {
                if (!flush(link->up, now) || !flush(link->down, now)) link->broken = true;
                if (link->broken || (link->up.writeEnded && link->down.writeEnded)) {
                    closeLink(*link);
                    link.reset();
                }
            }
            std::erase(links_, nullptr);

            fds.clear();
            fds.push_back({listener_, POLLIN, 0});
            fds.push_back({wake_[0], POLLIN, 0});
            std::optional<Clock::time_point> next;
            auto watch = [&](Direction& d) {
                // A chunk still due after the flush waits for room at the receiver.
                const bool blocked = !d.queue.empty() && d.queue.front().due <= now;
                const short events = d.readEnded ? 0 : POLLIN;
                // Negative descriptors are skipped by poll: a side with nothing to wait for.
                fds.push_back({events ? d.from : -1, events, 0});
                fds.push_back({blocked ? d.to : -1, POLLOUT, 0});
                if (!d.queue.empty() && !blocked && (!next || d.queue.front().due < *next))
                    next = d.queue.front().due;
            };
            for (auto& link : links_) {
                watch(link->up);
                watch(link->down);
            }
            timespec wait{0, 100'000'000};  // stop requests come through the pipe; this is a bound
            if (next) {
                const auto left = std::max<Clock::duration>(*next - Clock::now(), Clock::duration::zero());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                wait = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            }
            if (::ppoll(fds.data(), fds.size(), &wait, nullptr) < 0 && errno != EINTR) return;
            if (fds[0].revents) acceptAll();
            std::size_t i = 2;
            for (auto& link : links_) {
                if (i >= fds.size()) break;  // accepted during this round: read from the next one
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readSide(*link, link->up, true);
                if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) readSide(*link, link->down, false);
                i += 4;
            }
        }
    }

    int serverPort_;
    Clock::duration roundTrip_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> accepted_{0};
    std::vector<std::unique_ptr<Link>> links_;  // the wire thread's own
    std::thread thread_;
};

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

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// Whether every file of the creative is in `folder` as the server sent it; the first one that is
// not, otherwise. The stored index of the cache is rewritten (it no longer names the manifest), so
// only the page's own text is looked for in it.
std::optional<std::string> missingFile(const fs::path& folder, bool indexRewritten) {
    const auto index = readFile(folder / "index.html");
    if (!index || index->find("<body>creative</body>") == std::string::npos ||
        (!indexRewritten && index->find("manifest=") == std::string::npos))
        return "index.html";
    if (readFile(folder / "offline.appcache") != manifestText()) return "offline.appcache";
    for (int i = 0; i < kResources; ++i)
        if (readFile(folder / resourcePath(i)) != resourceBody(i)) return resourcePath(i);
    return std::nullopt;
}

// One creative cached into `base` through `wire`; the wall time, or nullopt when the caching
// failed or a file did not reach the disk whole.
std::optional<double> cacheOnce(const fs::path& base, const DelayedWire& wire, int width,
                                std::string& error) {
    const std::string index = wire.url("/creative/index.html");
    auto manager =
        std::make_shared<VLMCacheManager>(base.string(), *VLMURL::parse(index), wire.url("/mraid.js"));
    if (width > 0) manager->fileCacherOperationQueue().setMaxConcurrentOperationCount(width);
    auto delegate = std::make_shared<VLMCacheManagerDelegate>();
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, ok = false;
    std::optional<VLMURL> stored;
    delegate->didFinishCachingCreativeAtURL = [&](const VLMURL& url) {
        std::lock_guard lock(mutex);
        done = ok = true;
        stored = url;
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
    const fs::path folder = fs::path(stored->path()).parent_path();
    if (const auto missing = missingFile(folder, true)) {
        error = "the cache did not store " + *missing + " whole in " + folder.string();
        return std::nullopt;
    }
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

// The same files with curl into `base` through `wire`: the index, the manifest, then the
// resources in parallel.
std::optional<double> curlOnce(const fs::path& base, const DelayedWire& wire, int width, std::string& error) {
    const std::vector<std::string> common = {"--silent", "--no-progress-meter", "--fail", "--create-dirs",
                                             "--http1.1"};
    double total = 0;
    for (const char* file : {"index.html", "offline.appcache"}) {
        auto args = common;
        args.insert(args.end(), {"-o", (base / file).string(), wire.url(std::string("/creative/") + file)});
        const auto t = runCurl(args);
        if (!t) {
            error = "curl failed";
            return std::nullopt;
        }
        total += *t;
    }
    auto args = common;
    args.insert(args.end(), {"--parallel", "--parallel-immediate", "--parallel-max", std::to_string(width)});
    for (int i = 0; i < kResources; ++i)
        args.insert(args.end(),
                    {"-o", (base / resourcePath(i)).string(), wire.url("/creative/" + resourcePath(i))});
    const auto t = runCurl(args);
    if (!t) {
        error = "curl failed";
        return std::nullopt;
    }
    if (const auto missing = missingFile(base, false)) {
        error = "curl did not store " + *missing + " whole";
        return std::nullopt;
    }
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
    const int waves = (kResources + width - 1) / width;
    const double ideal = ms(kRoundTrip) * (2 + 1 + 2 + (waves - 1));
    std::vector<double> ours, curl, startup, oursConns, curlConns;
    for (auto _ : state) {
        ScratchDir a, b;
        std::string error;
        // A wire per side and iteration: a new port, so no connection of an earlier run is reused.
        DelayedWire oursWire(server().port(), kRoundTrip), curlWire(server().port(), kRoundTrip);
        if (!oursWire.port() || !curlWire.port()) {
            state.SkipWithError("cannot listen on 127.0.0.1 for the delayed wire");
            return;
        }
        const auto t = cacheOnce(a.path, oursWire, requested, error);
        if (!t) {
            state.SkipWithError(("caching failed: " + error).c_str());
            return;
        }
        const auto c = curlOnce(b.path, curlWire, width, error);
        if (!c) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(*t / 1e3);
        ours.push_back(*t);
        curl.push_back(*c);
        oursConns.push_back(static_cast<double>(oursWire.acceptedConnections()));
        curlConns.push_back(static_cast<double>(curlWire.acceptedConnections()));
        if (const auto s = runCurl({"--version"})) startup.push_back(*s);
    }
    // Medians: a single slow start-up of either side does not decide the figure.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double oursMs = median(ours), curlMs = median(curl);
    state.counters["width"] = width;
    state.counters["rtt_ms"] = ms(kRoundTrip);
    state.counters["ideal_ms"] = ideal;
    state.counters["cache_ms"] = oursMs;
    state.counters["curl_ms"] = curlMs;
    state.counters["vs_ideal"] = oursMs / ideal;
    state.counters["vs_curl"] = oursMs / curlMs;
    // What one start of the tool costs; curl_ms holds three, which vs_curl_transfers leaves out.
    const double startMs = median(startup);
    state.counters["curl_start_ms"] = startMs;
    state.counters["vs_curl_transfers"] = oursMs / std::max(1.0, curlMs - 3 * startMs);
    state.counters["conns_cache"] = median(oursConns);
    state.counters["conns_curl"] = median(curlConns);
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
