/*
 * Checks that animate() applies the model change inside the call while the completion arrives
 * later through the main run loop. The tests start animations whose blocks set view properties,
 * then turn the mocked loop with the fixture's helpers and compare the recorded finished flags. No
 * real time passes, so the moments checked are exact.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "UIFixture.h"
#include "platform/ui/Animation.h"
#include "vlm/platform/ui/View.h"

using namespace vlm::platform;

namespace {

class AnimationTest : public vlm::test::UIFixture {};

TEST_F(AnimationTest, ModelChangesAtOnceAndCompletionFiresAfterDelayPlusDuration) {
    auto view = View::create({0, 0, 10, 10});
    // The completion captures this vector by reference, so it has to have run before the test
    // returns.
    std::vector<bool> done;
    animate(
        0.5, 0.25, AnimationOptionCurveEaseIn | AnimationOptionAllowUserInteraction,
        [&] { view->setAlpha(0); }, [&](bool finished) { done.push_back(finished); });
    EXPECT_EQ(view->alpha(), 0);  // the model value, inside the call
    EXPECT_TRUE(isAnimating(*view));
    ASSERT_EQ(runningAnimations().size(), 1u);
    EXPECT_EQ(runningAnimations()[0].options,
              AnimationOptionCurveEaseIn | AnimationOptionAllowUserInteraction);
    runPending();
    // Delay 0.25 plus duration 0.5 ends at 0.75: nothing is reported at 0.7, and the next 0.05
    // reaches the end.
    advance(0.7);
    EXPECT_TRUE(done.empty());
    advance(0.05);
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_FALSE(isAnimating(*view));
    EXPECT_EQ(runningAnimationCount(), 0u);
}

TEST_F(AnimationTest, ZeroDurationAndEmptyBlocksCompleteOnTheNextTurnNeverInsideTheCall) {
    auto view = View::create();
    std::vector<bool> done;
    animate(
        0,
        [&] {
            view->setCenter({1, 1});
        },
        [&](bool f) { done.push_back(f); });
    animate(
        2, [] {}, [&](bool f) { done.push_back(f); });  // changes nothing: completes at once
    EXPECT_TRUE(done.empty());
    // No time is advanced, so the 2 second duration of the empty block plays no part in when its
    // completion arrives.
    runPending();
    EXPECT_EQ(done, (std::vector<bool>{true, true}));
}

TEST_F(AnimationTest, CancellingEndsEveryAnimationOfTheViewWithFinishedFalse) {
    auto a = View::create(), b = View::create();
    std::vector<std::pair<char, bool>> done;
    animate(
        1, [&] { a->setAlpha(0.5f); },
        [&](bool f) {
            done.push_back({'1', f});
        });
    // One animation spans both views, so cancelling a also ends this one, b's alpha change
    // included, and '2' reports once.
    animate(
        1,
        [&] {
            a->setFrame({0, 0, 5, 5});
            b->setAlpha(0);
        },
        [&](bool f) {
            done.push_back({'2', f});
        });
    animate(
        1, [&] { b->setHidden(true); },
        [&](bool f) {
            done.push_back({'3', f});
        });
    // Repeat never finishes by itself.
    animate(
        1, 0, AnimationOptionRepeat, [&] { b->setRotation(1); },
        [&](bool f) {
            done.push_back({'4', f});
        });
    EXPECT_EQ(runningAnimationCount(), 4u);

    cancelAnimations(*a);
    EXPECT_TRUE(done.empty());  // posted
    EXPECT_FALSE(isAnimating(*a));
    EXPECT_TRUE(isAnimating(*b));
    runPending();
    EXPECT_EQ(done, (std::vector<std::pair<char, bool>>{{'1', false}, {'2', false}}));

    done.clear();
    // '3' ends after its 1 second while '4' goes on repeating, which is why b still counts as
    // animating until it is cancelled.
    advance(100);
    EXPECT_EQ(done, (std::vector<std::pair<char, bool>>{{'3', true}}));
    EXPECT_TRUE(isAnimating(*b));
    cancelAnimations(*b);
    runPending();
    EXPECT_EQ(done, (std::vector<std::pair<char, bool>>{{'3', true}, {'4', false}}));
    EXPECT_EQ(runningAnimationCount(), 0u);

    // Changes made without animation are not collected.
    animate(1, [&] { performWithoutAnimation([&] { a->setAlpha(1); }); }, {});
    EXPECT_FALSE(isAnimating(*a));
    runPending();
}

}  // namespace
