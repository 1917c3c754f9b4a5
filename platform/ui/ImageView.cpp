/*
 * Builds image views and sizes them from their image; without one, sizeThatFits leaves the answer
 * to View.
 */
#include "platform/ui/ImageView.h"

namespace vlm::platform {

std::shared_ptr<ImageView> ImageView::create(std::shared_ptr<const Image> image) {
    // Taken before the image is moved from. A later setImage leaves the frame as it is.
    const VLMSize size = image ? image->size() : VLMSize{};
    auto view = std::make_shared<ImageView>(VLMRect{{0, 0}, size});
    view->setImage(std::move(image));
    return view;
}

std::shared_ptr<ImageView> ImageView::create(VLMRect frame) {
    return std::make_shared<ImageView>(frame);
}

ImageView::ImageView(VLMRect frame) : View(frame) {
    setUserInteractionEnabled(false);
}

VLMSize ImageView::sizeThatFits(VLMSize size) const {
    if (image_) return image_->size();
    return View::sizeThatFits(size);
}

}  // namespace vlm::platform
