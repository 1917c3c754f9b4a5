/*
 * Fits upright-built views into a window whose own bounds stay the same when the interface turns,
 * and tracks which window is key. A top-level view gets a rotation, a center and possibly swapped
 * bounds. Setting the root controller does this once for its view, and applyInterfaceOrientation
 * repeats it for the views already in the window. A request to become key goes to the application,
 * while keyWindowDidChange updates the flags and calls the hooks.
 */
#include "vlm/platform/ui/Window.h"

#include <algorithm>
#include <numbers>

#include "platform/Assert.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/ui/ViewController.h"

namespace vlm::platform {

// The angle is in radians; portrait and any unknown value mean no turn.
float rotationForInterfaceOrientation(int orientation) {
    switch (orientation) {
        case InterfaceOrientationPortraitUpsideDown:
            return static_cast<float>(std::numbers::pi);
        case InterfaceOrientationLandscapeRight:
            return static_cast<float>(std::numbers::pi / 2);
        case InterfaceOrientationLandscapeLeft:
            return static_cast<float>(-std::numbers::pi / 2);
        default:
            return 0;
    }
}

VLMSize sizeForInterfaceOrientation(VLMSize windowSize, int orientation) {
    return isLandscape(orientation) ? VLMSize{windowSize.height, windowSize.width} : windowSize;
}

std::shared_ptr<Window> Window::create(VLMRect frame) {
    return std::make_shared<Window>(frame);
}

Window::Window(VLMRect frame) : View(frame) {
    // Windows start hidden, as on the platform.
    hidden_ = true;
}

Window::~Window() = default;

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    assertMainThread(__PRETTY_FUNCTION__);
    if (controller == rootViewController_) return;
    if (rootViewController_ && rootViewController_->isViewLoaded()) {
        auto oldView = rootViewController_->view();
        // The old view may have been moved under another parent since, and then it is left there.
        if (oldView->superviewPointer() == this) oldView->removeFromSuperview();
    }
    rootViewController_ = std::move(controller);
    if (!rootViewController_) return;
    auto view = rootViewController_->view();
    view->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    placeTopLevelView(*view, ui().application().statusBarOrientation());
    addSubview(view);
}

void Window::makeKeyAndVisible() {
    setHidden(false);
    makeKeyWindow();
}

void Window::makeKeyWindow() {
    assertMainThread(__PRETTY_FUNCTION__);
    // lock() gives null when no shared_ptr owns the window, as during construction, and then the
    // key window stays as it was.
    auto self = std::static_pointer_cast<Window>(weak_from_this().lock());
    VLM_ASSERT(self != nullptr, "a window must be owned by a shared_ptr to become the key window");
    if (!self) return;
    ui().application().setKeyWindow(std::move(self));
}

void Window::keyWindowDidChange(Window* previous, Window* current) {
    if (previous == current) return;
    if (previous) {
        // The flag changes before the hook runs, so each hook sees its window's new state, and the
        // old window resigns before the new one becomes key. Either pointer may be null.
        previous->isKey_ = false;
        previous->resignKeyWindow();
    }
    if (current) {
        current->isKey_ = true;
        current->becomeKeyWindow();
    }
}

void Window::placeTopLevelView(View& view, int orientation) {
    const VLMRect b = bounds();
    view.setRotation(rotationForInterfaceOrientation(orientation));
    // A 320x480 window at the origin in landscape gives center (160, 240) and bounds 480x320; the
    // quarter turn about that center makes the view cover exactly 320x480 again.
    view.setCenter({b.midX(), b.midY()});
    const VLMSize size = sizeForInterfaceOrientation(b.size, orientation);
    view.setBounds({0, 0, size.width, size.height});
}

void Window::applyInterfaceOrientation(int orientation) {
    assertMainThread(__PRETTY_FUNCTION__);
    std::vector<const View*> controllerViews;
    // Follows the chain of presented controllers from the root. Subviews that belong to none of
    // them, other than transition views, keep their geometry.
    for (auto c = rootViewController_; c; c = c->presentedViewController())
        if (c->isViewLoaded()) controllerViews.push_back(c->view().get());
    const auto subviews = this->subviews();
    for (const auto& subview : subviews) {
        const bool isControllerView =
            std::find(controllerViews.begin(), controllerViews.end(), subview.get()) != controllerViews.end();
        if (isControllerView || subview->className() == "UITransitionView")
            placeTopLevelView(*subview, orientation);
    }
}

}  // namespace vlm::platform
