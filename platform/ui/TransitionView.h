#pragma once
// The container the platform puts a presented view controller's view in while a modal
// presentation or dismissal animates ("UITransitionView"). Display code recognises it by its
// class name (the key window's last subview is this view while a presentation runs). It is a
// plain view otherwise: it fills the window, with flexible width and height. Main thread only.

#include <memory>
#include <string>

#include "vlm/platform/ui/View.h"

namespace vlm::platform {

class TransitionView : public View {
  public:
    static std::shared_ptr<TransitionView> create(VLMRect frame = {});
    using View::View;
    std::string className() const override { return "UITransitionView"; }
};

}  // namespace vlm::platform
