/*
 * Implements the view tree: geometry, parent and child links, layout passes, hit testing and
 * coordinate conversion. A view stores its centre, unrotated size and rotation, and its frame is
 * worked out from these. A superview owns its subviews through shared pointers, while the link
 * back up is a raw pointer that has to be cleared when either side goes. Geometry setters share
 * one path: take the old frame, change the state, then notify if the frame differs. Layout
 * requests mark the view and its ancestors and post a pass to the main run loop, which walks down
 * from the top.
 */
#include "vlm/platform/ui/View.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/Assert.h"
#include "platform/ui/detail/AnimationRecorder.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/Window.h"

namespace vlm::platform {
namespace {

// The defaults are the identity rotation, which trig() answers for angle 0.
struct Trig {
    float c = 1;
    float s = 0;
};

// cos and sin of `angle`, exact for whole quarter turns so rotated frames stay whole numbers.
Trig trig(float angle) {
    if (angle == 0) return {};
    double c = std::cos(static_cast<double>(angle));
    double s = std::sin(static_cast<double>(angle));
    constexpr double kSnap = 1e-6;
    // A float quarter turn has a cosine near -4e-8, not 0. Snapping makes it 0 and the sine 1, so
    // a 100 by 50 view turns into exactly 50 by 100.
    if (std::fabs(c) < kSnap) c = 0, s = s > 0 ? 1 : -1;
    if (std::fabs(s) < kSnap) s = 0, c = c > 0 ? 1 : -1;
    return {static_cast<float>(c), static_cast<float>(s)};
}

float finite(float value) {
    return std::isfinite(value) ? value : 0;
}

// NaN has to go before std::max, which would hand it back: comparing NaN with 0 is false.
VLMSize clampSize(VLMSize size) {
    return {std::max(finite(size.width), 0.0f), std::max(finite(size.height), 0.0f)};
}

// Negative lengths pass through here; clampSize() deals with them.
VLMRect finiteRect(VLMRect rect) {
    return {finite(rect.x()), finite(rect.y()), finite(rect.width()), finite(rect.height())};
}

// One axis of the autoresizing rule (see View.h): `pos` and `len` of the subview, the old and new
// length of the superview. Answers the new position and length.
std::pair<float, float> resizeAxis(float pos, float len, float oldSuper, float newSuper, bool flexLeading,
                                   bool flexLength, bool flexTrailing) {
    const int count = int(flexLeading) + int(flexLength) + int(flexTrailing);
    if (count == 0) return {pos, len};
    const float delta = newSuper - oldSuper;
    const float leading = std::max(pos, 0.0f);
    const float trailing = std::max(oldSuper - pos - len, 0.0f);
    // The change is shared among the flexible parts in proportion to their old lengths. With pos
    // 20, len 60 and a superview going from 100 to 200, a flexible leading margin and length give
    // sum 80, so they grow by 25 and 75. The result is pos 45, len 135, and the trailing margin is
    // still 20.
    const float sum = (flexLeading ? leading : 0) + (flexLength ? len : 0) + (flexTrailing ? trailing : 0);
    float dLeading = 0, dLength = 0;
    if (sum > 0) {
        if (flexLeading) dLeading = delta * leading / sum;
        if (flexLength) dLength = delta * len / sum;
    } else {
        // With nothing to be in proportion to, the parts share equally: an empty view at 0 in a
        // superview growing from 0 to 90, all three parts flexible, gets pos 30, len 30.
        if (flexLeading) dLeading = delta / count;
        if (flexLength) dLength = delta / count;
    }
    return {pos + dLeading, std::max(len + dLength, 0.0f)};
}

std::function<void()>& treeChangeHandler() {
    static auto* handler = new std::function<void()>();  // never destroyed: views may outlive statics
    return *handler;
}

}  // namespace

void View::setTreeChangeHandler(std::function<void()> handler) {
    treeChangeHandler() = std::move(handler);
}

// One handler serves all views. The setters here call it after storing their change, so it can
// read the new state.
void View::noteTreeChanged() {
    if (const auto& handler = treeChangeHandler()) handler();
}

std::shared_ptr<View> View::create(VLMRect frame) {
    return std::make_shared<View>(frame);
}

View::View(VLMRect frame) {
    // Sets the fields directly, so building a view notifies nobody and asks for no layout.
    frame = finiteRect(frame);
    size_ = clampSize(frame.size);
    center_ = {frame.x() + size_.width / 2, frame.y() + size_.height / 2};
}

View::~View() {
    // A subview may be held elsewhere and outlive this view, and its raw pointer would then
    // dangle.
    for (const auto& subview : subviews_) subview->superview_ = nullptr;
}

// --- Geometry ---------------------------------------------------------------------------------

VLMRect View::frame() const {
    VLMSize size = size_;
    // The frame of a rotated view is the upright box around it: 100 by 40 after a quarter turn
    // gives 40 by 100 about the same centre.
    if (rotation_ != 0) {
        const Trig t = trig(rotation_);
        const float c = std::fabs(t.c), s = std::fabs(t.s);
        size = {size_.width * c + size_.height * s, size_.width * s + size_.height * c};
    }
    return {center_.x - size.width / 2, center_.y - size.height / 2, size.width, size.height};
}

void View::setFrame(VLMRect frame) {
    // Comes before the change, while the view still holds its old values; the other animatable
    // setters keep this order.
    detail::noteAnimatableChange(*this);
    const VLMRect oldFrame = this->frame();
    frame = finiteRect(frame);
    VLMSize size = clampSize(frame.size);
    const VLMPoint center{frame.x() + size.width / 2, frame.y() + size.height / 2};
    // The frame has to be turned back into an unrotated size. An odd number of quarter turns swaps
    // the sides, so a 40 by 100 frame is stored as 100 by 40. A half turn keeps them. At other
    // angles the size stays as it was and only the centre moves.
    if (rotation_ != 0) {
        const double quarters = static_cast<double>(rotation_) / (std::numbers::pi / 2);
        const double whole = std::round(quarters);
        if (std::fabs(quarters - whole) > 1e-4) {
            size = size_;
        } else if (static_cast<long long>(whole) % 2 != 0) {
            size = {size.height, size.width};
        }
    }
    // Set before applySize(), which can reach the tree change handler and subview hooks; they then
    // see the new centre.
    center_ = center;
    applySize(size);
    notifyFrameChange(oldFrame);
}

void View::setBounds(VLMRect bounds) {
    detail::noteAnimatableChange(*this);
    const VLMRect oldFrame = frame();
    // The centre stays and the origin of `bounds` is not used, so the view grows evenly around its
    // middle: a frame of (0, 0, 100, 100) set to 200 by 200 becomes (-50, -50, 200, 200).
    applySize(clampSize(bounds.size));
    notifyFrameChange(oldFrame);
}

void View::setCenter(VLMPoint center) {
    detail::noteAnimatableChange(*this);
    const VLMRect oldFrame = frame();
    center_ = {finite(center.x), finite(center.y)};
    notifyFrameChange(oldFrame);
}

void View::setRotation(float radians) {
    detail::noteAnimatableChange(*this);
    const VLMRect oldFrame = frame();
    rotation_ = finite(radians);
    notifyFrameChange(oldFrame);
}

void View::applySize(VLMSize size) {
    if (size == size_) return;
    const VLMSize oldSize = size_;
    // Stored before the subviews are resized, because resizeSubviews() reads size_ as the new size
    // and gets only the old one passed in.
    size_ = size;
    if (autoresizesSubviews_) resizeSubviews(oldSize);
    setNeedsLayout();
}

void View::resizeSubviews(VLMSize oldSize) {
    const auto subviews = subviews_;  // a hook may change the list
    for (const auto& subview : subviews) {
        const unsigned mask = subview->autoresizingMask_;
        if (mask == ViewAutoresizingNone) continue;
        const VLMRect f = subview->frame();
        const auto [x, w] = resizeAxis(
            f.x(), f.width(), oldSize.width, size_.width, mask & ViewAutoresizingFlexibleLeftMargin,
            mask & ViewAutoresizingFlexibleWidth, mask & ViewAutoresizingFlexibleRightMargin);
        const auto [y, h] = resizeAxis(
            f.y(), f.height(), oldSize.height, size_.height, mask & ViewAutoresizingFlexibleTopMargin,
            mask & ViewAutoresizingFlexibleHeight, mask & ViewAutoresizingFlexibleBottomMargin);
        // A pure move goes through setCenter(), which leaves the subview's size alone and so
        // causes no layout below it.
        if (w == f.width() && h == f.height()) {
            if (x != f.x() || y != f.y()) subview->setCenter({x + w / 2, y + h / 2});
        } else {
            subview->setFrame({x, y, w, h});
        }
    }
}

void View::notifyFrameChange(VLMRect oldFrame) {
    // `oldFrame` has to be taken before the change. The order is tree handler, then the view's own
    // hook, then the observer.
    if (frame() == oldFrame) return;
    noteTreeChanged();
    frameDidChange();
    if (observers_.frameDidChange) observers_.frameDidChange(*this);
}

// --- Hierarchy --------------------------------------------------------------------------------

std::shared_ptr<View> View::superview() const {
    return superview_ ? superview_->weak_from_this().lock() : nullptr;
}

Window* View::windowPointer() const {
    // The search starts at this view, so a window answers itself.
    for (const View* v = this; v; v = v->superview_)
        if (v->isWindow()) return static_cast<Window*>(const_cast<View*>(v));
    return nullptr;
}

std::shared_ptr<Window> View::window() const {
    Window* w = windowPointer();
    if (!w) return nullptr;
    return std::static_pointer_cast<Window>(w->weak_from_this().lock());
}

bool View::isDescendantOfView(const View* view) const {
    if (!view) return false;
    for (const View* v = this; v; v = v->superview_)
        if (v == view) return true;
    return false;
}

std::shared_ptr<View> View::viewWithTag(int tag) {
    // Depth first, this view before its subviews; with duplicate tags the first one met wins.
    if (tag_ == tag) return weak_from_this().lock();
    for (const auto& subview : subviews_)
        if (auto found = subview->viewWithTag(tag)) return found;
    return nullptr;
}

void View::notifyWillMoveToWindow(View& view, Window* newWindow) {
    view.willMoveToWindow(newWindow);
    // Hooks may add or remove subviews, so the walk uses a copy, which also keeps them alive.
    // Parents hear before their children.
    const auto subviews = view.subviews_;
    for (const auto& subview : subviews) notifyWillMoveToWindow(*subview, newWindow);
}

void View::notifyDidMoveToWindow(View& view) {
    view.didMoveToWindow();
    if (view.observers_.didMoveToWindow) view.observers_.didMoveToWindow(view);
    const auto subviews = view.subviews_;
    for (const auto& subview : subviews) notifyDidMoveToWindow(*subview);
}

void View::insertAt(std::shared_ptr<View> view, std::size_t index) {
    assertMainThread(__PRETTY_FUNCTION__);
    VLM_ASSERT(view != nullptr, "a subview must not be null");
    if (!view) return;
    VLM_ASSERT(!isDescendantOfView(view.get()),
               "a view cannot be added to itself or to one of its descendants");
    // A cycle would make the loops that climb superview_ run forever.
    if (isDescendantOfView(view.get())) return;

    if (view->superview_ == this) {
        // Only the order changes.
        std::erase(subviews_, view);
        // The index counts positions after the view has been taken out, which is why the callers
        // below correct theirs. No move hooks run for a reorder.
        subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
        noteTreeChanged();
        return;
    }

    auto protectedThis = weak_from_this().lock();
    View* oldSuperview = view->superview_;
    std::shared_ptr<View> protectedOld = oldSuperview ? oldSuperview->weak_from_this().lock() : nullptr;
    Window* oldWindow = view->windowPointer();
    Window* newWindow = windowPointer();

    // The "will" hooks run while the old links still stand, the "did" hooks once the new ones are
    // in place. Window hooks are left out when both places are in the same window, or in none.
    if (oldSuperview) oldSuperview->willRemoveSubview(view.get());
    view->willMoveToSuperview(this);
    if (oldWindow != newWindow) notifyWillMoveToWindow(*view, newWindow);

    // Read again instead of using oldSuperview, since a hook may have moved or removed the view
    // meanwhile.
    if (View* current = view->superview_) {
        std::erase(current->subviews_, view);
        current->setNeedsLayout();
    }
    view->superview_ = this;
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
    noteTreeChanged();

    if (oldWindow != newWindow) notifyDidMoveToWindow(*view);
    view->didMoveToSuperview();
    didAddSubview(view.get());
    setNeedsLayout();
    // Has to follow the linking, so that the marks climb the new chain of ancestors.
    view->setNeedsLayout();
}

void View::addSubview(std::shared_ptr<View> view) {
    insertAt(std::move(view), subviews_.size());
}

void View::insertSubviewAtIndex(std::shared_ptr<View> view, std::size_t index) {
    insertAt(std::move(view), index);
}

void View::insertSubviewBelow(std::shared_ptr<View> view, const std::shared_ptr<View>& sibling) {
    if (view && view == sibling) return;
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    // A sibling that is not found puts the view at the back, index 0.
    std::size_t index = it == subviews_.end() ? 0 : std::size_t(it - subviews_.begin());
    // Taking `view` out of this same list first moves the sibling down by one.
    if (view && view->superview_ == this && it != subviews_.end()) {
        auto own = std::find(subviews_.begin(), subviews_.end(), view);
        // In [A, B, C], putting A below C starts with index 2, and A's own removal makes it 1: the
        // result is [B, A, C].
        if (own < it) --index;
    }
    insertAt(std::move(view), index);
}

void View::insertSubviewAbove(std::shared_ptr<View> view, const std::shared_ptr<View>& sibling) {
    if (view && view == sibling) return;
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    // A sibling that is not found puts the view in front, at the end of the list.
    std::size_t index = it == subviews_.end() ? subviews_.size() : std::size_t(it - subviews_.begin()) + 1;
    if (view && view->superview_ == this && it != subviews_.end()) {
        auto own = std::find(subviews_.begin(), subviews_.end(), view);
        if (own < it) --index;
    }
    insertAt(std::move(view), index);
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    // Moves one element to the end and keeps the order of the rest: bringing A forward in [A, B,
    // C] gives [B, C, A].
    std::rotate(it, it + 1, subviews_.end());
    noteTreeChanged();
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    // The same the other way: sending C back in [A, B, C] gives [C, A, B].
    std::rotate(subviews_.begin(), it, it + 1);
    noteTreeChanged();
}

void View::exchangeSubviewAtIndex(std::size_t index1, std::size_t index2) {
    // An index past the end leaves the order as it is.
    if (index1 >= subviews_.size() || index2 >= subviews_.size()) return;
    std::swap(subviews_[index1], subviews_[index2]);
    noteTreeChanged();
}

void View::removeFromSuperview() {
    assertMainThread(__PRETTY_FUNCTION__);
    View* parent = superview_;
    if (!parent) return;
    // The hooks may drop the last other reference to the parent, which is still used below.
    auto protectedParent = parent->weak_from_this().lock();
    Window* oldWindow = windowPointer();

    parent->willRemoveSubview(this);
    willMoveToSuperview(nullptr);
    if (oldWindow) notifyWillMoveToWindow(*this, nullptr);

    std::shared_ptr<View> self;  // keeps this view alive until the hooks have run
    // As in insertAt(), the hooks may have changed the superview, so it is read again.
    if (View* current = superview_) {
        auto it = std::find_if(current->subviews_.begin(), current->subviews_.end(),
                               [this](const std::shared_ptr<View>& v) { return v.get() == this; });
        if (it != current->subviews_.end()) {
            // Moved out before the erase, because the list may hold the last reference, and
            // erasing it would destroy this view in the middle of its own method.
            self = std::move(*it);
            current->subviews_.erase(it);
        }
        current->setNeedsLayout();
    }
    superview_ = nullptr;
    noteTreeChanged();

    if (oldWindow) notifyDidMoveToWindow(*this);
    didMoveToSuperview();
}

// --- Appearance -------------------------------------------------------------------------------

void View::setHidden(bool hidden) {
    detail::noteAnimatableChange(*this);
    // Setting the same value again reaches neither the hook nor the observer.
    if (hidden == hidden_) return;
    hidden_ = hidden;
    noteTreeChanged();
    hiddenDidChange();
    if (observers_.hiddenDidChange) observers_.hiddenDidChange(*this);
}

void View::setAlpha(float alpha) {
    detail::noteAnimatableChange(*this);
    // std::clamp would let NaN through, so it is caught first and counts as transparent.
    alpha_ = std::isnan(alpha) ? 0 : std::clamp(alpha, 0.0f, 1.0f);
    noteTreeChanged();
}

void View::setBackgroundColor(std::optional<VLMColor> color) {
    detail::noteAnimatableChange(*this);
    backgroundColor_ = color;
    noteTreeChanged();
}

// --- Layout -----------------------------------------------------------------------------------

void View::setNeedsLayout() {
    assertMainThread(__PRETTY_FUNCTION__);
    needsLayout_ = true;
    // Every ancestor learns that something below it waits, so a pass walks only the marked paths
    // however many views the tree holds. The whole chain is marked each time: a marked subtree
    // moved under a new superview brings its marks along, but its new ancestors have none yet.
    for (View* up = superview_; up; up = up->superview_) up->subtreeNeedsLayout_ = true;
    noteTreeChanged();
    // At most one posted pass waits per view; further calls in the meantime only set marks.
    if (layoutPosted_) return;
    std::weak_ptr<View> weak = weak_from_this();
    // No shared pointer owns the view yet, as during construction. The mark stays, and a later
    // call can post the pass.
    if (weak.expired()) return;
    layoutPosted_ = true;
    RunLoop::main().post(weak, [](View& view) {
        // Cleared before the pass, so a layout that marks this view again can post another one.
        view.layoutPosted_ = false;
        // The pass runs from the top of the tree, so parents are laid out before their children.
        // When several views of one tree were marked in a turn, the first pass lays them all out
        // and the others find nothing marked on their way down.
        View* top = &view;
        while (top->superview_) top = top->superview_;
        auto protectedTop = top->weak_from_this().lock();
        top->layoutIfNeeded();
    });
}

void View::layoutIfNeeded() {
    assertMainThread(__PRETTY_FUNCTION__);
    auto protectedThis = weak_from_this().lock();
    if (needsLayout_) {
        // Cleared before the call, so a mark set by layoutSubviews() on this view itself survives
        // for the next pass.
        needsLayout_ = false;
        layoutSubviews();
        if (observers_.didLayoutSubviews) observers_.didLayoutSubviews(*this);
    }
    // Tested after this view's own layout, which may just have marked subviews by resizing them;
    // they are then laid out in the same pass.
    if (!subtreeNeedsLayout_) return;
    subtreeNeedsLayout_ = false;
    // Only the marked children, held while they run: a layout may add or remove subviews. Most
    // passes find one marked child on their way down: it is held without a list.
    std::shared_ptr<View> first;
    std::vector<std::shared_ptr<View>> more;
    for (const auto& subview : subviews_) {
        if (!subview->needsLayout_ && !subview->subtreeNeedsLayout_) continue;
        if (!first)
            first = subview;
        else
            more.push_back(subview);
    }
    if (first) first->layoutIfNeeded();
    for (const auto& subview : more) subview->layoutIfNeeded();
}

VLMSize View::sizeThatFits(VLMSize size) const {
    (void)size;
    // A plain view fits its current size, so sizeToFit() leaves it unchanged unless a subclass
    // overrides this.
    return size_;
}

void View::sizeToFit() {
    const VLMSize fit = clampSize(sizeThatFits(size_));
    // Unrotated, the top left corner stays put. Rotated, the fit goes through setBounds(), because
    // setFrame() takes the upright box and at odd angles ignores the size; the centre stays
    // instead.
    if (rotation_ == 0) {
        const VLMRect f = frame();
        setFrame({f.origin, fit});
    } else {
        setBounds({0, 0, fit.width, fit.height});
    }
}

// --- Hit testing and coordinates --------------------------------------------------------------

std::shared_ptr<View> View::hitTest(VLMPoint point) {
    // These tests also cut off everything below this view, and so does a point outside it: a
    // subview that sticks out cannot be hit there.
    if (hidden_ || alpha_ < 0.01f || !userInteractionEnabled_) return nullptr;
    if (!pointInside(point)) return nullptr;
    const auto subviews = subviews_;
    // Last to first, since later subviews lie in front. If none answers, the view itself is the
    // hit.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        if (auto hit = (*it)->hitTest((*it)->fromSuperview(point))) return hit;
    }
    return weak_from_this().lock();
}

bool View::pointInside(VLMPoint point) const {
    // Left and top edges count, right and bottom do not, so a point on the border of two adjoining
    // views belongs to one of them.
    return point.x >= 0 && point.y >= 0 && point.x < size_.width && point.y < size_.height;
}

VLMPoint View::toSuperview(VLMPoint p) const {
    // Rotation is about the centre, so the point is first taken as an offset from it. For size 100
    // by 40, centre (50, 50) and a quarter turn, (100, 20) has offset (50, 0), which turns to (0,
    // 50) and lands at (50, 100).
    const float dx = p.x - size_.width / 2, dy = p.y - size_.height / 2;
    if (rotation_ == 0) return {center_.x + dx, center_.y + dy};
    const Trig t = trig(rotation_);
    return {center_.x + dx * t.c - dy * t.s, center_.y + dx * t.s + dy * t.c};
}

VLMPoint View::fromSuperview(VLMPoint p) const {
    const float dx = p.x - center_.x, dy = p.y - center_.y;
    if (rotation_ == 0) return {dx + size_.width / 2, dy + size_.height / 2};
    const Trig t = trig(rotation_);
    // The exact inverse of toSuperview(), with the sine's signs swapped: (50, 100) in the example
    // there comes back as (100, 20).
    return {dx * t.c + dy * t.s + size_.width / 2, -dx * t.s + dy * t.c + size_.height / 2};
}

VLMPoint View::toTop(VLMPoint p) const {
    // Stops at a window without applying the window's own position, so the result is in window
    // coordinates, or in those of the root when there is no window.
    for (const View* v = this; v->superview_ && !v->isWindow(); v = v->superview_) p = v->toSuperview(p);
    return p;
}

VLMPoint View::fromTop(VLMPoint p) const {
    // From the top down, each view after its superview: the recursion walks the chain without a
    // list of it (a tree is a few views deep).
    if (!superview_ || isWindow()) return p;
    return fromSuperview(superview_->fromTop(p));
}

VLMPoint View::convertPointToView(VLMPoint point, const View* view) const {
    // Goes up to the top and down again, so both views need the same top for the result to mean
    // anything. A null `view` stands for the top itself.
    const VLMPoint top = toTop(point);
    return view ? view->fromTop(top) : top;
}

VLMPoint View::convertPointFromView(VLMPoint point, const View* view) const {
    return fromTop(view ? view->toTop(point) : point);
}

namespace {

template <class Convert>
VLMRect convertCorners(VLMRect rect, Convert convert) {
    // A rotated rectangle is no longer upright, so all four corners are converted and the answer
    // is the upright box around them. Converting there and back can therefore give a larger
    // rectangle.
    const VLMPoint corners[4] = {{rect.minX(), rect.minY()},
                                 {rect.maxX(), rect.minY()},
                                 {rect.minX(), rect.maxY()},
                                 {rect.maxX(), rect.maxY()}};
    // Starting from the infinities lets the first corner set both ends of each range.
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const VLMPoint& corner : corners) {
        const VLMPoint p = convert(corner);
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

VLMRect View::convertRectToView(VLMRect rect, const View* view) const {
    return convertCorners(rect, [&](VLMPoint p) { return convertPointToView(p, view); });
}

VLMRect View::convertRectFromView(VLMRect rect, const View* view) const {
    return convertCorners(rect, [&](VLMPoint p) { return convertPointFromView(p, view); });
}

}  // namespace vlm::platform
