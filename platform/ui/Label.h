#pragma once
// A label (UILabel): text with a colour, a font size, an alignment and a line count. Does not
// take user interaction by default, as on the platform. Main thread only.

#include <memory>
#include <string>

#include "vlm/platform/ui/View.h"

namespace vlm::platform {

// The platform's text alignments (NSTextAlignment).
enum TextAlignment : int {
    TextAlignmentLeft = 0,
    TextAlignmentCenter = 1,
    TextAlignmentRight = 2,
    TextAlignmentJustified = 3,
    TextAlignmentNatural = 4,
};

class Label : public View {
  public:
    static std::shared_ptr<Label> create(VLMRect frame = {});
    explicit Label(VLMRect frame = {});

    std::string className() const override { return "UILabel"; }

    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    // Default black.
    VLMColor textColor() const { return textColor_; }
    void setTextColor(VLMColor color) { textColor_ = color; }
    // Points; default 17 (the platform's system font size).
    float fontSize() const { return fontSize_; }
    void setFontSize(float size) { fontSize_ = size; }
    bool isBold() const { return bold_; }
    void setBold(bool bold) { bold_ = bold; }
    // TextAlignment; default left.
    int textAlignment() const { return alignment_; }
    void setTextAlignment(int alignment) { alignment_ = alignment; }
    // 0: as many as needed. Default 1.
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines) { numberOfLines_ = lines; }
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool on) { adjustsFontSize_ = on; }

  private:
    std::string text_;
    VLMColor textColor_ = VLMColor::black();
    float fontSize_ = 17;
    bool bold_ = false;
    int alignment_ = TextAlignmentLeft;
    int numberOfLines_ = 1;
    bool adjustsFontSize_ = false;
};

}  // namespace vlm::platform
