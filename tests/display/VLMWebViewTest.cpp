/*
 * Exercises VLMWebView against a scripted engine on the headless platform, so no real browser or
 * screen takes part. A test calls the web view's event methods, which post JavaScript statements
 * to the main run loop; the fixture's sent() runs that loop and returns what the engine evaluated,
 * and the result is compared with text built by the bridge's own static functions. Other tests go
 * the opposite way: they drive the engine through navigations and loads and watch what reaches the
 * delegate. The last ones concern lifetimes, where the web view is dropped before its engine or in
 * the middle of an engine callback.
 */
#include "lib/display/VLMWebView.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/mraid/VLMMRAIDBridge.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/ScriptedWebView.h"
#include "support/DeviceFixture.h"
#include "vlm/platform/RunLoop.h"

using vlm::platform::RunLoop;
using vlm::platform::headless::HeadlessPlatform;
using vlm::platform::headless::ScriptedWebView;
using B = VLMMRAIDBridge;

namespace {

// Holds one freshly configured web view per test, on a 320x480 portrait screen at scale 2. The
// expected sizes in the tests come from these values, so changing them changes the expected
// statements too.
class WebViewTest : public vlm::test::DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        platform = HeadlessPlatform::current();
        ASSERT_NE(platform, nullptr);
        resetScreen();
        webView = VLMWebView::create({0, 0, 1, 1});
        webView->configureWebView();
    }
    // The web view goes first, while the platform it was made on is still set up; the screen
    // values that tests change are then put back before the base fixture is taken down.
    void TearDown() override {
        webView.reset();
        resetScreen();
        DeviceFixture::TearDown();
    }
    void resetScreen() {
        platform->screen().setBounds({0, 0, 320, 480});
        platform->screen().setScale(2);
        platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationPortrait);
    }
    // The cast is unchecked and relies on the headless platform supplying a ScriptedWebView as the
    // engine. It goes through webView, so a test that has reset webView must use an engine pointer
    // it took beforehand.
    ScriptedWebView& page() { return static_cast<ScriptedWebView&>(webView->engine()); }
    // The statements evaluated once the posted evaluations have run.
    std::vector<std::string> sent() {
        // Statements are posted rather than evaluated at once, so the loop has to run before the
        // records are read.
        RunLoop::main().runPending();
        // A copy, not a reference: the records are cleared next, so that a later call returns just
        // the statements evaluated since this one.
        auto scripts = page().evaluatedScripts();
        page().clearRecords();
        return scripts;
    }

    HeadlessPlatform* platform = nullptr;
    // The fixture's owning pointer. Tests reset it to make the web view go away while the engine,
    // the delegate or posted work is still around.
    std::shared_ptr<VLMWebView> webView;
    VLMMRAIDBridge bridge;
};

TEST_F(WebViewTest, ConfigurationMakesATransparentFixedPageThatFollowsItsSuperview) {
    const auto settings = page().settings();
    EXPECT_FALSE(settings.opaque);
    EXPECT_TRUE(settings.allowsInlineMediaPlayback);
    EXPECT_FALSE(settings.mediaPlaybackRequiresUserAction);
    EXPECT_FALSE(settings.scrollsToTop);
    EXPECT_FALSE(settings.scalesPageToFit);
    EXPECT_FALSE(settings.bounces);
    EXPECT_FALSE(webView->hasBounceActivated());
    EXPECT_FALSE(webView->isOpaque());
    EXPECT_EQ(webView->autoresizingMask(), 18u);

    webView->setHasBounceActivated(true);
    EXPECT_TRUE(webView->hasBounceActivated());
    EXPECT_TRUE(page().settings().bounces);
    EXPECT_FALSE(page().settings().scrollsToTop);  // the other settings stay

    // The engine's page fills the view and keeps filling it.
    auto engineView = page().view();
    // Fatal on failure, because the next check indexes the first subview.
    ASSERT_EQ(webView->subviews().size(), 1u);
    EXPECT_EQ(webView->subviews()[0], engineView);
    // The view's origin of 10, 20 is in its superview's coordinates, while the engine's view is
    // placed in the web view's own, so it is expected at 0, 0 with the new 320x50 size.
    webView->setFrame({10, 20, 320, 50});
    EXPECT_EQ(engineView->frame(), (VLMRect{0, 0, 320, 50}));
}

// Size, position and default position are sent only when they differ from what was sent last.
TEST_F(WebViewTest, RememberedValuesSuppressRepeats) {
    // One row of the table: actions makes the calls, and expected lists the resulting statements
    // in order, empty when all of them should be suppressed.
    struct Case {
        const char* name;
        std::function<void(VLMWebView&, VLMMRAIDBridge&)> actions;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"zero values right after configuration send nothing",
         [](VLMWebView& w, VLMMRAIDBridge& b) {
             // Configuration leaves the remembered values at zero, so zeros count as already sent.
             w.callMRAIDSizeChangeEvent(b, 0, 0);
             w.callMRAIDPositionChangeEvent(b, 0, 0);
             w.callMRAIDDefaultPositionChangeEvent(b, 0, 0, 0, 0);
             w.callMRAIDSizeAndPositionEvent(b, 0, 0, 0, 0);
         },
         {}},
        {"the first non-zero values are sent",
         [](VLMWebView& w, VLMMRAIDBridge& b) {
             // One differing component is enough: 320x0 against the remembered 0x0 is sent, and so
             // is position 0, 5 against 0, 0.
             w.callMRAIDSizeChangeEvent(b, 320, 0);
             w.callMRAIDPositionChangeEvent(b, 0, 5);
             w.callMRAIDDefaultPositionChangeEvent(b, 0, 0, 320, 50);
         },
         {B::mraidSizeChangeJavascriptEventWithWidth(320, 0),
          B::mraidPositionChangeJavascriptEventWithX(0, 5),
          B::mraidDefaultPositionChangeJavascriptEventWithX(0, 0, 320, 50)}},
        {"the same rectangle twice is one size and one position statement",
         [](VLMWebView& w, VLMMRAIDBridge& b) {
             w.callMRAIDSizeAndPositionEvent(b, 0, 430, 320, 50);
             w.callMRAIDSizeAndPositionEvent(b, 0, 430, 320, 50);
         },
         {B::mraidSizeChangeJavascriptEventWithWidth(320, 50),
          B::mraidPositionChangeJavascriptEventWithX(0, 430)}},
        {"moving without resizing sends only the position",
         [](VLMWebView& w, VLMMRAIDBridge& b) {
             w.callMRAIDSizeAndPositionEvent(b, 0, 430, 320, 50);
             // Zero is an ordinary value once something else was sent: y goes from 430 back to 0
             // and the statement goes out, while the size, still 320x50, does not.
             w.callMRAIDSizeAndPositionEvent(b, 0, 0, 320, 50);
         },
         {B::mraidSizeChangeJavascriptEventWithWidth(320, 50),
          B::mraidPositionChangeJavascriptEventWithX(0, 430),
          B::mraidPositionChangeJavascriptEventWithX(0, 0)}},
        {"an unchanged size stays unsent across a position change",
         [](VLMWebView& w, VLMMRAIDBridge& b) {
             w.callMRAIDSizeChangeEvent(b, 320, 50);
             // Size and position are remembered separately, so sending a position does not make
             // the size count as new.
             w.callMRAIDPositionChangeEvent(b, 0, 10);
             w.callMRAIDSizeChangeEvent(b, 320, 50);
         },
         {B::mraidSizeChangeJavascriptEventWithWidth(320, 50),
          B::mraidPositionChangeJavascriptEventWithX(0, 10)}},
        {"a changed default position is sent, a repeated one is not",
         [](VLMWebView& w, VLMMRAIDBridge& b) {
             w.callMRAIDDefaultPositionChangeEvent(b, 0, 0, 320, 50);
             w.callMRAIDDefaultPositionChangeEvent(b, 0, 0, 320, 50);
             w.callMRAIDDefaultPositionChangeEvent(b, 0, 0, 320, 51);
         },
         {B::mraidDefaultPositionChangeJavascriptEventWithX(0, 0, 320, 50),
          B::mraidDefaultPositionChangeJavascriptEventWithX(0, 0, 320, 51)}},
        {"configuring again forgets what was sent",
         [](VLMWebView& w, VLMMRAIDBridge& b) {
             w.callMRAIDSizeAndPositionEvent(b, 0, 430, 320, 50);
             w.callMRAIDMaxSizeChangeEvent(b);
             // The loop has not been run by the test at this point. Forgetting the remembered
             // values does not cancel what was already sent: the expected list still holds the
             // three earlier statements, followed by the same size and position again.
             w.configureWebView();
             EXPECT_EQ(w.previousSize(), (VLMSize{0, 0}));
             EXPECT_EQ(w.previousMaxSize(), (VLMSize{0, 0}));
             w.callMRAIDSizeAndPositionEvent(b, 0, 430, 320, 50);
         },
         {B::mraidSizeChangeJavascriptEventWithWidth(320, 50),
          B::mraidPositionChangeJavascriptEventWithX(0, 430),
          B::mraidMaxSizeChangeJavascriptEventWithWidth(320, 480),
          B::mraidSizeChangeJavascriptEventWithWidth(320, 50),
          B::mraidPositionChangeJavascriptEventWithX(0, 430)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one web view, so its remembered values are cleared first; otherwise a row
        // repeating the 320x50 of the row before would send nothing.
        webView->configureWebView();
        // The result is dropped on purpose: this empties the loop and the records before the row's
        // own actions.
        sent();
        c.actions(*webView, bridge);
        EXPECT_EQ(sent(), c.expected);
    }
}

TEST_F(WebViewTest, StatementsArePostedAndRunInTheOrderSent) {
    webView->callMRAIDFireStateChangedEvent(bridge, 2);
    webView->callMRAIDReadyEvent(bridge);
    webView->callMRAIDViewableEvent(bridge, true);
    webView->callJavascriptOnWebView("document.title");
    // Nothing runs inside the sending handler.
    EXPECT_TRUE(page().evaluatedScripts().empty());
    EXPECT_EQ(sent(),
              (std::vector<std::string>{B::mraidStateChangeJavascriptEvent(2), B::mraidReadyJavascriptEvent(),
                                        B::mraidViewableJavascriptEvent(true), "document.title"}));

    // A web view gone before the loop runs evaluates nothing, even if its engine is still held.
    auto engine = platform->lastWebView();
    // Confirms that the engine now held is the one behind webView. Holding it keeps its records
    // readable after the web view is gone.
    ASSERT_EQ(engine.get(), &page());
    webView->callMRAIDShakeEvent(bridge);
    webView.reset();
    RunLoop::main().runPending();
    EXPECT_TRUE(engine->evaluatedScripts().empty());
}

// Each posted evaluation takes the oldest statement not yet run: statements keep their places
// among other posted tasks, and one sent while another runs comes after those sent before it.
TEST_F(WebViewTest, StatementsKeepTheirPlacesAmongOtherTasks) {
    std::vector<std::string> order;
    // Called for a statement as it is evaluated, which lets the test send another from inside an
    // evaluation. Scripts and the plain posted task write to the same list, so their relative
    // order shows.
    page().setScriptHandler([&](const std::string& script) -> std::optional<std::string> {
        order.push_back(script);
        if (script == "first") webView->callJavascriptOnWebView("sent while first ran");
        return std::nullopt;
    });
    webView->callJavascriptOnWebView("first");
    RunLoop::main().post([&] { order.push_back("other task"); });
    webView->callJavascriptOnWebView("");  // nothing to send: takes no place
    webView->callJavascriptOnWebView("second");
    RunLoop::main().runPending();
    // A second pass, so the check does not depend on whether a task posted during a pass runs
    // within that same pass.
    RunLoop::main().runPending();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "other task", "second", "sent while first ran"}));
    EXPECT_EQ(page().evaluatedScripts(),
              (std::vector<std::string>{"first", "second", "sent while first ran"}));
}

TEST_F(WebViewTest, MaximumSizeFollowsTheInterfaceWhileScreenSizeStaysPortrait) {
    // The screen bounds stay 320x480; the interface orientation alone turns the maximum size into
    // 480x320.
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationLandscapeRight);
    webView->callMRAIDMaxSizeChangeEvent(bridge);
    webView->callMRAIDScreenSizeChangeEvent(bridge);
    EXPECT_EQ(sent(),
              (std::vector<std::string>{B::mraidMaxSizeChangeJavascriptEventWithWidth(480, 320),
                                        B::mraidScreenSizeChangeJavascriptEventWidthWidth(320, 480)}));

    // Asked again after each layout: only what changed is sent.
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationLandscapeLeft);
    // The comparison is on the resulting size, not the orientation: the other landscape also gives
    // 480x320, so nothing is sent.
    webView->callMRAIDMaxSizeChangeEvent(bridge);
    webView->callMRAIDScreenSizeChangeEvent(bridge);
    EXPECT_TRUE(sent().empty());
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationPortrait);
    webView->callMRAIDMaxSizeChangeEvent(bridge);
    webView->callMRAIDScreenSizeChangeEvent(bridge);
    EXPECT_EQ(sent(), (std::vector<std::string>{B::mraidMaxSizeChangeJavascriptEventWithWidth(320, 480)}));
}

TEST_F(WebViewTest, ScaleIsTheScreensOrOneWithoutIt) {
    struct Case {
        // A screen scale of zero or below is no usable scale, and 1 takes its place.
        float screenScale;
        float expected;
    } cases[] = {{2, 2}, {3, 3}, {0, 1}, {-1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screenScale);
        platform->screen().setScale(c.screenScale);
        EXPECT_EQ(webView->scale(), c.expected);
        // Scale is not remembered like the sizes: the last two rows both give 1, and a statement
        // is expected for both.
        webView->callMRAIDScaleEvent(bridge);
        EXPECT_EQ(sent(), (std::vector<std::string>{B::mraidScaleJavascriptEvent(c.expected)}));
    }
}

TEST_F(WebViewTest, EventsUseTheBridgesStatements) {
    webView->callMRAIDPlacementTypeEvent(bridge, 1);
    webView->callMRAIDOrientationChangeEvent(bridge, 3);
    webView->callMRAIDError(bridge, "resize", "it's too big");
    webView->callMRAIDLocationChangeEvent(bridge, 48.85, 2.35, 10);
    webView->callMRAIDHeadingChangeEvent(bridge, 90);
    webView->callMRAIDTiltChangeEvent(bridge, {0.1, -0.2, 0.98});
    webView->callMRAIDUpdateShakePropertiesEvent(bridge, 1.5, 0.2);
    webView->callSendMessageEvent(bridge, "hello \"creative\"");
    webView->callReceiveScreenCaptureEvent(bridge, "iVBORw0=");
    // Comparing with the bridge's own functions checks which function is used and the order of its
    // arguments; the quoting of text such as "it's too big" is left to the bridge.
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          B::mraidPlacementTypeJavascriptEvent(1),
                          B::mraidOrientationChangeFromDeviceOrientationJavascriptEvent(3),
                          B::mraidErrorJavascriptEventWithAction("resize", "it's too big"),
                          B::mraidLocationChangeJavascriptEventWithLatitude(48.85, 2.35, 10),
                          B::mraidHeadingChangeJavascriptEvent(90),
                          B::mraidTiltChangeJavascriptEventWithX(0.1, -0.2, 0.98),
                          B::mraidUpdateShakePropertiesJavascriptEventWithIntensity(1.5, 0.2),
                          B::sendMessageJavascriptEvent("hello \"creative\""),
                          B::mraidReceiveScreenCaptureEvent("iVBORw0="),
                      }));
}

TEST_F(WebViewTest, NavigationCallbacksReachTheDelegateWhileItIsSet) {
    auto delegate = std::make_shared<VLMWebViewDelegate>();
    std::vector<std::string> events;
    delegate->webViewShouldStartLoadWithRequest = [&](VLMWebView& w,
                                                      const vlm::platform::NavigationAction& a) {
        EXPECT_EQ(&w, webView.get());
        events.push_back("should " + a.url);
        return a.url.rfind("vlm:", 0) != 0;
    };
    delegate->webViewDidStartLoad = [&](VLMWebView&) { events.push_back("start"); };
    delegate->webViewDidFinishLoad = [&](VLMWebView&) { events.push_back("finish"); };
    delegate->webViewDidFailLoadWithError = [&](VLMWebView&, const VLMError& e) {
        events.push_back("fail " + std::to_string(e.code()));
    };
    webView->setDelegate(delegate);

    EXPECT_TRUE(page().attemptMainFrameNavigation("http://creative.test/"));
    EXPECT_FALSE(page().attemptMainFrameNavigation("vlm://close"));
    page().startLoad();
    page().finishLoad();
    page().startLoad();
    page().failLoad(VLMError("VLMDomainError", 8));
    EXPECT_EQ(events, (std::vector<std::string>{"should http://creative.test/", "should vlm://close", "start",
                                                "finish", "start", "fail 8"}));

    // Without a delegate every load is allowed and nothing is called.
    webView->setDelegate({});
    // The same URL was refused above, so the refusal was the delegate's decision and not the web
    // view's.
    EXPECT_TRUE(page().attemptMainFrameNavigation("vlm://close"));
    page().startLoad();
    page().finishLoad();
    EXPECT_EQ(events.size(), 6u);
}

TEST_F(WebViewTest, ADelegateMayDropTheWebViewInsideACallback) {
    auto delegate = std::make_shared<VLMWebViewDelegate>();
    delegate->webViewShouldStartLoadWithRequest = [&](VLMWebView&, const vlm::platform::NavigationAction&) {
        // Destroys the web view while the engine's navigation call, and the delegate function
        // itself, are still on the stack.
        webView.reset();
        return false;
    };
    webView->setDelegate(delegate);
    // Only the web view holds its engine: the engine must outlive its own callback.
    ScriptedWebView* engine = &page();
    EXPECT_FALSE(engine->attemptMainFrameNavigation("vlm://close"));
    EXPECT_EQ(webView, nullptr);
    // The engine is still read here through the plain pointer, so these checks have to come before
    // the loop runs; after that the engine is expected to be gone.
    ASSERT_EQ(engine->navigations().size(), 1u);
    EXPECT_FALSE(engine->navigations()[0].allowed);
    RunLoop::main().runPending();
    EXPECT_EQ(platform->lastWebView(), nullptr);
}

TEST_F(WebViewTest, AnEngineThatOutlivesItsWebViewCallsNobody) {
    auto delegate = std::make_shared<VLMWebViewDelegate>();
    int calls = 0;
    delegate->webViewDidFinishLoad = [&](VLMWebView&) { ++calls; };
    webView->setDelegate(delegate);
    auto engine = platform->lastWebView();
    // The local delegate stays alive, so a count of zero cannot be explained by the delegate
    // having disappeared.
    webView.reset();
    engine->startLoad();
    engine->finishLoad();
    // With its web view gone the engine allows the navigation, the same answer as for a web view
    // without a delegate.
    EXPECT_TRUE(engine->attemptMainFrameNavigation("http://landing.test/"));
    EXPECT_EQ(calls, 0);
}

}  // namespace
