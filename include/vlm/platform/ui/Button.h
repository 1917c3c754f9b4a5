#pragma once

#include "vlm/VLMExport.h"

// A button (UIButton): a control with a title, an image and a background image per control
// state. A state without its own value shows the normal state's (the platform's fallback).
// Buttons are accessibility elements by default. Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "vlm/platform/ui/Control.h"
#include "vlm/platform/ui/Image.h"

namespace vlm::platform {

// The platform's button types (UIButtonType).
enum ButtonType : int {
    ButtonTypeCustom = 0,
    ButtonTypeSystem = 1,
    ButtonTypeDetailDisclosure = 2,
    ButtonTypeInfoLight = 3,
    ButtonTypeInfoDark = 4,
    ButtonTypeContactAdd = 5,
    ButtonTypeRoundedRect = ButtonTypeSystem,
};

// A symbol the platform draws on a button that has no image, as it draws its system items
// (UIBarButtonSystemItemStop's cross; the back and forward chevrons), in the title colour.
enum class ButtonSymbol { None, Close, Back, Forward };

class VLM_EXPORT Button : public Control {
  public:
    // The platform's buttonWithType: a zero frame.
    static std::shared_ptr<Button> create(int type = ButtonTypeCustom, VLMRect frame = {});
    explicit Button(int type = ButtonTypeCustom, VLMRect frame = {});

    std::string className() const override { return "UIButton"; }
    int buttonType() const { return type_; }

    void setImage(std::shared_ptr<const Image> image, unsigned state = ControlStateNormal);
    void setBackgroundImage(std::shared_ptr<const Image> image, unsigned state = ControlStateNormal);
    void setTitle(std::optional<std::string> title, unsigned state = ControlStateNormal);
    void setTitleColor(std::optional<VLMColor> color, unsigned state = ControlStateNormal);
    // For `state`, falling back to the normal state's.
    std::shared_ptr<const Image> image(unsigned state = ControlStateNormal) const;
    std::shared_ptr<const Image> backgroundImage(unsigned state = ControlStateNormal) const;
    std::optional<std::string> title(unsigned state = ControlStateNormal) const;
    std::optional<VLMColor> titleColor(unsigned state = ControlStateNormal) const;
    // For the current state().
    std::shared_ptr<const Image> currentImage() const { return image(state()); }
    std::shared_ptr<const Image> currentBackgroundImage() const { return backgroundImage(state()); }
    std::optional<std::string> currentTitle() const { return title(state()); }

    // Drawn where the button has no image (see ButtonSymbol).
    ButtonSymbol symbol() const { return symbol_; }
    void setSymbol(ButtonSymbol symbol);

    // The background image's size, else the image's, else the current size.
    VLMSize sizeThatFits(VLMSize size) const override;

  private:
    int type_;
    std::map<unsigned, std::shared_ptr<const Image>> images_;
    std::map<unsigned, std::shared_ptr<const Image>> backgroundImages_;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, VLMColor> titleColors_;
    ButtonSymbol symbol_ = ButtonSymbol::None;
};

}  // namespace vlm::platform
