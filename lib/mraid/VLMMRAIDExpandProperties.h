#pragma once
// How a creative wants to be expanded, from its "setExpandProperties" command. A new record holds
// the defaults: 0 × 0, no custom close, not modal, black at alpha 0.7 behind the creative.
// fillWithDictionary checks the arguments the record knows again (the bridge has checked the
// mandatory ones) and copies them only when all of them are valid. Plain value: any thread, one
// thread at a time.

#include <optional>
#include <string_view>

#include "lib/mraid/VLMMRAIDAbstractProperties.h"
#include "vlm/VLMColor.h"

class VLMMRAIDExpandProperties : public VLMMRAIDAbstractProperties {
  public:
    VLMMRAIDExpandProperties() { fillWithDefaultValues(); }

    void fillWithDefaultValues();
    // Keys: "width", "height" (numbers), "useCustomClose", "isModal" (booleans),
    // "vlmBackgroundColor" (six hexadecimal digits, an opaque colour), then "vlmBackgroundOpacity"
    // (the alpha of the colour just read, or of the current one). False, and nothing changed, when
    // a checked key holds a bad value; unknown keys are ignored.
    bool fillWithDictionary(const Dictionary& dictionary);
    // True when "useCustomClose" or "isModal" is not a boolean text, "vlmBackgroundColor" is not a
    // colour text or "vlmBackgroundOpacity" holds anything but digits and ".".
    static bool isInvalidDictionary(const Dictionary& dictionary);

    // Exactly six characters, each a hexadecimal digit (no "#").
    static bool isStringAValidColor(std::string_view text);
    // Every character is a hexadecimal digit.
    static bool isStringHex(std::string_view text);
    // The opaque colour of six hexadecimal digits RRGGBB; nullopt for any other text.
    static std::optional<VLMColor> colorFromString(std::string_view text);

    float width() const { return width_; }
    void setWidth(float v) { width_ = v; }
    float height() const { return height_; }
    void setHeight(float v) { height_ = v; }
    bool useCustomClose() const { return useCustomClose_; }
    void setUseCustomClose(bool v) { useCustomClose_ = v; }
    bool isModal() const { return modal_; }
    void setModal(bool v) { modal_ = v; }
    // The colour behind the expanded creative; nullopt only when set so.
    const std::optional<VLMColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<VLMColor> v) { backgroundColor_ = v; }

    friend bool operator==(const VLMMRAIDExpandProperties&, const VLMMRAIDExpandProperties&) = default;

  private:
    float width_ = 0;
    float height_ = 0;
    bool useCustomClose_ = false;
    bool modal_ = false;
    std::optional<VLMColor> backgroundColor_;
};
