#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Http.h"
#include "platform/webkit/WebKitWebViewImpl.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

using namespace vlm::platform;

namespace {

constexpr const char* kBase = "http://creative.test/ad/";

// A loopback TCP port that accepts connections (the kernel completes them) and never answers, so
// a resource loaded from it stays in flight.
class SilentPort {
  public:
    // The port in addr stays 0, so the kernel picks a free one and getsockname() reads back which.
    // The steps depend on each other in this order; if one fails, port_ stays 0.
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~SilentPort() { ::close(fd_); }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port nobody listens on.
std::string closedPortURL() {
    // Binding to port 0 is just a way to get a free port number. The socket is closed without ever
    // listening, so a connection to that port is refused at once instead of hanging.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/missing";
}

// Holds one view per test together with what its callbacks reported. The callbacks capture the
// fixture, so the view must not outlive it.
struct WebKitWebViewTest : ::testing::Test {
    RunLoop& loop = RunLoop::main();
    std::shared_ptr<WebView> view;
    std::vector<NavigationAction> asked;
    std::vector<std::string> events;  // "start", "finish", "fail <code>"
    std::vector<VLMError> failures;
    bool insideEvaluation = false;
    bool calledInsideEvaluation = false;

    void SetUp() override {
        ASSERT_TRUE(webkit::isInstalled());
        view = ui().createWebView();
        ASSERT_TRUE(view);
        WebViewCallbacks callbacks;
        // The action is recorded before the decision, so asked also holds the navigations that
        // were refused.
        callbacks.shouldStartLoad = [this](const NavigationAction& action) {
            note();
            asked.push_back(action);
            // The ad's own sorting in miniature: bridge URLs and link clicks never load.
            return action.url.rfind("vlm:", 0) != 0 && action.type != NavigationType::LinkClicked;
        };
        callbacks.didStartLoad = [this] {
            note();
            events.push_back("start");
        };
        // A finish that arrives while isLoading() is still true gets a different text, so a test
        // that expects "finish" checks the loading state as well.
        callbacks.didFinishLoad = [this] {
            note();
            events.push_back(view->isLoading() ? "finish while loading" : "finish");
        };
        callbacks.didFailLoad = [this](const VLMError& error) {
            note();
            failures.push_back(error);
            events.push_back("fail " + std::to_string(error.code()));
        };
        view->setCallbacks(std::move(callbacks));
    }
    // The view goes first; work it left in the loop then runs while the fixture's lists still
    // exist.
    void TearDown() override {
        view.reset();
        loop.runPending();
    }

    // Called first in the load and navigation callbacks. calledInsideEvaluation is never reset
    // within a test, so one early callback is enough to be seen later.
    void note() {
        if (insideEvaluation) calledInsideEvaluation = true;
    }
    std::string evaluate(const std::string& script) {
        insideEvaluation = true;
        std::string result = view->evaluateScript(script);
        insideEvaluation = false;
        return result;
    }
    // Pumps the loop until the condition holds, and gives false when 15 seconds pass without it.
    bool waitFor(const std::function<bool()>& done) { return loop.runUntil(done, seconds(15)); }
    // Waits until the last event is something other than "start", so a failed load ends the wait
    // too and gives true; tests that care compare events afterwards. events is cleared first, but
    // asked and failures keep what earlier loads added.
    bool loadAndWait(const std::string& html, const std::string& base = kBase) {
        events.clear();
        view->loadHTMLString(html, base);
        return waitFor([&] { return !events.empty() && events.back() != "start"; });
    }
    // Gives the first action with exactly this URL, or null. The pointer leads into asked, so it
    // must be used before the loop runs again and another navigation is appended.
    const NavigationAction* askedFor(const std::string& url) const {
        for (const auto& a : asked)
            if (a.url == url) return &a;
        return nullptr;
    }
};

}  // namespace

TEST_F(WebKitWebViewTest, LoadsAnHTMLStringWithItsBaseURLAndFinishes) {
    ASSERT_TRUE(loadAndWait("<html><body><p id='p'>hello</p></body></html>"));
    EXPECT_EQ(events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_FALSE(view->isLoading());
    EXPECT_EQ(evaluate("document.getElementById('p').textContent"), "hello");
    EXPECT_EQ(evaluate("location.href"), kBase);
    // Our own load is a main-frame navigation of type other.
    ASSERT_NE(askedFor(kBase), nullptr);
    EXPECT_EQ(askedFor(kBase)->mainDocumentURL, kBase);
    EXPECT_EQ(askedFor(kBase)->type, NavigationType::Other);
}

TEST_F(WebKitWebViewTest, APageNavigatingItselfIsAskedAsOtherAndStaysWhenRefused) {
    ASSERT_TRUE(
        loadAndWait("<p>ad</p><script>setTimeout(function(){ location.href = 'vlm:click'; }, 0);</script>"));
    ASSERT_TRUE(waitFor([&] { return askedFor("vlm:click") != nullptr; }));
    const NavigationAction& action = *askedFor("vlm:click");
    EXPECT_EQ(action.type, NavigationType::Other);
    EXPECT_EQ(action.mainDocumentURL, "vlm:click");     // the main document itself is being replaced
    loop.runUntil([] { return false; }, seconds(0.2));  // give a wrong load the chance to show
    EXPECT_EQ(evaluate("location.href"), kBase);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "finish"}));
}

TEST_F(WebKitWebViewTest, AScriptClickOnALinkIsALinkClickAndIsRefused) {
    const std::string landing = closedPortURL();
    // The link leads to a port that refuses connections. Were the click let through, a second
    // "start" or a failure would show up in events, which the last check rules out.
    ASSERT_TRUE(
        loadAndWait("<a id='a' href='" + landing +
                    "'>go</a><script>setTimeout(function(){ document.getElementById('a').click(); }, 0);"
                    "</script>"));
    ASSERT_TRUE(waitFor([&] { return askedFor(landing) != nullptr; }));
    EXPECT_EQ(askedFor(landing)->type, NavigationType::LinkClicked);
    EXPECT_EQ(askedFor(landing)->mainDocumentURL, landing);
    // The condition is never true, so this just pumps the loop for 0.2 seconds, in which a load
    // started by mistake would appear.
    loop.runUntil([] { return false; }, seconds(0.2));
    EXPECT_EQ(evaluate("location.href"), kBase);
    EXPECT_EQ(events, (std::vector<std::string>{"start", "finish"}));
}

TEST_F(WebKitWebViewTest, FrameLoadsReportTheMainDocumentOfThePage) {
    const std::string remote = closedPortURL();  // fails fast, so the page can finish
    // Three frames come from the markup and a fourth is added by the script, so that both ways of
    // creating a frame are asked about.
    ASSERT_TRUE(
        loadAndWait("<iframe src='about:blank#markup'></iframe><iframe srcdoc='<p>inline</p>'></iframe>"
                    "<iframe src='" +
                    remote +
                    "'></iframe>"
                    "<script>var f = document.createElement('iframe'); f.src = 'data:text/html,<p>added</p>';"
                    "document.body.appendChild(f);</script>"));
    // remote goes in as a C string so that the list has one element type; each element then
    // becomes a std::string.
    for (const std::string url :
         {"about:blank#markup", "about:srcdoc", remote.c_str(), "data:text/html,<p>added</p>"}) {
        SCOPED_TRACE(url);
        ASSERT_NE(askedFor(url), nullptr);
        EXPECT_EQ(askedFor(url)->mainDocumentURL, kBase);
        EXPECT_EQ(askedFor(url)->type, NavigationType::Other);
    }
    // The page's finish comes once, after its frames.
    EXPECT_EQ(events, (std::vector<std::string>{"start", "finish"}));
    // The frame whose connection was refused still counts, as the frame exists whether or not its
    // document loaded.
    EXPECT_EQ(evaluate("frames.length"), "4");
}

// Strings, numbers and booleans come back as text. Undefined, null, objects, arrays, thrown errors
// and syntax errors all give the empty string, so a caller cannot tell a failed script from one
// without a value. A var statement has no value of its own, hence the empty result in the last
// case.
TEST_F(WebKitWebViewTest, EvaluationGivesJavaScriptTextOrEmpty) {
    ASSERT_TRUE(loadAndWait("<script>var answer = 42;</script>"));
    struct Case {
        const char* script;
        const char* result;
    } cases[] = {
        {"1+1", "2"},
        {"0.5 * 3", "1.5"},
        {"'a string'", "a string"},
        {"answer == 42", "true"},
        {"answer", "42"},
        {"undefined", ""},
        {"null", ""},
        {"({a: 1})", ""},
        {"[1, 2]", ""},
        {"throw new Error('no')", ""},
        {"this is not javascript", ""},
        {"var declared = 1;", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(evaluate(c.script), c.result);
    }
}

// A view that has not committed a load has no page: its statements are answered at once, without
// starting a web process, and nothing they would have done reaches the page that follows.
TEST_F(WebKitWebViewTest, AViewWithoutAPageAnswersAtOnceAndItsFirstPageStartsClean) {
    auto& engine = dynamic_cast<webkit::WebKitWebViewImpl&>(*view);
    ASSERT_FALSE(engine.hasPage());
    EXPECT_EQ(evaluate("1+1"), "");
    EXPECT_EQ(view->evaluateScripts({"'a'", "2"}), (std::vector<std::string>{"", ""}));
    view->runScript("window.leftOver = 1");
    // Our load has started but not committed yet: still no page.
    view->loadHTMLString("<p id='p'>first</p>", kBase);
    EXPECT_EQ(evaluate("document.title = 'early'; 'run'"), "");
    EXPECT_EQ(engine.waitsWithoutPage(), 0);
    ASSERT_TRUE(waitFor([&] { return !events.empty() && events.back() != "start"; }));
    EXPECT_EQ(events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_TRUE(engine.hasPage());
    EXPECT_EQ(
        evaluate("typeof leftOver + ',' + document.title + ',' + document.getElementById('p').textContent"),
        "undefined,,first");
    EXPECT_EQ(engine.waitsWithoutPage(), 0);
}

// A batch gives each statement its own evaluation, in order: its own declarations (seen by the
// ones after it, as separate statements would), its own exception, its own result.
TEST_F(WebKitWebViewTest, ABatchKeepsEachStatementsResultAndOrder) {
    ASSERT_TRUE(loadAndWait("<script>var log = [];</script>"));
    view->runScript("log.push('run')");
    const auto results = view->evaluateScripts({
        "log.push('first'); var declared = 1; declared",
        "throw new Error('only this one fails')",
        "let lexical = declared + 1; lexical",
        "typeof lexical + ':' + log.join()",
        "undefined",
    });
    EXPECT_EQ(results, (std::vector<std::string>{"1", "", "2", "number:run,first", ""}));
    // A statement run for its effect comes before what is evaluated after it.
    view->runScript("log.push('later')");
    EXPECT_EQ(evaluate("log.join()"), "run,first,later");
}

TEST_F(WebKitWebViewTest, OurTasksTimersAndFdsWaitUntilTheEvaluationReturns) {
    ASSERT_TRUE(loadAndWait("<p>busy</p>"));
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    // The byte is written before the watch exists, so the descriptor is readable from the start.
    // With the posted task and the zero timer, three things are due before the evaluation begins.
    ASSERT_EQ(::write(fds[1], "x", 1), 1);

    bool task = false, timer = false, fd = false;
    loop.post([&] { task = true; });
    Timer t = loop.scheduleTimer(Duration::zero(), [&] { timer = true; });
    // The byte is never read, so the watch may fire more than once; the callback just sets a flag,
    // so that does no harm.
    FdWatch w = loop.watchFd(fds[0], FdReadable, [&](short) { fd = true; });
    // The page is busy for a while: long enough for a loop that forgot the suspension to run them.
    EXPECT_EQ(evaluate("var t = Date.now(); while (Date.now() - t < 100) {} 'done'"), "done");
    EXPECT_FALSE(task);
    EXPECT_FALSE(timer);
    EXPECT_FALSE(fd);
    EXPECT_TRUE(waitFor([&] { return task && timer && fd; }));
    // The watch ends before its descriptor is closed; otherwise the loop would go on polling a
    // number that another open file may get.
    w.cancel();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(WebKitWebViewTest, WebViewCallbacksDuringAnEvaluationArriveAfterIt) {
    ASSERT_TRUE(loadAndWait("<p>ad</p>"));
    // The script asks for a navigation and then ends with a value, so the evaluation has a result
    // of its own while a shouldStartLoad question is pending.
    EXPECT_EQ(evaluate("location.href = 'vlm:during'; 'sent'"), "sent");
    EXPECT_FALSE(calledInsideEvaluation);
    EXPECT_TRUE(waitFor([&] { return askedFor("vlm:during") != nullptr; }));
    EXPECT_FALSE(calledInsideEvaluation);
    EXPECT_EQ(evaluate("location.href"), kBase);
}

TEST_F(WebKitWebViewTest, AnEvaluationThatTimesOutGivesEmptyAndDoesNotLeakIntoTheNext) {
    ASSERT_TRUE(loadAndWait("<p>slow</p>"));
    // The script timeout belongs to the platform, not to this view, so the old value is put back
    // for the tests that follow.
    auto* platform = webkit::WebKitPlatform::current();
    ASSERT_NE(platform, nullptr);
    const Duration saved = platform->scriptTimeout();
    platform->setScriptTimeout(seconds(0.1));
    // The script runs for 500 ms against a limit of 100 ms, so the evaluation gives up while the
    // page is still busy. Its 'late' result must not be taken for the answer to 'next'.
    EXPECT_EQ(evaluate("var t = Date.now(); while (Date.now() - t < 500) {} 'late'"), "");
    platform->setScriptTimeout(saved);
    EXPECT_EQ(evaluate("'next'"), "next");
}

// The image is never answered, so the first load cannot finish and is still running when the
// second one starts. The expected order is the cancellation of the first load, then the start of
// the second.
TEST_F(WebKitWebViewTest, ALoadReplacedByAnotherFailsCancelledWithoutFinishing) {
    SilentPort silent;
    events.clear();
    view->loadHTMLString("<p>one</p><img src='" + silent.url("/never.png") + "'>", "http://one.test/");
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    ASSERT_TRUE(view->isLoading());
    view->loadHTMLString("<p>two</p>", "http://two.test/");
    ASSERT_TRUE(waitFor([&] { return !events.empty() && events.back() == "finish"; }));
    EXPECT_EQ(events, (std::vector<std::string>{"start", "fail -999", "start", "finish"}));
    EXPECT_EQ(failures.at(0).domain(), kVLMURLErrorDomain);
    EXPECT_EQ(evaluate("document.body.textContent"), "two");
}

TEST_F(WebKitWebViewTest, AFailedRequestKeepsTheEnginesMessageAndShowsNoErrorPage) {
    const std::string url = closedPortURL();
    HttpRequest request;
    request.url = url;
    request.setHeader("X-Test", "1");
    events.clear();
    view->loadRequest(request);
    ASSERT_TRUE(waitFor([&] { return !failures.empty(); }));
    loop.runUntil([] { return false; }, seconds(0.3));  // an error page would start and finish here
    EXPECT_EQ(events, (std::vector<std::string>{"start", "fail -1004"}));
    const VLMError& error = failures.at(0);
    EXPECT_EQ(error.domain(), kVLMURLErrorDomain);
    EXPECT_TRUE(error.hasLocalizedDescription());
    // Leaving out the first letter accepts both "connect" and "Connection".
    EXPECT_NE(error.localizedDescription().find("onnect"), std::string::npos) << error.localizedDescription();
    EXPECT_EQ(error.userInfo().at("NSErrorFailingURLStringKey"), url);
    EXPECT_FALSE(view->isLoading());
}

TEST_F(WebKitWebViewTest, TheUserAgentIsWhatPagesSee) {
    ASSERT_TRUE(loadAndWait("<p>agent</p>"));
    const auto agent = ui().userAgent();
    ASSERT_TRUE(agent.has_value());
    EXPECT_FALSE(agent->empty());
    EXPECT_EQ(*agent, evaluate("navigator.userAgent"));
    EXPECT_EQ(ui().userAgent(), agent);
}

TEST_F(WebKitWebViewTest, TheLoopKeepsItsTimersFdsAndWorkerPostsWhileAPageLoads) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    bool fdFired = false, timerFired = false, posted = false;
    // The pipe does not block, so the read loop ends once it is empty. On a blocking pipe the
    // second read would hang the loop's thread.
    FdWatch watch = loop.watchFd(fds[0], FdReadable, [&](short) {
        char c;
        while (::read(fds[0], &c, 1) == 1) {
        }
        fdFired = true;
    });
    Timer timer = loop.scheduleTimer(seconds(0.02), [&] { timerFired = true; });
    view->loadHTMLString("<p>while loading</p>", kBase);
    // The worker uses fds and posted by reference, so it is joined before they go out of scope and
    // before the pipe is closed.
    std::thread worker([&] {
        [[maybe_unused]] auto n = ::write(fds[1], "x", 1);
        loop.post([&] { posted = true; });
    });
    EXPECT_TRUE(waitFor(
        [&] { return fdFired && timerFired && posted && !events.empty() && events.back() == "finish"; }));
    worker.join();
    watch.cancel();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(WebKitWebViewTest, RunAndQuitWorkInsideGLibsMainContext) {
    int firings = 0;
    // The third firing asks the loop to quit. The exact count of 3 shows that run() returned
    // before the timer could fire again.
    Timer repeating = loop.scheduleRepeatingTimer(seconds(0.01), [&] {
        if (++firings == 3) loop.quit();
    });
    view->loadHTMLString("<p>run</p>", kBase);
    loop.run();
    EXPECT_EQ(firings, 3);
}

// Only real input on the page makes a user gesture: what the page does at load, and what our
// own evaluations make it do (WebKit counts those as gestures), is not one; a click is.
TEST_F(WebKitWebViewTest, OnlyRealInputMakesAUserGesture) {
    int inputs = 0;
    WebViewCallbacks callbacks;
    callbacks.shouldStartLoad = [this](const NavigationAction& action) {
        asked.push_back(action);
        return action.url.rfind("vlm:", 0) != 0;
    };
    callbacks.didFinishLoad = [this] { events.push_back("finish"); };
    callbacks.didReceiveUserInput = [&] { ++inputs; };
    view->setCallbacks(std::move(callbacks));
    ASSERT_TRUE(
        loadAndWait("<body style='margin:0'><div style='width:300px;height:100px' "
                    "onclick=\"location.href='vlm:clicked'\">ad</div>"
                    "<script>location.href='vlm:atload';</script></body>"));
    ASSERT_TRUE(waitFor([&] { return askedFor("vlm:atload") != nullptr; }));
    evaluate("location.href='vlm:evaluated';1");
    ASSERT_TRUE(waitFor([&] { return askedFor("vlm:evaluated") != nullptr; }));
    evaluate("setTimeout(function(){location.href='vlm:later'},0);1");
    ASSERT_TRUE(waitFor([&] { return askedFor("vlm:later") != nullptr; }));
    EXPECT_EQ(inputs, 0);

    auto* page = dynamic_cast<webkit::WebKitWebViewImpl*>(view.get());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFor([&] { return page->tap(40, 40); }));
    ASSERT_TRUE(waitFor([&] { return askedFor("vlm:clicked") != nullptr; }));
    EXPECT_GE(inputs, 1);
    for (const char* url : {"vlm:atload", "vlm:evaluated", "vlm:later", "vlm:clicked"}) {
        SCOPED_TRACE(url);
        ASSERT_NE(askedFor(url), nullptr);
        EXPECT_EQ(askedFor(url)->userGesture, std::string(url) == "vlm:clicked");
    }
}

// Who sent a command: the page's own documents carry the token only they are given; a frame of
// another origin gets none, and while one is in the page a command without the token is not the
// page's.
TEST_F(WebKitWebViewTest, CommandsSayWhetherThePageItselfSentThem) {
    // No frame of another origin: every command is the page's, token or not.
    ASSERT_TRUE(
        loadAndWait("<iframe srcdoc=\"<script>location.href='vlm://close?from=sameorigin'</script>\">"
                    "</iframe><script>location.href='vlm://expand?from=plain';</script>"));
    ASSERT_TRUE(waitFor(
        [&] { return askedFor("vlm://close?from=sameorigin") && askedFor("vlm://expand?from=plain"); }));
    EXPECT_TRUE(askedFor("vlm://close?from=sameorigin")->fromPageOrigin);
    EXPECT_TRUE(askedFor("vlm://expand?from=plain")->fromPageOrigin);

    // A sandboxed frame has an origin of its own: it gets no token, and its commands are not the page's.
    asked.clear();
    ASSERT_TRUE(loadAndWait(
        "<iframe sandbox='allow-scripts' srcdoc=\"<script>location.href='vlm://open?url=x&token='+"
        "(typeof window.vlmCommandToken)</script>\"></iframe>"));
    ASSERT_TRUE(waitFor([&] { return askedFor("vlm://open?url=x&token=undefined") != nullptr; }));
    EXPECT_FALSE(askedFor("vlm://open?url=x&token=undefined")->fromPageOrigin);
    EXPECT_EQ(evaluate("typeof window.vlmCommandToken"), "string");
    // The top document: without the token not vouched for, with it the page's own (the token never
    // reaches the callback), with a wrong one not.
    const struct {
        const char* script;
        const char* url;
        bool fromPageOrigin;
    } commands[] = {
        {"location.href='vlm://expand?from=top'", "vlm://expand?from=top", false},
        {"location.href='vlm://expand?from=token#vlmtoken='+vlmCommandToken", "vlm://expand?from=token",
         true},
        {"location.href='vlm://expand?from=forged#vlmtoken=0123456789abcdef0123456789abcdef'",
         "vlm://expand?from=forged", false},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.url);
        evaluate(std::string(c.script) + ";1");
        ASSERT_TRUE(waitFor([&] { return askedFor(c.url) != nullptr; }));
        EXPECT_EQ(askedFor(c.url)->fromPageOrigin, c.fromPageOrigin);
    }
}
