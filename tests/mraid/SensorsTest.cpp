// The sensor feeder: shake and tilt from accelerometer samples, location and heading from the
// configuration, the rotation-rate feed and the page's orientation, under mock time.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/VLMConfiguration.h"
#include "lib/display/VLMWebView.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "lib/mraid/VLMORMMAController.h"
#include "platform/headless/HeadlessMotion.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/ScriptedWebView.h"
#include "support/CommaDecimalLocale.h"
#include "support/DeviceFixture.h"
#include "vlm/platform/Application.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"

namespace {

using vlm::platform::AccelerationSample;
using vlm::platform::RunLoop;
using vlm::platform::headless::HeadlessMotion;
using vlm::platform::headless::ScriptedWebView;

// Fixture that puts a feeder between two scripted ends: samples and settings go in through the
// headless motion object and the shared configuration, and the JavaScript that comes out is read
// from the page's record. Time moves only when a test calls advance(), so intervals can be checked
// exactly.
class SensorsTest : public vlm::test::DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        motion = HeadlessMotion::current();
        ASSERT_NE(motion, nullptr);
        web = VLMWebView::create({0, 0, 1, 1});
        // The view hands out its engine by base type. The cast proves that the scripted engine is
        // behind it, and the assertion ends the test before a null page could be used.
        page = dynamic_cast<ScriptedWebView*>(&web->engine());
        ASSERT_NE(page, nullptr);
        feeder = VLMORMMAController::create();
        feeder->setWebView(web);
        feeder->setMraidBridge(std::make_shared<VLMMRAIDBridge>());
    }
    // The feeder goes first, because its destruction detaches it from the motion object while that
    // object is still here. The motion object and the application are shared, so their settings
    // are put back to keep one test from changing the next, and posted work is drained before the
    // base is torn down.
    void TearDown() override {
        feeder.reset();
        motion->setAcceleration(std::nullopt);
        motion->setAccelerometerUpdateInterval(HeadlessMotion::kDefaultAccelerometerUpdateInterval);
        motion->setGyroAvailable(true);
        motion->setRotationRate({});
        vlm::platform::ui().application().setStatusBarOrientation(
            vlm::platform::InterfaceOrientationPortrait);
        loop.runPending();
        DeviceFixture::TearDown();
    }

    // The feeder finds out what a creative supports by evaluating "typeof name" in the page.
    // Answering "function" makes that legacy callback look defined, so this must run before the
    // feeder asks.
    void defineFunctions(std::initializer_list<const char*> names) {
        for (const char* name : names) page->answerScript(std::string("typeof ") + name, "function");
    }
    // Statements evaluated so far that start with `prefix` (posted events included).
    int count(const std::string& prefix) {
        // Scripts may still be waiting as posted work, so the loop is drained before counting. The
        // record is cumulative, which is why expected totals in a test grow (1, then 2) instead of
        // starting again after each step.
        loop.runPending();
        int n = 0;
        // rfind with position 0 can match only at the start of the script, and the comparison adds
        // 1 or 0.
        for (const auto& s : page->evaluatedScripts()) n += s.rfind(prefix, 0) == 0;
        return n;
    }
    // Gives the full text of the matching scripts in the order they ran. Comparing it with a
    // one-element list therefore checks the wording and also that nothing was sent twice.
    std::vector<std::string> evaluated(const std::string& prefix) {
        loop.runPending();
        std::vector<std::string> found;
        for (const auto& s : page->evaluatedScripts())
            if (s.rfind(prefix, 0) == 0) found.push_back(s);
        return found;
    }
    // Delivers a single sample and leaves the clock alone, so the tests space samples themselves
    // with advance().
    void push(double x, double y, double z) { motion->pushAcceleration(AccelerationSample{x, y, z}); }
    void advance(double s) { loop.advanceBy(vlm::platform::seconds(s)); }

    RunLoop& loop = RunLoop::main();
    std::shared_ptr<HeadlessMotion> motion;
    std::shared_ptr<VLMWebView> web;
    // Not owned: it points into the engine of web and is valid only as long as web is.
    ScriptedWebView* page = nullptr;
    std::shared_ptr<VLMORMMAController> feeder;
};

// The two samples are compared axis by axis, and at least two axes must differ by more than the
// threshold. From (1, 1, 1) to (0.2, 0.2, 1) the changes are 0.8, 0.8 and 0, so a drop counts like
// a rise and only the difference matters, not the level. A change of 3.0 on a single axis is not
// enough.
TEST(AccelerationIsShakingTest, TwoAxesBeyondTheThreshold) {
    struct {
        AccelerationSample a, b;
        bool shaking;
    } cases[] = {
        {{0, 0, 0}, {0.8, 0.8, 0}, true},    {{0, 0, 0}, {0.8, 0, 0.8}, true},
        {{0, 0, 0}, {0, -0.8, 0.8}, true},   {{1, 1, 1}, {0.2, 0.2, 1}, true},
        {{0, 0, 0}, {3.0, 0, 0}, false},     {{0, 0, 0}, {0, 0, -3.0}, false},
        {{0, 0, 0}, {0.7, 0.7, 0.7}, false},  // exactly the threshold is not beyond it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.b.x) + "," + std::to_string(c.b.y) + "," + std::to_string(c.b.z));
        EXPECT_EQ(VLMAccelerationIsShaking(c.a, c.b, 0.7), c.shaking);
    }
}

// Each sample is compared with the one before it. A report needs a shake, no excitement left over
// from an earlier one, and enough time since the last report; the steps below remove these
// conditions one at a time.
TEST_F(SensorsTest, AShakeIsReportedOncePerExcitementAndNotWithinTheInterval) {
    defineFunctions({"vlm_deviceShaked"});
    feeder->enableShakeUpdate();
    ASSERT_TRUE(motion->accelerometerDelegate());

    push(0, 0, 0);
    push(0.8, 0.8, 0);  // reported
    // One shake is told twice, once through the legacy function and once as an MRAID event, so
    // both are counted.
    EXPECT_EQ(count("vlm_deviceShaked();"), 1);
    EXPECT_EQ(count("mraid.fireShakeEvent()"), 1);
    EXPECT_TRUE(feeder->histeresisExcited());

    advance(0.3);
    // Going back to zero is again a change of 0.8 on two axes, a shake by the numbers. It stays
    // silent because the excitement has not ended.
    push(0, 0, 0);  // still excited
    EXPECT_EQ(count("mraid.fireShakeEvent()"), 1);
    push(0.1, 0.1, 0);  // calm: the excitement ends
    EXPECT_FALSE(feeder->histeresisExcited());
    advance(0.1);
    // The change from 0.1 to 0.9 is strong enough, but it comes too early. It must not start a new
    // excitement either, or the sample at 0.6 s would be swallowed as well.
    push(0.9, 0.9, 0);  // 0.4 s after the last shake: within the interval
    EXPECT_EQ(count("mraid.fireShakeEvent()"), 1);
    advance(0.2);
    push(0, 0, 0);  // 0.6 s after it
    EXPECT_EQ(count("vlm_deviceShaked();"), 2);
    EXPECT_EQ(count("mraid.fireShakeEvent()"), 2);

    // Strong changes on one axis only never count; a switched-off feed reports nothing.
    advance(1);
    // A small change first ends the excitement, and the pauses outlast the interval, so the
    // silence that follows can come only from the two-axis rule: x moves by 2.9 and then by 6
    // while y and z stay put.
    push(0.1, 0.1, 0);
    advance(1);
    push(3, 0.1, 0);
    push(-3, 0.1, 0);
    EXPECT_EQ(count("mraid.fireShakeEvent()"), 2);
    feeder->disableShakeUpdate();
    // All three axes change by more than 2 and the last report is over a second old, so only the
    // switch keeps this one quiet.
    push(3, 3, 3);
    EXPECT_EQ(count("mraid.fireShakeEvent()"), 2);
}

// Samples arrive every 0.02 s, but reports are held to a slower pace.
TEST_F(SensorsTest, TiltIsReportedAtMostEveryTenthOfASecond) {
    defineFunctions({"vlm_accelerationUpdate"});
    feeder->enableTiltUpdate();
    motion->setAcceleration(AccelerationSample{0.1, 0.2, 0.3});  // sampled every 0.02 s
    advance(1.0);
    const auto reports = count("mraid.fireTiltChangeEvent(");
    // A range is used because reports can only fall on sample times. If one has to wait for the
    // sample after the 0.1 s mark, the spacing becomes 0.12 s and eight or nine fit into the
    // second.
    EXPECT_LT(reports, 10);
    EXPECT_GE(reports, 8);
    // Equal counts show that each tilt goes out in both forms: six decimals for the legacy
    // function, the shortest form for the MRAID event.
    EXPECT_EQ(count("vlm_accelerationUpdate(0.100000,0.200000,0.300000);"), reports);
    EXPECT_EQ(evaluated("mraid.fireTiltChangeEvent(").front(), "mraid.fireTiltChangeEvent(0.1, 0.2, 0.3)");

    // Switched off, the samples still arrive but nothing is reported; restart attaches again.
    feeder->disableTiltUpdate();
    advance(1.0);
    EXPECT_EQ(count("mraid.fireTiltChangeEvent("), reports);
    // Emptying the delegate by hand stands for the feeder having lost its place as receiver, so
    // the check below shows whether restart attached it again.
    motion->setAccelerometerDelegate({});
    feeder->restartTiltUpdate();  // off: nothing to restart
    EXPECT_FALSE(motion->accelerometerDelegate());
    feeder->enableTiltUpdate();
    motion->setAccelerometerDelegate({});
    feeder->restartTiltUpdate();
    EXPECT_TRUE(motion->accelerometerDelegate());
    // Twice the reporting interval, so at least one new report gets through after the restart.
    advance(0.2);
    EXPECT_GT(count("mraid.fireTiltChangeEvent("), reports);
}

// In a locale with a decimal comma, ordinary formatting would turn 0.1 into "0,100000", and
// JavaScript would read that comma as an argument separator: three values would become six
// arguments.
TEST_F(SensorsTest, LegacyCallsWriteNumbersWithAPointWhateverTheLocale) {
    vlm::test::CommaDecimalLocale german;
    VLM_REQUIRE_COMMA_DECIMAL_LOCALE(german);
    defineFunctions({"vlm_accelerationUpdate", "vlm_GPSUpdate"});
    feeder->enableTiltUpdate();
    motion->setAcceleration(AccelerationSample{0.1, 0.2, 0.3});
    VLMConfiguration::sharedInstance().setCoordinate({48.8566, 2.3522}, 10);
    feeder->enableGPSUpdate();
    // Longer than the five-second location period, so both feeds have run. Only the format matters
    // here, hence a count above zero is enough.
    advance(6.0);
    EXPECT_GT(count("vlm_accelerationUpdate(0.100000,0.200000,0.300000);"), 0);
    EXPECT_GT(count("vlm_GPSUpdate(48.856600,2.352200);"), 0);
}

// Only the pair (0, 0) stands for an unknown location. A single zero is a real coordinate, as the
// point on the equator shows, and it is sent at the next tick.
TEST_F(SensorsTest, LocationComesFromTheConfigurationEveryFiveSecondsOnceKnown) {
    defineFunctions({"vlm_GPSUpdate"});
    auto& configuration = VLMConfiguration::sharedInstance();
    configuration.setCoordinate({0, 0}, 10);
    feeder->enableGPSUpdate();
    EXPECT_EQ(count("mraid.fireLocationChangeEvent("), 0);  // (0, 0): nothing is known

    configuration.setCoordinate({0, 2.35}, 5);  // on the equator
    advance(5);
    EXPECT_EQ(evaluated("vlm_GPSUpdate("), std::vector<std::string>{"vlm_GPSUpdate(0.000000,2.350000);"});
    // The MRAID event also carries the second argument of setCoordinate, here 5; the legacy call
    // has the two coordinates only.
    EXPECT_EQ(evaluated("mraid.fireLocationChangeEvent("),
              std::vector<std::string>{"mraid.fireLocationChangeEvent(0, 2.35, 5)"});
    advance(5);  // the same location again
    // Unlike a heading, a location is repeated at each tick even if it has not changed.
    EXPECT_EQ(count("mraid.fireLocationChangeEvent("), 2);

    // Switching off does not cancel the timer at once. The next tick finds the feed off, sends
    // nothing and ends the timer.
    feeder->disableGPSUpdate();
    EXPECT_TRUE(feeder->hasGPSTimer());
    advance(5);  // the timer stops at its next tick
    EXPECT_FALSE(feeder->hasGPSTimer());
    EXPECT_EQ(count("mraid.fireLocationChangeEvent("), 2);
}

TEST_F(SensorsTest, AHeadingIsSentWhenItChanges) {
    auto& configuration = VLMConfiguration::sharedInstance();
    // The configuration is shared by the whole process, so the starting value is set explicitly.
    configuration.setHeading(0);
    feeder->enableHeadingUpdate();
    advance(0.5);
    EXPECT_EQ(count("mraid.fireHeadingChangeEvent("), 0);  // 0 is where it starts
    configuration.setHeading(90);
    // Many ticks fit into this second, yet exactly one event is expected, because a heading is
    // compared with the last one sent.
    advance(1.0);
    EXPECT_EQ(evaluated("mraid.fireHeadingChangeEvent("),
              std::vector<std::string>{"mraid.fireHeadingChangeEvent(90)"});
    // Zero was silent at the start only because it equalled the initial value. After 90 it is a
    // change like any other and is sent.
    configuration.setHeading(0);
    advance(0.1);
    EXPECT_EQ(count("mraid.fireHeadingChangeEvent("), 2);
    feeder->disableHeadingUpdate();
    // 45 differs from the last heading sent, so a running feed would have reported it.
    configuration.setHeading(45);
    advance(0.2);
    EXPECT_EQ(count("mraid.fireHeadingChangeEvent("), 2);
    EXPECT_FALSE(feeder->hasHeadingTimer());
}

TEST_F(SensorsTest, AHeadingOrLocationThatIsNotAFiniteNumberIsNotSent) {
    auto& configuration = VLMConfiguration::sharedInstance();
    feeder->enableHeadingUpdate();
    // NaN is unequal to everything, itself included, so a check for change alone would let it
    // through at each tick.
    configuration.setHeading(std::nan(""));
    advance(1.0);
    configuration.setHeading(INFINITY);
    advance(1.0);
    // Nothing reaches the page, where "nan" or "inf" would be a ReferenceError at every update.
    EXPECT_EQ(count("mraid.fireHeadingChangeEvent("), 0);
    // The refused values must not have stopped the timer: the next finite heading still arrives,
    // once.
    configuration.setHeading(90);
    advance(1.0);
    EXPECT_EQ(evaluated("mraid.fireHeadingChangeEvent("),
              std::vector<std::string>{"mraid.fireHeadingChangeEvent(90)"});
    for (const auto& script : page->evaluatedScripts()) {
        EXPECT_EQ(script.find("nan"), std::string::npos) << script;
        EXPECT_EQ(script.find("inf"), std::string::npos) << script;
    }
}

TEST_F(SensorsTest, RegistrationFollowsTheCreativesLegacyFunctions) {
    // No legacy function is defined yet, so registration leaves every feed off and attaches to
    // nothing.
    feeder->initializeEventRegistration();
    EXPECT_FALSE(feeder->shouldSendShake() || feeder->shouldSendAccel() || feeder->shouldSendGyro() ||
                 feeder->shouldSendGPS() || feeder->shouldSendHeading());
    EXPECT_FALSE(motion->accelerometerDelegate());
    EXPECT_FALSE(feeder->hasGPSTimer() || feeder->hasGyroTimer());

    VLMConfiguration::sharedInstance().setCoordinate({48.85, 2.35}, 5);
    defineFunctions({"vlm_deviceShaked", "vlm_accelerationUpdate", "vlm_rotationUpdate", "vlm_GPSUpdate"});
    motion->setRotationRate({1, 2, 3});
    feeder->initializeEventRegistration();
    EXPECT_TRUE(feeder->shouldSendShake() && feeder->shouldSendAccel() && feeder->shouldSendGyro() &&
                feeder->shouldSendGPS());
    EXPECT_FALSE(feeder->shouldSendHeading());  // no legacy heading function
    EXPECT_TRUE(motion->accelerometerDelegate());
    // A known location is sent during registration without waiting five seconds for the first
    // tick, which is why the coordinate was set beforehand.
    EXPECT_EQ(count("vlm_GPSUpdate(48.850000,2.350000);"), 1);  // at once
    EXPECT_EQ(motion->activeGyroCount(), 1);
    advance(0.1);
    EXPECT_EQ(evaluated("vlm_rotationUpdate("),
              std::vector<std::string>{"vlm_rotationUpdate(1.000000,2.000000,3.000000);"});

    // A second registration keeps the running rotation feed.
    feeder->initializeEventRegistration();
    advance(0.1);
    // One more tick adds exactly one call. A second timer started beside the first would have
    // added two.
    EXPECT_EQ(count("vlm_rotationUpdate("), 2);
    EXPECT_EQ(motion->activeGyroCount(), 1);

    // A creative without the function: the gyroscope stops, the timer at its next tick.
    page->clearScriptRules();
    // With the scripted answers cleared, the typeof questions no longer yield "function", so
    // registering again switches feeds off as well as on.
    feeder->initializeEventRegistration();
    EXPECT_FALSE(feeder->shouldSendGyro());
    EXPECT_EQ(feeder->motionManager(), nullptr);
    EXPECT_EQ(motion->activeGyroCount(), 0);
    advance(0.1);
    EXPECT_FALSE(feeder->hasGyroTimer());
    EXPECT_EQ(count("vlm_rotationUpdate("), 2);
}

// The flag tells what the creative wants, not what the device has. It is true here although no
// motion manager was made, and the ticks then have nothing to send.
TEST_F(SensorsTest, WithoutAGyroscopeTheRotationFeedHasNoSource) {
    motion->setGyroAvailable(false);
    defineFunctions({"vlm_rotationUpdate"});
    feeder->initializeEventRegistration();
    EXPECT_TRUE(feeder->shouldSendGyro());
    EXPECT_EQ(feeder->motionManager(), nullptr);
    advance(0.5);
    EXPECT_EQ(count("vlm_rotationUpdate("), 0);
}

TEST_F(SensorsTest, DidRotatePublishesTheStatusBarOrientationLater) {
    struct {
        int orientation;
        const char* statement;
    } cases[] = {
        {vlm::platform::InterfaceOrientationPortrait,
         "window.__defineGetter__('orientation',function(){return 0;});"},
        {vlm::platform::InterfaceOrientationPortraitUpsideDown,
         "window.__defineGetter__('orientation',function(){return 180;});"},
        {vlm::platform::InterfaceOrientationLandscapeRight,
         "window.__defineGetter__('orientation',function(){return 90;});"},
        {vlm::platform::InterfaceOrientationLandscapeLeft,
         "window.__defineGetter__('orientation',function(){return -90;});"},
    };
    // Sent after the getter is redefined, so that a listener for the event already reads the new
    // angle.
    const std::string event =
        "var e = document.createEvent('Events'); e.initEvent('orientationchange', true, false); "
        "document.dispatchEvent(e);";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        vlm::platform::ui().application().setStatusBarOrientation(c.orientation);
        page->clearRecords();
        feeder->didRotate();
        // The record is read directly because count() and evaluated() would drain the loop and
        // hide that the work is only posted at this point.
        EXPECT_TRUE(page->evaluatedScripts().empty());
        loop.runPending();
        EXPECT_EQ(page->evaluatedScripts(), (std::vector<std::string>{c.statement, event}));
    }
}

TEST_F(SensorsTest, AFeederGoneLeavesTheSensorsAlone) {
    defineFunctions({"vlm_deviceShaked", "vlm_rotationUpdate"});
    feeder->initializeEventRegistration();
    ASSERT_TRUE(motion->accelerometerDelegate());
    ASSERT_EQ(motion->activeGyroCount(), 1);
    feeder.reset();
    EXPECT_FALSE(motion->accelerometerDelegate());
    EXPECT_EQ(motion->activeGyroCount(), 0);
    // With the feeder destroyed, a strong sample and a second of timers must run without reaching
    // it.
    push(1, 1, 1);
    advance(1);
}

}  // namespace
