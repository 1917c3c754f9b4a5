/*
 * Checks the order of view loading, appearance callbacks and completions when view controllers are
 * presented and dismissed, with and without animation. The controllers of a test write into one
 * shared log, to which completions may add as well, and its whole content is compared at chosen
 * points of mock time. The window's subviews are inspected alongside, to see where the modal's
 * view sits during and after a transition.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UIFixture.h"
#include "platform/ui/Animation.h"
#include "platform/ui/TransitionView.h"
#include "vlm/platform/ui/ViewController.h"
#include "vlm/platform/ui/Window.h"

using namespace vlm::platform;

namespace {

class ViewControllerTest : public vlm::test::UIFixture {};

// Writes "name.callback" entries, so calls to several controllers form one sequence. The log is
// held by reference and must still exist whenever a callback runs.
class RecordingController : public ViewController {
  public:
    RecordingController(std::string name, std::vector<std::string>& log)
        : name_(std::move(name)), log_(log) {}
    void viewDidLoad() override { log_.push_back(name_ + ".viewDidLoad"); }
    void viewWillAppear(bool) override { log_.push_back(name_ + ".viewWillAppear"); }
    void viewDidAppear(bool) override { log_.push_back(name_ + ".viewDidAppear"); }
    void viewWillDisappear(bool) override { log_.push_back(name_ + ".viewWillDisappear"); }
    void viewDidDisappear(bool) override { log_.push_back(name_ + ".viewDidDisappear"); }
    bool prefersStatusBarHidden() const override { return hidesStatusBar; }
    bool hidesStatusBar = false;

  private:
    std::string name_;
    std::vector<std::string>& log_;
};

TEST_F(ViewControllerTest, ViewLoadsLazilyOnce) {
    std::vector<std::string> log;
    auto controller = std::make_shared<RecordingController>("c", log);
    EXPECT_FALSE(controller->isViewLoaded());
    auto view = controller->view();
    EXPECT_EQ(controller->view(), view);
    EXPECT_EQ(log, std::vector<std::string>{"c.viewDidLoad"});
    // A controller that is in no window still gets a view of 320 x 480.
    EXPECT_EQ(view->frame(), (VLMRect{0, 0, 320, 480}));
}

TEST_F(ViewControllerTest, AnimatedPresentationAndDismissalRunInOrderUnderMockTime) {
    std::vector<std::string> log;
    auto root = std::make_shared<RecordingController>("root", log);
    auto window = headless().app().keyWindow();
    window->setRootViewController(root);
    EXPECT_EQ(window->subviews().back(), root->view());
    auto modal = std::make_shared<RecordingController>("modal", log);
    modal->hidesStatusBar = true;
    // Root has loaded its view by now; emptying the log leaves only what the presentation itself
    // causes.
    log.clear();

    root->presentViewController(modal, true, [&] { log.push_back("presented"); });
    EXPECT_EQ(modal->presentingViewController(), root);
    EXPECT_EQ(root->presentedViewController(), modal);
    EXPECT_TRUE(modal->isBeingPresented());
    // Loading and the will callbacks run inside the call, while the did callbacks and the
    // completion wait for the end of the animation.
    EXPECT_EQ(log, (std::vector<std::string>{"modal.viewDidLoad", "root.viewWillDisappear",
                                             "modal.viewWillAppear"}));
    // While it animates, the window's last subview is the transition view holding the modal's view.
    ASSERT_EQ(window->subviews().back()->className(), "UITransitionView");
    EXPECT_EQ(modal->view()->superview(), window->subviews().back());
    EXPECT_EQ(modal->view()->frame(), (VLMRect{0, 0, 320, 480}));
    EXPECT_TRUE(isAnimating(*window->subviews().back()));

    // A second presentation or a dismissal during the transition is refused.
    auto other = std::make_shared<RecordingController>("other", log);
    // The completions of refused requests are dropped, not postponed: neither string turns up in
    // the full log compared after the transition.
    root->presentViewController(other, false, [&] { log.push_back("other presented"); });
    root->dismissViewControllerAnimated(false, [&] { log.push_back("dismissed early"); });

    // Stops 0.01 short of the end, where the log still has its three entries; the last 0.01 brings
    // the did callbacks and then the completion.
    advance(kModalTransitionDuration - 0.01);
    EXPECT_EQ(log.size(), 3u);
    advance(0.01);
    EXPECT_EQ(log,
              (std::vector<std::string>{"modal.viewDidLoad", "root.viewWillDisappear", "modal.viewWillAppear",
                                        "root.viewDidDisappear", "modal.viewDidAppear", "presented"}));
    EXPECT_FALSE(modal->isBeingPresented());
    // The transition view is gone and the modal's view now sits directly in the window.
    EXPECT_EQ(window->subviews().back(), modal->view());
    EXPECT_EQ(window->subviews().size(), 2u);           // root's view stays beneath
    EXPECT_TRUE(headless().app().isStatusBarHidden());  // the modal decides the status bar now

    // Dismissing from the presented controller dismisses itself.
    log.clear();
    modal->dismissViewControllerAnimated(true, [&] { log.push_back("dismissed"); });
    EXPECT_TRUE(modal->isBeingDismissed());
    // The controller that leaves is told before the one that comes back, the same order as when
    // root made way for the modal.
    EXPECT_EQ(log, (std::vector<std::string>{"modal.viewWillDisappear", "root.viewWillAppear"}));
    EXPECT_EQ(window->subviews().back()->className(), "UITransitionView");
    advance(kModalTransitionDuration);
    EXPECT_EQ(log, (std::vector<std::string>{"modal.viewWillDisappear", "root.viewWillAppear",
                                             "modal.viewDidDisappear", "root.viewDidAppear", "dismissed"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(modal->presentingViewController(), nullptr);
    EXPECT_EQ(modal->view()->window(), nullptr);
    EXPECT_EQ(window->subviews().back(), root->view());
    // Root does not ask for a hidden bar, and with the modal gone its answer counts again.
    EXPECT_FALSE(headless().app().isStatusBarHidden());
}

TEST_F(ViewControllerTest, UnanimatedTransitionsCompleteOnTheNextTurnAndDismissTheWholeChain) {
    std::vector<std::string> log;
    auto root = std::make_shared<RecordingController>("root", log);
    headless().app().keyWindow()->setRootViewController(root);
    auto first = std::make_shared<RecordingController>("first", log);
    auto second = std::make_shared<RecordingController>("second", log);
    bool done = false;
    root->presentViewController(first, false, [&] { done = true; });
    // Even without animation the completion does not run inside the call.
    EXPECT_FALSE(done);
    runPending();
    EXPECT_TRUE(done);
    // The first presentation has to be complete before this one, hence the runPending() above: a
    // request made during a transition would be refused.
    first->presentViewController(second, false);
    runPending();
    EXPECT_EQ(root->topPresentedViewController(), second);

    log.clear();
    root->dismissViewControllerAnimated(false);
    runPending();
    // Only the controller on screen and the one returning get callbacks. The one in the middle is
    // taken out silently, since second already covered it.
    EXPECT_EQ(log, (std::vector<std::string>{"second.viewWillDisappear", "root.viewWillAppear",
                                             "second.viewDidDisappear", "root.viewDidAppear"}));
    EXPECT_EQ(first->view()->window(), nullptr);
    EXPECT_EQ(second->view()->window(), nullptr);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // The link from first to second is cleared as well, not just the one from root.
    EXPECT_EQ(first->presentedViewController(), nullptr);
    EXPECT_EQ(headless().app().keyWindow()->subviews().size(), 1u);
}

}  // namespace
