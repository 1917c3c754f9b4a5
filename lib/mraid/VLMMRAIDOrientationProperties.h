#pragma once
// Which orientations a creative allows or forces, from its "setOrientationProperties" command. A
// new record allows orientation change and forces nothing. Plain value: any thread, one thread at
// a time.

#include <string_view>

#include "lib/mraid/VLMMRAIDAbstractProperties.h"

// The orientation a creative forces: texts "none", "portrait", "landscape".
enum VLMMRAIDForceOrientation : int {
    VLMMRAIDForceOrientationNone = 0,
    VLMMRAIDForceOrientationPortrait = 1,
    VLMMRAIDForceOrientationLandscape = 2,
};

class VLMMRAIDOrientationProperties : public VLMMRAIDAbstractProperties {
  public:
    VLMMRAIDOrientationProperties() { fillWithDefaultValues(); }

    void fillWithDefaultValues();
    // Keys: "allowOrientationChange" (boolean), "forceOrientation" (orientation text). False, and
    // nothing changed, when a checked key holds a bad value; unknown keys are ignored.
    bool fillWithDictionary(const Dictionary& dictionary);
    // True when "allowOrientationChange" is not a boolean text or "forceOrientation" is not an
    // orientation text.
    static bool isInvalidDictionary(const Dictionary& dictionary);

    // "none" 0, "portrait" 1, any other text landscape (2).
    static VLMMRAIDForceOrientation orientationFromString(std::string_view text);
    // True for "none", "portrait", "landscape".
    static bool isStringAValidOrientation(std::string_view text);

    bool allowOrientationChange() const { return allowOrientationChange_; }
    void setAllowOrientationChange(bool v) { allowOrientationChange_ = v; }
    VLMMRAIDForceOrientation forceOrientation() const { return forceOrientation_; }
    void setForceOrientation(VLMMRAIDForceOrientation v) { forceOrientation_ = v; }

    friend bool operator==(const VLMMRAIDOrientationProperties&,
                           const VLMMRAIDOrientationProperties&) = default;

  private:
    bool allowOrientationChange_ = true;
    VLMMRAIDForceOrientation forceOrientation_ = VLMMRAIDForceOrientationNone;
};
