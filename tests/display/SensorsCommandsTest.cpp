// The creative's sensor feeds through its ad view: registration when the creative is ready, the
// MRAID switches, the shake properties, and orientation updates after a rotation.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VLMAdViewTestFixture.h"
#include "platform/headless/HeadlessMotion.h"

namespace vlm::test {
namespace {

using vlm::platform::AccelerationSample;
using vlm::platform::headless::HeadlessMotion;

class SensorsCommandsTest : public AdViewFixture {
  protected:
    void SetUp() override {
        AdViewFixture::SetUp();
        motion = HeadlessMotion::current();
        ASSERT_NE(motion, nullptr);
        banner = placed(VLMBannerView::create({0, 0, 320, 50}));
        deliver(*banner, htmlAd("<script src=\"mraid.js\"></script>"));
        page = pageOf(*banner);
    }
    void TearDown() override {
        // The motion object comes from HeadlessMotion::current() and is not made here, so the
        // sample a test has set is taken back before the fixture goes.
        motion->setAcceleration(std::nullopt);
        banner.reset();
        AdViewFixture::TearDown();
    }

    int count(const std::string& prefix) {
        // Scripts may still be waiting in the loop, so it runs before the list is read.
        loop.runPending();
        int n = 0;
        // rfind from position 0 matches only at the start, so a prefix that ends at the bracket
        // counts an event whatever its arguments. Each comparison adds 0 or 1.
        for (const auto& s : page->evaluatedScripts()) n += s.rfind(prefix, 0) == 0;
        return n;
    }
    void command(const std::string& url) {
        // The navigation must be refused: the URL is taken as a command and the page stays where
        // it is.
        EXPECT_FALSE(page->attemptMainFrameNavigation(url));
        loop.runPending();
    }
    void push(double x, double y, double z) { motion->pushAcceleration(AccelerationSample{x, y, z}); }

    std::shared_ptr<HeadlessMotion> motion;
    std::shared_ptr<VLMBannerView> banner;
    std::shared_ptr<Page> page;
};

TEST_F(SensorsCommandsTest, AnMRAIDCreativeSwitchesTheFeedsItAsksFor) {
    finish(*banner);
    auto& feeder = banner->adViewController()->ormma();
    EXPECT_EQ(feeder.webView(), banner->adViewController()->webViewPointer());
    EXPECT_EQ(count("mraid.fireUpdateShakePropertiesEvent(0.7, 0.5)"), 1);
    // No legacy function: no feed at registration.
    EXPECT_FALSE(feeder.shouldSendShake() || feeder.shouldSendAccel() || feeder.shouldSendGPS() ||
                 feeder.shouldSendHeading() || feeder.shouldSendGyro());

    command("vlm://setShakeUpdateState?enabled=true");
    EXPECT_TRUE(feeder.shouldSendShake());
    // A sample at rest followed by 0.8 on two axes must give one shake, not one for each axis or
    // sample.
    push(0, 0, 0);
    push(0.8, 0.8, 0);
    EXPECT_EQ(count("mraid.fireShakeEvent()"), 1);
    EXPECT_EQ(count("vlm_deviceShaked();"), 0);  // MRAID events only
    command("vlm://setShakeUpdateState?enabled=false");
    EXPECT_FALSE(feeder.shouldSendShake());

    VLMConfiguration::sharedInstance().setHeading(45);
    command("vlm://setHeadingUpdateState?enabled=true");
    // The known heading is sent as soon as the feed is switched on, without waiting for a change.
    EXPECT_EQ(count("mraid.fireHeadingChangeEvent(45)"), 1);
    advance(1);
    // The heading is still 45 a second later, so nothing more is sent.
    EXPECT_EQ(count("mraid.fireHeadingChangeEvent("), 1);
    command("vlm://setHeadingUpdateState?enabled=false");
    EXPECT_FALSE(feeder.shouldSendHeading());

    VLMConfiguration::sharedInstance().setCoordinate({48.85, 2.35}, 20);
    command("vlm://setGPSUpdateState?enabled=true");
    EXPECT_EQ(count("mraid.fireLocationChangeEvent(48.85, 2.35, 20)"), 1);
    advance(5);
    // An unchanged position is sent again, unlike the heading: one event at the switch and one
    // within five seconds make two.
    EXPECT_EQ(count("mraid.fireLocationChangeEvent("), 2);
    command("vlm://setGPSUpdateState?enabled=false");
    // Twice the time that brought a repeat above, so a timer left running would raise the count.
    advance(10);
    EXPECT_EQ(count("mraid.fireLocationChangeEvent("), 2);

    command("vlm://setTiltUpdateState?enabled=true");
    motion->setAcceleration(AccelerationSample{0, 0, 1});
    advance(0.5);
    // The tilt is repeated while the sample stays the same. Three to five events are accepted, and
    // the exact number is kept for the check after the switch-off.
    const int tilts = count("mraid.fireTiltChangeEvent(0, 0, 1)");
    EXPECT_GE(tilts, 3);
    EXPECT_LE(tilts, 5);
    command("vlm://setTiltUpdateState?enabled=false");
    advance(0.5);
    EXPECT_EQ(count("mraid.fireTiltChangeEvent("), tilts);
}

TEST_F(SensorsCommandsTest, ALegacyCreativeGetsItsFeedsWhenReady) {
    // The answers must be in place before finish, because the page is asked about these functions
    // when the creative becomes ready.
    page->answerScript("typeof vlm_deviceShaked", "function");
    page->answerScript("typeof vlm_accelerationUpdate", "function");
    finish(*banner);
    auto& feeder = banner->adViewController()->ormma();
    EXPECT_TRUE(feeder.shouldSendShake());
    EXPECT_TRUE(feeder.shouldSendAccel());
    push(0, 0, 0);
    // The clock does not move between the two samples: the shake needs both, while the
    // acceleration feed lets only one through.
    push(1, 1, 0);
    EXPECT_EQ(count("vlm_deviceShaked();"), 1);
    EXPECT_EQ(count("vlm_accelerationUpdate("), 1);  // the first sample; the second came too soon

    // The view going away leaves the accelerometer free.
    auto weakController = std::weak_ptr<VLMAdViewController>(banner->adViewController());
    banner->removeFromSuperview();
    banner.reset();
    loop.runPending();
    ASSERT_TRUE(weakController.expired());
    EXPECT_FALSE(motion->accelerometerDelegate());
}

TEST_F(SensorsCommandsTest, ARotationUpdatesThePagesOrientation) {
    finish(*banner);
    // Forgets the orientation scripts sent at readiness, so that the counts below belong to the
    // rotation.
    page->clearRecords();
    // The status bar turns first, then the device says so.
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationLandscapeRight);
    platform->device().setOrientation(vlm::platform::DeviceOrientationLandscapeLeft);
    loop.runPending();
    // Landscape right for the interface goes with landscape left for the device, and the getter
    // then has to return 90.
    EXPECT_EQ(count("window.__defineGetter__('orientation',function(){return 90;});"), 1);
    EXPECT_GE(count("var e = document.createEvent('Events'); e.initEvent('orientationchange'"), 1);
}

}  // namespace
}  // namespace vlm::test
