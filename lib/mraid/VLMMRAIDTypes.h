#pragma once
// The rich-media state of an ad view and the kind of placement it shows, as the ad view controller
// keeps them, and the texts the creative's mraid object receives for them. Plain values: any thread.

#include <string_view>

// The creative's state. 0 is the value before the first creative is loaded.
enum VLMMRAIDState : int {
    VLMMRAIDStateNone = 0,
    VLMMRAIDStateLoading = 1,
    VLMMRAIDStateDefault = 2,
    VLMMRAIDStateExpanded = 3,
    VLMMRAIDStateResized = 4,
    VLMMRAIDStateHidden = 5,
};

enum VLMMRAIDPlacementType : int {
    VLMMRAIDPlacementTypeInline = 0,
    VLMMRAIDPlacementTypeInterstitial = 1,
};

namespace vlm::detail {

// "loading", "default", "expanded", "resized", "hidden"; "unknown" for any other code (0 included).
std::string_view mraidStateText(int state);
// "inline", "interstitial"; "unknown" for any other code.
std::string_view mraidPlacementTypeText(int placementType);

}  // namespace vlm::detail
