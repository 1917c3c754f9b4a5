/*
 * Runs an animation block at once, finds out which views it changed, and keeps a record of the
 * animation until it ends. While a block runs, its collector is on top of a stack, and
 * noteAnimatableChange adds views to that top entry. Afterwards start() turns the collected views
 * into a record on the running list. Either the timer or cancelAnimations takes the record off
 * that list, and whichever does so first delivers the completion, so it runs at most once. The
 * stack and the list are shared without a lock, which is why everything stays on the main thread.
 */
#include "platform/ui/Animation.h"

#include <algorithm>
#include <cstdint>

#include "platform/ui/detail/AnimationRecorder.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/View.h"

namespace vlm::platform {
namespace {

struct Animation {
    std::uint64_t id = 0;
    double duration = 0;
    double delay = 0;
    unsigned options = 0;
    // Weak, so a running animation doesn't keep its views alive.
    std::vector<std::weak_ptr<View>> views;
    std::vector<const View*> viewAddresses;  // in step with `views`, to find a view by identity
    AnimationCompletion completion;
    Timer timer;
};

struct Collector {
    std::vector<std::weak_ptr<View>> views;
    std::vector<const View*> addresses;

    void add(View& view) {
        // A block that sets both frame and alpha of one view reports it twice; the view is listed
        // once.
        if (std::find(addresses.begin(), addresses.end(), &view) != addresses.end()) return;
        std::weak_ptr<View> weak = view.weak_from_this();
        if (weak.expired()) return;  // a view not owned by a shared_ptr is never animated
        views.push_back(std::move(weak));
        addresses.push_back(&view);
    }
};

struct State {
    std::vector<std::shared_ptr<Animation>> running;  // oldest first
    // The blocks running now, innermost last; null for a performWithoutAnimation block.
    std::vector<Collector*> collectors;
    std::uint64_t nextId = 1;
};

// Never destroyed: a timer may outlive static destruction order.
State& state() {
    static auto* s = new State;
    return *s;
}

// The address alone isn't enough: a new view may be allocated where a dead one was. The expired
// weak pointer at the same index rules out that false match.
bool holds(const Animation& animation, const View& view) {
    for (std::size_t i = 0; i < animation.viewAddresses.size(); ++i)
        if (animation.viewAddresses[i] == &view && !animation.views[i].expired()) return true;
    return false;
}

void postCompletion(AnimationCompletion completion, bool finished) {
    if (!completion) return;
    RunLoop::main().post([completion = std::move(completion), finished] { completion(finished); });
}

// Takes the animation off the running list; answers it (null when it had ended already).
std::shared_ptr<Animation> takeRunning(std::uint64_t id) {
    auto& running = state().running;
    auto it = std::find_if(running.begin(), running.end(), [id](const auto& a) { return a->id == id; });
    if (it == running.end()) return nullptr;
    // Moved out before the erase so the caller still owns the record. With the list already
    // updated, a completion may start or cancel animations freely.
    auto animation = std::move(*it);
    running.erase(it);
    return animation;
}

double nonNegative(double seconds) {
    // The comparison is false for NaN too, so NaN becomes 0 just as -0.5 does.
    return seconds > 0 ? seconds : 0;
}

void start(double duration, double delay, unsigned options, const std::shared_ptr<View>& extraView,
           const AnimationBlock& animations, AnimationCompletion completion) {
    assertMainThread(__PRETTY_FUNCTION__);
    Collector collector;
    if (extraView) collector.add(*extraView);
    {
        // A nested animate() pushes its own collector, so its changes belong to the inner
        // animation alone. The inner one also registers first: with nextId at 1, it gets id 1 and
        // the outer one id 2.
        state().collectors.push_back(&collector);
        struct Restore {
            ~Restore() { state().collectors.pop_back(); }
        } restore;
        if (animations) animations();
    }

    // This comes before the options are looked at, so even a repeating animation completes with
    // true here and never enters the running list.
    if (collector.views.empty()) {
        // Nothing to animate: the platform completes at once (still never inside the call).
        postCompletion(std::move(completion), true);
        return;
    }
    auto animation = std::make_shared<Animation>();
    animation->id = state().nextId++;
    animation->duration = nonNegative(duration);
    animation->delay = nonNegative(delay);
    animation->options = options;
    animation->views = std::move(collector.views);
    animation->viewAddresses = std::move(collector.addresses);
    animation->completion = std::move(completion);
    if (!(options & AnimationOptionRepeat)) {
        // The timer captures the id, not the record, so a callback for an animation already taken
        // off the list finds nothing and does nothing. A delay of 0.2 and a duration of 0.3 fire
        // it after 0.5 seconds.
        const std::uint64_t id = animation->id;
        animation->timer =
            RunLoop::main().scheduleTimer(seconds(animation->delay + animation->duration), [id] {
                auto ended = takeRunning(id);
                if (ended && ended->completion) ended->completion(true);
            });
    }
    state().running.push_back(std::move(animation));
}

}  // namespace

namespace detail {

void noteAnimatableChange(View& view) {
    State& s = state();
    // Only the top entry counts. With an outer collector below a null, the change is dropped and
    // not passed down to the outer animation.
    if (s.collectors.empty() || !s.collectors.back()) return;
    s.collectors.back()->add(view);
}

}  // namespace detail

void animate(double duration, double delay, unsigned options, AnimationBlock animations,
             AnimationCompletion completion) {
    start(duration, delay, options, nullptr, animations, std::move(completion));
}

void animate(double duration, AnimationBlock animations, AnimationCompletion completion) {
    start(duration, 0, 0, nullptr, animations, std::move(completion));
}

void transitionWithView(const std::shared_ptr<View>& view, double duration, unsigned options,
                        AnimationBlock animations, AnimationCompletion completion) {
    start(duration, 0, options, view, animations, std::move(completion));
}

void performWithoutAnimation(const AnimationBlock& actions) {
    state().collectors.push_back(nullptr);
    struct Restore {
        // Popping in a destructor keeps the stack balanced even if the block throws.
        ~Restore() { state().collectors.pop_back(); }
    } restore;
    if (actions) actions();
}

void cancelAnimations(View& view) {
    assertMainThread(__PRETTY_FUNCTION__);
    // Ids are gathered first because takeRunning erases from the list this loop walks. An
    // animation that changed several views ends for all of them.
    std::vector<std::uint64_t> ids;
    for (const auto& animation : state().running)
        if (holds(*animation, view)) ids.push_back(animation->id);
    for (std::uint64_t id : ids) {
        if (auto ended = takeRunning(id)) {
            ended->timer.cancel();
            postCompletion(std::move(ended->completion), false);
        }
    }
}

bool isAnimating(const View& view) {
    for (const auto& animation : state().running)
        if (holds(*animation, view)) return true;
    return false;
}

std::size_t runningAnimationCount() {
    return state().running.size();
}

std::vector<RunningAnimation> runningAnimations() {
    std::vector<RunningAnimation> list;
    for (const auto& animation : state().running)
        list.push_back({animation->duration, animation->delay, animation->options, animation->views});
    return list;
}

}  // namespace vlm::platform
