/*
 * Holds a colour as four floats, stored as given: nothing clamps them to the range.
 */
#pragma once

#include "vlm/VLMExport.h"

// An RGBA colour, components 0 to 1. Plain value: any thread.

struct VLM_EXPORT VLMColor {
    float red = 0;
    float green = 0;
    float blue = 0;
    // A default-constructed colour is therefore opaque black, equal to black(), not clear().
    float alpha = 1;

    static VLMColor rgba(float r, float g, float b, float a = 1) { return {r, g, b, a}; }
    static VLMColor clear() { return {0, 0, 0, 0}; }
    static VLMColor black() { return {0, 0, 0, 1}; }
    static VLMColor white() { return {1, 1, 1, 1}; }

    // Compares components exactly, so clear() differs from rgba(1, 1, 1, 0) though both have alpha
    // 0.
    friend bool operator==(const VLMColor&, const VLMColor&) = default;
};
