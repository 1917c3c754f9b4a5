// The creative's rich-media commands as the ad view controller receives them from its dispatcher:
// the property commands by placement and state, what the view reads back from them, the message
// for the host and the count pixel.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VLMAdViewTestFixture.h"
#include "lib/mraid/VLMMRAIDBridge.h"

namespace {

// Feeds a creative's command urls into the ad view controller's bridge and reads back what the
// controller kept, showed or passed on. A view is placed, its controller is put into a chosen
// state, a command goes in through the bridge, and the result is checked on the controller, its
// close button, the host's delegate or the list of pixels. Whether a property command takes effect
// depends on the placement and on the state at the moment it arrives, so the state has to be set
// before the command is sent.
class MRAIDCommandsTest : public vlm::test::AdViewFixture {
  protected:
    // A banner (inline) or an interstitial on screen, its controller in `state`.
    std::shared_ptr<VLMAdView> viewIn(bool interstitial, int state) {
        std::shared_ptr<VLMAdView> view;
        if (interstitial)
            view = placed(VLMInterstitialView::create({0, 0, 320, 480}));
        else
            view = placed(VLMBannerView::create({0, 100, 320, 50}));
        // The state is written to the controller directly instead of being reached through an
        // expand or resize command, so a case depends on nothing but the state itself.
        view->adViewController()->setMRAIDState(state);
        return view;
    }
    // A true result means that the bridge processed the url, not that the controller took the
    // value: commands refused for their state pass through here as well. ASSERT_TRUE needs a void
    // function and leaves only this helper, so the calling test runs on after a failure.
    static void send(VLMAdView& view, const std::string& url) {
        ASSERT_TRUE(view.adViewController()->mraidBridge().processEvent(url)) << url;
    }
};

}  // namespace

TEST_F(MRAIDCommandsTest, TheDispatcherExistsFromCreation) {
    auto banner = placed(VLMBannerView::create({0, 0, 320, 50}));
    auto& controller = *banner->adViewController();
    ASSERT_NE(controller.mraidController(), nullptr);
    EXPECT_EQ(controller.mraidController()->delegate(), controller.mraidControllerDelegate());
    EXPECT_FALSE(controller.resizeProperties().has_value());
    EXPECT_EQ(controller.expandProperties(), VLMMRAIDExpandProperties());
    EXPECT_EQ(controller.orientationProperties(), VLMMRAIDOrientationProperties());
}

TEST_F(MRAIDCommandsTest, PropertyCommandsByPlacementAndState) {
    const struct {
        bool interstitial;
        int state;
        // Each flag tells whether the command sent for that property must change the controller in
        // this placement and state.
        bool expandTaken, resizeTaken, orientationTaken, customCloseTaken;
    } cases[] = {
        {false, VLMMRAIDStateDefault, true, true, true, true},
        {false, VLMMRAIDStateResized, true, true, true, true},
        // An expanded inline ad keeps its expand properties and close button, but takes a new
        // orientation.
        {false, VLMMRAIDStateExpanded, false, true, true, false},
        // An interstitial takes only the custom close.
        {true, VLMMRAIDStateDefault, false, false, false, true},
        {true, VLMMRAIDStateExpanded, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.interstitial ? "interstitial" : "banner") + " state " +
                     std::to_string(c.state));
        auto view = viewIn(c.interstitial, c.state);
        auto& controller = *view->adViewController();
        // The values differ from the defaults so that a refused command shows. useCustomClose is
        // false here, which leaves the later useCustomClose command as the only one that can
        // switch the custom close on.
        send(*view, "vlm://setExpandProperties?width=200&height=300&useCustomClose=false&isModal=true");
        send(*view,
             "vlm://"
             "setResizeProperties?width=300&height=250&offsetX=0&offsetY=-10&customClosePosition=top-left&"
             "allowOffscreen=false");
        send(*view, "vlm://setOrientationProperties?allowOrientationChange=false&forceOrientation=landscape");
        send(*view, "vlm://useCustomClose?customClose=true");

        // Comparing two booleans checks both directions: a taken command must give 200, a refused
        // one must leave some other width.
        EXPECT_EQ(controller.expandProperties().width() == 200, c.expandTaken);
        EXPECT_EQ(controller.expandProperties().isModal(), c.expandTaken);
        EXPECT_EQ(controller.resizeProperties().has_value(), c.resizeTaken);
        // The optional is empty when the command was refused, so it is only dereferenced in the
        // cases that take it.
        if (c.resizeTaken) {
            EXPECT_EQ(controller.resizeProperties()->customClosePosition(), VLMMRAIDClosePositionTopLeft);
        }
        EXPECT_EQ(controller.orientationProperties().forceOrientation() == VLMMRAIDForceOrientationLandscape,
                  c.orientationTaken);
        EXPECT_EQ(controller.isMRAIDCustomCloseActivated(), c.customCloseTaken);
        view->removeFromSuperview();
    }
}

TEST_F(MRAIDCommandsTest, RotationFollowsTheOrientationPropertiesOnlyWhileExpanded) {
    auto banner = viewIn(false, VLMMRAIDStateDefault);
    auto& controller = *banner->adViewController();
    EXPECT_TRUE(controller.MRAIDshouldAutoRotate());
    send(*banner, "vlm://setOrientationProperties?allowOrientationChange=false&forceOrientation=none");
    // The inline banner has stored allowOrientationChange=false by now, but the value has no
    // effect in the default state.
    EXPECT_TRUE(controller.MRAIDshouldAutoRotate());
    // Changing the state alone brings the stored properties into force; the command is not sent
    // again.
    controller.setMRAIDState(VLMMRAIDStateExpanded);
    EXPECT_FALSE(controller.MRAIDshouldAutoRotate());
    send(*banner, "vlm://setOrientationProperties?allowOrientationChange=true&forceOrientation=none");
    EXPECT_TRUE(controller.MRAIDshouldAutoRotate());
}

TEST_F(MRAIDCommandsTest, CustomCloseHidesAnInterstitialsCloseButtonButKeepsItsRegion) {
    // Both orders must end alike: a custom close requested before the button exists has to be
    // remembered and applied when the expand creates it.
    for (const bool beforeExpand : {false, true}) {
        SCOPED_TRACE(beforeExpand ? "custom close before the expand" : "custom close after it");
        auto view = viewIn(true, VLMMRAIDStateDefault);
        auto& controller = *view->adViewController();
        std::weak_ptr<VLMAdView> weak = view;
        auto ad = htmlAd();
        vlm::detail::edit(*ad).setSkipPosition(
            2);  // bottom left: the creative's own close is top right all the same
        vlm::detail::edit(*ad).setSkipPositionDefined(true);
        controller.setAd(ad);
        if (beforeExpand) send(*view, "vlm://useCustomClose?customClose=true");
        // An interstitial's expand only puts its close button up.
        send(*view, "vlm://expand");
        ASSERT_NE(controller.adCloseButton(), nullptr);
        auto close = controller.adCloseButton();
        ASSERT_NE(close->superview(), nullptr);

        // Sent twice, and for the third time in the run that starts with it, because a repeated
        // command must not remove the button or bring its image back.
        send(*view, "vlm://useCustomClose?customClose=true");
        send(*view, "vlm://useCustomClose?customClose=true");
        ASSERT_NE(close->superview(), nullptr);
        // Without an image the button is invisible, but it stays in the view tree and can still be
        // tapped.
        EXPECT_FALSE(close->backgroundImage());
        const VLMRect web = controller.webView().frame();
        EXPECT_EQ(close->frame().width(), 50);
        EXPECT_EQ(close->frame().height(), 50);
        // The region sits flush with the right edge of the web view: for a width of 320, x is 270.
        EXPECT_EQ(close->frame().x(), web.width() - 50);
        EXPECT_LE(close->frame().y(), 20);
        if (beforeExpand) {
            // The invisible region still closes the interstitial.
            view.reset();
            // The test's own pointer is gone, so the view can only expire if the tap makes the
            // remaining owners let go. The controller reference must not be used from here on,
            // hence the continue.
            ASSERT_TRUE(close->tap());
            loop.runPending();
            EXPECT_TRUE(weak.expired());
            continue;
        }
        send(*view, "vlm://useCustomClose?customClose=false");
        EXPECT_NE(close->superview(), nullptr);
        EXPECT_TRUE(close->backgroundImage());
        EXPECT_FALSE(controller.isMRAIDCustomCloseActivated());
        view->removeFromSuperview();
    }
}

TEST_F(MRAIDCommandsTest, MessagesReachTheHostAndPixelsAreCounted) {
    auto banner = viewIn(false, VLMMRAIDStateDefault);
    std::vector<std::pair<VLMAdView*, std::string>> messages;
    recorder.delegate->adViewDidReceiveMessage = [&](VLMAdView& view, const std::string& message) {
        messages.emplace_back(&view, message);
    };
    send(*banner, "vlm://sendMessage?message=hello%20host");
    // The size is asserted first because the lines below index into the vector.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, banner.get());
    EXPECT_EQ(messages[0].second, "hello host");

    // A host that does not listen for messages is fine.
    recorder.delegate->adViewDidReceiveMessage = nullptr;
    send(*banner, "vlm://sendMessage?message=again");

    // Drops pixels counted so far, so that the comparison below sees this command's pixel alone.
    pixels.clear();
    // The nested url is percent-encoded to travel as one query value; the pixel must carry the
    // decoded form.
    send(*banner, "vlm://callPixel?url=http%3A%2F%2F127.0.0.1%3A1%2Fcreative-pixel");
    EXPECT_EQ(pixels, std::vector<std::string>{"http://127.0.0.1:1/creative-pixel"});
}

TEST_F(MRAIDCommandsTest, AViewHearsOnlyItsOwnCreative) {
    auto first = viewIn(false, VLMMRAIDStateDefault);
    auto second = viewIn(false, VLMMRAIDStateDefault);
    // useCustomClose inside the expand properties switches the custom close on as well, without a
    // command of its own.
    send(*first, "vlm://setExpandProperties?width=200&height=300&useCustomClose=true&isModal=false");
    EXPECT_TRUE(first->adViewController()->isMRAIDCustomCloseActivated());
    EXPECT_FALSE(second->adViewController()->isMRAIDCustomCloseActivated());
    // Zero is the width before any command, so the second banner has kept its defaults.
    EXPECT_EQ(second->adViewController()->expandProperties().width(), 0);
}
