#pragma once

#include "vlm/VLMExport.h"

// A window: the top of a view tree that the platform shows (UIWindow). A window starts hidden;
// makeKeyAndVisible shows it and makes it the application's key window (the one
// `Application::keyWindow` answers). Window coordinates are the window's bounds; a window's frame
// is in screen coordinates (portrait).
//
// The root view controller's view fills the window: setRootViewController puts that view (loaded
// if needed) on top of the window's subviews with flexible width and height, placed for the
// application's status-bar orientation (placeTopLevelView), and takes the previous root
// controller's view out of the window.
//
// Main thread only.

#include <memory>
#include <string>

#include "vlm/platform/ui/View.h"

namespace vlm::platform {

class ViewController;

// The platform's window levels; a higher level is shown above a lower one.
constexpr float kWindowLevelNormal = 0;
constexpr float kWindowLevelStatusBar = 1000;
constexpr float kWindowLevelAlert = 2000;

// The rotation the platform gives the top-level views of a portrait window for an interface
// orientation (0 for portrait and unknown, pi for upside down, pi/2 for landscape right (3),
// -pi/2 for landscape left (4)).
VLM_EXPORT float rotationForInterfaceOrientation(int orientation);
// The bounds size of a top-level view for an interface orientation in a window of `windowSize`
// (the window's size with width and height exchanged in landscape).
VLM_EXPORT VLMSize sizeForInterfaceOrientation(VLMSize windowSize, int orientation);

class VLM_EXPORT Window : public View {
  public:
    static std::shared_ptr<Window> create(VLMRect frame = {});
    explicit Window(VLMRect frame = {});
    ~Window() override;

    std::string className() const override { return "UIWindow"; }
    bool isWindow() const override { return true; }

    std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // Shows the window and makes it the key window.
    void makeKeyAndVisible();
    // Makes it the key window without changing its hidden flag.
    void makeKeyWindow();
    // Whether the application's key window is this one.
    bool isKeyWindow() const { return isKey_; }

    float windowLevel() const { return windowLevel_; }
    void setWindowLevel(float level) { windowLevel_ = level; }

    // Called by the application when the window becomes or stops being the key window.
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}

    // Lays out the top-level controller views for `orientation`: the root controller's view and
    // every transition view get the orientation's bounds size (sizeForInterfaceOrientation),
    // the window's centre and the orientation's rotation. Used when the interface rotates.
    void applyInterfaceOrientation(int orientation);
    // Gives a top-level view of this window the placement for `orientation`: the window's
    // centre, sizeForInterfaceOrientation(window size) and rotationForInterfaceOrientation.
    void placeTopLevelView(View& view, int orientation);

    // For Application implementations, from their setKeyWindow: updates isKeyWindow and calls
    // resignKeyWindow on `previous`, then becomeKeyWindow on `current` (either may be null).
    static void keyWindowDidChange(Window* previous, Window* current);

  private:
    std::shared_ptr<ViewController> rootViewController_;
    float windowLevel_ = kWindowLevelNormal;
    bool isKey_ = false;
};

}  // namespace vlm::platform
