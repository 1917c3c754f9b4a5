/*
 * Fills a resize record from a dictionary of texts, checking before it writes so that a rejected
 * dictionary leaves the fields untouched. One table of close positions serves both the check and
 * the conversion, which keeps the accepted texts and their codes in step. Number and boolean
 * parsing is passed on to VLMMRAIDAbstractProperties.
 */
#include "lib/mraid/VLMMRAIDResizeProperties.h"

#include <array>
#include <utility>

#include "lib/mraid/VLMMRAIDAbstractProperties.h"

namespace {

constexpr const char* kWidth = "width";
constexpr const char* kHeight = "height";
constexpr const char* kCustomClosePosition = "customClosePosition";
constexpr const char* kOffsetX = "offsetX";
constexpr const char* kOffsetY = "offsetY";
constexpr const char* kAllowOffscreen = "allowOffscreen";

// The size must equal the number of rows. Too small does not compile; too large adds rows with an
// empty text and code 0, and an empty position would then pass as valid. Each row names its code,
// so row order does not affect the result.
constexpr std::array<std::pair<std::string_view, VLMMRAIDClosePosition>, 8> kClosePositions{{
    {"top-right", VLMMRAIDClosePositionTopRight},
    {"top-left", VLMMRAIDClosePositionTopLeft},
    {"center", VLMMRAIDClosePositionCenter},
    {"bottom-right", VLMMRAIDClosePositionBottomRight},
    {"bottom-left", VLMMRAIDClosePositionBottomLeft},
    {"top-center", VLMMRAIDClosePositionTopCenter},
    {"bottom-center", VLMMRAIDClosePositionBottomCenter},
    {"none", VLMMRAIDClosePositionNone},
}};

float number(const std::string& text) {
    return VLMMRAIDAbstractProperties::floatFromString(text);
}

}  // namespace

void VLMMRAIDResizeProperties::fillWithDefaultValues() {
    width_ = 0;
    height_ = 0;
    customClosePosition_ = VLMMRAIDClosePositionTopRight;
    offsetX_ = 0;
    offsetY_ = 0;
    allowOffscreen_ = true;
}

// Only the close position and the offscreen flag are checked here; sizes and offsets are left to
// the number conversion.
bool VLMMRAIDResizeProperties::isInvalidDictionary(const Dictionary& dictionary) {
    for (const auto& [key, value] : dictionary) {
        if (key == kCustomClosePosition) {
            if (!isStringAValidClosePosition(value)) return true;
        } else if (key == kAllowOffscreen) {
            if (!isStringAValidBoolean(value)) return true;
        }
    }
    return false;
}

bool VLMMRAIDResizeProperties::fillWithDictionary(const Dictionary& dictionary) {
    // Has to come first: closePositionFromString turns an unknown text into top-right, so a bad
    // position could no longer be noticed afterwards.
    if (isInvalidDictionary(dictionary)) return false;
    setValue(kWidth, dictionary, [this](const std::string& v) { width_ = number(v); });
    setValue(kHeight, dictionary, [this](const std::string& v) { height_ = number(v); });
    setValue(kCustomClosePosition, dictionary,
             [this](const std::string& v) { customClosePosition_ = closePositionFromString(v); });
    setValue(kOffsetX, dictionary, [this](const std::string& v) { offsetX_ = number(v); });
    setValue(kOffsetY, dictionary, [this](const std::string& v) { offsetY_ = number(v); });
    setValue(kAllowOffscreen, dictionary,
             [this](const std::string& v) { allowOffscreen_ = booleanFromString(v); });
    return true;
}

// Exact match: "bottom-left" gives 4, while "Bottom-Left" matches no row and falls back to
// top-right, the same position fillWithDefaultValues sets.
VLMMRAIDClosePosition VLMMRAIDResizeProperties::closePositionFromString(std::string_view text) {
    for (const auto& [name, position] : kClosePositions)
        if (name == text) return position;
    return VLMMRAIDClosePositionTopRight;
}

bool VLMMRAIDResizeProperties::isStringAValidClosePosition(std::string_view text) {
    for (const auto& entry : kClosePositions)
        if (entry.first == text) return true;
    return false;
}

void VLMMRAIDResizeProperties::setValue(std::string_view key, const Dictionary& dictionary,
                                        const std::function<void(const std::string&)>& action) {
    // The class name in front is essential: an unqualified call would find this method itself and
    // recurse without end. The same holds for the two boolean forwarders below.
    VLMMRAIDAbstractProperties::setValue(key, dictionary, action);
}

bool VLMMRAIDResizeProperties::booleanFromString(std::string_view text) {
    return VLMMRAIDAbstractProperties::booleanFromString(text);
}

bool VLMMRAIDResizeProperties::isStringAValidBoolean(std::string_view text) {
    return VLMMRAIDAbstractProperties::isStringAValidBoolean(text);
}
