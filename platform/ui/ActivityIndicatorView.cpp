/*
 * Keeps the view's size in step with its style, and its hidden flag in step with whether it is
 * animating. The hidden flag is left alone by starting and stopping while hidesWhenStopped is off.
 */
#include "platform/ui/ActivityIndicatorView.h"

namespace vlm::platform {

VLMSize ActivityIndicatorView::sizeForStyle(int style) {
    return style == ActivityIndicatorViewStyleWhiteLarge ? VLMSize{37, 37} : VLMSize{20, 20};
}

std::shared_ptr<ActivityIndicatorView> ActivityIndicatorView::create(int style) {
    return std::make_shared<ActivityIndicatorView>(style);
}

ActivityIndicatorView::ActivityIndicatorView(int style) : View({{0, 0}, sizeForStyle(style)}), style_(style) {
    setHidden(true);  // stopped, and hidden when stopped
}

void ActivityIndicatorView::setStyle(int style) {
    style_ = style;
    const VLMSize size = sizeForStyle(style);
    setBounds({0, 0, size.width, size.height});
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    if (hidesWhenStopped_) setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool on) {
    // Switching this on hides a stopped indicator at once; one that is animating stays as it is
    // until stopAnimating.
    hidesWhenStopped_ = on;
    if (on && !animating_) setHidden(true);
}

VLMSize ActivityIndicatorView::sizeThatFits(VLMSize size) const {
    (void)size;
    // The offered size is ignored, since the style alone fixes the size.
    return sizeForStyle(style_);
}

}  // namespace vlm::platform
