/*
 * Drives a scripted web view by hand through loads, navigations and scripts, and checks both what
 * the view records and what it reports to its callbacks. A load call only records the page; the
 * test then plays the engine with startLoad, finishLoad and failLoad, which call back at once.
 * Cancelling a started load is reported later, through the main run loop, so tests must run the
 * loop to see it. The last test covers the platform that creates such views and shows that
 * installing a platform swaps process-wide state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Http.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/ScriptedWebView.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"

using namespace vlm::platform;
using vlm::platform::headless::HeadlessPlatform;
using vlm::platform::headless::ScriptedWebView;

namespace {

// Records every callback of a web view as one line of text, in order.
struct Recorder {
    std::vector<std::string> events;
    // The closures hold a plain pointer to this recorder, so it must stay alive as long as the
    // view may still call them.
    WebViewCallbacks callbacks(const std::shared_ptr<ScriptedWebView>& view) {
        WebViewCallbacks c;
        c.shouldStartLoad = [this](const NavigationAction& a) {
            // The type is logged as its enum number, so the expected texts below contain 5 for
            // Other and 0 for LinkClicked.
            events.push_back("should " + a.url + " main=" + a.mainDocumentURL +
                             " type=" + std::to_string(static_cast<int>(a.type)));
            return a.url.rfind("vlm:", 0) != 0;
        };
        // The view stores these closures, so a shared pointer inside them would form a cycle and
        // the view would never be freed.
        std::weak_ptr<ScriptedWebView> weak = view;
        c.didStartLoad = [this, weak] { events.push_back(std::string("start loading=") + loading(weak)); };
        c.didFinishLoad = [this, weak] { events.push_back(std::string("finish loading=") + loading(weak)); };
        c.didFailLoad = [this](const VLMError& e) {
            events.push_back("fail " + e.domain() + " " + std::to_string(e.code()));
        };
        return c;
    }
    static const char* loading(const std::weak_ptr<ScriptedWebView>& weak) {
        auto view = weak.lock();
        // The && binds tighter than the ?:, so a view that is already gone reads as "no" instead
        // of being dereferenced.
        return view && view->isLoading() ? "yes" : "no";
    }
};

struct ScriptedWebViewTest : ::testing::Test {
    std::shared_ptr<ScriptedWebView> view = std::make_shared<ScriptedWebView>();
    Recorder recorder;
    void SetUp() override { view->setCallbacks(recorder.callbacks(view)); }
    // The main run loop outlives each test. Draining it here delivers a waiting cancellation while
    // the recorder still exists, and keeps it out of the next test.
    void TearDown() override { RunLoop::main().runPending(); }
};

}  // namespace

TEST_F(ScriptedWebViewTest, RecordsLoadsAndAnswersNavigationsThroughTheCallback) {
    // Neither load call asks shouldStartLoad: the event list checked further down holds only the
    // three attempted navigations.
    view->loadHTMLString("<p>ad</p>", "http://creative.test/dir/");
    HttpRequest request;
    request.url = "http://landing.test/page";
    request.setHeader("User-Agent", "UA");
    view->loadRequest(request);

    ASSERT_EQ(view->loads().size(), 2u);
    EXPECT_EQ(view->loads()[0].kind, ScriptedWebView::Load::Kind::HTMLString);
    EXPECT_EQ(view->loads()[0].html, "<p>ad</p>");
    EXPECT_EQ(view->loads()[0].baseURL, "http://creative.test/dir/");
    EXPECT_EQ(view->loads()[1].kind, ScriptedWebView::Load::Kind::Request);
    // The header was set as "User-Agent" and is read in lower case, so the lookup must ignore
    // case.
    EXPECT_EQ(view->loads()[1].request.header("user-agent"), "UA");
    EXPECT_EQ(view->currentURL(), "http://landing.test/page");

    // A main-frame navigation is its own main document, so the action carries "vlm:click" both as
    // URL and as mainDocumentURL. attemptNavigation takes the main document separately, as a frame
    // inside the page needs.
    EXPECT_FALSE(view->attemptMainFrameNavigation("vlm:click"));
    EXPECT_TRUE(
        view->attemptNavigation("http://frame.test/", "http://landing.test/page", NavigationType::Other));
    EXPECT_FALSE(
        view->attemptNavigation("vlm://open?url=x", "http://landing.test/page", NavigationType::LinkClicked));
    ASSERT_EQ(view->navigations().size(), 3u);
    EXPECT_FALSE(view->navigations()[0].allowed);
    EXPECT_EQ(view->navigations()[0].action.mainDocumentURL, "vlm:click");
    EXPECT_TRUE(view->navigations()[1].allowed);
    EXPECT_EQ(view->navigations()[2].action.type, NavigationType::LinkClicked);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"should vlm:click main=vlm:click type=5",
                                        "should http://frame.test/ main=http://landing.test/page type=5",
                                        "should vlm://open?url=x main=http://landing.test/page type=0"}));

    // No callback: every navigation is allowed.
    view->setCallbacks({});
    EXPECT_TRUE(view->attemptMainFrameNavigation("vlm:click"));
}

TEST_F(ScriptedWebViewTest, LoadCallbacksKeepIsLoadingRight) {
    EXPECT_FALSE(view->isLoading());
    // The flag must change before the callback runs: the recorder reads isLoading from inside it
    // and expects "yes" at the start and "no" at the finish.
    view->startLoad();
    EXPECT_TRUE(view->isLoading());
    view->finishLoad();
    EXPECT_FALSE(view->isLoading());
    view->startLoad();
    view->failLoad(VLMError("WebKitNetworkError", 399, "boom"));
    // The failure event does not log the loading state, so the flag is checked here instead.
    EXPECT_FALSE(view->isLoading());
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"start loading=yes", "finish loading=no", "start loading=yes",
                                        "fail WebKitNetworkError 399"}));
}

TEST_F(ScriptedWebViewTest, ReplacingOrStoppingALoadInFlightReportsCancelledLater) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so the table needs no
        // std::function.
        void (*replace)(ScriptedWebView&);
    } cases[] = {
        {"loadHTMLString", [](ScriptedWebView& v) { v.loadHTMLString("<p>two</p>", "http://two.test/"); }},
        {"loadRequest", [](ScriptedWebView& v) { v.loadRequest(HttpRequest{"http://two.test/"}); }},
        {"stopLoading", [](ScriptedWebView& v) { v.stopLoading(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view and recorder are shared by the three cases, so old events must go before the
        // next exact comparison. The page left by the previous case was never started, so loading
        // over it adds no cancellation.
        recorder.events.clear();
        view->loadHTMLString("<p>one</p>", "http://one.test/");
        view->startLoad();
        c.replace(*view);
        // The flag drops at once, although the failure callback still waits for the run loop.
        EXPECT_FALSE(view->isLoading());
        // Never inside the call that replaced the page.
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"start loading=yes"}));
        RunLoop::main().runPending();
        EXPECT_EQ(recorder.events,
                  (std::vector<std::string>{"start loading=yes", "fail NSURLErrorDomain -999"}));
    }

    // The replaced load's failure comes before the next load's events even when the page is
    // driven before the loop runs; and it is reported once.
    recorder.events.clear();
    // Here the next startLoad comes before the loop runs, so it has to deliver the waiting -999
    // failure first and then report its own start. The later runPending must then find nothing
    // left to report.
    view->startLoad();
    view->loadHTMLString("<p>three</p>", "http://three.test/");
    view->startLoad();
    view->finishLoad();
    RunLoop::main().runPending();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start loading=yes", "fail NSURLErrorDomain -999",
                                                         "start loading=yes", "finish loading=no"}));

    // Nothing in flight: nothing is cancelled.
    recorder.events.clear();
    view->stopLoading();
    view->loadHTMLString("<p>four</p>", "http://four.test/");
    RunLoop::main().runPending();
    EXPECT_TRUE(recorder.events.empty());
    // One stop comes from the stopLoading case and one from the call just above, so stops are
    // counted even when nothing was loading.
    EXPECT_EQ(view->stopCount(), 2);
}

TEST_F(ScriptedWebViewTest, ScriptsAreAnsweredFromRulesAndRecordedInOrder) {
    view->answerScript("vlmSupportsReadyToDisplay == 1", "true");
    view->answerScriptPrefix("mraid.", "short");
    // The shorter prefix was registered first, so a lookup that took the first match would answer
    // "mraid.fireReadyEvent();" with "short".
    view->answerScriptPrefix("mraid.fire", "long");
    view->answerScriptPrefix("document.", "doc");
    view->answerScript("document.title", "exact beats prefix");
    // The handler covers scripts that no rule matches. Returning nullopt means it has no answer
    // either, and evaluateScript then gives an empty string, as for "unknown()".
    view->setScriptHandler([](const std::string& s) -> std::optional<std::string> {
        if (s == "1+1") return "2";
        return std::nullopt;
    });
    view->answerScriptPrefix("document.", "doc again");  // replaces the earlier rule

    struct Case {
        const char* script;
        const char* result;
    } cases[] = {
        {"vlmSupportsReadyToDisplay == 1", "true"},
        {"vlmSupportsReadyToDisplay == 1;", ""},  // exact means exact
        {"mraid.fireReadyEvent();", "long"},      // the longest prefix wins
        {"mraid.getState()", "short"},
        {"document.title", "exact beats prefix"},
        {"document.body.innerHTML = \"\";", "doc again"},
        {"1+1", "2"},
        {"unknown()", ""},
    };
    std::vector<std::string> expectedOrder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(view->evaluateScript(c.script), c.result);
        // Scripts without an answer are recorded too, so all the cases belong in the expected
        // order.
        expectedOrder.push_back(c.script);
    }
    EXPECT_EQ(view->evaluatedScripts(), expectedOrder);

    view->clearScriptRules();
    // Clearing the rules leaves the records alone; they have their own clearRecords.
    EXPECT_EQ(view->evaluateScript("vlmSupportsReadyToDisplay == 1"), "");
    view->clearRecords();
    EXPECT_TRUE(view->evaluatedScripts().empty());
}

TEST(HeadlessPlatformTest, IsTheDefaultAndTracksTheWebViewsItCreated) {
    // Installing null puts a fresh headless platform in place, so the test does not depend on what
    // ran before it.
    setUIPlatform(nullptr);
    ASSERT_NE(HeadlessPlatform::current(), nullptr);
    // This reference is used only until another platform is installed below; after that the test
    // asks current() again.
    HeadlessPlatform& headless = *HeadlessPlatform::current();
    EXPECT_EQ(ui().name(), "headless");
    EXPECT_EQ(ui().userAgent(), std::nullopt);
    headless.setUserAgent("Agent/1");
    EXPECT_EQ(ui().userAgent(), "Agent/1");

    auto first = ui().createWebView();
    {
        // Only this scope owns the view. The platform does not keep it alive, so after the brace
        // lastWebView falls back to the first view and the count is 1.
        auto gone = ui().createWebView();
        EXPECT_EQ(headless.lastWebView(), gone);
    }
    EXPECT_EQ(headless.lastWebView(), first);
    EXPECT_EQ(headless.webViews().size(), 1u);

    // Another platform in use: there is no current headless platform; null brings a fresh one.
    struct Other final : UIPlatform {
        headless::HeadlessScreen screen;
        headless::HeadlessApplication app{screen};
        std::string name() const override { return "other"; }
        Screen& mainScreen() override { return screen; }
        Application& application() override { return app; }
        std::shared_ptr<WebView> createWebView() override { return nullptr; }
        std::optional<std::string> userAgent() override { return std::nullopt; }
    };
    setUIPlatform(std::make_shared<Other>());
    EXPECT_EQ(HeadlessPlatform::current(), nullptr);
    setUIPlatform(nullptr);
    ASSERT_NE(HeadlessPlatform::current(), nullptr);
    // The earlier "Agent/1" is gone, and so is the record of the first view although that view is
    // still alive, which proves the platform is new and not the old one restored.
    EXPECT_EQ(ui().userAgent(), std::nullopt);
    EXPECT_EQ(HeadlessPlatform::current()->lastWebView(), nullptr);
}
