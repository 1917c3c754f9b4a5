/*
 * Reads a creative's orientation wishes from texts into a flag and an enum value. The dictionary
 * is checked as a whole before either field is written, so a rejected one changes nothing. The
 * check also matters for the conversion, which has no failure result of its own.
 */
#include "lib/mraid/VLMMRAIDOrientationProperties.h"

#include <string>

namespace {

constexpr const char* kAllowOrientationChange = "allowOrientationChange";
constexpr const char* kForceOrientation = "forceOrientation";

}  // namespace

void VLMMRAIDOrientationProperties::fillWithDefaultValues() {
    allowOrientationChange_ = true;
    forceOrientation_ = VLMMRAIDForceOrientationNone;
}

// Absent and unknown keys do not count against the dictionary, so an empty one is valid.
bool VLMMRAIDOrientationProperties::isInvalidDictionary(const Dictionary& dictionary) {
    for (const auto& [key, value] : dictionary) {
        if (key == kAllowOrientationChange) {
            if (!isStringAValidBoolean(value)) return true;
        } else if (key == kForceOrientation) {
            if (!isStringAValidOrientation(value)) return true;
        }
    }
    return false;
}

bool VLMMRAIDOrientationProperties::fillWithDictionary(const Dictionary& dictionary) {
    if (isInvalidDictionary(dictionary)) return false;
    setValue(kAllowOrientationChange, dictionary,
             [this](const std::string& v) { allowOrientationChange_ = booleanFromString(v); });
    setValue(kForceOrientation, dictionary,
             [this](const std::string& v) { forceOrientation_ = orientationFromString(v); });
    return true;
}

VLMMRAIDForceOrientation VLMMRAIDOrientationProperties::orientationFromString(std::string_view text) {
    if (text == "none") return VLMMRAIDForceOrientationNone;
    if (text == "portrait") return VLMMRAIDForceOrientationPortrait;
    // Not only "landscape" ends here: "Portrait" with a capital does too, as the comparisons are
    // exact. fillWithDictionary avoids that by validating first; other callers should ask
    // isStringAValidOrientation.
    return VLMMRAIDForceOrientationLandscape;
}

bool VLMMRAIDOrientationProperties::isStringAValidOrientation(std::string_view text) {
    return text == "none" || text == "portrait" || text == "landscape";
}
