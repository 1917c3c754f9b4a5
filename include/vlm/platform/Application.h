#pragma once

#include "vlm/VLMExport.h"

// The screen, the application and the device as the library sees them: screen bounds and scale;
// the status bar (frame, hidden flag, style, orientation), the application frame, the key window,
// opening URLs outside the application, the host's information dictionary; the device's
// orientation. Main thread only.
//
// Notifications (NotificationCenter::defaultCenter(), delivered inside the call that changes the
// value, only when the value changes):
//   - setStatusBarOrientation posts kApplicationWillChangeStatusBarOrientationNotification (user
//     info kApplicationStatusBarOrientationUserInfoKey: the new orientation, int) before the
//     change and kApplicationDidChangeStatusBarOrientationNotification (same key: the old
//     orientation) after it; the sender is the Application object.
//   - a device orientation change posts kDeviceOrientationDidChangeNotification with the
//     CurrentDevice object as sender, while orientation notifications are being generated
//     (beginGeneratingDeviceOrientationNotifications), as the platform does.

#include <memory>
#include <string>

#include "vlm/VLMGeometry.h"
#include "vlm/platform/Device.h"

namespace vlm::platform {

class Window;
// Declared only: callers of infoDictionary include PropertyList.h.
class PropertyList;

// Interface orientations, the platform's codes (UIInterfaceOrientation). Landscape right (3) has
// the device's top on the user's left (the home button on the right); landscape left (4) the
// other way round. Each value is that of the device orientation the interface is upright in:
// the platform names the landscape ones the other way round (interface landscape right, 3, is
// device landscape left, 3).
enum InterfaceOrientation : int {
    InterfaceOrientationUnknown = 0,
    InterfaceOrientationPortrait = 1,
    InterfaceOrientationPortraitUpsideDown = 2,
    InterfaceOrientationLandscapeRight = 3,
    InterfaceOrientationLandscapeLeft = 4,
};
inline bool isLandscape(int orientation) {
    return orientation == InterfaceOrientationLandscapeLeft ||
           orientation == InterfaceOrientationLandscapeRight;
}
// The interface orientation that keeps the interface upright on a device held in
// `deviceOrientation` (Unknown for face up, face down and unknown).
inline int interfaceOrientationForDeviceOrientation(int deviceOrientation) {
    switch (deviceOrientation) {
        case DeviceOrientationPortrait:
            return InterfaceOrientationPortrait;
        case DeviceOrientationPortraitUpsideDown:
            return InterfaceOrientationPortraitUpsideDown;
        case DeviceOrientationLandscapeLeft:
            return InterfaceOrientationLandscapeRight;
        case DeviceOrientationLandscapeRight:
            return InterfaceOrientationLandscapeLeft;
        default:
            return InterfaceOrientationUnknown;
    }
}

// The platform's status-bar styles and hide/show animations.
enum StatusBarStyle : int {
    StatusBarStyleDefault = 0,
    StatusBarStyleLightContent = 1,
    StatusBarStyleBlackTranslucent = 1,
    StatusBarStyleBlackOpaque = 2,
};
enum StatusBarAnimation : int {
    StatusBarAnimationNone = 0,
    StatusBarAnimationFade = 1,
    StatusBarAnimationSlide = 2,
};

inline constexpr const char* kApplicationWillChangeStatusBarOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
inline constexpr const char* kApplicationStatusBarOrientationUserInfoKey =
    "UIApplicationStatusBarOrientationUserInfoKey";
inline constexpr const char* kDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";
// Posted (sender: the Screen) after the screen's bounds changed while the application runs: an
// embedded screen whose widget the host resized. The key window has the new size by then.
inline constexpr const char* kScreenDidChangeBoundsNotification = "VLMScreenDidChangeBoundsNotification";

class VLM_EXPORT Screen {
  public:
    virtual ~Screen() = default;
    // The screen in points, in portrait (origin 0, 0).
    virtual VLMRect bounds() const = 0;
    // Pixels per point.
    virtual float scale() const = 0;
};

class VLM_EXPORT Application {
  public:
    virtual ~Application() = default;

    // --- Status bar --------------------------------------------------------------------------
    virtual int statusBarOrientation() const = 0;
    // Sets the orientation (posting the two notifications, see the header comment). `animated`
    // only matters to a drawing platform.
    virtual void setStatusBarOrientation(int orientation, bool animated) = 0;
    void setStatusBarOrientation(int orientation) { setStatusBarOrientation(orientation, false); }
    virtual bool isStatusBarHidden() const = 0;
    virtual void setStatusBarHidden(bool hidden, StatusBarAnimation animation) = 0;
    void setStatusBarHidden(bool hidden) { setStatusBarHidden(hidden, StatusBarAnimationNone); }
    // StatusBarStyle.
    virtual int statusBarStyle() const = 0;
    virtual void setStatusBarStyle(int style, bool animated) = 0;
    void setStatusBarStyle(int style) { setStatusBarStyle(style, false); }
    // The status bar's frame; it may be given in either orientation (its thickness is the smaller
    // of its width and height). Zero when hidden.
    virtual VLMRect statusBarFrame() const = 0;
    // The screen without the status bar, in portrait coordinates.
    virtual VLMRect applicationFrame() const = 0;
    // Whether the platform's view controllers decide the status-bar appearance themselves.
    virtual bool viewControllersDecideStatusBarAppearance() const = 0;

    // --- Windows -----------------------------------------------------------------------------
    // The key window. The headless platform makes a window the size of the screen on first use
    // (shown and key) when no window has been made key.
    virtual std::shared_ptr<Window> keyWindow() = 0;
    // Called by Window::makeKeyWindow (code calls that instead). The application keeps its key
    // window alive.
    virtual void setKeyWindow(std::shared_ptr<Window> window) = 0;

    // --- Outside the application -------------------------------------------------------------
    // Hands `url` to whatever handles its scheme; false when nothing does.
    virtual bool openURL(const std::string& url) = 0;
    virtual bool canOpenURL(const std::string& url) const = 0;

    // The host's information dictionary as a property-list dictionary. The default is the
    // `infoDictionary` setting (VLMSettings.h) converted value for value (objects to
    // dictionaries, arrays, strings, booleans, integers, reals; nulls are left out).
    virtual PropertyList infoDictionary() const;
};

// The device as the UI platform sees it (UIDevice): its orientation, model and system version.
class VLM_EXPORT CurrentDevice {
  public:
    virtual ~CurrentDevice() = default;
    // DeviceOrientation. Readable whether or not notifications are being generated.
    virtual int orientation() const = 0;
    // Counted: orientation notifications are posted while begin calls outnumber end calls.
    virtual void beginGeneratingDeviceOrientationNotifications() = 0;
    virtual void endGeneratingDeviceOrientationNotifications() = 0;
    virtual bool isGeneratingDeviceOrientationNotifications() const = 0;
    // Device::shared().facts() by default.
    virtual std::string model() const;
    virtual std::string systemName() const;
    virtual std::string systemVersion() const;
};

// The `infoDictionary` setting as a property list (see Application::infoDictionary).
VLM_EXPORT PropertyList infoDictionaryFromSettings();

}  // namespace vlm::platform
