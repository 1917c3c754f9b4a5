#pragma once
// The WebKit platform's application: the status bar, the key window and the information
// dictionary are the headless application's values (HeadlessScreen.h), and the platform's
// window shows them; every change asks the window for an update.
//
// Opening URLs goes to the desktop: canOpenURL answers whether the desktop has a handler for
// the URL's scheme (g_app_info_get_default_for_uri_scheme), and openURL launches it
// (g_app_info_launch_default_for_uri) and answers whether that worked. In automation mode
// (WebKitOptions::automation) nothing is launched: both answer as the headless application does,
// and every openURL is recorded there (HeadlessApplication::openedURLs), so automation sees what
// the creative would have opened without a browser popping up.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/PropertyList.h"
#include "vlm/platform/Application.h"
#include "vlm/platform/headless/HeadlessScreen.h"

namespace vlm::platform::webkit {

class WebKitApplication final : public Application {
  public:
    WebKitApplication(headless::HeadlessApplication& values, bool automation)
        : values_(values), automation_(automation) {}

    // Called after every change that shows (status bar, key window).
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }
    bool isAutomation() const { return automation_; }
    void setAutomation(bool on) { automation_ = on; }

    int statusBarOrientation() const override { return values_.statusBarOrientation(); }
    using Application::setStatusBarOrientation;
    void setStatusBarOrientation(int orientation, bool animated) override;
    bool isStatusBarHidden() const override { return values_.isStatusBarHidden(); }
    using Application::setStatusBarHidden;
    void setStatusBarHidden(bool hidden, StatusBarAnimation animation) override;
    int statusBarStyle() const override { return values_.statusBarStyle(); }
    using Application::setStatusBarStyle;
    void setStatusBarStyle(int style, bool animated) override;
    VLMRect statusBarFrame() const override { return values_.statusBarFrame(); }
    VLMRect applicationFrame() const override { return values_.applicationFrame(); }
    bool viewControllersDecideStatusBarAppearance() const override {
        return values_.viewControllersDecideStatusBarAppearance();
    }

    std::shared_ptr<Window> keyWindow() override;
    void setKeyWindow(std::shared_ptr<Window> window) override;

    bool openURL(const std::string& url) override;
    bool canOpenURL(const std::string& url) const override;

    PropertyList infoDictionary() const override { return values_.infoDictionary(); }

  private:
    void notify() {
        if (changed_) changed_();
    }

    headless::HeadlessApplication& values_;
    bool automation_;
    std::function<void()> changed_;
};

}  // namespace vlm::platform::webkit
