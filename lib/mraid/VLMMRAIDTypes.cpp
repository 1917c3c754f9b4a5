/*
 * Turns state and placement codes into the fixed words the creative receives. Both functions take
 * a plain int, so a code outside the enums still gets an answer, and the returned views point at
 * string literals that stay valid for the whole run.
 */
#include "lib/mraid/VLMMRAIDTypes.h"

namespace vlm::detail {

std::string_view mraidStateText(int state) {
    switch (state) {
        case VLMMRAIDStateLoading:
            return "loading";
        case VLMMRAIDStateDefault:
            return "default";
        case VLMMRAIDStateExpanded:
            return "expanded";
        case VLMMRAIDStateResized:
            return "resized";
        case VLMMRAIDStateHidden:
            return "hidden";
        default:
            return "unknown";
    }
}

std::string_view mraidPlacementTypeText(int placementType) {
    switch (placementType) {
        case VLMMRAIDPlacementTypeInline:
            return "inline";
        case VLMMRAIDPlacementTypeInterstitial:
            return "interstitial";
        default:
            return "unknown";
    }
}

}  // namespace vlm::detail
