#pragma once

#include "vlm/VLMExport.h"

// Location values the host hands to the library. Plain values: any thread.

struct VLM_EXPORT VLMLocationCoordinate2D {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    friend bool operator==(const VLMLocationCoordinate2D&, const VLMLocationCoordinate2D&) = default;
};

// A position fix as a location service reports it.
struct VLM_EXPORT VLMLocation {
    VLMLocationCoordinate2D coordinate;
    double horizontalAccuracy = 0;  // metres; negative means unknown
};
