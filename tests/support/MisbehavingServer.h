#pragma once
// A loopback HTTP server that misbehaves on purpose, for the fault tests: it speaks raw TCP on
// 127.0.0.1 (an ephemeral port), so it can cut a body short, reset the connection, answer with
// bytes that are not HTTP, stream a body forever, redirect to itself, or accept and never answer.
//
// Each request is answered by the first route whose prefix starts the request's path (query
// included); unknown paths get a 404 answer. Every connection runs on a thread of its own; a fault that
// never ends by itself (endless body, no answer) stops when the client goes, when `stop()` runs,
// or after a bound of its own (kMaxStreamSeconds, kMaxStreamBytes), so a test can never hang on
// it. RAII: the constructor listens, the destructor stops and joins every thread.
//
// Thread-safe: routes may be added and counters read from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vlm::test {

class MisbehavingServer {
  public:
    enum class Fault {
        Answer,             // a well-formed answer: the route's status, body and content type
        TruncatedBody,      // announces the route's body, sends half of it, closes
        ResetAfterHeaders,  // sends the headers of a 200, then resets the connection
        Garbage,            // sends the route's body as it is (not HTTP), closes
        EndlessBody,        // a 200 without length whose body never ends (a chunk every streamInterval)
        RedirectLoop,       // 302 back to the same URL, every time
        NeverAnswers,       // reads the request and sends nothing
    };
    struct Route {
        Fault fault = Fault::Answer;
        std::string body;
        std::string contentType = "application/json";
        int status = 200;  // for Answer
        // EndlessBody: 16 KiB this often. Paced, so the fault is a body that never ends rather than
        // one that floods the client (the size limit is another fault).
        std::chrono::milliseconds streamInterval{2};
    };

    static constexpr int kMaxStreamSeconds = 30;
    static constexpr std::size_t kMaxStreamBytes = std::size_t{64} << 20;

    MisbehavingServer();
    ~MisbehavingServer();
    MisbehavingServer(const MisbehavingServer&) = delete;
    MisbehavingServer& operator=(const MisbehavingServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    std::string url(const std::string& path) const { return baseURL() + path; }

    void route(const std::string& prefix, Route route);

    // Requests read so far, and body bytes sent by EndlessBody answers.
    std::size_t requestCount() const { return requests_; }
    std::size_t streamedBytes() const { return streamed_; }

    void stop();

  private:
    void acceptLoop();
    void serve(int client);
    Route routeFor(const std::string& target) const;

    int listener_ = -1;
    int port_ = 0;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> requests_{0};
    std::atomic<std::size_t> streamed_{0};

    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::thread> connections_;
    std::vector<int> openClients_;
};

}  // namespace vlm::test
