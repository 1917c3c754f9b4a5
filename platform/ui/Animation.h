#pragma once
// View animations as the platform's block animations (animateWithDuration:delay:options:
// animations:completion:), on the model layer.
//
//   - The animations block runs at once, inside the call: every value it sets (frame, bounds,
//     centre, rotation, alpha, hidden, background colour) is the view's value when the call
//     returns, as with the platform's model layer. A drawing platform may show the change
//     gradually; the model does not wait.
//   - The views the block changed are the animation's views. The completion runs with
//     finished = true from a main run-loop timer after delay + duration (so mock time drives it);
//     never inside the call, even for a zero duration or a block that changed nothing (then it
//     is posted at once).
//   - With AnimationOptionRepeat the animation never finishes by itself: its completion runs only
//     when it is cancelled.
//   - cancelAnimations(view) (the platform's removeAllAnimations on the view's layer) ends every
//     running animation that changed that view: each completion is posted with finished = false.
//   - A later animation of the same view does not end an earlier one (each completes on its own
//     schedule, as additive animations do). A view that goes away does not end its animations.
//   - The options are kept with the animation (see runningAnimations); only Repeat changes what
//     the model does.
//
// Durations and delays are seconds; negative values count as 0. Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace vlm::platform {

class View;

// The platform's animation options (UIViewAnimationOptions).
enum AnimationOptions : unsigned {
    AnimationOptionLayoutSubviews = 1 << 0,
    AnimationOptionAllowUserInteraction = 1 << 1,
    AnimationOptionBeginFromCurrentState = 1 << 2,
    AnimationOptionRepeat = 1 << 3,
    AnimationOptionAutoreverse = 1 << 4,
    AnimationOptionOverrideInheritedDuration = 1 << 5,
    AnimationOptionOverrideInheritedCurve = 1 << 6,
    AnimationOptionAllowAnimatedContent = 1 << 7,
    AnimationOptionShowHideTransitionViews = 1 << 8,
    AnimationOptionOverrideInheritedOptions = 1 << 9,

    AnimationOptionCurveEaseInOut = 0 << 16,
    AnimationOptionCurveEaseIn = 1 << 16,
    AnimationOptionCurveEaseOut = 2 << 16,
    AnimationOptionCurveLinear = 3 << 16,

    AnimationOptionTransitionNone = 0 << 20,
    AnimationOptionTransitionFlipFromLeft = 1 << 20,
    AnimationOptionTransitionFlipFromRight = 2 << 20,
    AnimationOptionTransitionCurlUp = 3 << 20,
    AnimationOptionTransitionCurlDown = 4 << 20,
    AnimationOptionTransitionCrossDissolve = 5 << 20,
    AnimationOptionTransitionFlipFromTop = 6 << 20,
    AnimationOptionTransitionFlipFromBottom = 7 << 20,
};

using AnimationBlock = std::function<void()>;
using AnimationCompletion = std::function<void(bool finished)>;

void animate(double duration, double delay, unsigned options, AnimationBlock animations,
             AnimationCompletion completion = {});
void animate(double duration, AnimationBlock animations, AnimationCompletion completion = {});
// The platform's transitionWithView:duration:options:animations:completion: `view` counts as
// changed by the animation whatever the block does.
void transitionWithView(const std::shared_ptr<View>& view, double duration, unsigned options,
                        AnimationBlock animations, AnimationCompletion completion = {});
// Runs `actions` with no animation being collected (changes inside are not part of any
// animation whose block is running).
void performWithoutAnimation(const AnimationBlock& actions);

// Ends the running animations of `view` (see the header comment).
void cancelAnimations(View& view);
// True while an animation that changed `view` is running (until its completion is posted).
bool isAnimating(const View& view);
// Running animations in all (for tests and automation).
std::size_t runningAnimationCount();

// A running animation as the model keeps it (for tests, automation and a drawing platform).
struct RunningAnimation {
    double duration = 0;
    double delay = 0;
    unsigned options = 0;
    std::vector<std::weak_ptr<View>> views;
};
// Oldest first.
std::vector<RunningAnimation> runningAnimations();

}  // namespace vlm::platform
