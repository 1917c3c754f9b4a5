#pragma once

#include "vlm/VLMExport.h"

// A view controller (UIViewController): a view loaded on first use, appearance callbacks, modal
// presentation, and what it asks of rotation and the status bar.
//
// The view. view() loads it the first time: loadView() (the default makes a plain View the size
// of the main screen with flexible width and height), then viewDidLoad(). setView replaces it.
//
// Modal presentation (presentViewController). Full screen, as the platform shows it on a phone:
//   1. the presented controller's view is loaded and given the window's full bounds with
//      flexible width and height (rotated like the presenter's top-level view when the interface
//      is not portrait); the presented controller is linked (presentedViewController /
//      presentingViewController) and isBeingPresented is true;
//   2. presenter->viewWillDisappear(animated), presented->viewWillAppear(animated);
//   3. a TransitionView ("UITransitionView") holding the presented view is added on top of the
//      window of the presenter's view (the key window when that view is in none);
//   4. after the transition (kModalTransitionDuration seconds when animated, a posted task when
//      not; a main run-loop timer, so mock time drives it), the presented view moves out of the
//      transition view to the top of the window, the transition view goes away,
//      isBeingPresented turns false, presenter->viewDidDisappear, presented->viewDidAppear, then
//      the completion runs.
// The presenter's view stays in the window beneath (the platform takes it out; keeping it keeps
// ad views that live in it from seeing a window change).
//
// Dismissal (dismissViewControllerAnimated). On a controller that presents one, it dismisses
// the presented one (and any the presented one presents, at once); on a presented controller that
// presents none, it dismisses itself. presented->viewWillDisappear, presenter->viewWillAppear;
// the presented view goes back into a transition view on top of the window; after the transition
// the transition view (with the presented view) is removed, the links are cleared,
// presented->viewDidDisappear, presenter->viewDidAppear, then the completion runs.
//
// Presenting from a controller that already presents one, or while either is being presented or
// dismissed, does nothing (no completion), as the platform refuses it with a warning; so does
// dismissing while a transition runs, or when there is nothing to dismiss.
//
// Every controller taking part is kept alive until its transition ends. Main thread only.
// Subclass and create with std::make_shared (the controller must be owned by a shared_ptr).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vlm/platform/ui/View.h"

namespace vlm::platform {

class TransitionView;

// The platform's interface orientation masks (UIInterfaceOrientationMask), 1 << orientation.
enum InterfaceOrientationMask : unsigned {
    InterfaceOrientationMaskPortrait = 1 << 1,
    InterfaceOrientationMaskPortraitUpsideDown = 1 << 2,
    InterfaceOrientationMaskLandscapeRight = 1 << 3,
    InterfaceOrientationMaskLandscapeLeft = 1 << 4,
    InterfaceOrientationMaskLandscape =
        InterfaceOrientationMaskLandscapeLeft | InterfaceOrientationMaskLandscapeRight,
    InterfaceOrientationMaskAll = InterfaceOrientationMaskPortrait |
                                  InterfaceOrientationMaskPortraitUpsideDown |
                                  InterfaceOrientationMaskLandscape,
    InterfaceOrientationMaskAllButUpsideDown =
        InterfaceOrientationMaskPortrait | InterfaceOrientationMaskLandscape,
};

// The platform's modal styles; stored, the headless platform always presents full screen.
enum ModalPresentationStyle : int {
    ModalPresentationFullScreen = 0,
    ModalPresentationPageSheet = 1,
    ModalPresentationFormSheet = 2,
    ModalPresentationCurrentContext = 3,
    ModalPresentationCustom = 4,
    ModalPresentationOverFullScreen = 5,
    ModalPresentationOverCurrentContext = 6,
};
enum ModalTransitionStyle : int {
    ModalTransitionStyleCoverVertical = 0,
    ModalTransitionStyleFlipHorizontal = 1,
    ModalTransitionStyleCrossDissolve = 2,
    ModalTransitionStylePartialCurl = 3,
};

// How long an animated presentation or dismissal takes, in seconds.
constexpr double kModalTransitionDuration = 0.3;

class VLM_EXPORT ViewController : public std::enable_shared_from_this<ViewController> {
  public:
    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // --- The view ----------------------------------------------------------------------------
    // Loads the view on first use.
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Replaces the view (null unloads it; the next view() loads again).
    void setView(std::shared_ptr<View> view);

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }

    // --- Modal presentation (see the header comment) -----------------------------------------
    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion = {});
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    int modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(int style) { modalPresentationStyle_ = style; }
    int modalTransitionStyle() const { return modalTransitionStyle_; }
    void setModalTransitionStyle(int style) { modalTransitionStyle_ = style; }

    // --- Rotation and status bar -------------------------------------------------------------
    // InterfaceOrientationMask bits. Default: all but upside down (the platform's phone default).
    virtual unsigned supportedInterfaceOrientations() const {
        return InterfaceOrientationMaskAllButUpsideDown;
    }
    virtual bool shouldAutorotate() const { return true; }
    // The older per-orientation question; default: whether supportedInterfaceOrientations has it.
    virtual bool shouldAutorotateToInterfaceOrientation(int orientation) const;
    // The orientation to present in; default: the application's status-bar orientation.
    virtual int preferredInterfaceOrientationForPresentation() const;
    virtual bool prefersStatusBarHidden() const { return false; }
    // StatusBarStyle; default StatusBarStyleDefault (0).
    virtual int preferredStatusBarStyle() const { return 0; }
    // When the platform lets view controllers decide the status bar, applies the top-most
    // presented controller's prefersStatusBarHidden and preferredStatusBarStyle to the
    // application (when this controller is that one, or presents it).
    void setNeedsStatusBarAppearanceUpdate();
    // The application's status-bar orientation (the platform's interfaceOrientation).
    int interfaceOrientation() const;

    // The controller at the end of this one's presentation chain (itself when it presents none).
    std::shared_ptr<ViewController> topPresentedViewController();

  private:
    std::shared_ptr<View> view_;
    std::weak_ptr<ViewController> presenting_;
    std::shared_ptr<ViewController> presented_;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    int modalPresentationStyle_ = ModalPresentationFullScreen;
    int modalTransitionStyle_ = ModalTransitionStyleCoverVertical;
};

}  // namespace vlm::platform
