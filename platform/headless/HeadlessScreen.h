#pragma once
// The headless platform's screen and application: plain values that a host's own tests (or an
// automation script) set to simulate any device. Defaults: a 320 x 480 point portrait screen at
// scale 2 with a visible 20-point status bar. Main thread only.

#include "platform/Application.h"

namespace vlm::platform::headless {

class HeadlessScreen final : public Screen {
public:
    VLMRect bounds() const override { return bounds_; }
    float scale() const override { return scale_; }

    void setBounds(VLMRect bounds) { bounds_ = bounds; }
    void setScale(float scale) { scale_ = scale; }

private:
    VLMRect bounds_{0, 0, 320, 480};
    float scale_ = 2;
};

class HeadlessApplication final : public Application {
public:
    explicit HeadlessApplication(const HeadlessScreen& screen) : screen_(screen) {}

    int statusBarOrientation() const override { return orientation_; }
    bool isStatusBarHidden() const override { return statusBarHidden_; }
    // Along the top edge of the screen as the user holds it: full width, `statusBarHeight` thick.
    VLMRect statusBarFrame() const override {
        if (statusBarHidden_) return {};
        const VLMRect b = screen_.bounds();
        return isLandscape(orientation_) ? VLMRect{0, 0, b.height(), statusBarHeight_}
                                         : VLMRect{0, 0, b.width(), statusBarHeight_};
    }
    // The portrait screen less the status bar, along whichever edge it sits.
    VLMRect applicationFrame() const override {
        const VLMRect b = screen_.bounds();
        if (statusBarHidden_) return b;
        switch (orientation_) {
            case InterfaceOrientationLandscapeLeft:
                return {statusBarHeight_, 0, b.width() - statusBarHeight_, b.height()};
            case InterfaceOrientationLandscapeRight:
                return {0, 0, b.width() - statusBarHeight_, b.height()};
            case InterfaceOrientationPortraitUpsideDown:
                return {0, 0, b.width(), b.height() - statusBarHeight_};
            default:
                return {0, statusBarHeight_, b.width(), b.height() - statusBarHeight_};
        }
    }
    bool viewControllersDecideStatusBarAppearance() const override { return viewControllerBasedAppearance_; }

    void setStatusBarOrientation(int orientation) { orientation_ = orientation; }
    void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
    void setStatusBarHeight(float height) { statusBarHeight_ = height; }
    float statusBarHeight() const { return statusBarHeight_; }
    void setViewControllersDecideStatusBarAppearance(bool on) { viewControllerBasedAppearance_ = on; }

private:
    const HeadlessScreen& screen_;
    int orientation_ = InterfaceOrientationPortrait;
    bool statusBarHidden_ = false;
    float statusBarHeight_ = 20;
    bool viewControllerBasedAppearance_ = true;
};

}  // namespace vlm::platform::headless
