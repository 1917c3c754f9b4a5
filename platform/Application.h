#pragma once
// The screen and the application as the library sees them: screen bounds and scale, the status
// bar (frame, hidden flag, orientation), the application frame, and whether the host decides the
// status-bar appearance per view controller. Main thread only.

#include "vlm/VLMGeometry.h"

namespace vlm::platform {

// Interface orientations, the platform's codes.
enum InterfaceOrientation : int {
    InterfaceOrientationUnknown = 0,
    InterfaceOrientationPortrait = 1,
    InterfaceOrientationPortraitUpsideDown = 2,
    InterfaceOrientationLandscapeLeft = 3,
    InterfaceOrientationLandscapeRight = 4,
};
inline bool isLandscape(int orientation) {
    return orientation == InterfaceOrientationLandscapeLeft || orientation == InterfaceOrientationLandscapeRight;
}

class Screen {
public:
    virtual ~Screen() = default;
    // The screen in points, in portrait (origin 0, 0).
    virtual VLMRect bounds() const = 0;
    // Pixels per point.
    virtual float scale() const = 0;
};

class Application {
public:
    virtual ~Application() = default;
    virtual int statusBarOrientation() const = 0;
    virtual bool isStatusBarHidden() const = 0;
    // The status bar's frame; it may be given in either orientation (its thickness is the smaller
    // of its width and height).
    virtual VLMRect statusBarFrame() const = 0;
    // The screen without the status bar, in portrait coordinates.
    virtual VLMRect applicationFrame() const = 0;
    // Whether the platform's view controllers decide the status-bar appearance themselves.
    virtual bool viewControllersDecideStatusBarAppearance() const = 0;
};

}  // namespace vlm::platform
