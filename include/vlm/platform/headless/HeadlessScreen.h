#pragma once

#include "vlm/VLMExport.h"

// The headless platform's screen, application and device: plain values that a host's own tests
// (or an automation script) set to simulate any device. Defaults: a 320 x 480 point portrait
// screen at scale 2 with a visible 20-point status bar in the default style, a device held in
// portrait. Main thread only.
//
// Opening URLs: every openURL is recorded in order with its answer; nothing leaves the process.
// canOpenURL answers from a rule set: a rule per scheme (case-insensitive) when there is one,
// else the handler when set, else true for "http" and "https" and false for anything else.
// openURL answers what canOpenURL answers.
//
// The key window: the one last made key (kept alive), else a window the size of the screen
// made on the first keyWindow() call, shown and made key.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vlm/platform/Application.h"

namespace vlm::platform::headless {

class VLM_EXPORT HeadlessScreen final : public Screen {
  public:
    VLMRect bounds() const override { return bounds_; }
    float scale() const override { return scale_; }

    void setBounds(VLMRect bounds) { bounds_ = bounds; }
    void setScale(float scale) { scale_ = scale; }

  private:
    VLMRect bounds_{0, 0, 320, 480};
    float scale_ = 2;
};

class VLM_EXPORT HeadlessApplication final : public Application {
  public:
    struct OpenedURL {
        std::string url;
        bool opened = false;
    };
    using CanOpenURLHandler = std::function<bool(const std::string& url)>;

    explicit HeadlessApplication(const HeadlessScreen& screen);
    ~HeadlessApplication() override;

    int statusBarOrientation() const override { return orientation_; }
    using Application::setStatusBarOrientation;
    void setStatusBarOrientation(int orientation, bool animated) override;
    bool isStatusBarHidden() const override { return statusBarHidden_; }
    using Application::setStatusBarHidden;
    void setStatusBarHidden(bool hidden, StatusBarAnimation animation) override;
    int statusBarStyle() const override { return statusBarStyle_; }
    using Application::setStatusBarStyle;
    void setStatusBarStyle(int style, bool animated) override;
    // Along the top edge of the screen as the user holds it: full width, `statusBarHeight` thick.
    VLMRect statusBarFrame() const override;
    // The portrait screen less the status bar, along whichever edge it sits.
    VLMRect applicationFrame() const override;
    bool viewControllersDecideStatusBarAppearance() const override { return viewControllerBasedAppearance_; }

    std::shared_ptr<Window> keyWindow() override;
    void setKeyWindow(std::shared_ptr<Window> window) override;

    // The interface turns to the orientation that matches `deviceOrientation` when there is a key
    // window and its top-most controller agrees (shouldAutorotate, supportedInterfaceOrientations):
    // the status bar moves there and the key window lays its controllers out for it. Whether it
    // turned (not for face up or down, nor for the orientation it already has).
    bool turnInterfaceForDeviceOrientation(int deviceOrientation);

    bool openURL(const std::string& url) override;
    bool canOpenURL(const std::string& url) const override;

    // The value set with setInfoDictionary, else the setting (Application::infoDictionary).
    PropertyList infoDictionary() const override;

    // --- Set from code -----------------------------------------------------------------------
    void setStatusBarHeight(float height) { statusBarHeight_ = height; }
    float statusBarHeight() const { return statusBarHeight_; }
    void setViewControllersDecideStatusBarAppearance(bool on) { viewControllerBasedAppearance_ = on; }
    // The animation of the last setStatusBarHidden / whether the last orientation change and the
    // last style setting were animated (what a drawing platform would have shown).
    StatusBarAnimation lastStatusBarAnimation() const { return lastStatusBarAnimation_; }
    bool lastOrientationChangeAnimated() const { return lastOrientationAnimated_; }
    bool lastStyleChangeAnimated() const { return lastStyleAnimated_; }

    // A rule for one scheme ("tel", "itms-apps"); nullopt removes it.
    void setCanOpenScheme(const std::string& scheme, std::optional<bool> canOpen);
    // Answers URLs whose scheme has no rule; empty restores the default (http and https only).
    void setCanOpenURLHandler(CanOpenURLHandler handler) { canOpenHandler_ = std::move(handler); }
    const std::vector<OpenedURL>& openedURLs() const { return openedURLs_; }
    void clearOpenedURLs() { openedURLs_.clear(); }

    // nullopt: back to the setting.
    void setInfoDictionary(std::optional<PropertyList> dictionary);

  private:
    const HeadlessScreen& screen_;
    int orientation_ = InterfaceOrientationPortrait;
    bool statusBarHidden_ = false;
    int statusBarStyle_ = StatusBarStyleDefault;
    float statusBarHeight_ = 20;
    bool viewControllerBasedAppearance_ = true;
    StatusBarAnimation lastStatusBarAnimation_ = StatusBarAnimationNone;
    bool lastOrientationAnimated_ = false;
    bool lastStyleAnimated_ = false;
    std::shared_ptr<Window> keyWindow_;
    std::map<std::string, bool> schemeRules_;
    CanOpenURLHandler canOpenHandler_;
    std::vector<OpenedURL> openedURLs_;
    // Held by pointer so that this header needs only PropertyList's declaration.
    std::shared_ptr<const PropertyList> infoDictionary_;
};

// The device: its orientation is set from code (HeadlessPlatform::rotate sets it with the rest).
class VLM_EXPORT HeadlessDevice final : public CurrentDevice {
  public:
    int orientation() const override { return orientation_; }
    void beginGeneratingDeviceOrientationNotifications() override { ++generating_; }
    void endGeneratingDeviceOrientationNotifications() override {
        if (generating_ > 0) --generating_;
    }
    bool isGeneratingDeviceOrientationNotifications() const override { return generating_ > 0; }

    // Sets the orientation; when it changes and notifications are being generated, posts
    // kDeviceOrientationDidChangeNotification (sender: this device).
    void setOrientation(int orientation);

  private:
    int orientation_ = DeviceOrientationPortrait;
    int generating_ = 0;
};

}  // namespace vlm::platform::headless
