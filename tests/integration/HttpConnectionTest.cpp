// HTTP connections and the blocking fetch against a loopback server, with the main loop running.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Http.h"
#include "support/LoopbackServer.h"
#include "vlm/platform/RunLoop.h"

using namespace vlm::platform;
using vlm::test::LoopbackServer;

namespace {

// Upper limit of a wait; the loop returns as soon as the condition holds.
constexpr auto kBound = std::chrono::seconds(10);

// Everything one connection reported, in order.
struct Recorder {
    std::vector<std::string> events;  // "will <url>", "response", "data", "finish", "fail"
    std::vector<std::string> sentURLs;
    std::optional<HttpResponse> response;
    std::string body;
    // Number of didReceiveData calls, which shows whether a body came in one go or in several.
    int pieces = 0;
    std::optional<VLMError> error;
    bool finished = false;

    // Either ending counts. A cancelled connection has neither, so waiting for `done` on one would
    // run into the time limit.
    bool done() const { return finished || error.has_value(); }

    // `whole`: the body is taken whole (didReceiveBody) instead of in pieces.
    HttpConnectionCallbacks callbacks(bool whole = false) {
        HttpConnectionCallbacks c;
        c.willSendRequest = [this](const std::string& url) {
            events.push_back("will " + url);
            sentURLs.push_back(url);
        };
        c.didReceiveResponse = [this](const HttpResponse& r) {
            events.push_back("response");
            response = r;
            body.clear();
        };
        c.didReceiveData = [this](const char* data, std::size_t size) {
            events.push_back("data");
            body.append(data, size);
            ++pieces;
        };
        if (whole) {
            c.didReceiveData = nullptr;
            c.didReceiveBody = [this](std::string&& b) {
                events.push_back("body");
                body = std::move(b);
                ++pieces;
            };
        }
        c.didFinishLoading = [this] {
            events.push_back("finish");
            finished = true;
        };
        c.didFailWithError = [this](const VLMError& e) {
            events.push_back("fail");
            error = e;
        };
        return c;
    }
};

// Sets only the URL; method, time-out, cache policy and redirect handling keep their defaults
// until a test changes them.
HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.url = url;
    return r;
}

// Request headers as the client sent them (the server adds its own address entries).
std::vector<std::string> sentHeaderNames(const vlm::test::RecordedRequest& r) {
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers)
        if (name.find("_ADDR") == std::string::npos && name.find("_PORT") == std::string::npos)
            names.push_back(name);
    // Sorted, so that the comparison depends on which headers were sent and not on their order. A
    // header sent twice is listed twice.
    std::sort(names.begin(), names.end());
    return names;
}

struct HttpConnectionTest : ::testing::Test {
    RunLoop& loop = RunLoop::main();
    LoopbackServer server;

    // The cookie store is shared by the whole process, so each test starts and ends with it empty.
    void SetUp() override { cookies::clear(); }
    void TearDown() override {
        cookies::clear();
        // A test must finish or cancel every connection it starts, or it fails here.
        EXPECT_EQ(activeConnectionCount(), 0u);
    }

    // Starts a request and runs the loop until it ends. Running out of time is recorded without
    // stopping the test, so callers still check `finished` or `error` before they use the result.
    std::shared_ptr<HttpConnection> run(HttpRequest request, Recorder& rec) {
        auto c = HttpConnection::start(std::move(request), rec.callbacks());
        EXPECT_TRUE(loop.runUntil([&] { return rec.done(); }, kBound));
        return c;
    }
};

}  // namespace

TEST_F(HttpConnectionTest, GetSendsExactlyTheHeadersGivenAndReportsInOrder) {
    server.onGet("/hello", [](const httplib::Request&, httplib::Response& res) {
        // Mixed case and quotes on purpose: the MIME type is expected in lower case, the charset
        // without its quotes but otherwise as sent.
        res.set_content("hello world", "Text/Plain; charset=\"UTF-8\"");
        res.set_header("X-Answer", "42");
    });
    // The escaped space must reach the server still escaped, as the check of the target shows.
    HttpRequest request = get(server.url("/hello?q=1&r=%20"));
    request.setHeader("User-Agent", "vlm-test/1.0 (Linux)");
    request.setHeader("X-Custom", "first");
    request.setHeader("x-custom", "second");  // replaces, whatever the case
    Recorder rec;
    auto c = HttpConnection::start(request, rec.callbacks());
    EXPECT_TRUE(rec.events.empty()) << "nothing is reported inside start()";
    // The connection is counted from `start` on, although nothing has been reported yet.
    EXPECT_EQ(activeConnectionCount(), 1u);
    ASSERT_TRUE(loop.runUntil([&] { return rec.done(); }, kBound));

    ASSERT_TRUE(rec.finished) << (rec.error ? rec.error->description() : "");
    // At least will, response, one data and finish; the number of data events is left open because
    // a body may come in pieces.
    ASSERT_GE(rec.events.size(), 4u);
    EXPECT_EQ(rec.events.front(), "will " + request.url);
    EXPECT_EQ(rec.events[1], "response");
    EXPECT_EQ(rec.events.back(), "finish");
    EXPECT_EQ(rec.response->statusCode, 200);
    EXPECT_EQ(rec.response->url, request.url);
    EXPECT_EQ(rec.response->mimeType, "text/plain");
    EXPECT_EQ(rec.response->textEncodingName, "UTF-8");
    // "hello world" is 11 bytes long.
    EXPECT_EQ(rec.response->expectedContentLength, 11);
    // The lookup ignores case: the server sent "X-Answer".
    EXPECT_EQ(rec.response->header("x-answer"), "42");
    EXPECT_EQ(rec.body, "hello world");
    EXPECT_TRUE(c->isFinished());

    auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, "/hello?q=1&r=%20");
    EXPECT_EQ(received[0].header("User-Agent"), "vlm-test/1.0 (Linux)");
    EXPECT_EQ(received[0].header("X-Custom"), "second");
    EXPECT_EQ(received[0].headers.count("X-Custom"), 1u);
    // The full list is compared, so any header the client adds by itself shows up here. Accept,
    // Accept-Encoding and Host are expected although the request did not set them.
    EXPECT_EQ(sentHeaderNames(received[0]),
              (std::vector<std::string>{"Accept", "Accept-Encoding", "Host", "User-Agent", "X-Custom"}));
}

TEST_F(HttpConnectionTest, ARequestToAPeerThatIsUpAtOnceLeavesInTheTaskThatStartsIt) {
    // A loopback connect completes inside connect(): the request goes out in the same round as
    // the connect, not after the tasks queued behind it.
    server.onGet("/at-once",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    Recorder rec;
    auto connection = HttpConnection::start(get(server.url("/at-once")), rec.callbacks());
    bool queuedBehind = false;
    loop.post([&] {
        queuedBehind = true;
        // Our loop has not looked at the socket since the connect: only the task that started
        // the connection can have sent the request.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (server.requestCount() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(loop.runUntil([&] { return queuedBehind; }, kBound));
    EXPECT_EQ(server.requestCount(), 1u);
    ASSERT_TRUE(loop.runUntil([&] { return rec.done(); }, kBound));
    EXPECT_TRUE(rec.finished);
}

TEST_F(HttpConnectionTest, PostSendsMethodHeadersAndBodyExactly) {
    server.on("POST", "/call", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    // The empty body must still go out as a POST with Content-Length 0. The large one ends in a
    // zero byte and a line break, so a body treated as C text would be cut short.
    struct {
        std::string contentType;
        std::string body;
    } cases[] = {
        {"application/x-www-form-urlencoded", "jsonMessage=%7B%22a%22%3A1%7D"},
        {"application/x-www-form-urlencoded", ""},
        // Over a megabyte: a client that waits for "100 Continue" first would show here.
        {"application/octet-stream", std::string(1536 * 1024, 'x') + std::string("\0\r\n", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.size());
        // The server keeps its record across the cases; without this the count of 1 below would
        // hold only for the first.
        server.clearRequests();
        HttpRequest request = get(server.url("/call"));
        request.method = "POST";
        request.body = c.body;
        request.setHeader("User-Agent", "UA");
        request.setHeader("Content-Type", c.contentType);
        Recorder rec;
        run(request, rec);
        ASSERT_TRUE(rec.finished);
        EXPECT_EQ(rec.response->statusCode, 200);
        EXPECT_EQ(rec.body, "{}");
        auto received = server.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].method, "POST");
        // Compared inside EXPECT_TRUE so that a failure does not print over a megabyte of text.
        EXPECT_TRUE(received[0].body == c.body);
        // For the large body this is 1536 * 1024 + 3 = 1572867.
        EXPECT_EQ(received[0].header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(received[0].header("Content-Type"), c.contentType);
        // The list has no Expect header: the body is sent without asking first.
        EXPECT_EQ(sentHeaderNames(received[0]),
                  (std::vector<std::string>{"Accept", "Accept-Encoding", "Content-Length", "Content-Type",
                                            "Host", "User-Agent"}));
    }
}

TEST_F(HttpConnectionTest, ReloadIgnoringLocalCacheAsksCachesNotToAnswer) {
    server.onGet("/pixel", [](const httplib::Request&, httplib::Response&) {});
    struct {
        HttpCachePolicy policy;
        std::optional<std::string> ownCacheControl;
        std::string cacheControl, pragma;
    } cases[] = {
        {HttpCachePolicy::UseProtocolCachePolicy, std::nullopt, "", ""},
        {HttpCachePolicy::ReloadIgnoringLocalCacheData, std::nullopt, "no-cache", "no-cache"},
        {HttpCachePolicy::ReloadIgnoringLocalCacheData, "max-age=0", "max-age=0", "no-cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        server.clearRequests();
        HttpRequest request = get(server.url("/pixel"));
        request.cachePolicy = c.policy;
        request.timeout = seconds(30);
        if (c.ownCacheControl) request.setHeader("Cache-Control", *c.ownCacheControl);
        Recorder rec;
        run(request, rec);
        ASSERT_TRUE(rec.finished);
        auto received = server.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].header("Cache-Control"), c.cacheControl);
        EXPECT_EQ(received[0].header("Pragma"), c.pragma);
    }
}

TEST_F(HttpConnectionTest, RedirectChainIsAnnouncedHopByHopAndEndsAtTheFinalURL) {
    // Makes a handler for one redirect. It has a body of its own, "moved", which must not turn up
    // in what the recorder collects.
    auto redirect = [](int status, std::string location) {
        return [status, location](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_header("Location", location);
            res.set_content("moved", "text/plain");
        };
    };
    server.onGet("/a/r1", redirect(301, server.url("/a/r2")));
    server.onGet("/a/r2", redirect(302, "r3?x=1"));  // relative to /a/
    // An absolute path replaces the whole path and drops the query: from /a/r3?x=1 the next stop
    // is /b/r4.
    server.onGet("/a/r3", redirect(303, "/b/r4"));
    server.onGet("/b/r4", redirect(307, server.url("/final")));
    server.onGet("/final", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("end", "text/html");
    });
    Recorder rec;
    auto c = run(get(server.url("/a/r1")), rec);
    ASSERT_TRUE(rec.finished);
    // Each hop is announced with its resolved address, so "r3?x=1" appears as the full URL under
    // /a/.
    EXPECT_EQ(rec.sentURLs,
              (std::vector<std::string>{server.url("/a/r1"), server.url("/a/r2"), server.url("/a/r3?x=1"),
                                        server.url("/b/r4"), server.url("/final")}));
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "response"), 1) << "only the final response";
    EXPECT_EQ(rec.response->url, server.url("/final"));
    EXPECT_EQ(rec.response->statusCode, 200);
    EXPECT_EQ(rec.body, "end");
    // The connection keeps both ends: the current URL moves along with the redirects, the original
    // request stays as it was given.
    EXPECT_EQ(c->currentURL(), server.url("/final"));
    EXPECT_EQ(c->originalRequest().url, server.url("/a/r1"));
    EXPECT_EQ(server.requestCount(), 5u);
}

TEST_F(HttpConnectionTest, RedirectsChangeMethodAndBodyAsBrowsersDo) {
    // 303 turns both POST and PUT into GET, 301 and 302 do so for POST, and 307 and 308 leave the
    // method alone. Wherever the method changes, the body goes with it; the last case shows that a
    // PUT answered by 302 is repeated whole.
    struct {
        int status;
        std::string method;
        std::string methodAfter;
        bool bodyKept;
    } cases[] = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {307, "POST", "POST", true}, {308, "POST", "POST", true}, {303, "PUT", "GET", false},
        {302, "PUT", "PUT", true},
    };
    server.onAny("/target", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok", "text/plain");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        server.clearRequests();
        // Registered again in each round so that it answers with the status of the current case.
        server.onAny("/from", [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_header("Location", "/target");
        });
        HttpRequest request = get(server.url("/from"));
        request.method = c.method;
        request.body = "a=1";
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        Recorder rec;
        run(request, rec);
        ASSERT_TRUE(rec.finished);
        auto received = server.requests();
        ASSERT_EQ(received.size(), 2u);
        // Entry 0 is the request to /from; entry 1 is the one the redirect led to.
        EXPECT_EQ(received[1].method, c.methodAfter);
        EXPECT_EQ(received[1].body, c.bodyKept ? "a=1" : "");
        // Without a body its Content-Type must go too, or the GET would describe something it does
        // not carry.
        EXPECT_EQ(received[1].hasHeader("Content-Type"), c.bodyKept);
    }
}

TEST_F(HttpConnectionTest, RedirectsThatAreNotFollowedAndRedirectLoops) {
    server.onGet("/loop", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/loop");
    });
    {
        HttpRequest request = get(server.url("/loop"));
        // The redirect itself is then the final answer: it arrives as a normal response, and /loop
        // is asked only once.
        request.followRedirects = false;
        Recorder rec;
        run(request, rec);
        ASSERT_TRUE(rec.finished);
        EXPECT_EQ(rec.response->statusCode, 302);
        EXPECT_EQ(rec.response->header("Location"), "/loop");
        EXPECT_EQ(server.requestCount(), 1u);
    }
    // The count of 21 below must not include the request made above.
    server.clearRequests();
    Recorder rec;
    run(get(server.url("/loop")), rec);
    ASSERT_TRUE(rec.error.has_value());
    // No redirect answer is passed on as a response, not even the last one before giving up.
    EXPECT_FALSE(rec.response.has_value());
    EXPECT_EQ(rec.error->domain(), kVLMURLErrorDomain);
    EXPECT_EQ(rec.error->code(), VLMURLErrorHTTPTooManyRedirects);
    EXPECT_EQ(rec.error->localizedDescription(), "too many HTTP redirects");
    EXPECT_EQ(server.requestCount(), 21u) << "the request and 20 redirects";
    // Every request actually sent was announced beforehand.
    EXPECT_EQ(rec.sentURLs.size(), 21u);
}

TEST_F(HttpConnectionTest, ErrorStatusesAreResponsesNotFailures) {
    for (int status : {204, 404, 500, 503}) {
        SCOPED_TRACE(status);
        server.onGet("/status", [status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            // A 204 answer has no body, so none is set and an empty one is expected.
            if (status != 204) res.set_content("body " + std::to_string(status), "text/plain");
        });
        Recorder rec;
        run(get(server.url("/status")), rec);
        // Even a 500 ends with "finish": only trouble in getting an answer counts as a failure.
        ASSERT_TRUE(rec.finished);
        EXPECT_FALSE(rec.error.has_value());
        EXPECT_EQ(rec.response->statusCode, status);
        EXPECT_EQ(rec.body, status == 204 ? "" : "body " + std::to_string(status));
    }
}

TEST_F(HttpConnectionTest, ConnectionFailuresUseThePlatformCodes) {
    // A port on which nothing listens, so the connection is refused.
    const std::string closed = "http://127.0.0.1:" + std::to_string(vlm::test::closedLoopbackPort()) + "/x";
    struct {
        std::string url;
        long code;
        std::string description;
    } cases[] = {
        {"http://no-such-host.invalid/pixel", VLMURLErrorCannotFindHost,
         "A server with the specified hostname could not be found."},
        {closed, VLMURLErrorCannotConnectToHost, "Could not connect to the server."},
        {"ftp://127.0.0.1/file", VLMURLErrorUnsupportedURL, "unsupported URL"},
        {"file:///etc/passwd", VLMURLErrorUnsupportedURL, "unsupported URL"},
        {"127.0.0.1/no-scheme", VLMURLErrorUnsupportedURL, "unsupported URL"},
        {"http://", VLMURLErrorBadURL, "bad URL"},
        {"", VLMURLErrorBadURL, "bad URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Recorder rec;
        run(get(c.url), rec);
        ASSERT_TRUE(rec.error.has_value());
        // Even a URL that cannot be used is announced before the failure is reported, so handlers
        // see the same order as for real requests.
        EXPECT_EQ(rec.events.front(), "will " + c.url);
        EXPECT_EQ(rec.events.back(), "fail");
        EXPECT_EQ(rec.error->domain(), kVLMURLErrorDomain);
        EXPECT_EQ(rec.error->code(), c.code);
        EXPECT_EQ(rec.error->localizedDescription(), c.description);
        // The error carries the URL text as it was given, even when that is empty.
        EXPECT_EQ(rec.error->userInfo().at("NSErrorFailingURLStringKey"), c.url);
    }
}

// A loopback server that answers every connection with fixed bytes and closes it: a service
// that does not speak HTTP.
class RawReplyServer {
  public:
    explicit RawReplyServer(std::string reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;  // the socket was shut down
                char request[4096];
                (void)::recv(client, request, sizeof request, 0);
                (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~RawReplyServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ad"; }

  private:
    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(HttpConnectionTest, AnAnswerThatIsNotHTTPIsABadServerResponse) {
    for (const char* reply :
         {"SSH-2.0-OpenSSH_9.2p1\r\n", "hello world\r\n\r\n", "\x16\x03\x01\x02\x00\x01",
          // A status line libcurl reads as status 0 (found by fuzzing).
          "HTTP/200 OK1.1 302 Found\r\nLocation: /next?x=1\r\nContent-Length: 0\r\n\r\n"}) {
        SCOPED_TRACE(reply);
        RawReplyServer raw(reply);
        Recorder rec;
        run(get(raw.url()), rec);
        ASSERT_TRUE(rec.error.has_value());
        EXPECT_EQ(rec.error->code(), VLMURLErrorBadServerResponse);
        EXPECT_EQ(rec.error->localizedDescription(), "bad server response");
        const HttpResult fetched = fetchBlocking(get(raw.url()));
        ASSERT_TRUE(fetched.error.has_value());
        EXPECT_EQ(fetched.error->code(), VLMURLErrorBadServerResponse);
    }
}

TEST_F(HttpConnectionTest, BodiesBeyondTheRequestsLimitEndTheExchange) {
    const std::string body(10000, 'b');
    server.onGet("/sized", [&](const auto&, auto& res) { res.set_content(body, "text/plain"); });
    server.onGet("/endless", [](const auto&, auto& res) {
        // No length announced, and no end: only the limit stops it.
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            static const std::string piece(4096, 'e');
            return sink.write(piece.data(), piece.size());
        });
    });
    struct Case {
        const char* path;
        std::size_t limit;
        bool fits;
    } cases[] = {
        {"/sized", 10000, true},  // exactly at the limit
        {"/sized", 0, true},      // no limit
        {"/sized", 9999, false},  // announced longer than the limit: not read at all
        {"/endless", 100000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit));
        HttpRequest request = get(server.url(c.path));
        request.maxBodySize = c.limit;
        Recorder rec;
        run(request, rec);
        const HttpResult fetched = fetchBlocking(request);
        if (c.fits) {
            EXPECT_TRUE(rec.finished);
            EXPECT_EQ(rec.body, body);
            EXPECT_TRUE(fetched.ok());
            EXPECT_EQ(fetched.body, body);
            continue;
        }
        ASSERT_TRUE(rec.error.has_value());
        EXPECT_EQ(rec.error->code(), VLMURLErrorDataLengthExceedsMaximum);
        EXPECT_EQ(rec.error->localizedDescription(),
                  "The answer is larger than the limit of " + std::to_string(c.limit) + " bytes.");
        EXPECT_LE(rec.body.size(), c.limit);
        ASSERT_TRUE(fetched.error.has_value());
        EXPECT_EQ(fetched.error->code(), VLMURLErrorDataLengthExceedsMaximum);
        EXPECT_LE(fetched.body.size(), c.limit);
    }
}

TEST_F(HttpConnectionTest, ServerSlowerThanTheTimeOutFailsWithTimedOut) {
    server.onGet("/slow", [this](const httplib::Request&, httplib::Response& res) {
        // The answer is held back until the test releases it, or for 20 seconds at most, so the
        // 0.3 second time-out has to come first.
        server.holdUntilReleased(std::chrono::seconds(20));
        res.set_content("late", "text/plain");
    });
    // The HTTP layer keeps real time even when the loop runs under mock time.
    loop.setMockTime(true);
    HttpRequest request = get(server.url("/slow"));
    request.timeout = seconds(0.3);
    Recorder rec;
    auto c = HttpConnection::start(request, rec.callbacks());
    // The steady clock is used because the loop's own time is mocked here.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop.runUntil([&] { return rec.done(); }, kBound));
    const auto took = std::chrono::steady_clock::now() - started;
    // The loop is shared with the other tests, so real time is restored before the first ASSERT,
    // which could leave the test early.
    loop.setMockTime(false);
    // Lets the waiting handler go at once instead of after its full 20 seconds.
    server.releaseHeld();
    ASSERT_TRUE(rec.error.has_value());
    EXPECT_EQ(rec.error->code(), VLMURLErrorTimedOut);
    EXPECT_EQ(rec.error->localizedDescription(), "The request timed out.");
    EXPECT_EQ(rec.error->userInfo().at("NSErrorFailingURLStringKey"), request.url);
    // Generous for a slow machine, yet far below the 20 seconds for which the server would hold
    // the answer.
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(HttpConnectionTest, NothingIsReportedAfterCancelWhereverItIsCalledFrom) {
    server.onGet("/body", [](const httplib::Request&, httplib::Response& res) {
        // Large enough that more of the body is likely to be outstanding when the first piece is
        // reported.
        res.set_content(std::string(200000, 'b'), "application/octet-stream");
    });
    enum class At { Immediately, WillSendRequest, Response, FirstData };
    for (At at : {At::Immediately, At::WillSendRequest, At::Response, At::FirstData}) {
        SCOPED_TRACE(static_cast<int>(at));
        Recorder rec;
        std::shared_ptr<HttpConnection> c;
        // The number of events seen when cancelling, and also the sign that it has happened.
        // Expected are 0 for Immediately, 1 for WillSendRequest, 2 for Response and 3 for
        // FirstData.
        std::optional<std::size_t> eventsAtCancel;
        // Uses `c` before it has a value in the text, which works because callbacks run from the
        // loop, after `start` has returned and `c` is set.
        auto cancelNow = [&] {
            eventsAtCancel = rec.events.size();
            c->cancel();
            c->cancel();  // twice is harmless
        };
        auto callbacks = rec.callbacks();
        // Puts a cancelling handler around a recorder's own. The old handler is copied into the
        // new one before the slot is overwritten; captured by reference it would end up calling
        // itself.
        auto wrap = [&](auto& slot, At when) {
            slot = [&, inner = slot, when](auto&&... args) {
                // The event is recorded first, so the one that leads to the cancel is included in
                // the count.
                inner(args...);
                // didReceiveData may come many times; the second condition makes only the first
                // piece cancel.
                if (at == when && !eventsAtCancel) cancelNow();
            };
        };
        wrap(callbacks.willSendRequest, At::WillSendRequest);
        wrap(callbacks.didReceiveResponse, At::Response);
        wrap(callbacks.didReceiveData, At::FirstData);
        c = HttpConnection::start(get(server.url("/body")), callbacks);
        if (at == At::Immediately) cancelNow();
        ASSERT_TRUE(loop.runUntil([&] { return eventsAtCancel || rec.done(); }, kBound));
        ASSERT_TRUE(eventsAtCancel.has_value());
        EXPECT_TRUE(c->isFinished());
        // Cancelling takes the connection off the count at once, without waiting for the network.
        EXPECT_EQ(activeConnectionCount(), 0u);

        // A second connection, run to its end, gives a stray event of the first time to show.
        Recorder sentinel;
        HttpConnection::start(get(server.url("/body")), sentinel.callbacks());
        ASSERT_TRUE(loop.runUntil([&] { return sentinel.done(); }, kBound));
        loop.runPending();
        EXPECT_EQ(rec.events.size(), *eventsAtCancel);
        // A cancel is silent: it is reported neither as a finish nor as an error.
        EXPECT_FALSE(rec.done());
    }
}

TEST_F(HttpConnectionTest, AHandlerMayCancelAnotherConnectionOrStartANewOne) {
    server.onGet("/quick",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("q", "text/plain"); });
    Recorder a, b, chained;
    // Declared ahead because A's handler refers to it; it is set before the loop runs and so
    // before that handler can be called.
    std::shared_ptr<HttpConnection> cb;
    std::optional<std::size_t> bEventsAtCancel;
    auto callbacksA = a.callbacks();
    // Replaces the recorder's own handler, so the recording is done again here before B is
    // cancelled.
    callbacksA.didReceiveResponse = [&](const HttpResponse& r) {
        a.events.push_back("response");
        a.response = r;
        // The two requests race, and B may already have ended when A's response arrives. Then
        // there is nothing to cancel, and the checks on B at the end are skipped.
        if (!cb->isFinished()) {
            bEventsAtCancel = b.events.size();
            cb->cancel();
        }
    };
    auto innerFinish = callbacksA.didFinishLoading;
    callbacksA.didFinishLoading = [&, innerFinish] {
        innerFinish();
        // The new connection starts while A is still reporting its end. The returned pointer is
        // dropped, as the connection keeps itself going until it is done.
        HttpConnection::start(get(server.url("/quick")), chained.callbacks());
    };
    auto ca = HttpConnection::start(get(server.url("/quick")), callbacksA);
    cb = HttpConnection::start(get(server.url("/quick")), b.callbacks());
    ASSERT_TRUE(loop.runUntil([&] { return chained.done(); }, kBound));
    loop.runPending();
    EXPECT_TRUE(a.finished);
    EXPECT_TRUE(chained.finished);
    EXPECT_EQ(chained.body, "q");
    if (bEventsAtCancel) {
        EXPECT_EQ(b.events.size(), *bEventsAtCancel);
        EXPECT_FALSE(b.done());
    }
}

TEST_F(HttpConnectionTest, CookiesAreSharedByConnectionsAndBlockingFetches) {
    server.onGet("/set", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "session=abc123; Path=/");
    });
    server.onGet("/check", [](const httplib::Request&, httplib::Response&) {});
    Recorder setter;
    run(get(server.url("/set")), setter);
    ASSERT_TRUE(setter.finished);
    auto held = cookies::all();
    ASSERT_EQ(held.size(), 1u);
    // A held cookie is a line of fields separated by tabs, with the name directly before the
    // value.
    EXPECT_NE(held[0].find("session\tabc123"), std::string::npos) << held[0];

    Recorder checker;
    run(get(server.url("/check")), checker);
    ASSERT_TRUE(checker.finished);

    HttpResult fromWorker;
    std::thread worker([&] { fromWorker = fetchBlocking(get(server.url("/check"))); });
    // Joining blocks the main thread and with it the main loop, so the blocking fetch must manage
    // without either.
    worker.join();
    ASSERT_TRUE(fromWorker.ok());

    auto received = server.requests();
    // In order: /set, /check from the connection, /check from the worker. The last two must carry
    // the cookie that the first one received.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].header("Cookie"), "session=abc123");
    EXPECT_EQ(received[2].header("Cookie"), "session=abc123");

    cookies::clear();
    EXPECT_TRUE(cookies::all().empty());
    Recorder afterClear;
    run(get(server.url("/check")), afterClear);
    // The same request as before, now without the header, shows that clearing reaches later
    // connections.
    EXPECT_FALSE(server.requests().back().hasHeader("Cookie"));
}

// Easy handles are reused from one exchange to the next: nothing of a request (its method, body,
// headers, the answer's body left out for HEAD) may reach the one after it, and the cookies stay
// shared. Each request here runs on the handle of the one before.
TEST_F(HttpConnectionTest, EachRequestSendsOnlyItsOwnMethodHeadersAndBody) {
    for (const char* method : {"POST", "PUT", "DELETE", "HEAD", "GET"})
        server.on(method, "/any", [](const httplib::Request& req, httplib::Response& res) {
            if (req.has_param("set")) res.set_header("Set-Cookie", "kept=1; Path=/");
            res.set_content("answer", "text/plain");
        });
    struct Case {
        std::string method;
        std::string body;
        bool withHeaders;
    } cases[] = {
        {"POST", "a=1", true}, {"GET", "", false}, {"PUT", "put body", true}, {"GET", "", false},
        {"HEAD", "", true},    {"GET", "", false}, {"DELETE", "", true},      {"GET", "", false},
        {"POST", "", false},   {"GET", "", false},
    };
    Recorder setter;
    run(get(server.url("/any?set=1")), setter);
    ASSERT_TRUE(setter.finished);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body);
        server.clearRequests();
        HttpRequest request = get(server.url("/any"));
        request.method = c.method;
        request.body = c.body;
        if (c.withHeaders) {
            request.setHeader("X-Only-Here", "1");
            request.setHeader("Content-Type", "application/x-www-form-urlencoded");
            request.timeout = std::chrono::seconds(5);
            request.cachePolicy = HttpCachePolicy::ReloadIgnoringLocalCacheData;
        }
        Recorder rec;
        run(request, rec);
        ASSERT_TRUE(rec.finished) << (rec.error ? rec.error->description() : "");
        EXPECT_EQ(rec.body, c.method == "HEAD" ? "" : "answer");
        auto received = server.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].method, c.method);
        EXPECT_EQ(received[0].body, c.body);
        EXPECT_EQ(received[0].header("Cookie"), "kept=1");
        std::vector<std::string> expected{"Accept", "Accept-Encoding", "Cookie", "Host"};
        if (c.withHeaders) {
            expected.insert(expected.end(), {"Cache-Control", "Content-Type", "Pragma", "X-Only-Here"});
            if (!c.body.empty() || c.method == "POST") expected.push_back("Content-Length");
        } else if (c.method == "POST") {
            expected.insert(expected.end(), {"Content-Length", "Content-Type"});  // libcurl's form type
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sentHeaderNames(received[0]), expected);
    }
}

// Connections reuse their libcurl handles with the options of the last exchange still set: the
// next exchange must get nothing of it (time-out, size limit, method, headers, body).
TEST_F(HttpConnectionTest, AReusedHandleCarriesNothingIntoTheNextExchange) {
    const std::string body(5000, 'n');
    server.onGet("/held", [this](const auto&, auto& res) {
        server.holdUntilReleased(std::chrono::seconds(20));
        res.set_content("late", "text/plain");
    });
    for (const char* method : {"GET", "HEAD", "PUT"})
        server.on(method, "/big", [&](const auto&, auto& res) { res.set_content(body, "text/plain"); });
    server.onGet("/next", [&](const httplib::Request& req, httplib::Response& res) {
        // Slower than the time-out of the exchange before it, when asked to be.
        if (req.has_param("late")) {
            std::mutex m;
            std::condition_variable never;
            std::unique_lock lock(m);
            never.wait_for(lock, std::chrono::milliseconds(500));
        }
        res.set_content(body, "text/plain");
    });
    struct Case {
        const char* name;
        std::string method;
        const char* path;
        Duration timeout;
        std::size_t limit;
        std::string body;
        bool fails;
    } cases[] = {
        {"timed out", "GET", "/held", seconds(0.2), 0, "", true},
        {"over its limit", "GET", "/big", seconds(60), 10, "", true},
        {"HEAD", "HEAD", "/big", seconds(60), 0, "", false},
        {"PUT with a body", "PUT", "/big", seconds(60), 0, "sent before", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest before = get(server.url(c.path));
        before.method = c.method;
        before.timeout = c.timeout;
        before.maxBodySize = c.limit;
        before.body = c.body;
        before.setHeader("X-Only-Before", "1");
        Recorder first;
        run(before, first);
        EXPECT_EQ(first.error.has_value(), c.fails);

        server.clearRequests();
        HttpRequest next = get(server.url(c.timeout < seconds(1) ? "/next?late=1" : "/next"));
        next.timeout = Duration::zero();
        Recorder rec;
        run(next, rec);
        ASSERT_TRUE(rec.finished) << (rec.error ? rec.error->description() : "");
        EXPECT_EQ(rec.body, body);
        auto received = server.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].method, "GET");
        EXPECT_EQ(received[0].body, "");
        EXPECT_EQ(sentHeaderNames(received[0]),
                  (std::vector<std::string>{"Accept", "Accept-Encoding", "Host"}));
    }
    server.releaseHeld();
}

TEST_F(HttpConnectionTest, BlockingFetchFollowsRedirectsAndReportsErrors) {
    server.onGet("/go", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/there");
    });
    server.onGet("/there", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("missing", "text/html; charset=iso-8859-1");
    });
    HttpResult ok, failed;
    std::thread worker([&] {
        ok = fetchBlocking(get(server.url("/go")));
        // A refused connection gives a result with an error, unlike the 404 above, which counts as
        // a fetched answer.
        failed =
            fetchBlocking(get("http://127.0.0.1:" + std::to_string(vlm::test::closedLoopbackPort()) + "/"));
    });
    worker.join();
    ASSERT_TRUE(ok.ok());
    // The response names the address the redirect led to, not the one asked for.
    EXPECT_EQ(ok.response.url, server.url("/there"));
    EXPECT_EQ(ok.response.statusCode, 404);
    EXPECT_EQ(ok.response.textEncodingName, "iso-8859-1");
    EXPECT_EQ(ok.body, "missing");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error->code(), VLMURLErrorCannotConnectToHost);
}

// The client port of every request the server recorded, in order: requests with the same port
// came over the same connection.
std::vector<std::string> clientPorts(const LoopbackServer& server) {
    std::vector<std::string> ports;
    for (const auto& r : server.requests()) ports.push_back(r.header("REMOTE_PORT"));
    return ports;
}

TEST(BlockingFetchConnectionTest, FetchesFromAnyThreadReuseTheHostsConnections) {
    LoopbackServer keeping({.threads = 16, .keepAlive = true});
    keeping.onGet("/file", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("file " + req.get_param_value("n"), "text/plain");
    });
    // One after the other from two threads: the second rides the first one's connection.
    HttpResult first, second;
    std::thread([&] { first = fetchBlocking(get(keeping.url("/file?n=1"))); }).join();
    std::thread([&] { second = fetchBlocking(get(keeping.url("/file?n=2"))); }).join();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(second.body, "file 2");
    auto ports = clientPorts(keeping);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0], ports[1]);

    // Four workers at once, eight files each: never more connections than fetches in flight.
    keeping.clearRequests();
    constexpr int kWorkers = 4, kEach = 8;
    std::vector<std::string> bodies(kWorkers * kEach);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                const int n = w * kEach + i;
                const HttpResult r = fetchBlocking(get(keeping.url("/file?n=" + std::to_string(n))));
                bodies[static_cast<std::size_t>(n)] = r.ok() ? r.body : "failed";
            }
        });
    for (auto& t : workers) t.join();
    for (int n = 0; n < kWorkers * kEach; ++n)
        EXPECT_EQ(bodies[static_cast<std::size_t>(n)], "file " + std::to_string(n));
    ports = clientPorts(keeping);
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    EXPECT_LE(ports.size(), static_cast<std::size_t>(kWorkers));
}

TEST(BlockingFetchConnectionTest, AKeptConnectionTheServerDroppedIsReplacedUnseen) {
    // A server that answers as if it kept the connection, then closes it: the next fetch must not
    // fail on the dead connection.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    int accepted = 0;
    std::thread serverThread([&] {
        for (int i = 0; i < 2; ++i) {
            pollfd ready{listener, POLLIN, 0};
            if (::poll(&ready, 1, 10'000) != 1) return;  // bounded: a hung client fails, not hangs
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) return;
            ++accepted;
            char buffer[4096];
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            static constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            ::send(client, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            ::close(client);
        }
    });
    HttpResult first, second;
    std::thread([&] {
        first = fetchBlocking(get(url));
        second = fetchBlocking(get(url));
    }).join();
    serverThread.join();
    ::close(listener);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok()) << second.error->description();
    EXPECT_EQ(second.body, "ok");
    EXPECT_EQ(accepted, 2);
}

TEST_F(HttpConnectionTest, LargeBodiesArriveWholeInPieces) {
    std::string large(6 * 1024 * 1024, '\0');
    // Each byte is 15 letters further than the one before, modulo 26: a, p, e and so on.
    // Neighbouring pieces that were swapped or lost would therefore normally show in the
    // comparison.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + (i * 7919) % 26);
    server.onGet("/large", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(large, "application/octet-stream");
    });
    Recorder rec;
    run(get(server.url("/large")), rec);
    ASSERT_TRUE(rec.finished);
    EXPECT_EQ(rec.response->expectedContentLength, static_cast<long long>(large.size()));
    // Without several pieces the test would say nothing about putting them together in order.
    EXPECT_GT(rec.pieces, 1);
    EXPECT_TRUE(rec.body == large) << "body of " << rec.body.size() << " bytes differs";
}

TEST_F(HttpConnectionTest, ABodyTakenWholeArrivesOnceRightBeforeTheEnd) {
    std::string large(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + (i * 7919) % 26);
    server.onGet("/large", [&](const auto&, auto& res) { res.set_content(large, "text/plain"); });
    // No length announced: the body comes in many pieces of different sizes.
    server.onGet("/pieces", [&](const auto&, auto& res) {
        res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= large.size()) {
                sink.done();
                return true;
            }
            const std::size_t n = std::min<std::size_t>(large.size() - offset, 1000 + offset % 70000);
            return sink.write(large.data() + offset, n);
        });
    });
    server.onGet("/empty", [](const auto&, auto& res) { res.set_content("", "text/plain"); });
    server.onGet("/moved", [&](const auto&, auto& res) { res.set_redirect(server.url("/pieces")); });
    struct Case {
        const char* path;
        std::size_t limit;
        bool fits;
        std::string body;
    } cases[] = {
        {"/large", 0, true, large},
        {"/pieces", 0, true, large},
        {"/moved", 0, true, large},  // the redirect's own body is not part of it
        {"/empty", 0, true, ""},
        {"/large", 1024 * 1024, false, ""},   // announced too long
        {"/pieces", 1024 * 1024, false, ""},  // grows beyond the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit));
        HttpRequest request = get(server.url(c.path));
        request.maxBodySize = c.limit;
        Recorder rec;
        auto connection = HttpConnection::start(request, rec.callbacks(true));
        ASSERT_TRUE(loop.runUntil([&] { return rec.done(); }, kBound));
        if (!c.fits) {
            ASSERT_TRUE(rec.error.has_value());
            EXPECT_EQ(rec.error->code(), VLMURLErrorDataLengthExceedsMaximum);
            EXPECT_EQ(rec.pieces, 0) << "a failed connection hands over no body";
            continue;
        }
        ASSERT_TRUE(rec.finished);
        EXPECT_EQ(rec.pieces, 1);
        ASSERT_GE(rec.events.size(), 3u);
        EXPECT_EQ(rec.events[rec.events.size() - 3], "response");
        EXPECT_EQ(rec.events[rec.events.size() - 2], "body");
        EXPECT_EQ(rec.events.back(), "finish");
        EXPECT_TRUE(rec.body == c.body) << "body of " << rec.body.size() << " bytes differs";
    }

    // A handler that cancels from inside the body's delivery hears nothing more.
    Recorder rec;
    std::shared_ptr<HttpConnection> connection;
    auto callbacks = rec.callbacks(true);
    callbacks.didReceiveBody = [&, inner = callbacks.didReceiveBody](std::string&& b) {
        inner(std::move(b));
        connection->cancel();
    };
    connection = HttpConnection::start(get(server.url("/pieces")), callbacks);
    ASSERT_TRUE(loop.runUntil([&] { return connection->isFinished(); }, kBound));
    loop.runPending();
    EXPECT_EQ(rec.events.back(), "body");
    EXPECT_EQ(rec.body.size(), large.size());
    EXPECT_FALSE(rec.done());
}

TEST_F(HttpConnectionTest, ManyConcurrentConnectionsEachGetTheirOwnAnswer) {
    // The answer repeats the request's own number, so bodies handed to the wrong connection can be
    // told apart.
    server.onGet("/n", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("answer " + req.get_param_value("i"), "text/plain");
    });
    constexpr int kCount = 48;
    // Created at full size, because the callbacks point at the elements and a growing vector would
    // move them.
    std::vector<Recorder> recs(kCount);
    std::vector<std::shared_ptr<HttpConnection>> connections;
    for (int i = 0; i < kCount; ++i)
        connections.push_back(
            HttpConnection::start(get(server.url("/n?i=" + std::to_string(i))), recs[i].callbacks()));
    // All are counted as soon as they are started, before the loop has run.
    EXPECT_EQ(activeConnectionCount(), static_cast<std::size_t>(kCount));
    ASSERT_TRUE(loop.runUntil(
        [&] { return std::all_of(recs.begin(), recs.end(), [](const Recorder& r) { return r.done(); }); },
        kBound));
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(recs[i].finished);
        EXPECT_EQ(recs[i].body, "answer " + std::to_string(i));
    }
    EXPECT_EQ(activeConnectionCount(), 0u);
}

// More connections than may transfer at once. The server holds the first requests until the test
// has seen the cap reached and given the client time to go over it; after that it answers at once,
// and a request that arrives before its turn shows that they are not started in order.
TEST_F(HttpConnectionTest, ConnectionsBeyondTheCapWaitAndStartInOrder) {
    constexpr std::size_t kCap = kMaxConnectionsInFlight;
    // Must be greater than the cap, or nothing would have to wait.
    constexpr std::size_t kCount = 200;
    // The server needs more threads than the cap; with fewer it would be the server that limits
    // the number, and a client going over the cap would not be noticed.
    LoopbackServer wide({.threads = kCap + 32});
    std::mutex mutex;
    std::condition_variable changed;
    // Requests now in the handler, the highest such number seen, and requests let through so far.
    // The mutex guards these together with `open` and `early`.
    std::size_t inside = 0, mostInside = 0, answered = 0;
    bool open = false;
    std::vector<std::size_t> early;  // requests that arrived before their turn
    wide.onGet("/n", [&](const httplib::Request& req, httplib::Response& res) {
        const auto i = static_cast<std::size_t>(std::stoul(req.get_param_value("i")));
        std::unique_lock lock(mutex);
        // In order, request i starts only once all but kCap - 1 of those before it have ended.
        if (i >= answered + kCap) early.push_back(i);
        // The request counts itself in before the peak is taken.
        mostInside = std::max(mostInside, ++inside);
        changed.notify_all();
        // Waiting gives up the mutex, so other requests can enter and be counted. Once `open` is
        // set, later requests pass without waiting.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
        --inside;
        // Counted before the answer leaves: the client can start the next request only after
        // receiving it, so a request that keeps its turn always finds the count high enough.
        ++answered;
        res.set_content("answer " + std::to_string(i), "text/plain");
    });
    const auto insideNow = [&] {
        std::lock_guard lock(mutex);
        return inside;
    };

    std::vector<Recorder> recs(kCount);
    for (std::size_t i = 0; i < kCount; ++i)
        HttpConnection::start(get(wide.url("/n?i=" + std::to_string(i))), recs[i].callbacks());
    // Connections waiting for a slot are included in the count.
    EXPECT_EQ(activeConnectionCount(), kCount);
    ASSERT_TRUE(loop.runUntil([&] { return insideNow() >= kCap; }, kBound));
    // Time for a client that ignores the cap to send more (the loop never has a reason to stop).
    loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
    // After the extra time exactly the cap is inside: no fewer, since each slot is used, and no
    // more.
    EXPECT_EQ(insideNow(), kCap);
    {
        // Changed under the mutex, so a handler that has just checked `open` and is about to wait
        // cannot miss the notification.
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    ASSERT_TRUE(loop.runUntil(
        [&] { return std::all_of(recs.begin(), recs.end(), [](const Recorder& r) { return r.done(); }); },
        std::chrono::seconds(30)));
    for (std::size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(recs[i].finished);
        EXPECT_EQ(recs[i].body, "answer " + std::to_string(i));
    }
    std::lock_guard lock(mutex);
    // The peak over the whole run, so going over the cap after the gate opened would show too.
    EXPECT_EQ(mostInside, kCap);
    // The text after the check is put together only on failure, when `early` has a first element
    // to name.
    EXPECT_TRUE(early.empty()) << early.size() << " requests started before their turn, first "
                               << early.front();
}

// A connection waiting for a slot: its time-out counts from `start`, and cancelling it means it is
// never sent.
TEST_F(HttpConnectionTest, WaitingConnectionsTimeOutFromTheirStartAndCancelUnsent) {
    constexpr std::size_t kCap = kMaxConnectionsInFlight;
    // Threads to spare beyond the held requests, so that a request leaving the queue too soon
    // would reach the server and be recorded.
    LoopbackServer wide({.threads = kCap + 16});
    wide.onGet("/held", [&](const httplib::Request&, httplib::Response& res) {
        wide.holdUntilReleased(std::chrono::seconds(20));
        res.set_content("held", "text/plain");
    });
    wide.onGet("/queued",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("q", "text/plain"); });
    std::vector<Recorder> held(kCap);
    // These take all the slots, and their answers are held until the test lets them go.
    for (auto& rec : held) HttpConnection::start(get(wide.url("/held")), rec.callbacks());
    // Every slot is taken (and stays taken) before the others start.
    ASSERT_TRUE(loop.runUntil([&] { return wide.requestCount() == kCap; }, kBound));

    loop.setMockTime(true);  // the HTTP layer keeps real time
    // The queries only serve to tell the three queued requests apart in the server's record.
    HttpRequest timed = get(wide.url("/queued?timed"));
    timed.timeout = seconds(0.3);
    Recorder timedRec, cancelledRec, laterRec;
    HttpConnection::start(timed, timedRec.callbacks());
    auto cancelled = HttpConnection::start(get(wide.url("/queued?cancelled")), cancelledRec.callbacks());
    HttpConnection::start(get(wide.url("/queued?later")), laterRec.callbacks());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(loop.runUntil([&] { return timedRec.done(); }, kBound));
    const auto took = std::chrono::steady_clock::now() - started;
    loop.setMockTime(false);
    ASSERT_TRUE(timedRec.error.has_value());
    EXPECT_EQ(timedRec.error->code(), VLMURLErrorTimedOut);
    EXPECT_EQ(timedRec.error->userInfo().at("NSErrorFailingURLStringKey"), timed.url);
    // The waiting request is announced as usual although it was never sent; then only the failure
    // follows.
    EXPECT_EQ(timedRec.events, (std::vector<std::string>{"will " + timed.url, "fail"}));
    EXPECT_LT(took, std::chrono::seconds(5));
    // Cancelled while all slots are still taken, so it has had no chance to be sent.
    cancelled->cancel();
    // The held connections and the "later" one remain; the timed-out and the cancelled one no
    // longer count.
    EXPECT_EQ(activeConnectionCount(), kCap + 1);

    // Frees the slots, and the one request still waiting can start.
    wide.releaseHeld();
    ASSERT_TRUE(loop.runUntil([&] { return laterRec.done(); }, kBound));
    ASSERT_TRUE(loop.runUntil(
        [&] { return std::all_of(held.begin(), held.end(), [](const Recorder& r) { return r.done(); }); },
        kBound));
    EXPECT_TRUE(laterRec.finished);
    EXPECT_EQ(laterRec.body, "q");
    // Checked after the queue has moved on, when a cancelled connection still in it would have
    // been started.
    EXPECT_FALSE(cancelledRec.done());
    for (const auto& rec : held) EXPECT_TRUE(rec.finished);
    std::vector<std::string> queuedTargets;
    for (const auto& r : wide.requests())
        if (r.path == "/queued") queuedTargets.push_back(r.target);
    // Neither the timed-out nor the cancelled request ever reached the server.
    EXPECT_EQ(queuedTargets, (std::vector<std::string>{"/queued?later"}));
}
