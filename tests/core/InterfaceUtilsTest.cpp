/*
 * Checks the geometry helpers that place a close button, measure the screen, test whether frames
 * lie inside an area, and shrink or move an ad to fit. The helpers that depend on the screen read
 * the headless platform's bounds, orientation and status bar, so the fixture sets these first and
 * restores its defaults afterwards. The others work purely on the rectangles passed in. Most
 * checks are tables in which a row carries its input and the exact expected result.
 */
#include <gtest/gtest.h>

#include "lib/core/VLMInterfaceUtils.h"
#include "platform/headless/HeadlessPlatform.h"
#include "vlm/VLMSettings.h"

namespace {

using vlm::platform::headless::HeadlessPlatform;

// The cast lets the tables pass numbers outside the named positions, such as 9 and -1, to exercise
// the fallback.
VLMMRAIDClosePosition position(int code) {
    return static_cast<VLMMRAIDClosePosition>(code);
}

// Puts the headless screen and status bar into the 320 x 480 portrait default and back.
class VLMInterfaceUtilsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_ = HeadlessPlatform::current();
        ASSERT_NE(platform_, nullptr);
        savedInfo_ = vlm::settings().infoDictionary;
        setScreen(1, false, 20);
    }
    void TearDown() override {
        setScreen(1, false, 20);
        platform_->app().setViewControllersDecideStatusBarAppearance(true);
        vlm::settings().infoDictionary = savedInfo_;
    }
    // The bounds stay 320 x 480 for every orientation. Swapping width and height for landscape is
    // left to the helpers under test.
    void setScreen(int orientation, bool barHidden, float barHeight) {
        platform_->screen().setBounds({0, 0, 320, 480});
        platform_->app().setStatusBarOrientation(orientation);
        platform_->app().setStatusBarHidden(barHidden);
        platform_->app().setStatusBarHeight(barHeight);
    }

    HeadlessPlatform* platform_ = nullptr;
    nlohmann::json savedInfo_;
};

TEST_F(VLMInterfaceUtilsTest, CloseButtonFrameAndMask) {
    const VLMRect view{0, 0, 300, 250};
    // In the 300 x 250 view, a 50 x 50 button at the right has x = 300 - 50 = 250, and a centred
    // one has x = (300 - 50) / 2 = 125. The top offset moves only the top positions 0, 1 and 5;
    // the bottom ones stay at y = 250 - 50 = 200. Position 7 gives an empty frame and mask 0,
    // while 9 and -1 are treated like 0.
    struct Case {
        int position;
        float topOffset;
        VLMRect frame;
        // The masks are sums of bits: the centre's 45 is 1 + 4 + 8 + 32 and contains the bits of
        // all the other rows.
        unsigned mask;
    } cases[] = {
        {0, 20, {250, 20, 50, 50}, 1},   {1, 20, {0, 20, 50, 50}, 4},   {2, 20, {125, 100, 50, 50}, 45},
        {3, 20, {250, 200, 50, 50}, 9},  {4, 20, {0, 200, 50, 50}, 12}, {5, 20, {125, 20, 50, 50}, 37},
        {6, 20, {125, 200, 50, 50}, 13}, {7, 20, {0, 0, 0, 0}, 0},      {9, 20, {250, 20, 50, 50}, 1},
        {-1, 0, {250, 0, 50, 50}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(VLMInterfaceUtils::frameForClosePosition(position(c.position), 50, 50, view, c.topOffset),
                  c.frame);
        EXPECT_EQ(VLMInterfaceUtils::autoresizingMaskForClosePosition(position(c.position)), c.mask);
    }
}

TEST_F(VLMInterfaceUtilsTest, ScreenSizes) {
    // The status bar is taken off the height after the sides are swapped, so landscape gives 480 x
    // (320 - 20) = 480 x 300. A hidden bar takes nothing, even though its height is still set to
    // 20.
    struct Case {
        const char* name;
        int orientation;
        bool barHidden;
        VLMSize current;
        VLMSize usable;
    } cases[] = {
        {"portrait", 1, false, {320, 460}, {320, 460}},
        {"upside down", 2, false, {320, 460}, {320, 460}},
        {"landscape left", 3, false, {480, 300}, {480, 300}},
        {"landscape right", 4, false, {480, 300}, {480, 300}},
        {"portrait, no bar", 1, true, {320, 480}, {320, 480}},
        {"landscape, no bar", 3, true, {480, 320}, {480, 320}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setScreen(c.orientation, c.barHidden, 20);
        EXPECT_EQ(VLMInterfaceUtils::currentOrientation(), c.orientation);
        EXPECT_EQ(VLMInterfaceUtils::currentSize(), c.current);
        EXPECT_EQ(VLMInterfaceUtils::usableScreenSize(), c.usable);
    }
    setScreen(1, false, 20);
    // The answer follows the orientation passed in, not the current one, which is portrait here.
    EXPECT_EQ(VLMInterfaceUtils::sizeInOrientation(3), (VLMSize{480, 300}));
    EXPECT_EQ(VLMInterfaceUtils::sizeInOrientation(1), (VLMSize{320, 460}));
}

TEST_F(VLMInterfaceUtilsTest, OffViewTests) {
    const VLMRect screen{0, 0, 320, 480};
    // A frame that merely touches an edge from outside counts as off, and a frame that is fully
    // off also counts as partially off. For example, x = 310 with width 20 ends at 330, beyond
    // 320, so it is only partially off.
    struct Case {
        VLMRect frame;
        bool off;
        bool partiallyOff;
    } cases[] = {
        {{320, 0, 10, 10}, true, true},    // touching the right edge
        {{0, 480, 10, 10}, true, true},    // touching the bottom edge
        {{-10, 0, 10, 10}, true, true},    // touching the left edge
        {{310, 0, 20, 10}, false, true},   // crosses the right edge
        {{-1, 10, 20, 10}, false, true},   // crosses the left edge
        {{0, 0, 320, 480}, false, false},  // exactly the area
        {{10, 10, 100, 100}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.frame));
        EXPECT_EQ(VLMInterfaceUtils::frameIsOffView(c.frame, screen), c.off);
        EXPECT_EQ(VLMInterfaceUtils::frameIsPartiallyOffView(c.frame, screen), c.partiallyOff);
    }
    // Only the reference area's size counts for the partial test.
    EXPECT_FALSE(VLMInterfaceUtils::frameIsPartiallyOffView({0, 0, 10, 10}, {100, 100, 10, 10}));
    // The screen versions use the usable screen: 320 x 460 in portrait with the status bar.
    EXPECT_TRUE(VLMInterfaceUtils::frameIsOffScreen({0, 460, 10, 10}));
    // The bottom edge decides: 455 + 10 = 465 passes the usable height of 460, while 450 + 10 =
    // 460 in the next check just fits.
    EXPECT_TRUE(VLMInterfaceUtils::frameIsPartiallyOffscreen({0, 455, 10, 10}));
    EXPECT_FALSE(VLMInterfaceUtils::frameIsPartiallyOffscreen({0, 450, 10, 10}));
}

TEST_F(VLMInterfaceUtilsTest, SizesAndContainment) {
    // The height is scaled by the same factor as the width: 150 / 300 = 0.5, and 250 * 0.5 = 125.
    EXPECT_EQ(VLMInterfaceUtils::fitSize({300, 250}, 150), (VLMSize{150, 125}));
    // Equal sizes fit, and one side that is too long by a single point is enough to fail.
    EXPECT_TRUE(VLMInterfaceUtils::sizeFitsInSize({320, 480}, {320, 480}));
    EXPECT_FALSE(VLMInterfaceUtils::sizeFitsInSize({321, 10}, {320, 480}));
    EXPECT_FALSE(VLMInterfaceUtils::sizeFitsInSize({10, 481}, {320, 480}));

    // Here the area's origin does count, unlike in the partial test above. The last frame starts
    // inside but ends at x = 20 + 300 = 320, past the right edge at 310.
    const VLMRect superview{10, 10, 300, 200};
    EXPECT_TRUE(VLMInterfaceUtils::frameIsContainedInApplicationView({10, 10, 300, 200}, superview));
    EXPECT_TRUE(VLMInterfaceUtils::frameIsContainedInApplicationView({20, 20, 10, 10}, superview));
    EXPECT_FALSE(VLMInterfaceUtils::frameIsContainedInApplicationView({0, 20, 10, 10}, superview));
    EXPECT_FALSE(VLMInterfaceUtils::frameIsContainedInApplicationView({20, 20, 300, 10}, superview));
}

TEST_F(VLMInterfaceUtilsTest, ResizeRules) {
    const VLMRect allowed{0, 0, 320, 480};
    // Resizing keeps the proportions and leaves the position alone, and repositioning then moves
    // the result inside. In the last row 640 x 480 is halved to 320 x 240, then x goes from 100 to
    // 320 - 320 = 0 and y from 300 to 480 - 240 = 240. Fractions are rounded outward: 0.5 to 10.7
    // becomes 0 to 11, which does not count as shrinking.
    struct Case {
        const char* name;
        VLMRect ad;
        VLMRect resized;
        VLMRect repositioned;
        bool shrunk;
    } cases[] = {
        {"wider than allowed", {0, 0, 400, 300}, {0, 0, 320, 240}, {0, 0, 320, 240}, true},
        {"taller than allowed", {0, 0, 300, 960}, {0, 0, 150, 480}, {0, 0, 150, 480}, true},
        {"fits", {10, 10, 100, 100}, {10, 10, 100, 100}, {10, 10, 100, 100}, false},
        {"past the far corner", {300, 450, 100, 100}, {300, 450, 100, 100}, {220, 380, 100, 100}, false},
        {"before the left edge", {-10, 50, 100, 100}, {-10, 50, 100, 100}, {0, 50, 100, 100}, false},
        {"fractions", {0.5f, 0.5f, 10.2f, 10}, {0, 0, 11, 11}, {0, 0, 11, 11}, false},
        {"shrunk and moved", {100, 300, 640, 480}, {100, 300, 320, 240}, {0, 240, 320, 240}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLMInterfaceUtils::resizedAdViewFrame(c.ad, allowed), c.resized);
        // Starting from a leftover error proves that the call overwrites it when the ad is shrunk
        // and clears it otherwise.
        std::optional<VLMError> error = VLMError("stale", 99);
        EXPECT_EQ(VLMInterfaceUtils::repositionedAdViewFrame(c.ad, allowed, &error), c.repositioned);
        if (c.shrunk) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), "VLMDomainMRAID");
            EXPECT_EQ(error->code(), 1);
            EXPECT_TRUE(error->userInfo().empty());
        } else {
            EXPECT_FALSE(error);
        }
        // The error output is optional, and passing null must not change the frame.
        EXPECT_EQ(VLMInterfaceUtils::repositionedAdViewFrame(c.ad, allowed, nullptr), c.repositioned);
    }
}

TEST_F(VLMInterfaceUtilsTest, ViewControllerBasedStatusBarAppearance) {
    // The mode is on only if the platform decides that way and the key is either absent or the
    // boolean true. An absent key therefore means yes, but the platform's no overrides even an
    // explicit true.
    struct Case {
        bool platformDecides;
        nlohmann::json info;
        bool expected;
    } cases[] = {
        {true, nlohmann::json::object(), true},
        {true, {{"UIViewControllerBasedStatusBarAppearance", true}}, true},
        {true, {{"UIViewControllerBasedStatusBarAppearance", false}}, false},
        {true, {{"UIViewControllerBasedStatusBarAppearance", "YES"}}, false},  // only a boolean counts
        {false, nlohmann::json::object(), false},
        {false, {{"UIViewControllerBasedStatusBarAppearance", true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info.dump());
        platform_->app().setViewControllersDecideStatusBarAppearance(c.platformDecides);
        vlm::settings().infoDictionary = c.info;
        EXPECT_EQ(VLMInterfaceUtils::isInViewControllerBasedStatusBarAppearanceMode(), c.expected);
    }
}

}  // namespace
