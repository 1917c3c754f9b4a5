/*
 * Builds a shared transition view whose width and height both follow its superview's size changes.
 */
#include "platform/ui/TransitionView.h"

namespace vlm::platform {

std::shared_ptr<TransitionView> TransitionView::create(VLMRect frame) {
    auto view = std::make_shared<TransitionView>(frame);
    view->setAutoresizingMask(ViewAutoresizingFlexibleWidth | ViewAutoresizingFlexibleHeight);
    return view;
}

}  // namespace vlm::platform
