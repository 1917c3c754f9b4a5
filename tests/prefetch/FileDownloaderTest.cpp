// Single-URL downloads against a loopback server, with the main loop running.

#include "lib/prefetch/VLMFileDownloader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "support/LoopbackServer.h"
#include "vlm/platform/RunLoop.h"

using namespace vlm::platform;
using vlm::test::LoopbackServer;

namespace {

// Runs single downloads against real HTTP answers on loopback and checks what the delegate hears:
// text or an error, the final URL, and the bytes left in the downloader afterwards. Recorder's
// callbacks append each outcome to its vectors, and the tests run the main loop until one of these
// grows, since nothing is delivered unless the loop runs. Simple cases go through the fixture's
// download(); tests that interrupt, replace or chain downloads drive the downloader themselves.
// After each test no connection may still be active, so a test has to end or drop its downloads
// before it returns.
constexpr auto kBound = std::chrono::seconds(10);

// A delegate that records what it hears.
struct Recorder {
    // The callbacks capture `this`, so a Recorder has to stay where it was built: a copy would
    // share this delegate, and the outcomes would still land in the first Recorder.
    std::shared_ptr<VLMFileDownloaderDelegate> delegate = std::make_shared<VLMFileDownloaderDelegate>();
    // The constructor's callbacks push to contents and finalURLs together, so equal indexes belong
    // to the same download.
    std::vector<std::string> contents;
    std::vector<std::string> finalURLs;
    std::vector<VLMError> errors;

    // `owned`: the delegate keeps the text (didReceiveOwnedContents) instead of reading it.
    explicit Recorder(bool owned = false) {
        // Stays set when `owned` is true, so a downloader that called both text callbacks would
        // record two outcomes and break the check for exactly one call.
        delegate->didReceiveContents = [this](const std::string& text, const VLMURL& url) {
            contents.push_back(text);
            finalURLs.push_back(url.absoluteString());
        };
        if (owned) {
            delegate->didReceiveOwnedContents = [this](std::string&& text, const VLMURL& url) {
                // Moving the text out is what lets a test tell whether the downloader handed over
                // its own buffer, which is then left empty, or a converted string.
                contents.push_back(std::move(text));
                finalURLs.push_back(url.absoluteString());
            };
        }
        delegate->didFailWithError = [this](const VLMError& error) { errors.push_back(error); };
    }
    // Counts outcomes of both kinds, so a wait on it ends on failure as well as on success, and
    // the test then checks which one came.
    std::size_t calls() const { return contents.size() + errors.size(); }
};

struct FileDownloaderTest : ::testing::Test {
    RunLoop& loop = RunLoop::main();
    LoopbackServer server;

    // The test body's locals are already destroyed here, so this also catches a downloader that
    // went away without giving up its connection.
    void TearDown() override { EXPECT_EQ(activeConnectionCount(), 0u); }

    // Downloads `url` with a fresh downloader and waits for the outcome; the downloader's
    // received data afterwards.
    std::string download(const std::string& url, Recorder& rec) {
        VLMFileDownloader downloader(rec.delegate);
        downloader.downloadContentOfURL(*VLMURL::parse(url));
        // The loop has not run since the start, so the download must still count as running and
        // the delegate must not have been called yet.
        EXPECT_TRUE(downloader.isDownloading());
        EXPECT_EQ(rec.calls(), 0u) << "nothing is reported inside downloadContentOfURL";
        // ASSERT macros need a void function, so a wait that runs out is only recorded here and
        // the callers check the number of outcomes themselves.
        EXPECT_TRUE(loop.runUntil([&] { return rec.calls() > 0; }, kBound));
        EXPECT_FALSE(downloader.isDownloading());
        // Returned by value, because the downloader is a local and goes with this function.
        return downloader.receivedData();
    }

    // Lets the loop run until a sentinel download has ended, so that any stray event of an earlier
    // download would have arrived.
    void drain() {
        server.onGet("/sentinel", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("s", "text/plain");
        });
        Recorder sentinel;
        download(server.url("/sentinel"), sentinel);
        // Handles what was queued on the loop behind the sentinel's own outcome.
        loop.runPending();
    }
};

}  // namespace

TEST_F(FileDownloaderTest, FollowsRedirectsAndReportsTheURLOfTheLastRequest) {
    server.onGet("/first", [](const httplib::Request&, httplib::Response& res) {
        // The redirect carries a body of its own, which must not show up in the delivered text.
        res.set_redirect("/second", 302);
        res.set_content("redirect body one", "text/html");
    });
    server.onGet("/second", [](const httplib::Request&, httplib::Response& res) {
        // The target is a path with a query: the path picks the handler below, and the query has
        // to survive into the reported final URL.
        res.set_redirect("/scripts/creative.js?v=3", 301);
    });
    server.onGet("/scripts/creative.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("document.write('ad');", "application/javascript");
    });
    Recorder rec;
    download(server.url("/first"), rec);
    ASSERT_EQ(rec.contents.size(), 1u) << (rec.errors.empty() ? "" : rec.errors[0].description());
    EXPECT_EQ(rec.contents[0], "document.write('ad');");
    EXPECT_EQ(rec.finalURLs[0], server.url("/scripts/creative.js?v=3"));

    const auto requests = server.requests();
    // One request for each step: /first, /second and the script. The loop below then checks that
    // the no-cache header is repeated after a redirect, not just sent once.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        SCOPED_TRACE(r.target);
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("Cache-Control"), "no-cache") << "local caches are ignored";
    }
}

TEST_F(FileDownloaderTest, TheRequestIgnoresCachesAndTimesOutAfterTenSeconds) {
    const VLMURL url = *VLMURL::parse("http://127.0.0.1/creative.html");
    VLMFileDownloader downloader;
    EXPECT_EQ(downloader.timeoutInterval(), std::chrono::seconds(10));
    // Builds the request without sending it, so neither a delegate nor a server is needed here.
    const HttpRequest request = VLMFileDownloader::requestForURL(url, downloader.timeoutInterval());
    EXPECT_EQ(request.url, "http://127.0.0.1/creative.html");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.cachePolicy, HttpCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(request.timeout, std::chrono::seconds(10));
    EXPECT_TRUE(request.followRedirects);
    EXPECT_TRUE(request.headers.empty());
}

TEST_F(FileDownloaderTest, TheAnswerDecidesBetweenTextAndError) {
    struct Case {
        const char* name;
        int status;
        const char* contentType;
        std::string body;
        std::optional<std::string> text;  // delivered text, or
        long errorCode;                   // the error's code
    } cases[] = {
        {"utf8", 200, "text/html; charset=utf-8", "<p>caf\u00e9 \u20ac</p>", "<p>caf\u00e9 \u20ac</p>", 0},
        {"latin1", 200, "text/html; charset=iso-8859-1", "<p>caf\xe9 na\xefve \xa9</p>",
         "<p>caf\u00e9 na\u00efve \u00a9</p>", 0},
        {"empty", 200, "text/html", "", "", 0},
        {"error page", 404, "text/html", "<h1>Not here</h1>", "<h1>Not here</h1>", 0},
        {"no content type", 200, "", "plain", "plain", 0},
        {"png with text body", 200, "image/png", "<html>valid text</html>", std::nullopt, 14},
        {"svg", 200, "image/svg+xml", "<svg/>", std::nullopt, 14},
        {"binary", 200, "application/octet-stream",
         std::string("\x7f"
                     "ELF\x02\x01\x00\x00",
                     8),
         std::nullopt, 101},
    };
    // Each answer read by a delegate that only reads the text, and by one that keeps it.
    for (const bool owned : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (owned ? " (kept)" : " (read)"));
            // The index in the table makes the path, from /answer/0 to /answer/7. The second round
            // registers the same paths with the same answers.
            const std::string path = "/answer/" + std::to_string(&c - cases);
            server.onGet(path, [&c](const httplib::Request&, httplib::Response& res) {
                res.status = c.status;
                // set_content would set a Content-Type header, so the case without one fills the
                // body directly.
                if (*c.contentType)
                    res.set_content(c.body, c.contentType);
                else
                    res.body = c.body;
            });
            Recorder rec(owned);
            // Read after the delegate has run. In the latin1 case é is one byte in the body but
            // two in the delivered UTF-8 text, so the text is a new string and the raw bytes stay
            // even when the delegate keeps it.
            const std::string received = download(server.url(path), rec);
            ASSERT_EQ(rec.calls(), 1u);
            if (c.text) {
                // Exactly one outcome came, so if contents is empty there is one error and
                // errors[0] can be read for the message.
                ASSERT_EQ(rec.contents.size(), 1u) << rec.errors[0].description();
                EXPECT_EQ(rec.contents[0], *c.text);
                EXPECT_EQ(rec.finalURLs[0], server.url(path));
                // Text that came as UTF-8 moved into a delegate that keeps it; else the bytes stay.
                EXPECT_EQ(received, owned && c.body == *c.text ? "" : c.body);
                continue;
            }
            ASSERT_EQ(rec.errors.size(), 1u);
            const VLMError& error = rec.errors[0];
            EXPECT_EQ(error.code(), c.errorCode);
            // The content type alone decides this error: the png case sends readable text and
            // still gets 14.
            if (c.errorCode == 14) {
                EXPECT_EQ(error.domain(),
                          "Received wrong data for file. See user info dictionary for file url.");
                EXPECT_EQ(error.localizedDescription(),
                          "Received wrong data for file. See user info dictionary for file url.");
                EXPECT_EQ(error.userInfo().at("NSErrorFailingURLStringKey"), server.url(path));
            } else {
                EXPECT_EQ(error.domain(), "VLMDomainError");
                EXPECT_EQ(error.localizedDescription(), "Invalid HTML Content, encoding issue");
            }
        }
}

TEST_F(FileDownloaderTest, ConnectionFailuresReachTheDelegateUnchanged) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(vlm::test::closedLoopbackPort()) + "/ad.html";
    Recorder rec;
    download(url, rec);
    ASSERT_EQ(rec.errors.size(), 1u);
    // The transport's own domain and code must arrive as they are, not wrapped in the downloader's
    // VLMDomainError.
    EXPECT_EQ(rec.errors[0].domain(), kVLMURLErrorDomain);
    EXPECT_EQ(rec.errors[0].code(), VLMURLErrorCannotConnectToHost);
    EXPECT_EQ(rec.errors[0].userInfo().at("NSErrorFailingURLStringKey"), url);
}

TEST_F(FileDownloaderTest, ASilentServerGivesTheTimedOutError) {
    server.onGet("/silent", [this](const httplib::Request&, httplib::Response& res) {
        // The 20 s hold outlasts both the 0.3 s time-out and the 10 s kBound, so the late answer
        // cannot be what ends the wait.
        server.holdUntilReleased(std::chrono::seconds(20));
        res.set_content("late", "text/html");
    });
    // The HTTP layer's time-outs run on real time, so a short time-out stands in for the 10 s one.
    Recorder rec;
    VLMFileDownloader downloader(rec.delegate);
    downloader.setTimeoutInterval(seconds(0.3));
    downloader.downloadContentOfURL(*VLMURL::parse(server.url("/silent")));
    ASSERT_TRUE(loop.runUntil([&] { return rec.calls() > 0; }, kBound));
    // Comes before the next ASSERT, which could leave the test with the handler still held.
    server.releaseHeld();
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].domain(), kVLMURLErrorDomain);
    EXPECT_EQ(rec.errors[0].code(), VLMURLErrorTimedOut);
    EXPECT_TRUE(rec.contents.empty());
}

TEST_F(FileDownloaderTest, ANewDownloadReplacesTheRunningOne) {
    server.onGet("/slow", [this](const httplib::Request&, httplib::Response& res) {
        server.holdUntilReleased(std::chrono::seconds(20));
        res.set_content("slow", "text/html");
    });
    server.onGet("/fast", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("fast", "text/html");
    });
    Recorder rec;
    VLMFileDownloader downloader(rec.delegate);
    downloader.downloadContentOfURL(*VLMURL::parse(server.url("/slow")));
    // Waits until the server has the slow request, so that the next call replaces a download that
    // is really under way.
    ASSERT_TRUE(loop.runUntil([&] { return server.requestCount() == 1; }, kBound));
    downloader.downloadContentOfURL(*VLMURL::parse(server.url("/fast")));
    ASSERT_TRUE(loop.runUntil([&] { return rec.calls() > 0; }, kBound));
    // Lets the slow answer go only after the fast one was reported; drain() then gives it time to
    // arrive wrongly.
    server.releaseHeld();
    drain();
    EXPECT_EQ(rec.contents, std::vector<std::string>{"fast"});
    EXPECT_EQ(rec.finalURLs, std::vector<std::string>{server.url("/fast")});
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(FileDownloaderTest, NothingReachesAGoneDownloaderOrDelegate) {
    server.onGet("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("page", "text/html");
    });
    // The downloader goes while its download runs.
    Recorder early;
    auto downloader = std::make_unique<VLMFileDownloader>(early.delegate);
    downloader->downloadContentOfURL(*VLMURL::parse(server.url("/page")));
    // The loop has not run since the start, so the connection must be dropped by the destructor
    // itself, as the count checks at once.
    downloader.reset();
    EXPECT_EQ(activeConnectionCount(), 0u);

    // The delegate goes while the download runs.
    auto gone = std::make_unique<Recorder>();
    VLMFileDownloader orphan(gone->delegate);
    orphan.downloadContentOfURL(*VLMURL::parse(server.url("/page")));
    // Destroys the delegate's only other owner. If the downloader kept the delegate alive, its
    // callbacks would write into the destroyed Recorder.
    gone.reset();

    // The delegate destroys the downloader from inside its own call, then starts another.
    Recorder reentrant;
    auto owned = std::make_unique<VLMFileDownloader>(reentrant.delegate);
    reentrant.delegate->didReceiveContents = [&](const std::string& text, const VLMURL&) {
        reentrant.contents.push_back(text);
        // The text is recorded first, because it may refer to data of the downloader that this
        // line destroys.
        owned.reset();
    };
    owned->downloadContentOfURL(*VLMURL::parse(server.url("/page")));
    ASSERT_TRUE(loop.runUntil([&] { return reentrant.calls() > 0; }, kBound));
    EXPECT_EQ(owned, nullptr);

    // With its delegate gone this downloader has nobody to report to, so isDownloading() is the
    // only sign that it has ended.
    ASSERT_TRUE(loop.runUntil([&] { return !orphan.isDownloading(); }, kBound));
    drain();
    EXPECT_EQ(early.calls(), 0u);
    EXPECT_EQ(reentrant.contents, std::vector<std::string>{"page"});
}

TEST_F(FileDownloaderTest, TheDelegateMayStartTheNextDownloadFromItsCall) {
    server.onGet(
        "/one", [](const httplib::Request&, httplib::Response& res) { res.set_content("one", "text/html"); });
    server.onGet(
        "/two", [](const httplib::Request&, httplib::Response& res) { res.set_content("two", "text/html"); });
    Recorder rec;
    VLMFileDownloader downloader(rec.delegate);
    rec.delegate->didReceiveContents = [&](const std::string& text, const VLMURL& url) {
        rec.contents.push_back(text);
        rec.finalURLs.push_back(url.absoluteString());
        // Runs while the first download is still inside its delegate call. Only "one" starts
        // another, so the chain ends after two.
        if (text == "one") downloader.downloadContentOfURL(*VLMURL::parse(server.url("/two")));
    };
    downloader.downloadContentOfURL(*VLMURL::parse(server.url("/one")));
    ASSERT_TRUE(loop.runUntil([&] { return rec.calls() == 2; }, kBound));
    EXPECT_EQ(rec.contents, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(downloader.finalURL().absoluteString(), server.url("/two"));
    EXPECT_EQ(downloader.mimeType(), "text/html");
    // Not "onetwo": the second download starts with an empty buffer, and the first one, returning
    // from its callback, must not disturb the new state.
    EXPECT_EQ(downloader.receivedData(), "two");
}
