#pragma once

#include "vlm/VLMExport.h"

// Drawing the shared view tree with cairo, for every platform that shows or captures it (the
// headless screen capture, the WebKit platform's window and snapshots).
//
// drawViewTree draws `top` in its own coordinates (the caller has placed the origin at its top
// left and set the scale):
//   - each view that is not hidden and has alpha of at least 0.01 is drawn at its centre, with
//     its rotation, clipped to its bounds when clipsToBounds is set, its alpha applied to it and
//     its subviews together;
//   - a view draws its background colour, then its content: an image view its image (scaled to
//     its bounds, or centred, or fitted, by content mode), a button its background image scaled
//     to its bounds then its image centred (or, without an image, its symbol: ButtonSymbol) then
//     its title, a label its text (one line, in its colour, size and alignment), an activity
//     indicator a still spinner (grey for the gray style, else white, or its colour); then its
//     subviews back to front;
//   - a button's title and symbol are in its title colour for its state, else the platform's:
//     the tint (blue; grey while disabled) for a system button, white for a custom one; a
//     disabled button without images of its own for that state has its images dimmed.
//
// Engine views. A platform whose web views are drawn by an engine (not by this code) says which
// views those are. An engine view and its subviews are not drawn by the tree; instead
// `drawEngineView` (when set) is called in the engine view's own coordinates, at its place in the
// painting order, with its alpha applied. Engine views split the painting order into layers:
// layer 0 is everything painted before the first engine view, layer n everything painted after
// the n-th and before the next. With `layer` set, only that layer's views are drawn (engine views
// are not), so a platform can stack the layers and the engines' own widgets in order.
//
// engineViewPlacements lists the engine views that would be drawn, in painting order, with what a
// platform needs to place an engine's widget over them.
//
// Main thread only (the views are the main thread's).

#include <cairo.h>

#include <functional>
#include <optional>
#include <vector>

#include "vlm/VLMGeometry.h"

namespace vlm::platform {

class View;

struct VLM_EXPORT ViewDrawingOptions {
    // Whether a view is an engine view (see the header comment). Empty: none is.
    std::function<bool(const View&)> isEngineView;
    // Draws an engine view in its own coordinates (origin at its top left, its bounds size).
    std::function<void(cairo_t*, const View&)> drawEngineView;
    // Only this layer (see the header comment); nullopt: every layer and the engine views.
    std::optional<int> layer;
};

VLM_EXPORT void drawViewTree(cairo_t* cr, const View& top, const ViewDrawingOptions& options = {});

struct VLM_EXPORT EngineViewPlacement {
    const View* view = nullptr;
    // The four corners of the view's bounds (top left, top right, bottom right, bottom left) in
    // the coordinates of the view drawn as the top.
    VLMPoint corners[4];
    // The axis-aligned box around the corners.
    VLMRect frame;
    // The sum of the rotations of the view and its ancestors below the top, in radians.
    float rotation = 0;
    // The product of the alphas of the view and its ancestors below the top.
    float alpha = 1;
    // Where the ancestors below the top that clip to their bounds let the view show: the box
    // around their turned bounds, intersected, in the top's coordinates. nullopt: none clips.
    std::optional<VLMRect> clip;
    // Where it sits in the painting order: the layer drawn just above it is `index + 1`.
    int index = 0;
};

// The engine views under `top` (not `top` itself) that are drawn: neither they nor an ancestor
// below `top` is hidden or has alpha below 0.01.
VLM_EXPORT std::vector<EngineViewPlacement> engineViewPlacements(
    const View& top, const std::function<bool(const View&)>& isEngineView);

}  // namespace vlm::platform
