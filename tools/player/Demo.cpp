// The demo as it stands: a demo placement's ad call is built by the library, sent over real HTTP
// (libcurl on the library's run loop) to an ad server started on loopback, and every step is
// printed as a timeline. Later the demo shows the ads themselves.

#include "Demo.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "AdCall.h"
#include "Options.h"
#include "lib/adserver/VLMRequestManager.h"
#include "lib/adserver/VLMURLManager.h"
#include "platform/Http.h"
#include "platform/RunLoop.h"

namespace player {
namespace {

struct Timeline {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::mutex mutex;
    void line(const std::string& who, const std::string& what) {
        std::lock_guard lock(mutex);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%7.3fs  %-10s %s\n", t, who.c_str(), what.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int runDemo(const std::vector<std::string>& args) {
    AdCallOptions o;
    o.master = true;
    o.target = "demo=1";
    o.appName = "vlm demo";
    Options options;
    addAdCallOptions(options, o);
    options.parse(args);

    Timeline timeline;
    httplib::Server server;
    // One request per connection, so stopping the server does not wait out a keep-alive.
    server.set_keep_alive_max_count(1);
    server.Post(R"(/call2/pubmj/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        timeline.line("adserver", "received " + req.method + " " + req.path);
        timeline.line("adserver", "User-Agent: " + req.get_header_value("User-Agent"));
        timeline.line("adserver", "body: " + req.body);
        res.set_content(R"({"ad":{"insertionId":1,"creativeUrl":"","width":320,"height":50}})",
                        "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("could not listen on 127.0.0.1");
    std::thread serverThread([&] { server.listen_after_bind(); });
    timeline.line("adserver", "listening on http://127.0.0.1:" + std::to_string(port));

    o.baseURL = "http://127.0.0.1:" + std::to_string(port);
    applyAdCallOptions(o);

    VLMURLManager urls;
    auto url = urls.URLWithPageID(o.page, o.format, o.master, o.target);
    if (!url) throw std::runtime_error("no ad call: the base URL is empty");
    VLMRequestManager manager;
    auto request = manager.adRequestWithURL(*url, manager.postData());
    timeline.line("library", "ad call POST " + request.url);

    bool done = false;
    int status = 1;
    std::string body;
    vlm::platform::HttpConnectionCallbacks callbacks;
    callbacks.willSendRequest = [&](const std::string& u) { timeline.line("http", "sending " + u); };
    callbacks.didReceiveResponse = [&](const vlm::platform::HttpResponse& r) {
        timeline.line("http", "response " + std::to_string(r.statusCode) + " " + r.mimeType);
    };
    callbacks.didReceiveData = [&](const char* data, std::size_t size) { body.append(data, size); };
    callbacks.didFinishLoading = [&] {
        timeline.line("http", "finished, " + std::to_string(body.size()) + " bytes: " + body);
        status = 0;
        done = true;
    };
    callbacks.didFailWithError = [&](const VLMError& e) {
        timeline.line("http", "failed: " + e.description());
        done = true;
    };
    auto connection = vlm::platform::HttpConnection::start(request, callbacks);
    vlm::platform::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(15));
    if (!done) {
        connection->cancel();
        timeline.line("http", "no answer within 15 s");
    }

    server.stop();
    serverThread.join();
    timeline.line("demo", status == 0 ? "done" : "failed");
    return status;
}

}  // namespace player
