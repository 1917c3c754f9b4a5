#pragma once

#include "vlm/VLMExport.h"

// Geometry value types in points (floats), origin at the top left. Plain values: any thread.

#include <cmath>
#include <ostream>

struct VLM_EXPORT VLMPoint {
    float x = 0;
    float y = 0;
    friend bool operator==(const VLMPoint&, const VLMPoint&) = default;
};

struct VLM_EXPORT VLMSize {
    float width = 0;
    float height = 0;
    friend bool operator==(const VLMSize&, const VLMSize&) = default;
};

struct VLM_EXPORT VLMRect {
    VLMPoint origin;
    VLMSize size;

    VLMRect() = default;
    VLMRect(float x, float y, float w, float h) : origin{x, y}, size{w, h} {}
    VLMRect(VLMPoint o, VLMSize s) : origin(o), size(s) {}

    float x() const { return origin.x; }
    float y() const { return origin.y; }
    float width() const { return size.width; }
    float height() const { return size.height; }
    // Extremes of a rectangle whose size may be negative, as the platform geometry defines them.
    float minX() const { return std::fmin(origin.x, origin.x + size.width); }
    float maxX() const { return std::fmax(origin.x, origin.x + size.width); }
    float minY() const { return std::fmin(origin.y, origin.y + size.height); }
    float maxY() const { return std::fmax(origin.y, origin.y + size.height); }
    float midX() const { return origin.x + size.width / 2; }
    float midY() const { return origin.y + size.height / 2; }

    // Origin rounded down and far edges rounded up to whole points.
    VLMRect integral() const {
        const float x0 = std::floor(minX()), y0 = std::floor(minY());
        const float x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
        return {x0, y0, x1 - x0, y1 - y0};
    }

    friend bool operator==(const VLMRect&, const VLMRect&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const VLMPoint& p) {
    return os << "{" << p.x << ", " << p.y << "}";
}
inline std::ostream& operator<<(std::ostream& os, const VLMSize& s) {
    return os << "{" << s.width << ", " << s.height << "}";
}
inline std::ostream& operator<<(std::ostream& os, const VLMRect& r) {
    return os << "{" << r.origin << ", " << r.size << "}";
}
