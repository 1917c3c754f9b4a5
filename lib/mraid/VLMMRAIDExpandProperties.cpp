/*
 * Fills an expand record from a dictionary of texts in two passes. The first checks the values and
 * can reject the dictionary; the second converts and stores them one key at a time. Because no
 * field is written before the check has passed, a rejected dictionary leaves the record as it was.
 */
#include "lib/mraid/VLMMRAIDExpandProperties.h"

#include <string>

#include "lib/core/VLMUtils.h"

namespace {

constexpr const char* kWidth = "width";
constexpr const char* kHeight = "height";
constexpr const char* kUseCustomClose = "useCustomClose";
constexpr const char* kIsModal = "isModal";
constexpr const char* kBackgroundColor = "vlmBackgroundColor";
constexpr const char* kBackgroundOpacity = "vlmBackgroundOpacity";

}  // namespace

void VLMMRAIDExpandProperties::fillWithDefaultValues() {
    width_ = 0;
    height_ = 0;
    useCustomClose_ = false;
    modal_ = false;
    backgroundColor_ = VLMColor::rgba(0, 0, 0, 0.7f);
}

// Looks only at keys that are present, so an empty dictionary is valid. Width and height are not
// examined here.
bool VLMMRAIDExpandProperties::isInvalidDictionary(const Dictionary& dictionary) {
    for (const auto& [key, value] : dictionary) {
        if (key == kUseCustomClose || key == kIsModal) {
            if (!isStringAValidBoolean(value)) return true;
        } else if (key == kBackgroundColor) {
            if (!isStringAValidColor(value)) return true;
        } else if (key == kBackgroundOpacity) {
            if (!isStringAValidFloat(value)) return true;
        }
    }
    return false;
}

bool VLMMRAIDExpandProperties::fillWithDictionary(const Dictionary& dictionary) {
    if (isInvalidDictionary(dictionary)) return false;
    setValue(kWidth, dictionary, [this](const std::string& v) { width_ = floatFromString(v); });
    setValue(kHeight, dictionary, [this](const std::string& v) { height_ = floatFromString(v); });
    setValue(kUseCustomClose, dictionary,
             [this](const std::string& v) { useCustomClose_ = booleanFromString(v); });
    setValue(kIsModal, dictionary, [this](const std::string& v) { modal_ = booleanFromString(v); });
    setValue(kBackgroundColor, dictionary,
             [this](const std::string& v) { backgroundColor_ = colorFromString(v); });
    // Last, so that it sets the alpha of the colour just read.
    setValue(kBackgroundOpacity, dictionary, [this](const std::string& v) {
        // The opacity replaces only the alpha: "ff0000" with "0.5" gives red at 0.5, and "0.5"
        // alone turns the default black from 0.7 to 0.5. With no colour set there is no alpha to
        // change.
        if (backgroundColor_) backgroundColor_->alpha = floatFromString(v);
    });
    return true;
}

bool VLMMRAIDExpandProperties::isStringAValidColor(std::string_view text) {
    // The length test also rejects the empty text, which isStringHex accepts. "ff8000" passes;
    // "#ff8000" has seven characters and fails.
    return text.size() == 6 && isStringHex(text);
}

bool VLMMRAIDExpandProperties::isStringHex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::optional<VLMColor> VLMMRAIDExpandProperties::colorFromString(std::string_view text) {
    // Checked again because callers can come here without going through fillWithDictionary.
    if (!isStringAValidColor(text)) return std::nullopt;
    return VLMUtils::colorFromHexa(std::string(text));
}
