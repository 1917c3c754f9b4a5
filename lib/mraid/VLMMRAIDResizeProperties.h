#pragma once
// How a creative wants to be resized, from its "setResizeProperties" command. A new record holds
// the defaults: 0 × 0 at offset (0, 0), close button top-right, off-screen placement allowed.
// Sizes and offsets are kept as read, negative ones included (a width or height of -1 stands for
// the superview's). Plain value: any thread, one thread at a time.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lib/mraid/VLMMRAIDClosePosition.h"

class VLMMRAIDResizeProperties {
  public:
    using Dictionary = std::map<std::string, std::string>;

    VLMMRAIDResizeProperties() { fillWithDefaultValues(); }

    void fillWithDefaultValues();
    // Keys: "width", "height" (numbers), "customClosePosition" (close-position text), "offsetX",
    // "offsetY" (numbers), "allowOffscreen" (boolean). False, and nothing changed, when a checked
    // key holds a bad value; unknown keys are ignored.
    bool fillWithDictionary(const Dictionary& dictionary);
    // True when "customClosePosition" is not a close-position text or "allowOffscreen" is not a
    // boolean text.
    static bool isInvalidDictionary(const Dictionary& dictionary);

    // "top-right" 0, "top-left" 1, "center" 2, "bottom-right" 3, "bottom-left" 4, "top-center" 5,
    // "bottom-center" 6, "none" 7; any other text gives top-right.
    static VLMMRAIDClosePosition closePositionFromString(std::string_view text);
    static bool isStringAValidClosePosition(std::string_view text);
    // The same rules as VLMMRAIDAbstractProperties.
    static void setValue(std::string_view key, const Dictionary& dictionary,
                         const std::function<void(const std::string&)>& action);
    static bool booleanFromString(std::string_view text);
    static bool isStringAValidBoolean(std::string_view text);

    float width() const { return width_; }
    void setWidth(float v) { width_ = v; }
    float height() const { return height_; }
    void setHeight(float v) { height_ = v; }
    VLMMRAIDClosePosition customClosePosition() const { return customClosePosition_; }
    void setCustomClosePosition(VLMMRAIDClosePosition v) { customClosePosition_ = v; }
    float offsetX() const { return offsetX_; }
    void setOffsetX(float v) { offsetX_ = v; }
    float offsetY() const { return offsetY_; }
    void setOffsetY(float v) { offsetY_ = v; }
    bool allowOffscreen() const { return allowOffscreen_; }
    void setAllowOffscreen(bool v) { allowOffscreen_ = v; }

    friend bool operator==(const VLMMRAIDResizeProperties&, const VLMMRAIDResizeProperties&) = default;

  private:
    float width_ = 0;
    float height_ = 0;
    VLMMRAIDClosePosition customClosePosition_ = VLMMRAIDClosePositionTopRight;
    float offsetX_ = 0;
    float offsetY_ = 0;
    bool allowOffscreen_ = true;
};
