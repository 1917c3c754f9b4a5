#pragma once
// An HTTP server on 127.0.0.1 for tests and benchmarks: an ephemeral port, its own threads, handlers
// that may be registered at any time, and a record of every request received.
//
// RAII: the constructor binds and starts serving, the destructor releases held handlers and stops.
// Handlers run on the server's threads; registering handlers, reading the record and releasing
// held handlers are thread-safe. Unknown paths answer 404 with an empty body.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vlm::test {

// A port on 127.0.0.1 where nothing listens (bound, read, and closed again).
int closedLoopbackPort();

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    httplib::Headers headers;
    std::string body;

    // The value of header `name` (case-insensitive), empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

class LoopbackServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    struct Options {
        std::size_t threads = 16;
        // Off: every answer closes its connection, so stopping never waits for an idle client.
        bool keepAlive = false;
    };

    LoopbackServer();
    explicit LoopbackServer(Options options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    // baseURL() followed by `path` (which starts with "/").
    std::string url(const std::string& path) const { return baseURL() + path; }

    // Answers `method` requests for exactly `path` (the query is not part of the match); method
    // "*" answers every method. A later registration for the same pair replaces the earlier one.
    void on(const std::string& method, const std::string& path, Handler handler);
    void onGet(const std::string& path, Handler handler) { on("GET", path, std::move(handler)); }
    void onAny(const std::string& path, Handler handler) { on("*", path, std::move(handler)); }

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();

    // For handlers that hold their answer back (slow servers, time-outs): waits until
    // `releaseHeld()`, the server stops, or `bound` passes. Returns true when released.
    bool holdUntilReleased(std::chrono::milliseconds bound);
    void releaseHeld();

    // Stops serving (also done by the destructor).
    void stop();

  private:
    void dispatch(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    bool stopped_ = false;

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    std::vector<RecordedRequest> requests_;

    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    bool released_ = false;
    std::atomic<bool> listenEnded_{false};
};

}  // namespace vlm::test
