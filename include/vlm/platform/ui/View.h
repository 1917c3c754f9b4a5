#pragma once

#include "vlm/VLMExport.h"

// The view tree both UI platforms share: the headless platform uses it as it is, the WebKit
// platform draws the same tree in its window. It follows the platform's view model (UIView), so
// display code written against that model ports directly.
//
// Geometry. Points, origin at the top left, y down. A view has a centre (in its superview's
// coordinates), a bounds size (its own coordinates run from 0,0 to the bounds size: the bounds
// origin is always 0,0) and an optional rotation about its centre (the transform). The frame is
// derived from them:
//   - without a rotation: the rectangle of the bounds size around the centre;
//   - with a rotation: the axis-aligned bounding box of the rotated bounds around the centre.
// setFrame moves the centre to the middle of the new frame; without a rotation it also sets the
// bounds size to the frame's size. With a rotation (where the platform leaves the result
// undefined) the bounds size becomes the frame's size for a rotation of a whole number of half
// turns, the frame's size with width and height exchanged for an odd number of quarter turns,
// and is left as it is for any other angle. setBounds changes the size and keeps the centre.
// Sizes below zero are taken as zero; a coordinate or size that is not a finite number as zero.
//
// Autoresizing. When a view's bounds size changes and `autoresizesSubviews` is on (the default),
// each subview's frame follows its `autoresizingMask`, one axis at a time, as the platform does:
// on the horizontal axis the parts are the left margin (frame x), the width and the right margin
// (old superview width - x - width); the change of the superview's width is shared among the
// parts whose flexible bit is set, in proportion to their sizes before the change (a margin below
// zero counts as 0; a part of size 0 gets nothing; when every flexible part has size 0 the change
// is shared equally); a width that would go below zero stays at zero. With no flexible part the
// frame stays where it is. The vertical axis works the same way with the top
// margin, the height and the bottom margin. A subview whose size does not change is moved by its
// centre, so its rotation stays exact.
//
// Layout. A size change (setFrame, setBounds) calls setNeedsLayout. setNeedsLayout marks the view
// and posts one layout pass to the main run loop (at most one pending pass per view); the pass is
// layoutIfNeeded on the top of the view's tree. layoutIfNeeded runs layoutSubviews now on this
// view if it is marked, then on every marked descendant, parents before children; it walks only
// the paths down to marked views (each ancestor of a marked view knows it has one below). Adding or
// removing a subview marks the superview (and the added view). Views must be owned by a std::shared_ptr for
// the posted pass (it holds a weak reference: a view gone by then is skipped); a view that is not
// can still be laid out with layoutIfNeeded.
//
// Hierarchy hooks, in the platform's order:
//   add (or move) to a new superview:
//     old superview->willRemoveSubview(view)   (when moving from another superview)
//     view->willMoveToSuperview(new)            then willMoveToWindow(newWindow) on the view and
//                                               every descendant, when the window changes
//     ...the change...
//     didMoveToWindow() on the view and every descendant (when the window changed), then
//     view->didMoveToSuperview(), then newSuperview->didAddSubview(view)
//   removeFromSuperview:
//     superview->willRemoveSubview(view), willMoveToSuperview(nullptr), willMoveToWindow(nullptr)
//     (subtree, when it was in a window), ...the change..., didMoveToWindow() (subtree),
//     didMoveToSuperview()
// Adding or inserting a view that is already a subview of the same superview only moves it to
// its new place (no hooks run). Adding a view to itself or to one of its descendants is a programming error
// (asserted; nothing happens).
//
// Hit testing is the platform's: hitTest(point) answers null when the view is hidden, has alpha
// below 0.01, does not take user interaction, or the point is outside its bounds; otherwise the
// deepest answer of its subviews, front-most (last) first, else the view itself. Subviews outside
// their superview's bounds are therefore never hit, whether clipsToBounds is set or not.
//
// Main thread only (asserted where cheap). Subclass freely: the library's ad views do.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vlm/VLMColor.h"
#include "vlm/VLMGeometry.h"

namespace vlm::platform {

class View;
class Window;

// The platform's autoresizing bits (UIViewAutoresizing).
enum ViewAutoresizing : unsigned {
    ViewAutoresizingNone = 0,
    ViewAutoresizingFlexibleLeftMargin = 1 << 0,
    ViewAutoresizingFlexibleWidth = 1 << 1,
    ViewAutoresizingFlexibleRightMargin = 1 << 2,
    ViewAutoresizingFlexibleTopMargin = 1 << 3,
    ViewAutoresizingFlexibleHeight = 1 << 4,
    ViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

// How a view's content fills its bounds, in the platform's numbering (UIViewContentMode).
enum ViewContentMode : int {
    ViewContentModeScaleToFill = 0,
    ViewContentModeScaleAspectFit = 1,
    ViewContentModeScaleAspectFill = 2,
    ViewContentModeRedraw = 3,
    ViewContentModeCenter = 4,
    ViewContentModeTop = 5,
    ViewContentModeBottom = 6,
    ViewContentModeLeft = 7,
    ViewContentModeRight = 8,
    ViewContentModeTopLeft = 9,
    ViewContentModeTopRight = 10,
    ViewContentModeBottomLeft = 11,
    ViewContentModeBottomRight = 12,
};

// Calls for code that watches a view without subclassing it (the WebKit platform's drawing, a
// test). Empty slots are skipped; each runs after the matching virtual hook.
struct VLM_EXPORT ViewObservers {
    std::function<void(View&)> frameDidChange;
    std::function<void(View&)> hiddenDidChange;
    std::function<void(View&)> didMoveToWindow;
    std::function<void(View&)> didLayoutSubviews;
};

class VLM_EXPORT View : public std::enable_shared_from_this<View> {
  public:
    static std::shared_ptr<View> create(VLMRect frame = {});

    explicit View(VLMRect frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // The platform's class name of this kind of view ("UIView", "UIButton", "UIWindow",
    // "UITransitionView", ...). Subclasses of the library answer their own.
    virtual std::string className() const { return "UIView"; }

    // --- Geometry (see the header comment) ---------------------------------------------------
    VLMRect frame() const;
    void setFrame(VLMRect frame);
    // Origin always 0,0.
    VLMRect bounds() const { return {0, 0, size_.width, size_.height}; }
    // Only the size is used; the centre stays.
    void setBounds(VLMRect bounds);
    VLMPoint center() const { return center_; }
    void setCenter(VLMPoint center);
    // The transform: a rotation about the centre, in radians (positive is clockwise on screen,
    // as y points down). 0 is the identity.
    float rotation() const { return rotation_; }
    void setRotation(float radians);
    bool hasTransform() const { return rotation_ != 0; }

    // --- Hierarchy ---------------------------------------------------------------------------
    // Null when the view has no superview (or the superview is not owned by a shared_ptr: use
    // superviewPointer then).
    std::shared_ptr<View> superview() const;
    View* superviewPointer() const { return superview_; }
    // Back to front: the last one is drawn on top and hit first.
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // Adds `view` on top of the other subviews (moving it from its old superview if it has one).
    void addSubview(std::shared_ptr<View> view);
    // Inserts at `index` among the subviews (clamped to the end).
    void insertSubviewAtIndex(std::shared_ptr<View> view, std::size_t index);
    // Inserts just below / above `sibling`; when `sibling` is not a subview of this view, `view`
    // is added on top (below: at the back), as the platform does.
    void insertSubviewBelow(std::shared_ptr<View> view, const std::shared_ptr<View>& sibling);
    void insertSubviewAbove(std::shared_ptr<View> view, const std::shared_ptr<View>& sibling);
    // Reorder without hooks; do nothing for a view that is not a subview.
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    void sendSubviewToBack(const std::shared_ptr<View>& view);
    void exchangeSubviewAtIndex(std::size_t index1, std::size_t index2);
    // Takes the view out of its superview (keeps `this` alive until it returns).
    virtual void removeFromSuperview();
    // True when `view` is this view or one of its ancestors.
    bool isDescendantOfView(const View* view) const;
    // This view or the first descendant (depth first, back to front) with `tag`; null if none.
    std::shared_ptr<View> viewWithTag(int tag);
    // The Window this view is in (itself for a window), or null.
    std::shared_ptr<Window> window() const;
    // Window has it true.
    virtual bool isWindow() const { return false; }

    // --- Appearance and behaviour ------------------------------------------------------------
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    // 0 to 1 (clamped). Default 1.
    float alpha() const { return alpha_; }
    void setAlpha(float alpha);
    // nullopt: no background (the platform's nil colour). Default nullopt.
    const std::optional<VLMColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<VLMColor> color);
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool clips) { clipsToBounds_ = clips; }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    // Default true (false for image views and labels, as on the platform).
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // ViewAutoresizing bits. Default none.
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    // Default ScaleToFill.
    int contentMode() const { return contentMode_; }
    void setContentMode(int mode) { contentMode_ = mode; }

    // Accessibility (the platform keeps these on every object; views are where they matter).
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string id) { accessibilityIdentifier_ = std::move(id); }
    // Default false; buttons and labels start true.
    bool isAccessibilityElement() const { return accessibilityElement_; }
    void setIsAccessibilityElement(bool on) { accessibilityElement_ = on; }

    // --- Layout ------------------------------------------------------------------------------
    void setNeedsLayout();
    void layoutIfNeeded();
    bool needsLayout() const { return needsLayout_; }
    // Overridden by views that place their subviews; the default does nothing.
    virtual void layoutSubviews() {}
    // The size that fits `size`; the default answers the current bounds size.
    virtual VLMSize sizeThatFits(VLMSize size) const;
    // Sets the bounds size to sizeThatFits(current size).
    void sizeToFit();

    // --- Hit testing and coordinates ---------------------------------------------------------
    // `point` in this view's coordinates (see the header comment).
    virtual std::shared_ptr<View> hitTest(VLMPoint point);
    virtual bool pointInside(VLMPoint point) const;
    // Between this view and `view` (in the same tree); null `view` means the coordinates of the
    // top of this view's tree: its window, or the top-most ancestor when it is in no window. Two
    // views in different trees convert as if both tops shared one coordinate space.
    VLMPoint convertPointToView(VLMPoint point, const View* view) const;
    VLMPoint convertPointFromView(VLMPoint point, const View* view) const;
    // The bounding box of the converted corners.
    VLMRect convertRectToView(VLMRect rect, const View* view) const;
    VLMRect convertRectFromView(VLMRect rect, const View* view) const;

    ViewObservers& observers() { return observers_; }

    // --- Change hook -------------------------------------------------------------------------
    // One process-wide callback for a platform that shows the tree: called after any change of
    // any view that may alter what is drawn or where (geometry, hierarchy, order, hidden, alpha,
    // background colour, a layout request). It runs inside the changing call, so it must only note
    // that something changed (a drawing platform posts one redraw for all the changes of a loop
    // turn). Empty (the default): nothing is called.
    static void setTreeChangeHandler(std::function<void()> handler);
    // Calls the handler (for views whose own content changes what is drawn).
    static void noteTreeChanged();

  protected:
    // --- Hooks for subclasses (see the header comment for their order) ------------------------
    virtual void willMoveToSuperview(View* newSuperview) { (void)newSuperview; }
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* newWindow) { (void)newWindow; }
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View* subview) { (void)subview; }
    virtual void willRemoveSubview(View* subview) { (void)subview; }
    // After setFrame, setBounds, setCenter or setRotation changed the frame.
    virtual void frameDidChange() {}
    // After setHidden changed the flag.
    virtual void hiddenDidChange() {}

  private:
    friend class Window;
    void insertAt(std::shared_ptr<View> view, std::size_t index);
    void resizeSubviews(VLMSize oldSize);
    void applySize(VLMSize size);
    void notifyFrameChange(VLMRect oldFrame);
    Window* windowPointer() const;
    static void notifyWillMoveToWindow(View& view, Window* newWindow);
    static void notifyDidMoveToWindow(View& view);
    // Point in this view's coordinates to its superview's and back.
    VLMPoint toSuperview(VLMPoint point) const;
    VLMPoint fromSuperview(VLMPoint point) const;
    VLMPoint toTop(VLMPoint point) const;
    VLMPoint fromTop(VLMPoint point) const;

    VLMPoint center_;
    VLMSize size_;
    float rotation_ = 0;
    // The superview clears it when it goes (it owns its subviews, so it never dangles).
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    bool hidden_ = false;
    float alpha_ = 1;
    std::optional<VLMColor> backgroundColor_;
    bool clipsToBounds_ = false;
    bool opaque_ = true;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    int tag_ = 0;
    unsigned autoresizingMask_ = ViewAutoresizingNone;
    bool autoresizesSubviews_ = true;
    int contentMode_ = ViewContentModeScaleToFill;
    std::string accessibilityLabel_;
    std::string accessibilityIdentifier_;
    bool accessibilityElement_ = false;
    bool needsLayout_ = false;
    bool subtreeNeedsLayout_ = false;  // a descendant is marked
    bool layoutPosted_ = false;
    ViewObservers observers_;
};

}  // namespace vlm::platform
