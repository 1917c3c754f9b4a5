/*
 * Checks what the platform's web view observer reports while a page runs: views made, scripts
 * evaluated, navigations with their verdict, and console messages. The fixture installs an
 * observer that appends each report to a list, and the test drives one page and compares the lists
 * with what the page did. Reports of page activity arrive as the loop runs, so the test waits for
 * them before it reads the lists. The observer must be in place before the view is created and
 * gone before the fixture is.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/webkit/WebKitWebViewImpl.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

using namespace vlm::platform;
using namespace vlm::platform::webkit;

namespace {

constexpr const char* kBase = "http://creative.test/ad/";

struct WebKitObserverTest : ::testing::Test {
    RunLoop& loop = RunLoop::main();
    int created = 0;
    std::vector<std::string> evaluated;
    // The URL of each navigation with whether it was allowed.
    std::vector<std::pair<std::string, bool>> navigated;
    std::vector<ConsoleMessage> console;

    void SetUp() override {
        WebViewObserver observer;
        observer.created = [this](WebKitWebViewImpl&) { ++created; };
        observer.evaluated = [this](WebKitWebViewImpl&, const std::string& script) {
            evaluated.push_back(script);
        };
        observer.navigated = [this](WebKitWebViewImpl&, const NavigationAction& action, bool allowed) {
            navigated.emplace_back(action.url, allowed);
        };
        observer.console = [this](WebKitWebViewImpl&, const ConsoleMessage& m) { console.push_back(m); };
        WebKitPlatform::setWebViewObserver(std::move(observer));
    }
    void TearDown() override {
        // The observer's callbacks hold this, so an empty one replaces them before the fixture is
        // destroyed; the loop then runs what was still queued.
        WebKitPlatform::setWebViewObserver({});
        loop.runPending();
    }
    // Gives the first message with exactly this text, or null. The pointer goes into the vector,
    // so it is good only until another message is added.
    const ConsoleMessage* find(const std::string& text) const {
        for (const auto& m : console)
            if (m.text == text) return &m;
        return nullptr;
    }
};

}  // namespace

TEST_F(WebKitObserverTest, ReportsViewsScriptsNavigationsAndTheConsoleOfEveryFrame) {
    auto view = ui().createWebView();
    EXPECT_EQ(created, 1);
    bool finished = false;
    WebViewCallbacks callbacks;
    // rfind with position 0 is a "starts with" test: 'vlm:blocked' is refused, the page's own URL
    // is allowed.
    callbacks.shouldStartLoad = [](const NavigationAction& a) { return a.url.rfind("vlm:", 0) != 0; };
    callbacks.didFinishLoad = [&] { finished = true; };
    view->setCallbacks(std::move(callbacks));
    // Seven messages are due, which the wait below counts: four console calls in the page, the
    // error from missing.call(), the rejected promise, and the one from the iframe.
    view->loadHTMLString(
        "<script>\n"
        "console.log('plain', 1, {a: [2]}, new Error('boom'));\n"
        "console.warn('careful');\n"
        "console.debug('detail'); console.info('note');\n"
        "setTimeout(function(){ missing.call(); }, 0);\n"
        "Promise.reject(new Error('refused'));\n"
        "setTimeout(function(){ location.href = 'vlm:blocked'; }, 0);\n"
        "</script><iframe srcdoc=\"<script>console.error('from the frame')</script>\"></iframe>",
        kBase);
    // (A location change made while the page parses would stop its frames from loading, so it
    // waits for a turn.)
    ASSERT_TRUE(loop.runUntil([&] { return finished && console.size() >= 7; }, seconds(15)));

    // The arguments are joined by spaces, the object as JSON and the Error as its name and
    // message.
    const ConsoleMessage* plain = find("plain 1 {\"a\":[2]} Error: boom");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->level, "log");
    EXPECT_EQ(plain->sourceURL, kBase);
    EXPECT_EQ(plain->line, 2);
    EXPECT_FALSE(plain->uncaughtError);
    struct Case {
        const char* text;
        const char* level;
    } cases[] = {{"careful", "warn"}, {"detail", "debug"}, {"note", "info"}, {"from the frame", "error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_NE(find(c.text), nullptr);
        EXPECT_EQ(find(c.text)->level, c.level);
    }
    int uncaught = 0;
    for (const auto& m : console) {
        if (!m.uncaughtError) continue;
        ++uncaught;
        EXPECT_EQ(m.level, "error");
        EXPECT_TRUE(m.text.find("missing") != std::string::npos ||
                    m.text.find("refused") != std::string::npos)
            << m.text;
    }
    // The missing name and the rejected promise. The 'boom' error was just passed to console.log,
    // so it does not count.
    EXPECT_EQ(uncaught, 2);

    // The page's console still works for the page, and the library's scripts are reported.
    EXPECT_EQ(view->evaluateScript("console.log('again'); typeof console.log"), "function");
    EXPECT_EQ(evaluated.back(), "console.log('again'); typeof console.log");
    // The script is already in the evaluated list when evaluateScript returns, but its console
    // message may come later.
    ASSERT_TRUE(loop.runUntil([&] { return find("again") != nullptr; }, seconds(5)));
    // An error thrown by one of the library's own statements is told apart from the page's.
    view->evaluateScript("notDefinedAnywhere.call()");
    ASSERT_TRUE(loop.runUntil(
        [&] { return console.back().text.find("notDefinedAnywhere") != std::string::npos; }, seconds(5)));
    EXPECT_TRUE(console.back().uncaughtError);
    EXPECT_TRUE(console.back().fromEvaluation);
    for (const auto& m : console)
        if (m.text.find("notDefinedAnywhere") == std::string::npos) {
            // This covers "again" as well, which an evaluated script logged: the flag marks errors
            // thrown by such scripts, not what they print.
            EXPECT_FALSE(m.fromEvaluation) << m.text;
        }

    const auto blocked =
        std::find(navigated.begin(), navigated.end(), std::pair<std::string, bool>("vlm:blocked", false));
    EXPECT_NE(blocked, navigated.end());
    // Loading the HTML string is itself reported, as an allowed navigation to the base URL.
    EXPECT_NE(std::find(navigated.begin(), navigated.end(), std::pair<std::string, bool>(kBase, true)),
              navigated.end());
    // The view's callback refers to finished, which was declared later and so would be destroyed
    // first; the view goes while it still exists.
    view.reset();
}
