#pragma once
// The demo and fixture ad server behind vlm-adserver: it answers ad calls from JSON files under a
// root folder, serves creatives, manifests and the bridge script, answers count pixels and error
// reports, and records every request it receives so tests and demos can see what a client sent.
//
// Root folder layout (every file is optional):
//   ads/<page>-<format>.json        the answer to an ad call for that page and format
//   ads/default.json                the answer when no placement file exists
//   ads/<name>.meta.json            how to send ads/<name>.json: {"status": 404, "delay_ms": 500,
//                                   "headers": {"X-A": "b"}, "body": "raw text sent instead"}
//   files/...                       static files under /files/...; the bridge script
//                                   files/ios-sdk-mraid-bridge-2.2.js is also served at its own path
//   pixels.json                     {"<name>": 500, "<other>": [500, 500, 200]}: the statuses that
//                                   /pixel/<name> answers in turn (the last one repeats); 200 otherwise
// In JSON and HTML answers the text {{BASE}} is replaced by the server's base URL.
//
// It listens on 127.0.0.1 only. Routes:
//   POST /call2/pubmj/<site>/<page>/<format>/...   ad call
//   GET  /files/<path>                               static file (never outside files/)
//   GET  /diff/templates/js/mobile/mraid/bridges/ios-sdk-mraid-bridge-2.2.js   bridge script
//   GET  /pixel/<name>                               count pixel
//   GET  /Zurev/ErrorHandler/RemoteErrorHandler.ashx remote error report (200, empty)
//   GET  /_stats                                     the recorded requests and counters, as JSON
//   POST /_stats/reset                               forgets them and restarts pixel sequences
// The /_stats routes are not recorded themselves.
//
// Threads: construct, bind() and serve() from one thread; stop() and stats() from any thread.
// Handlers run on the server's own thread pool.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vlm::tools {

struct FixtureAdServerOptions {
    std::filesystem::path root;          // the root folder described above
    int port = 0;                        // 0: an ephemeral port
    std::filesystem::path bridgeScript;  // empty: root/files/ios-sdk-mraid-bridge-2.2.js
    bool keepAlive = false;              // off: every answer closes its connection, so stop() is quick
    // Called with one line per request and per problem found in the root folder (for example a
    // damaged meta or pixels file). Empty: nothing is written. Runs on the server's threads.
    std::function<void(const std::string&)> log;
};

class FixtureAdServer {
  public:
    explicit FixtureAdServer(FixtureAdServerOptions options);
    ~FixtureAdServer();
    FixtureAdServer(const FixtureAdServer&) = delete;
    FixtureAdServer& operator=(const FixtureAdServer&) = delete;

    // Binds 127.0.0.1 on the configured port. Returns false and sets `error` when it cannot.
    bool bind(std::string& error);
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" once bound.
    std::string baseURL() const;

    // Serves until stop(). Returns false when the server could not run.
    bool serve();
    // bind() and then serve() on a thread of the server's own, for code that runs the server in
    // its process (tests, benchmarks). stop() (or destruction) ends and joins that thread.
    bool start(std::string& error);
    // Ends serve(), also waking answers that are being delayed. Any thread but the one start()
    // made; safe to repeat.
    void stop();

    // {"requests": [{"method", "path", "query", "headers": {...}, "body"}...],
    //  "counts": {"adCalls", "files", "pixels": {"<name>": n}, "errorReports", "notFound"}}
    nlohmann::json stats() const;
    void resetStats();

  private:
    void record(const httplib::Request& request);
    void record(const httplib::Request& request, const std::string& body);
    void log(const std::string& line) const;
    void handleAdCall(const httplib::Request& request, httplib::Response& response);
    void handleFile(const httplib::Request& request, httplib::Response& response);
    void handleBridgeScript(httplib::Response& response);
    void handlePixel(const httplib::Request& request, httplib::Response& response);
    void sendFile(const std::filesystem::path& file, httplib::Response& response);
    std::string withBase(std::string text) const;
    // Waits `ms` milliseconds or until stop(); true when the wait ran to its end.
    bool delay(long long ms);

    FixtureAdServerOptions options_;
    std::filesystem::path filesRoot_;  // canonical root/files
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;

    mutable std::mutex mutex_;
    std::vector<nlohmann::json> requests_;
    long long adCalls_ = 0;
    long long files_ = 0;
    long long errorReports_ = 0;
    long long notFound_ = 0;
    std::map<std::string, long long> pixelCounts_;  // also the position in each pixel's sequence

    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stopping_ = false;
    std::atomic<bool> serving_{false};
    std::atomic<bool> listenEnded_{false};
    std::thread servingThread_;
};

}  // namespace vlm::tools
