/*
 * Builds labels that start with user interaction off and are marked as accessibility elements.
 */
#include "platform/ui/Label.h"

namespace vlm::platform {

std::shared_ptr<Label> Label::create(VLMRect frame) {
    return std::make_shared<Label>(frame);
}

Label::Label(VLMRect frame) : View(frame) {
    setUserInteractionEnabled(false);
    setIsAccessibilityElement(true);
}

}  // namespace vlm::platform
