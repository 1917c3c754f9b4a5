// vlm-adserver as a test or a demo runs it: the real binary on an ephemeral loopback port, spoken
// to over real HTTP.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Http.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vlm::platform::fetchBlocking;
using vlm::platform::HttpRequest;
using vlm::platform::HttpResult;

// One running vlm-adserver. The constructor waits (bounded) for the first line of its output.
class AdServerProcess {
  public:
    // Starts the binary with its standard output on a pipe. If the pipe cannot be made, pid_ stays
    // -1 and the base URL stays empty.
    explicit AdServerProcess(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0) return;
        // Both processes hold both pipe ends after the fork, so each closes what it does not use.
        // The parent must close the write end, or it would never see end of file when the child
        // dies before printing a line.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(VLM_ADSERVER_PATH));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null pointer. The other entries point
            // into args and the path literal, which stay valid until the new program replaces the
            // child.
            argv.push_back(nullptr);
            ::execv(VLM_ADSERVER_PATH, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        stdout_ = out[0];
        firstLine_ = readLine(std::chrono::seconds(10));
    }
    ~AdServerProcess() {
        // A child already reaped by stopWith must not be signalled again, since the system may
        // have given its pid to another process. One that was never stopped, or did not stop in
        // time, is killed and reaped here.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
    }

    // The first output line is taken unchanged as the base URL. It has no trailing slash, so paths
    // given to url() start with one. It is empty if the server printed nothing in time.
    const std::string& base() const { return firstLine_; }
    std::string url(const std::string& path) const { return firstLine_ + path; }

    // Sends `signal` and returns the exit status (-1 when it did not exit normally in time).
    int stopWith(int signal, std::chrono::seconds bound = std::chrono::seconds(10)) {
        ::kill(pid_, signal);
        const auto until = std::chrono::steady_clock::now() + bound;
        int raw = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, so the loop polls every 5 ms
        // without blocking past the bound.
        while (::waitpid(pid_, &raw, WNOHANG) == 0) {
            // exited_ stays false here, so the destructor still kills the process.
            if (std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        exited_ = true;
        // A process that dies from the signal itself also gives -1, so a result of 0 shows that
        // the server caught the signal and exited by itself.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

  private:
    // Returns the line without its newline. At end of file or when the time is up it returns what
    // has arrived so far, which may be empty.
    std::string readLine(std::chrono::seconds bound) {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{stdout_, POLLIN, 0};
            // Waiting in slices of 100 ms brings the loop back to its deadline check even when the
            // child stays silent. A timeout and an interrupted poll are both simply tried again.
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            // Reading one byte at a time takes nothing beyond the newline out of the pipe.
            if (::read(stdout_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    pid_t pid_ = -1;
    int stdout_ = -1;
    bool exited_ = false;
    std::string firstLine_;
};

HttpResult get(const std::string& url, bool followRedirects = true) {
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(30);
    // With false, a test sees the 302 and its Location header instead of the page they lead to.
    request.followRedirects = followRedirects;
    return fetchBlocking(request);
}

HttpResult post(const std::string& url, const std::string& body,
                vlm::platform::HttpHeaders headers = {
                    {"Content-Type", "application/x-www-form-urlencoded"}}) {
    HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.body = body;
    // Headers given by the caller replace the default ones entirely, so a caller that adds a
    // User-Agent has to repeat the Content-Type.
    request.headers = std::move(headers);
    request.timeout = std::chrono::seconds(30);
    return fetchBlocking(request);
}

// The page and format segments choose the answer: page "down" with format "5" is answered from
// ads/down-5.json, and default.json serves when nothing matches. The other segments are fixed,
// including an empty one and the slash inside "Mozilla/5.0".
std::string adCallPath(const std::string& page, const std::string& format) {
    return "/call2/pubmj/1000/" + page + "/" + format +
           "/M/410227200//AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE/Mozilla/5.0/";
}

std::string fileText(const fs::path& path) {
    // Binary mode keeps every byte as stored, which the comparison with the PNG and the script
    // needs.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

json stats(const AdServerProcess& server) {
    const auto r = get(server.url("/_stats"));
    // An EXPECT is used because a fatal assertion cannot stand in a function that returns a value.
    // Parsing without exceptions then gives a discarded value for a bad body instead of throwing.
    EXPECT_TRUE(r.ok());
    return json::parse(r.body, nullptr, false);
}

class SampleServer : public ::testing::Test {
  protected:
    // googletest makes a new fixture for each test, so every test has its own process with empty
    // records. Port 0 asks the system for a free port.
    AdServerProcess server{{"--port", "0", "--root", VLM_ADSERVER_SAMPLE}};
};

TEST_F(SampleServer, PrintsItsLoopbackBaseURLFirst) {
    ASSERT_EQ(server.base().rfind("http://127.0.0.1:", 0), 0u) << server.base();
    EXPECT_GT(std::stoi(server.base().substr(17)), 0);
}

TEST_F(SampleServer, AnswersAnAdCallFromThePlacementFileWithItsBaseURL) {
    const auto r = post(server.url(adCallPath("image", "1")), "jsonMessage={\"prefetch\":false}");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.response.statusCode, 200);
    EXPECT_EQ(r.response.mimeType, "application/json");
    const auto answer = json::parse(r.body);
    EXPECT_EQ(answer["ad"]["insertionId"], "1001");
    EXPECT_EQ(answer["ad"]["creativeurl"], server.url("/files/images/banner-320x50.png"));
    // No placeholder may be left anywhere in the answer, not only in the field checked above.
    EXPECT_EQ(r.body.find("{{BASE}}"), std::string::npos);
}

TEST_F(SampleServer, EveryPlacementOfTheSampleRootAnswersAsDocumented) {
    struct Case {
        const char* page;
        const char* format;
        int status;
        const char* body;  // exact body, or nullptr for a JSON answer with `member`
        const char* member;
    } cases[] = {
        {"nosuchpage", "1", 200, nullptr, "ad"},  // default.json
        {"html", "1", 200, nullptr, "ad"},
        {"mraid", "1", 200, nullptr, "ad"},
        {"interstitial", "2", 200, nullptr, "ad"},
        {"offline", "2", 200, nullptr, "ad"},
        {"mediation", "1", 200, nullptr, "mediationAds"},
        {"mediation-only", "1", 200, nullptr, "mediationAds"},
        {"empty", "1", 200, "", nullptr},
        {"blank", "1", 200, "   ", nullptr},
        {"linefeed", "1", 200, "\n", nullptr},
        {"array", "1", 200, "[]", nullptr},
        {"noad", "1", 200, "{}", nullptr},
        {"adstring", "1", 200, "{\"ad\": \"none\"}", nullptr},
        {"notfound", "1", 404, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + "-" + c.format);
        const auto r = post(server.url(adCallPath(c.page, c.format)), "jsonMessage={}");
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.response.statusCode, c.status);
        // This tests the pointer, not the text: the row with "" still demands an exactly empty
        // body, and only nullptr leads to the JSON check. The blank and line feed rows also show
        // that answers are not trimmed.
        if (c.body) {
            EXPECT_EQ(r.body, c.body);
        } else {
            const auto answer = json::parse(r.body, nullptr, false);
            ASSERT_TRUE(answer.is_object());
            EXPECT_TRUE(answer.contains(c.member));
        }
    }
    const auto notJSON = post(server.url(adCallPath("notjson", "1")), "jsonMessage={}");
    EXPECT_TRUE(json::parse(notJSON.body, nullptr, false).is_discarded());
    // The table only shows that mediationAds is present; this adds that the answer has no ad
    // beside it.
    EXPECT_EQ(json::parse(post(server.url(adCallPath("mediation-only", "1")), "").body).count("ad"), 0u);
}

TEST_F(SampleServer, ServesStaticFilesAsStored) {
    const auto png = get(server.url("/files/images/banner-320x50.png"));
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.response.statusCode, 200);
    EXPECT_EQ(png.response.mimeType, "image/png");
    EXPECT_EQ(png.body, fileText(fs::path(VLM_ADSERVER_SAMPLE) / "files/images/banner-320x50.png"));

    const auto manifest = get(server.url("/files/offline/offline.appcache"));
    EXPECT_EQ(manifest.response.mimeType, "text/cache-manifest");
    EXPECT_EQ(manifest.body.rfind("CACHE MANIFEST\n", 0), 0u);
    EXPECT_EQ(get(server.url("/files/offline/nothing.css")).response.statusCode, 404);
    EXPECT_EQ(get(server.url("/files/offline")).response.statusCode, 404);  // a folder is not a file
}

TEST_F(SampleServer, StopsCleanlyOnSignals) {
    EXPECT_EQ(server.stopWith(SIGTERM), 0);
    // The first process is gone by now, so the second signal needs a server of its own.
    AdServerProcess other{{"--root", VLM_ADSERVER_SAMPLE}};
    EXPECT_EQ(other.stopWith(SIGINT), 0);
}

// A root made for one test: its own answers, meta files, pixels and files.
class CustomRootServer : public ::testing::Test {
  protected:
    // Called by each test once its files are written. Calling it again replaces the process and
    // gives a new base URL, so URLs must be built after the call.
    void start() {
        server = std::make_unique<AdServerProcess>(std::vector<std::string>{"--root", root.string()});
    }

    // Declared before the server so that it is destroyed after it: the process has ended before
    // its folder goes away.
    vlm::test::TempDir root{"vlm-adserver"};
    std::unique_ptr<AdServerProcess> server;
};

TEST_F(CustomRootServer, MetaFilesSetStatusHeadersRawBodyAndDelay) {
    root.write("ads/default.json", R"({"ad": {"creativeurl": "{{BASE}}/files/a.png"}})");
    root.write("ads/down-5.json", R"({"ad": {}})");
    root.write("ads/down-5.meta.json",
               R"({"status": 503, "headers": {"X-Fixture": "yes", "Content-Type": "text/plain"}})");
    // There is no raw-5.json: the body in the meta file is the whole answer, and its {{BASE}} is
    // replaced as in an answer file.
    root.write("ads/raw-5.meta.json", R"({"body": "{\"ad\": {\"clickurl\": \"{{BASE}}/go\"}}"})");
    root.write("ads/slow-5.json", R"({"ad": {}})");
    root.write("ads/slow-5.meta.json", R"({"delay_ms": 300})");
    root.write("ads/broken-5.json", R"({"ad": {}})");
    root.write("ads/broken-5.meta.json", R"({"status": )");
    start();

    const auto down = post(server->url(adCallPath("down", "5")), "jsonMessage={}");
    EXPECT_EQ(down.response.statusCode, 503);
    EXPECT_EQ(down.response.header("X-Fixture").value_or(""), "yes");
    EXPECT_EQ(down.response.mimeType, "text/plain");
    EXPECT_EQ(down.body, R"({"ad": {}})");

    const auto raw = post(server->url(adCallPath("raw", "5")), "jsonMessage={}");
    EXPECT_EQ(raw.response.statusCode, 200);
    EXPECT_EQ(json::parse(raw.body)["ad"]["clickurl"], server->url("/go"));

    const auto started = std::chrono::steady_clock::now();
    const auto slow = post(server->url(adCallPath("slow", "5")), "jsonMessage={}");
    // Only a lower bound is checked, as a busy machine can make the call longer but never shorter
    // than the delay.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(slow.body, R"({"ad": {}})");

    // A damaged meta file is the fixture's own fault: a clear 500, and the server goes on.
    const auto broken = post(server->url(adCallPath("broken", "5")), "jsonMessage={}");
    EXPECT_EQ(broken.response.statusCode, 500);
    EXPECT_NE(broken.body.find("broken-5.meta.json"), std::string::npos);

    // Segments that are not plain names never pick a file: they get the default answer.
    for (const char* page : {"%2e%2e", "..", "a%2fb", "%00"}) {
        SCOPED_TRACE(page);
        const auto r = post(server->url(adCallPath(page, "5")), "jsonMessage={}");
        // The creative URL from default.json identifies the default answer; none of the other
        // answers in this root has it.
        EXPECT_EQ(json::parse(r.body, nullptr, false)["ad"]["creativeurl"], server->url("/files/a.png"));
    }
}

TEST_F(CustomRootServer, NoAnswerFileGivesAnEmpty404) {
    start();
    const auto r = post(server->url(adCallPath("any", "1")), "jsonMessage={}");
    // ok() only says that an HTTP answer arrived; a 404 counts as one, so the status is checked
    // separately.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.response.statusCode, 404);
    EXPECT_EQ(r.body, "");
}

TEST_F(CustomRootServer, DelayedAnswersDoNotHoldUpStopping) {
    root.write("ads/default.json", "{}");
    // The 60 seconds exceed both the 10 seconds stopWith allows and the client's 30 second
    // timeout, so the stop below can succeed only if the server cuts the delay short.
    root.write("ads/default.meta.json", R"({"delay_ms": 60000})");
    start();
    HttpResult pending;
    // The call blocks until it is answered, so it needs its own thread. pending belongs to that
    // thread until the join and must not be read before it.
    std::thread client([&] { pending = post(server->url(adCallPath("p", "1")), "jsonMessage={}"); });
    // Stop once the call has reached the server (the request is recorded before the delay).
    for (int i = 0; i < 1000 && stats(*server)["counts"]["adCalls"] != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server->stopWith(SIGTERM), 0);
    client.join();
    // Depending on how far the answer got when the server stopped, the client sees either a broken
    // exchange or a 503.
    EXPECT_TRUE(!pending.ok() || pending.response.statusCode == 503);
}

TEST_F(CustomRootServer, RefusesPathsThatLeaveTheFilesFolder) {
    root.write("files/ok.html", "<a href=\"{{BASE}}/x\">");
    root.write("secret.txt", "secret");
    root.write("ads/default.json", "{}");
    // The link's own path lies inside the files folder and only its target is outside, so looking
    // at the requested path alone would not catch it.
    fs::create_symlink(root / "secret.txt", root / "files/link.txt");
    start();

    const auto html = get(server->url("/files/ok.html"));
    EXPECT_EQ(html.body, "<a href=\"" + server->url("/x") + "\">");
    EXPECT_EQ(html.response.mimeType, "text/html");

    for (const char* path :
         {"/files/%2e%2e/secret.txt", "/files/..%2fsecret.txt", "/files/x/%2e%2e/%2e%2e/secret.txt",
          "/files/%2e%2e/ads/default.json", "/files/link.txt", "/files/%2fetc%2fpasswd"}) {
        SCOPED_TRACE(path);
        const auto r = get(server->url(path));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.response.statusCode, 403);
        // The word is in the file's name as well as its content, so the refusal may not repeat the
        // requested path either.
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
    }
    // "." and ".." that stay inside are resolved, not refused.
    EXPECT_EQ(get(server->url("/files/sub/%2e%2e/./ok.html")).response.statusCode, 200);
}

TEST_F(CustomRootServer, PixelsAnswerTheirConfiguredStatusesInTurn) {
    root.write("pixels.json", R"({"seq": [500, 500, 204], "moved": 302, "odd": "teapot"})");
    start();
    struct Case {
        const char* name;
        // Expected statuses of consecutive calls. The last entry of a sequence repeats, so the
        // fourth call to seq gives 204 again; a single number answers every call, and a name
        // without an entry gives 200.
        std::vector<int> statuses;
    } cases[] = {
        {"seq", {500, 500, 204, 204}},
        {"moved", {302, 302}},
        {"plain", {200, 200}},
        {"odd", {500}},  // a damaged entry is reported, not guessed at
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int expected : c.statuses) {
            const auto r = get(server->url(std::string("/pixel/") + c.name), false);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.response.statusCode, expected);
            if (expected == 302) {
                EXPECT_EQ(r.response.header("Location").value_or(""), server->url("/pixel/_redirected"));
            }
            if (expected == 200) {
                EXPECT_EQ(r.response.mimeType, "image/gif");
            }
        }
    }
    const auto counts = stats(*server)["counts"]["pixels"];
    EXPECT_EQ(counts["seq"], 4);
    EXPECT_EQ(counts["plain"], 2);

    // A reset starts every sequence again.
    EXPECT_EQ(post(server->url("/_stats/reset"), "").response.statusCode, 204);
    // Without the reset this fifth call would give 204, the last status of the sequence.
    EXPECT_EQ(get(server->url("/pixel/seq")).response.statusCode, 500);
    // A redirected pixel ends on the plain pixel.
    const auto followed = get(server->url("/pixel/moved"));
    EXPECT_EQ(followed.response.statusCode, 200);
    EXPECT_EQ(followed.response.url, server->url("/pixel/_redirected"));
}

TEST_F(CustomRootServer, RecordsEveryRequestExceptItsOwnStats) {
    root.write("ads/default.json", "{}");
    start();
    post(server->url(adCallPath("p", "7")), "jsonMessage=%7B%22a%22%3A1%7D",
         {{"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", "Engine/2 (test)"}});
    get(server->url("/Zurev/ErrorHandler/RemoteErrorHandler.ashx?PoolId=17&Message=a%20b"));
    get(server->url("/nowhere?x=1"));
    // A large ad call is accepted whole.
    const std::string large = "jsonMessage=" + std::string(100 * 1024, 'a');
    EXPECT_EQ(post(server->url(adCallPath("p", "8")), large).response.statusCode, 200);

    const auto s = stats(*server);
    // Two ad calls, one error report and one unknown path make four; the /_stats call that fetches
    // this list is not among them.
    ASSERT_EQ(s["requests"].size(), 4u) << s.dump(2);
    const auto& call = s["requests"][0];
    EXPECT_EQ(call["method"], "POST");
    EXPECT_EQ(call["path"], adCallPath("p", "7"));
    EXPECT_EQ(call["headers"]["User-Agent"], "Engine/2 (test)");
    // The body is recorded as it was sent, still percent-encoded, and so is the query below.
    EXPECT_EQ(call["body"], "jsonMessage=%7B%22a%22%3A1%7D");
    // The client sent no such header, so the record must not show one.
    EXPECT_FALSE(call["headers"].contains("REMOTE_ADDR"));
    const auto& report = s["requests"][1];
    EXPECT_EQ(report["method"], "GET");
    EXPECT_EQ(report["path"], "/Zurev/ErrorHandler/RemoteErrorHandler.ashx");
    EXPECT_EQ(report["query"], "PoolId=17&Message=a%20b");
    // The prefix has 12 characters, so all 12 + 102400 = 102412 bytes must have been kept.
    EXPECT_EQ(s["requests"][3]["body"].get<std::string>().size(), large.size());
    EXPECT_EQ(s["counts"]["adCalls"], 2);
    EXPECT_EQ(s["counts"]["errorReports"], 1);
    EXPECT_EQ(s["counts"]["notFound"], 1);

    post(server->url("/_stats/reset"), "");
    EXPECT_TRUE(stats(*server)["requests"].empty());
}

TEST_F(CustomRootServer, ServesTheBridgeScriptAtItsOwnPath) {
    // The part after "?" plays no role in finding the script, as the same file is served with it.
    const std::string path =
        "/diff/templates/js/mobile/mraid/bridges/ios-sdk-mraid-bridge-2.2.js?1388534400.000000";
    // A root without a script of its own gets the project's.
    start();
    auto r = get(server->url(path));
    EXPECT_EQ(r.response.statusCode, 200);
    EXPECT_EQ(r.response.mimeType, "application/javascript");
    EXPECT_EQ(r.body, fileText(VLM_PROJECT_BRIDGE_SCRIPT));
    EXPECT_NE(r.body.find("getVersion"), std::string::npos);
    server->stopWith(SIGTERM);

    // The root's own script comes first, and --bridge before both.
    root.write("files/ios-sdk-mraid-bridge-2.2.js", "window.mraid = {};\n");
    start();
    EXPECT_EQ(get(server->url(path)).body, "window.mraid = {};\n");
    server->stopWith(SIGTERM);
    root.write("other.js", "window.mraid = {other: true};\n");
    // The script written into the root earlier is still there, so this shows that --bridge wins
    // over it.
    server = std::make_unique<AdServerProcess>(
        std::vector<std::string>{"--root", root.string(), "--bridge", (root.path() / "other.js").string()});
    r = get(server->url(path));
    EXPECT_EQ(r.response.statusCode, 200);
    EXPECT_EQ(r.body, "window.mraid = {other: true};\n");
}

TEST(AdServerFlags, BadFlagsExitWithStatusTwo) {
    // The rows cover no flags at all, a flag without its value, a folder or script that does not
    // exist, a port that is not a number or is above 65535, and an unknown flag.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"--root"},
                                               {"--root", "/nonexistent-vlm-root"},
                                               {"--root", ".", "--port", "x"},
                                               {"--root", ".", "--port", "70000"},
                                               {"--root", ".", "--bogus"},
                                               {"--root", ".", "--bridge", "/nonexistent"}}) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        // popen reads only standard output, so standard error is joined to it to catch the
        // message. The arguments go to the shell unquoted, so a new row must not contain spaces or
        // shell characters.
        std::string command = std::string(VLM_ADSERVER_PATH) + " " + joined + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        const int raw = ::pclose(pipe);
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2) << out;
        // The message has to be the very first output, starting with the tool's name.
        EXPECT_EQ(out.rfind("vlm-adserver: ", 0), 0u) << out;
    }
}

}  // namespace
