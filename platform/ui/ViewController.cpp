/*
 * Shows one controller's view over another's and takes it away again, keeping the controllers
 * linked while it is up. The links form a chain in which a presenter owns what it presents and is
 * referred back to weakly. Presenting and dismissing both set a flag first, send the "will"
 * callbacks, move the view into a temporary container in the window, and leave the rest to a
 * closure that runs after the transition. While a flag is set, further requests on the controllers
 * involved return without effect. The status bar follows the topmost controller once a transition
 * ends.
 */
#include "vlm/platform/ui/ViewController.h"

#include <vector>

#include "platform/PropertyList.h"
#include "platform/ui/Animation.h"
#include "platform/ui/TransitionView.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/ui/Window.h"

namespace vlm::platform {
namespace {

constexpr unsigned kFlexibleSize = ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight;

// Runs `then` after the transition: kModalTransitionDuration of animation of `view`, or a posted
// task when not animated.
void runTransition(bool animated, const std::shared_ptr<View>& view, std::function<void()> then) {
    // Posting keeps `then` out of the caller's stack, so an unanimated presentation or dismissal
    // also returns before its "did" callbacks run. The animated path ignores the finished flag, so
    // `then` runs whatever its value.
    if (!animated) {
        RunLoop::main().post(std::move(then));
        return;
    }
    // The model takes the final values at once; the animation times the transition (mock time
    // drives it) and tells a drawing platform what moves.
    transitionWithView(
        view, kModalTransitionDuration, AnimationOptionCurveEaseInOut, [] {},
        [then = std::move(then)](bool) { then(); });
}

// Whether presentations update the status bar from the controllers (the platform's
// view-controller-based status bar appearance, on unless the host's information dictionary
// turns it off).
bool controllersDecideStatusBar() {
    Application& app = ui().application();
    if (!app.viewControllersDecideStatusBarAppearance()) return false;
    const PropertyList info = app.infoDictionary();
    const PropertyList* flag = info.find("UIViewControllerBasedStatusBarAppearance");
    return !flag || flag->boolean().value_or(true);
}

void applyStatusBarAppearance(ViewController& top) {
    if (!controllersDecideStatusBar()) return;
    Application& app = ui().application();
    app.setStatusBarHidden(top.prefersStatusBarHidden());
    app.setStatusBarStyle(top.preferredStatusBarStyle());
}

std::shared_ptr<Window> windowFor(ViewController& controller) {
    // Checked first because view() would load a view just to ask for its window. The result can be
    // null when there is no key window either, so callers test it.
    if (controller.isViewLoaded())
        if (auto window = controller.view()->window()) return window;
    return ui().application().keyWindow();
}

}  // namespace

ViewController::ViewController() = default;
ViewController::~ViewController() = default;

std::shared_ptr<View> ViewController::view() {
    assertMainThread(__PRETTY_FUNCTION__);
    // view_ is set before viewDidLoad runs, so an override can call view() without loading again.
    // A loadView override that leaves view_ empty falls back to the plain full-screen view.
    // Clearing the view with setView makes the next call load and announce a new one.
    if (!view_) {
        loadView();
        if (!view_) ViewController::loadView();
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
    view_ = std::move(view);
}

void ViewController::loadView() {
    auto view = View::create(ui().mainScreen().bounds());
    view->setAutoresizingMask(kFlexibleSize);
    view_ = std::move(view);
}

bool ViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    // Keeps the shift below within the width of an unsigned. Orientation 3, for example, tests bit
    // 1 << 3 = 8 of the supported mask.
    if (orientation < 0 || orientation > 30) return false;
    return (supportedInterfaceOrientations() & (1u << orientation)) != 0;
}

int ViewController::preferredInterfaceOrientationForPresentation() const {
    return ui().application().statusBarOrientation();
}

int ViewController::interfaceOrientation() const {
    return ui().application().statusBarOrientation();
}

std::shared_ptr<ViewController> ViewController::topPresentedViewController() {
    // Needs the controller to be owned by a shared_ptr. With nothing presented, the controller
    // itself is the top.
    auto top = shared_from_this();
    while (top->presented_) top = top->presented_;
    return top;
}

void ViewController::setNeedsStatusBarAppearanceUpdate() {
    assertMainThread(__PRETTY_FUNCTION__);
    if (!ui().application().viewControllersDecideStatusBarAppearance()) return;
    auto top = topPresentedViewController();
    Application& app = ui().application();
    app.setStatusBarHidden(top->prefersStatusBarHidden());
    app.setStatusBarStyle(top->preferredStatusBarStyle());
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
    assertMainThread(__PRETTY_FUNCTION__);
    auto self = shared_from_this();
    // A refused request returns silently: neither the callbacks nor `completion` run. A controller
    // presents at most one other, and one already in a chain cannot be presented a second time.
    if (!controller || controller == self) return;
    if (presented_ || beingPresented_ || beingDismissed_) return;
    if (controller->presenting_.lock() || controller->presented_ || controller->beingPresented_) return;

    // Found before any link or flag changes, so giving up here leaves both controllers as they
    // were.
    auto window = windowFor(*this);
    if (!window) return;
    const int orientation = ui().application().statusBarOrientation();

    // The links and the flag are in place before controller->view() below, which may run loadView
    // and viewDidLoad. Those overrides can already see the presentation, and a nested request is
    // turned away by the checks above.
    presented_ = controller;
    controller->presenting_ = self;
    controller->beingPresented_ = true;

    auto presentedView = controller->view();
    auto container = TransitionView::create(window->bounds());
    // The container takes on the placement for the orientation, so the presented view inside it
    // needs no rotation of its own and simply fills the container's bounds.
    window->placeTopLevelView(*container, orientation);
    presentedView->setAutoresizingMask(kFlexibleSize);
    presentedView->setRotation(0);
    presentedView->setFrame(container->bounds());

    viewWillDisappear(animated);
    controller->viewWillAppear(animated);

    container->addSubview(presentedView);
    window->addSubview(container);

    // The closure's shared pointers keep both controllers, the view, the container and the window
    // alive until the transition ends, even if the caller drops them.
    runTransition(
        animated, container,
        [self, controller, presentedView, container, window, animated, completion = std::move(completion)] {
            // The presented view leaves the transition view for the top of the window, in the same place.
            if (presentedView->superviewPointer() == container.get() &&
                container->superviewPointer() == window.get()) {
                // Skipped if the view or the container was moved elsewhere during the transition.
                // Centre, bounds and rotation are copied rather than the frame, because the
                // container may be turned. Removing the container comes last, so that it does not
                // take the view out of the window with it.
                window->insertSubviewAbove(presentedView, container);
                presentedView->setRotation(container->rotation());
                presentedView->setCenter(container->center());
                presentedView->setBounds(container->bounds());
            }
            container->removeFromSuperview();
            // Cleared before the callbacks so that viewDidAppear can already present or dismiss.
            // For the same reason the status bar below asks for the top of the chain again instead
            // of assuming it is `controller`.
            controller->beingPresented_ = false;
            self->viewDidDisappear(animated);
            controller->viewDidAppear(animated);
            applyStatusBarAppearance(*controller->topPresentedViewController());
            if (completion) completion();
        });
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    assertMainThread(__PRETTY_FUNCTION__);
    auto self = shared_from_this();
    std::shared_ptr<ViewController> presenter, target;
    // With A presenting B and B presenting C, a call on A removes B and C, a call on B removes C,
    // and a call on C, which presents nothing, removes C through its presenter B.
    if (presented_) {
        presenter = self;
        target = presented_;
    } else if (auto presenting = presenting_.lock()) {
        presenter = std::move(presenting);
        target = self;
    } else {
        return;
    }
    if (presenter->beingPresented_ || presenter->beingDismissed_ || target->beingPresented_ ||
        target->beingDismissed_)
        return;

    // Every controller from the target to the end of its chain goes; only the top one is seen.
    std::vector<std::shared_ptr<ViewController>> chain;
    // The whole chain is checked before anything changes, so one controller in transition stops
    // the dismissal with no partial effect. The chain holds at least the target, which makes
    // back() valid.
    for (auto c = target; c; c = c->presented_) {
        if (c->beingPresented_ || c->beingDismissed_) return;
        chain.push_back(c);
    }
    auto top = chain.back();
    auto window = windowFor(*top);
    target->beingDismissed_ = true;

    top->viewWillDisappear(animated);
    presenter->viewWillAppear(animated);

    // Views between the target and the top leave at once, without appearance callbacks. Writing
    // the bound as i + 1 < size leaves the top view out, since it still has to move with the
    // transition.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        if (chain[i]->isViewLoaded()) chain[i]->view()->removeFromSuperview();

    auto topView = top->view();
    std::shared_ptr<TransitionView> container;
    if (window) {
        container = TransitionView::create(window->bounds());
        window->placeTopLevelView(*container, ui().application().statusBarOrientation());
        window->addSubview(container);
        topView->setRotation(0);
        topView->setFrame(container->bounds());
        container->addSubview(topView);
    }

    runTransition(
        animated, container,
        [presenter, target, top, topView, container, chain, animated, completion = std::move(completion)] {
            topView->removeFromSuperview();
            if (container) container->removeFromSuperview();
            // `chain` holds its own references, so cutting the links here cannot destroy a
            // controller while the loop or the callbacks still use it.
            for (const auto& c : chain) {
                c->presented_.reset();
                c->presenting_.reset();
            }
            // The links and the flag are cleared before the callbacks, so the presenter can
            // present something new from viewDidAppear.
            presenter->presented_.reset();
            target->beingDismissed_ = false;
            top->viewDidDisappear(animated);
            presenter->viewDidAppear(animated);
            applyStatusBarAppearance(*presenter->topPresentedViewController());
            if (completion) completion();
        });
}

}  // namespace vlm::platform
