/*
 * Builds small view trees, changes their geometry or hierarchy, and compares the resulting frames,
 * sibling order, hook calls, hit results and converted coordinates with values worked out by hand.
 * Layout is deferred, so tests that depend on it call runPending, either to drain the passes left
 * by setup or to run the pass being tested. RecordingView writes its hook calls into a Log that
 * several views share, so the order across views reads as one list. Clearing that list between
 * steps keeps each expectation limited to the calls of its own step.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "UIFixture.h"
#include "vlm/platform/ui/View.h"
#include "vlm/platform/ui/Window.h"

using namespace vlm::platform;
using vlm::test::expectNear;

namespace {

class ViewTest : public vlm::test::UIFixture {};

constexpr float kPi = std::numbers::pi_v<float>;

// The parent grows by 100 across and shrinks by 50 down, and only the parts named in the mask
// absorb the change. With a flexible width alone, 30 + 100 gives 130; with a flexible top margin
// alone, 20 - 50 gives -30, so a margin may go negative while a size stops at zero.
TEST_F(ViewTest, AutoresizingSharesTheChangeAmongFlexiblePartsByTheirSizes) {
    // Superview 100 x 100 -> 200 x 50; the child starts at (10, 20, 30, 40): margins left 10,
    // right 60, top 20, bottom 40.
    struct Case {
        const char* name;
        // Flags are combined with |, so one value can name several flexible parts on both axes.
        unsigned mask;
        VLMRect expected;
    } cases[] = {
        {"none", ViewAutoresizingNone, {10, 20, 30, 40}},
        {"width", ViewAutoresizingFlexibleWidth, {10, 20, 130, 40}},
        {"left margin", ViewAutoresizingFlexibleLeftMargin, {110, 20, 30, 40}},
        {"right margin", ViewAutoresizingFlexibleRightMargin, {10, 20, 30, 40}},
        // 100 shared 10 : 60 between the margins.
        {"both margins",
         ViewAutoresizingFlexibleLeftMargin | ViewAutoresizingFlexibleRightMargin,
         {10 + 100.f * 10 / 70, 20, 30, 40}},
        // 100 shared 10 : 30 : 60.
        {"all horizontal",
         ViewAutoresizingFlexibleLeftMargin | ViewAutoresizingFlexibleWidth |
             ViewAutoresizingFlexibleRightMargin,
         {20, 20, 60, 40}},
        // -50 shared 40 : 40 between height and bottom margin.
        {"height (never below zero)", ViewAutoresizingFlexibleHeight, {10, 20, 30, 0}},
        {"height and bottom",
         ViewAutoresizingFlexibleHeight | ViewAutoresizingFlexibleBottomMargin,
         {10, 20, 30, 15}},
        {"top margin", ViewAutoresizingFlexibleTopMargin, {10, -30, 30, 40}},
        {"width and height",
         ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight,
         {10, 20, 130, 0}},
    };
    // Each case gets a new parent and child, because a resize starts from the child's current
    // frame and results would otherwise build up from case to case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = View::create({0, 0, 100, 100});
        auto child = View::create({10, 20, 30, 40});
        child->setAutoresizingMask(c.mask);
        // The child is attached before the parent's resize, since the resize adjusts the subviews
        // present at that moment.
        parent->addSubview(child);
        parent->setFrame({0, 0, 200, 50});
        expectNear(child->frame(), c.expected);
    }

    // Flexible parts of size zero share the change equally; autoresizesSubviews off keeps the frame.
    auto parent = View::create({0, 0, 100, 100});
    // As wide as its parent, so both side margins are zero and a split by size would divide by
    // zero. The 20 extra points are halved instead, which moves x from 0 to 10.
    auto flush = View::create({0, 0, 100, 10});
    flush->setAutoresizingMask(ViewAutoresizingFlexibleLeftMargin | ViewAutoresizingFlexibleRightMargin);
    parent->addSubview(flush);
    // Changing the bounds must resize subviews just as setFrame does in the cases above.
    parent->setBounds({0, 0, 120, 100});
    expectNear(flush->frame(), {10, 0, 100, 10});
    auto fixed = View::create({0, 0, 10, 10});
    fixed->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    // Switched off on the parent, not on the child. Otherwise the growth from 120 to 300 would
    // widen the child from 10 to 190.
    parent->setAutoresizesSubviews(false);
    parent->addSubview(fixed);
    parent->setBounds({0, 0, 300, 100});
    expectNear(fixed->frame(), {0, 0, 10, 10});
}

TEST_F(ViewTest, SubviewOrderingOperations) {
    auto parent = View::create();
    auto a = View::create(), b = View::create(), c = View::create(), d = View::create();
    // Reads the live subview list from back to front as letters. Anything that is not a, b or c
    // prints as "d", so an unexpected view would show up under that letter.
    auto order = [&] {
        std::string s;
        for (const auto& v : parent->subviews()) s += v == a ? "a" : v == b ? "b" : v == c ? "c" : "d";
        return s;
    };
    parent->addSubview(a);
    parent->addSubview(b);
    parent->addSubview(c);
    EXPECT_EQ(order(), "abc");
    parent->insertSubviewBelow(d, b);
    EXPECT_EQ(order(), "adbc");
    // The view leaves its old place before the new one is counted: "adbc" without a is "dbc", and
    // a then goes after c.
    parent->insertSubviewAbove(a, c);  // moving within the same superview
    EXPECT_EQ(order(), "dbca");
    parent->insertSubviewBelow(a, d);
    EXPECT_EQ(order(), "adbc");
    parent->bringSubviewToFront(d);
    EXPECT_EQ(order(), "abcd");
    parent->sendSubviewToBack(c);
    EXPECT_EQ(order(), "cabd");
    parent->addSubview(c);  // already a subview: to the front
    EXPECT_EQ(order(), "abdc");
    parent->insertSubviewAtIndex(d, 0);
    EXPECT_EQ(order(), "dabc");
    // The local pointer keeps b alive after its removal, so it can be queried here and inserted
    // again below.
    b->removeFromSuperview();
    EXPECT_EQ(order(), "dac");
    EXPECT_EQ(b->superview(), nullptr);

    // Moving to another superview takes it out of the first.
    auto other = View::create();
    other->addSubview(a);
    EXPECT_EQ(order(), "dc");
    EXPECT_EQ(a->superview(), other);
    // A sibling that is not a subview: below goes to the back, above to the front.
    auto stranger = View::create();
    // At this point b has no superview and a belongs to `other`, so these two calls also show that
    // an insert with an unknown sibling still adds the view: "dc" becomes "bdc", then "bdca".
    parent->insertSubviewBelow(b, stranger);
    parent->insertSubviewAbove(a, stranger);
    EXPECT_EQ(order(), "bdca");

    // Cycles are refused (the assertion is expected).
    EXPECT_NONFATAL_FAILURE(a->addSubview(parent), "descendants");
    // a is a subview of parent, so the refused call would have closed a loop. It must leave parent
    // without a superview.
    EXPECT_EQ(parent->superview(), nullptr);
    a->setTag(7);
    EXPECT_EQ(parent->viewWithTag(7), a);
    EXPECT_EQ(parent->viewWithTag(8), nullptr);
}

// Records the hooks of every view it is given, with a name.
struct Log {
    std::vector<std::string> events;
};

// Each override only records its call and does not run the base version. The Log is held by
// reference and must outlive the view, so tests declare it before their views.
class RecordingView : public View {
  public:
    RecordingView(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
    void willMoveToSuperview(View* s) override { add("willMoveToSuperview", s ? "view" : "null"); }
    void didMoveToSuperview() override { add("didMoveToSuperview"); }
    void willMoveToWindow(Window* w) override { add("willMoveToWindow", w ? "window" : "null"); }
    // Reads window() because the hook has no argument, which also proves that the view's window is
    // already updated when the hook runs.
    void didMoveToWindow() override { add("didMoveToWindow", window() ? "window" : "null"); }
    void didAddSubview(View*) override { add("didAddSubview"); }
    void willRemoveSubview(View*) override { add("willRemoveSubview"); }
    void frameDidChange() override { add("frameDidChange"); }
    void hiddenDidChange() override { add("hiddenDidChange"); }
    void layoutSubviews() override { add("layoutSubviews"); }

  private:
    // Builds entries such as "child.willMoveToWindow(null)"; an empty argument leaves out the
    // parentheses.
    void add(const std::string& what, const std::string& arg = "") {
        log_.events.push_back(name_ + "." + what + (arg.empty() ? "" : "(" + arg + ")"));
    }
    std::string name_;
    Log& log_;
};

TEST_F(ViewTest, HierarchyHooksRunInThePlatformsOrder) {
    Log log;
    auto window = Window::create({0, 0, 320, 480});
    auto parent = std::make_shared<RecordingView>("parent", log);
    auto child = std::make_shared<RecordingView>("child", log);
    auto grandchild = std::make_shared<RecordingView>("grandchild", log);
    // Attached before the log is cleared, so that the child later enters the window as a
    // ready-made subtree.
    child->addSubview(grandchild);
    log.events.clear();

    window->addSubview(parent);
    parent->addSubview(child);
    // Window hooks cover the whole subtree in two rounds, every "will" before the first "did", and
    // both rounds finish before the child's didMoveToSuperview. The window is a plain Window and
    // records nothing, so only the parent's own didAddSubview appears.
    EXPECT_EQ(log.events, (std::vector<std::string>{
                              "parent.willMoveToSuperview(view)",
                              "parent.willMoveToWindow(window)",
                              "parent.didMoveToWindow(window)",
                              "parent.didMoveToSuperview",
                              "child.willMoveToSuperview(view)",
                              "child.willMoveToWindow(window)",
                              "grandchild.willMoveToWindow(window)",
                              "child.didMoveToWindow(window)",
                              "grandchild.didMoveToWindow(window)",
                              "child.didMoveToSuperview",
                              "parent.didAddSubview",
                          }));
    EXPECT_EQ(grandchild->window(), window);

    log.events.clear();
    child->removeFromSuperview();
    // The old superview is told first, and the window rounds then run as on entry, with null.
    EXPECT_EQ(log.events, (std::vector<std::string>{
                              "parent.willRemoveSubview",
                              "child.willMoveToSuperview(null)",
                              "child.willMoveToWindow(null)",
                              "grandchild.willMoveToWindow(null)",
                              "child.didMoveToWindow(null)",
                              "grandchild.didMoveToWindow(null)",
                              "child.didMoveToSuperview",
                          }));
    EXPECT_EQ(grandchild->window(), nullptr);

    // Outside any window no window hooks run; frame and hidden hooks run only on a change.
    log.events.clear();
    // A plain View, so only the child's hooks are recorded. No layoutSubviews is expected either,
    // as the pass has not run yet.
    auto loose = View::create();
    loose->addSubview(child);
    child->setFrame({1, 2, 3, 4});
    child->setFrame({1, 2, 3, 4});
    child->setHidden(true);
    child->setHidden(true);
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"child.willMoveToSuperview(view)", "child.didMoveToSuperview",
                                        "child.frameDidChange", "child.hiddenDidChange"}));
    runPending();  // the layout passes posted by the changes
}

TEST_F(ViewTest, SizeChangesPostOneLayoutPassAndLayoutIfNeededRunsItNow) {
    Log log;
    auto parent = std::make_shared<RecordingView>("parent", log);
    auto child = std::make_shared<RecordingView>("child", log);
    // Makes the parent's resizes change the child's size too, which is why the pass below lays out
    // both views.
    child->setAutoresizingMask(ViewAutoresizingFlexibleWidth);
    parent->addSubview(child);
    // Drains the passes posted by building the tree, so that what is counted later comes from the
    // resizes alone.
    runPending();
    log.events.clear();

    parent->setFrame({0, 0, 100, 100});
    parent->setFrame({0, 0, 200, 100});
    child->setCenter({5, 5});  // a move alone needs no layout
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "parent.layoutSubviews"), 0);
    runPending();
    // Once per view, parent first.
    std::vector<std::string> layouts;
    // Resizing also records frameDidChange, so the layout calls are picked out before their order
    // is compared.
    for (const auto& e : log.events)
        if (e.ends_with("layoutSubviews")) layouts.push_back(e);
    EXPECT_EQ(layouts, (std::vector<std::string>{"parent.layoutSubviews", "child.layoutSubviews"}));

    log.events.clear();
    child->setBounds({0, 0, 10, 10});
    child->layoutIfNeeded();
    // The exact list also shows that the child's own size change does not lay out its parent.
    EXPECT_EQ(log.events, (std::vector<std::string>{"child.frameDidChange", "child.layoutSubviews"}));
    log.events.clear();
    runPending();  // the posted pass finds nothing left to do
    EXPECT_TRUE(log.events.empty());
}

TEST_F(ViewTest, LayoutPassReachesAMovedMarkedSubtreeAndSkipsUnmarkedViews) {
    Log log;
    auto root = std::make_shared<RecordingView>("root", log);
    auto other = std::make_shared<RecordingView>("other", log);
    auto branch = std::make_shared<RecordingView>("branch", log);
    auto leaf = std::make_shared<RecordingView>("leaf", log);
    auto sibling = std::make_shared<RecordingView>("sibling", log);
    root->addSubview(branch);
    root->addSubview(sibling);
    branch->addSubview(leaf);
    // Clears the marks left by building the trees; without this, sibling could be laid out for its
    // own insertion and the check on it would mean nothing.
    runPending();
    log.events.clear();

    // A deep view marked, then its branch moved under another tree before the pass: the pass of the
    // new tree still reaches it, and views with nothing marked below are not laid out.
    leaf->setBounds({0, 0, 10, 10});
    other->addSubview(branch);
    runPending();
    std::vector<std::string> layouts;
    for (const auto& e : log.events)
        if (e.ends_with("layoutSubviews")) layouts.push_back(e);
    // Exactly one call: the pass posted before the move and the one for the new tree must not both
    // lay out the leaf. Nothing is asserted about root, other or branch.
    EXPECT_EQ(std::count(layouts.begin(), layouts.end(), "leaf.layoutSubviews"), 1);
    EXPECT_EQ(std::count(layouts.begin(), layouts.end(), "sibling.layoutSubviews"), 0);
}

TEST_F(ViewTest, RotatedFrameIsTheBoundingBoxAroundTheCentre) {
    auto view = View::create({0, 0, 100, 50});
    view->setRotation(kPi / 2);
    // The centre (50, 25) stays put while the size turns to 50 x 100, so the origin is (50 - 25,
    // 25 - 50).
    expectNear(view->frame(), {25, -25, 50, 100});
    EXPECT_EQ(view->bounds(), (VLMRect{0, 0, 100, 50}));
    view->setRotation(kPi / 4);
    // At 45 degrees each side of the box is (100 + 50) / √2, about 106.07, which puts the origin
    // near (-3.03, -28.03).
    const float side = 150 / std::sqrt(2.f);
    expectNear(view->frame(), {50 - side / 2, 25 - side / 2, side, side});

    // setFrame with a quarter turn: the frame's size exchanged becomes the bounds.
    view->setRotation(-kPi / 2);
    view->setFrame({0, 0, 320, 480});
    EXPECT_EQ(view->bounds(), (VLMRect{0, 0, 480, 320}));
    EXPECT_EQ(view->center(), (VLMPoint{160, 240}));
    expectNear(view->frame(), {0, 0, 320, 480});
    // Any other angle keeps the bounds and moves the centre.
    view->setRotation(0.3f);
    view->setFrame({10, 10, 20, 20});
    EXPECT_EQ(view->bounds(), (VLMRect{0, 0, 480, 320}));
    // The centre of the requested frame, 10 + 20 / 2 on each axis; its 20 x 20 size is ignored.
    EXPECT_EQ(view->center(), (VLMPoint{20, 20}));
}

TEST_F(ViewTest, HitTestingSkipsHiddenTransparentAndNonInteractiveViewsFrontFirst) {
    auto root = View::create({0, 0, 100, 100});
    auto back = View::create({0, 0, 100, 100});
    auto front = View::create({0, 0, 50, 50});
    auto inner = View::create({10, 10, 10, 10});
    auto outside = View::create({90, 90, 40, 40});  // outside `front`'s bounds
    root->addSubview(back);
    root->addSubview(front);
    front->addSubview(inner);
    front->addSubview(outside);

    EXPECT_EQ(root->hitTest({15, 15}), inner);
    EXPECT_EQ(root->hitTest({30, 30}), front);
    EXPECT_EQ(root->hitTest({95, 95}), back);  // never reaches a subview outside its superview
    // The right edge is exclusive: x = 100 is already outside a view 100 wide.
    EXPECT_EQ(root->hitTest({100, 50}), nullptr);

    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> undo;
    } cases[] = {
        {"hidden", [&] { front->setHidden(true); }, [&] { front->setHidden(false); }},
        {"alpha", [&] { front->setAlpha(0.005f); }, [&] { front->setAlpha(1); }},
        {"interaction", [&] { front->setUserInteractionEnabled(false); },
         [&] { front->setUserInteractionEnabled(true); }},
    };
    // The cases share one tree, so each undo must restore front before the next change, or a later
    // case would pass because of an earlier one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // The point lies in inner as well, so a skipped view takes its whole subtree out of the
        // search.
        EXPECT_EQ(root->hitTest({15, 15}), back);
        c.undo();
    }
    inner->setUserInteractionEnabled(false);
    // When only inner is skipped, the search falls back to its superview and not to the view
    // behind.
    EXPECT_EQ(root->hitTest({15, 15}), front);

    // Through a rotated view.
    auto turned = View::create({0, 0, 40, 20});
    turned->setRotation(kPi / 2);  // frame (10, -10, 20, 40)
    root->addSubview(turned);
    // Tells the rotated shape from the unrotated one: (15, 25) lies below the unrotated 40 x 20
    // area but inside the turned one, while (35, 5) is the reverse and falls through to front.
    EXPECT_EQ(root->hitTest({15, 25}), turned);
    EXPECT_EQ(root->hitTest({35, 5}), front);
    runPending();
}

TEST_F(ViewTest, ConvertsPointsAndRectsBetweenViewsAndTheWindow) {
    auto window = Window::create({0, 0, 320, 480});
    auto a = View::create({10, 20, 100, 100});
    auto b = View::create({5, 5, 50, 50});
    auto c = View::create({200, 300, 40, 40});
    window->addSubview(a);
    a->addSubview(b);
    window->addSubview(c);

    // A null view stands for window coordinates: 1 + 5 + 10 = 16 and 1 + 5 + 20 = 26.
    EXPECT_EQ(b->convertPointToView({1, 1}, nullptr), (VLMPoint{16, 26}));
    EXPECT_EQ(b->convertPointFromView({16, 26}, nullptr), (VLMPoint{1, 1}));
    // b's origin is at (15, 25) in the window, and taking away c's origin (200, 300) gives (-185,
    // -275). The next line must get the same answer when asked from c.
    EXPECT_EQ(b->convertPointToView({0, 0}, c.get()), (VLMPoint{-185, -275}));
    EXPECT_EQ(c->convertPointFromView({0, 0}, b.get()), (VLMPoint{-185, -275}));
    EXPECT_EQ(b->convertRectToView({0, 0, 10, 10}, a.get()), (VLMRect{5, 5, 10, 10}));
    EXPECT_EQ(a->convertRectFromView({0, 0, 10, 10}, b.get()), (VLMRect{5, 5, 10, 10}));

    // A top-level view rotated as the platform does for landscape right: its top-left corner is
    // the window's top-right.
    auto root = View::create();
    // Created without a frame, since placeTopLevelView gives it both its size and its rotation
    // from the window and the orientation.
    window->addSubview(root);
    window->placeTopLevelView(*root, InterfaceOrientationLandscapeRight);
    EXPECT_EQ(root->bounds(), (VLMRect{0, 0, 480, 320}));
    expectNear(root->frame(), {0, 0, 320, 480});
    const VLMPoint corner = root->convertPointToView({0, 0}, nullptr);
    EXPECT_NEAR(corner.x, 320, 1e-3);
    EXPECT_NEAR(corner.y, 0, 1e-3);
    // A strip 20 high along the root's top edge becomes a column 20 wide down the window's right
    // edge, from x = 300 to 320.
    expectNear(root->convertRectToView({0, 0, 480, 20}, nullptr), {300, 0, 20, 480});
    // The inverse of the corner conversion above. The tolerance absorbs the rounding of the
    // rotation.
    const VLMPoint back = root->convertPointFromView({320, 0}, nullptr);
    EXPECT_NEAR(back.x, 0, 1e-3);
    EXPECT_NEAR(back.y, 0, 1e-3);
    runPending();
}

}  // namespace
