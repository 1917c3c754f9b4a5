// The command dispatcher of one ad view: which delegate call each creative command becomes, with
// what value, and that only its own bridge's commands reach it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/VLMLogger.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "lib/mraid/VLMMRAIDController.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Reachability.h"
#include "platform/UserDefaults.h"
#include "support/TempDir.h"
#include "vlm/platform/NotificationCenter.h"

using vlm::platform::NotificationCenter;

namespace {

std::string text(const std::optional<VLMURL>& url) {
    return url ? url->absoluteString() : "none";
}
// A string literal would pick this overload too, since a pointer converts to bool in preference to
// a class type. Pass only real flags.
std::string text(bool flag) {
    return flag ? "YES" : "NO";
}

// A delegate that answers every command and writes each call down as "operation(value)".
struct RecordingDelegate {
    // The owning reference. The dispatcher does not keep its delegate alive, so the recorder has
    // to outlive the commands it is meant to record.
    std::shared_ptr<VLMMRAIDControllerDelegate> delegate = std::make_shared<VLMMRAIDControllerDelegate>();
    std::vector<std::string> calls;
    // The last value of each record type, kept because the call text names only the operation.
    std::optional<VLMMRAIDExpandProperties> expand;
    std::optional<VLMMRAIDResizeProperties> resize;
    std::optional<VLMMRAIDOrientationProperties> orientation;
    std::optional<VLMMRAIDCalendarEvent> event;

    // The handlers hold this, so a copied recorder would share the delegate while the calls still
    // went to the original. Use it in place and do not copy or move it.
    RecordingDelegate() {
        auto& d = *delegate;
        // Taken by value into the handlers, since this local is gone once the constructor returns.
        auto record = [this](std::string call) { calls.push_back(std::move(call)); };
        d.MRAIDOpenModalViewURL = [=](const std::optional<VLMURL>& u) { record("open(" + text(u) + ")"); };
        d.MRAIDSetExpandProperties = [=, this](const VLMMRAIDExpandProperties& p) {
            expand = p;
            record("setExpandProperties");
        };
        d.MRAIDSetResizeProperties = [=, this](const VLMMRAIDResizeProperties& p) {
            resize = p;
            record("setResizeProperties");
        };
        d.MRAIDSetOrientationProperties = [=, this](const VLMMRAIDOrientationProperties& p) {
            orientation = p;
            record("setOrientationProperties");
        };
        d.MRAIDExpandWithURL = [=](const std::optional<VLMURL>& u) { record("expand(" + text(u) + ")"); };
        d.MRAIDUseCustomClose = [=](bool f) { record("useCustomClose(" + text(f) + ")"); };
        d.MRAIDResize = [=] { record("resize"); };
        d.MRAIDClose = [=] { record("close"); };
        d.MRAIDSetGPSUpdateState = [=](bool f) { record("gps(" + text(f) + ")"); };
        d.MRAIDSetHeadingUpdateState = [=](bool f) { record("heading(" + text(f) + ")"); };
        d.MRAIDSetTiltUpdateState = [=](bool f) { record("tilt(" + text(f) + ")"); };
        d.MRAIDSetShakeUpdateState = [=](bool f) { record("shake(" + text(f) + ")"); };
        d.MRAIDCreateCalendarEvent = [=, this](const VLMMRAIDCalendarEvent& e) {
            event = e;
            record("calendar");
        };
        d.MRAIDSendMessage = [=](const std::string& m) { record("message(" + m + ")"); };
        d.MRAIDRequestScreenCapture = [=] { record("capture"); };
    }
};

class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Offline: a pixel is stored as pending; the fire observer records it at once.
        vlm::platform::Reachability::shared().setOverride(vlm::platform::NetworkStatus::NotReachable);
        // The pixel manager's state is static, so it is reset before it gets a defaults file of
        // its own in this test's temporary folder.
        VLMPixelManager::resetForTesting();
        VLMPixelManager::setUserDefaults(
            std::make_shared<vlm::platform::UserDefaults>((pixelDir / "defaults.plist").string()));
        VLMPixelManager::setFireObserver([this](const std::string& url) { pixels.push_back(url); });
        previousSink = VLMLogger::setSink([this](const std::string& line) { log.push_back(line); });
    }
    // The sink and the observer hold this, so both are replaced before the fixture is destroyed; a
    // later log line or pixel would otherwise write into a dead object.
    void TearDown() override {
        VLMLogger::setSink(previousSink);
        VLMPixelManager::setFireObserver({});
        VLMPixelManager::resetForTesting();
        vlm::platform::Reachability::shared().setOverride(std::nullopt);
    }
    bool logged(const std::string& needle) const {
        for (const auto& line : log)
            if (line.find(needle) != std::string::npos) return true;
        return false;
    }

    // The bridge is built on the centre, so the centre is declared first and destroyed after it.
    // Controllers made inside a test are gone before either.
    NotificationCenter center;
    VLMMRAIDBridge bridge{center};
    RecordingDelegate recorder;
    std::vector<std::string> pixels;
    std::vector<std::string> log;
    vlm::test::TempDir pixelDir{"vlm-dispatch"};
    VLMLogger::Sink previousSink;
};

// The same JSON that the createCalendarEvent case carries percent-encoded, so the event read from
// the URL can be compared with one filled from this text.
constexpr const char* kEvent = R"({"description":"Lunch","start":1700000000})";

}  // namespace

TEST_F(DispatchTest, EachCommandReachesItsDelegateOperation) {
    VLMMRAIDController controller(recorder.delegate, bridge);
    // Each URL is paired with the one call it must cause. Arguments arrive percent-decoded: spaces
    // (%20) and tabs (%09) around an address are trimmed, while a space inside it gives no URL at
    // all. For expand an empty address is the same as a missing one, and playVideo ends in the
    // open operation.
    const struct {
        std::string url;
        std::string call;
    } cases[] = {
        {"vlm://open?url=http%3A%2F%2Fexample.com%2Fa", "open(http://example.com/a)"},
        {"vlm://open?url=%20%09http%3A%2F%2Fexample.com%20%09", "open(http://example.com)"},
        {"vlm://open?url=%20", "open(none)"},
        {"vlm://open?url=http%3A%2F%2Fa%20b", "open(none)"},
        {"vlm://playVideo?url=http%3A%2F%2Fexample.com%2Fv.mp4", "open(http://example.com/v.mp4)"},
        {"vlm://close", "close"},
        {"vlm://expand", "expand(none)"},
        {"vlm://expand?url=http%3A%2F%2Fexample.com%2Fbig.html", "expand(http://example.com/big.html)"},
        {"vlm://expand?url=", "expand(none)"},
        {"vlm://resize", "resize"},
        {"vlm://useCustomClose?customClose=true", "useCustomClose(YES)"},
        {"vlm://useCustomClose?customClose=false", "useCustomClose(NO)"},
        {"vlm://setGPSUpdateState?enabled=true", "gps(YES)"},
        {"vlm://setHeadingUpdateState?enabled=false", "heading(NO)"},
        {"vlm://setTiltUpdateState?enabled=true", "tilt(YES)"},
        {"vlm://setShakeUpdateState?enabled=false", "shake(NO)"},
        {"vlm://sendMessage?message=hello", "message(hello)"},
        {"vlm://requestScreenCapture", "capture"},
        {"vlm://setExpandProperties?width=320&height=480&useCustomClose=true&isModal=false",
         "setExpandProperties"},
        {"vlm://setResizeProperties?width=300&height=250&offsetX=0&offsetY=-10&customClosePosition=top-left&"
         "allowOffscreen=false",
         "setResizeProperties"},
        {"vlm://setOrientationProperties?allowOrientationChange=true&forceOrientation=portrait",
         "setOrientationProperties"},
        {"vlm://"
         "createCalendarEvent?parameter=%7B%22description%22%3A%22Lunch%22%2C%22start%22%3A1700000000%7D",
         "calendar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Cleared for each case, so the comparison also fails if one command causes a second call.
        recorder.calls.clear();
        ASSERT_TRUE(bridge.processEvent(c.url));
        EXPECT_EQ(recorder.calls, std::vector<std::string>{c.call});
    }

    // Asserted before the values are dereferenced. The cases above stored them, and clearing the
    // calls left them in place.
    ASSERT_TRUE(recorder.expand && recorder.resize && recorder.orientation && recorder.event);
    EXPECT_EQ(recorder.expand->width(), 320);
    EXPECT_EQ(recorder.expand->height(), 480);
    EXPECT_TRUE(recorder.expand->useCustomClose());
    EXPECT_EQ(recorder.resize->offsetY(), -10);
    EXPECT_EQ(recorder.resize->customClosePosition(), VLMMRAIDClosePositionTopLeft);
    EXPECT_FALSE(recorder.resize->allowOffscreen());
    EXPECT_EQ(recorder.orientation->forceOrientation(), VLMMRAIDForceOrientationPortrait);
    VLMMRAIDCalendarEvent expected;
    ASSERT_TRUE(expected.fillWithJSON(kEvent));
    EXPECT_EQ(*recorder.event, expected);
    EXPECT_TRUE(pixels.empty());
}

// The first command differs from the accepted one in the test above only by vlmBackgroundColor,
// #FF0000 once decoded, so that argument is what the record refuses. The bridge still answers
// true: its result does not tell whether the delegate was called.
TEST_F(DispatchTest, PropertiesTheRecordRefusesAreDroppedWithADebugLine) {
    VLMMRAIDController controller(recorder.delegate, bridge);
    // The bridge lets these through; the records' own checks do not.
    ASSERT_TRUE(
        bridge.processEvent("vlm://"
                            "setExpandProperties?width=320&height=480&useCustomClose=true&isModal=false&"
                            "vlmBackgroundColor=%23FF0000"));
    // The bridge checks the resize and orientation arguments as the records do; bad ones that
    // arrive anyway are refused all the same.
    center.post(VLMMRAIDSetOrientationPropertiesNotification, &bridge,
                {{"setOrientationProperties", VLMMRAIDBridge::Arguments{{"allowOrientationChange", "1"}}}});
    // Posting straight to the centre skips the bridge's own checks. The sender has to be this
    // bridge for the dispatcher to take the notification, and the arguments sit under the
    // command's name.
    center.post(VLMMRAIDSetResizePropertiesNotification, &bridge,
                {{"setResizeProperties", VLMMRAIDBridge::Arguments{{"customClosePosition", "middle"}}}});
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(logged("MRAID setExpandProperties method called with invalid parameters!"));
    EXPECT_TRUE(logged("MRAID setOrientationProperties method called with invalid parameters!"));
    EXPECT_TRUE(logged("MRAID setResizeProperties method called with invalid parameters!"));

    // What the bridge already refuses never gets here.
    EXPECT_FALSE(bridge.processEvent(
        "vlm://setOrientationProperties?allowOrientationChange=true&forceOrientation=upside"));
    EXPECT_TRUE(recorder.calls.empty());

    // A handler without its argument dictionary, or with an event that does not read, does nothing.
    log.clear();
    // The earlier debug lines were cleared, so the empty log at the end shows that these four are
    // dropped in silence, unlike the refused properties above.
    center.post(VLMMRAIDOpenNotification, &bridge);
    center.post(VLMMRAIDSetResizePropertiesNotification, &bridge);
    center.post(VLMMRAIDCreateCalendarEventNotification, &bridge,
                {{"createCalendarEvent", VLMMRAIDBridge::Arguments{{"parameter", "{}"}}}});
    center.post(VLMMRAIDSendMessageNotification, &bridge,
                {{"sendMessage", VLMMRAIDBridge::Arguments{{"message", ""}}}});
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(DispatchTest, CallPixelGoesToThePixelManagerOnly) {
    VLMMRAIDController controller(recorder.delegate, bridge);
    // The observer sees the decoded address although the network is set to not reachable, so the
    // test needs no server.
    ASSERT_TRUE(bridge.processEvent("vlm://callPixel?url=http%3A%2F%2F127.0.0.1%3A1%2Fcount"));
    EXPECT_EQ(pixels, std::vector<std::string>{"http://127.0.0.1:1/count"});
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(DispatchTest, OnlyItsOwnBridgeReachesIt) {
    // Both bridges post on the same centre, so only the sender tells their commands apart. With
    // separate centres this test would pass without that check.
    VLMMRAIDBridge other(center);
    RecordingDelegate otherRecorder;
    VLMMRAIDController controller(recorder.delegate, bridge);
    VLMMRAIDController otherController(otherRecorder.delegate, other);

    ASSERT_TRUE(other.processEvent("vlm://close"));
    ASSERT_TRUE(other.processEvent("vlm://callPixel?url=http%3A%2F%2F127.0.0.1%3A1%2Fother"));
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(otherRecorder.calls, std::vector<std::string>{"close"});
    // One pixel for one command, though two dispatchers listen on the centre.
    EXPECT_EQ(pixels.size(), 1u);

    ASSERT_TRUE(bridge.processEvent("vlm://resize"));
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"resize"});
    EXPECT_EQ(otherRecorder.calls, std::vector<std::string>{"close"});
}

TEST_F(DispatchTest, MissingOperationsAndMissingDelegatesAreSkipped) {
    // A delegate that answers only close.
    auto partial = std::make_shared<VLMMRAIDControllerDelegate>();
    int closes = 0;
    partial->MRAIDClose = [&] { ++closes; };
    {
        VLMMRAIDController controller(partial, bridge);
        for (const char* url :
             {"vlm://expand", "vlm://resize", "vlm://sendMessage?message=hi",
              "vlm://useCustomClose?customClose=true", "vlm://requestScreenCapture", "vlm://close"})
            ASSERT_TRUE(bridge.processEvent(url));
        // The five commands before close have no operation in this delegate. The bridge accepts
        // them all the same, and the dispatcher goes on to handle the next one.
        EXPECT_EQ(closes, 1);

        // The new delegate takes over from the next command on. The old one gets no more calls, so
        // closes is still 1 at the end of the test.
        controller.setDelegate(recorder.delegate);
        ASSERT_TRUE(bridge.processEvent("vlm://close"));
        EXPECT_EQ(recorder.calls, std::vector<std::string>{"close"});

        // The delegate is not kept alive by the dispatcher.
        recorder.delegate.reset();
        // The recorder held the last owning reference, so the dispatcher now has nothing to call.
        // The close that follows is accepted by the bridge and dropped, which leaves the recorded
        // list at one entry.
        EXPECT_EQ(controller.delegate(), nullptr);
        ASSERT_TRUE(bridge.processEvent("vlm://close"));
        EXPECT_EQ(recorder.calls.size(), 1u);
    }
    // Gone: its bridge's commands reach nobody.
    const auto observers = center.observerCount();
    // Zero also shows that the bridge does not itself listen on the centre; the dispatcher's
    // observers were the only ones.
    EXPECT_EQ(observers, 0u);
    ASSERT_TRUE(bridge.processEvent("vlm://close"));
    EXPECT_EQ(closes, 1);
}

TEST_F(DispatchTest, ADelegateMayEndTheDispatcherDuringACommand) {
    auto controller = std::make_unique<VLMMRAIDController>(recorder.delegate, bridge);
    // Replaces the recorder's own close and runs while the dispatcher is still handling the
    // command. The dispatcher must therefore not touch its members once this returns, and the
    // centre must cope with observers that leave during a post.
    recorder.delegate->MRAIDClose = [&] { controller.reset(); };
    ASSERT_TRUE(bridge.processEvent("vlm://close"));
    EXPECT_EQ(controller, nullptr);
    EXPECT_EQ(center.observerCount(), 0u);
}
