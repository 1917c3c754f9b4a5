#pragma once
// The headless UI platform: a documented, in-process platform for hosts' own tests and for
// automation. Screen and application are plain values set from code; web views are scripted web
// views (see ScriptedWebView.h) whose pages are driven by code; the user agent is a value set from
// code (none by default). The default platform of every process. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UIPlatform.h"
#include "platform/headless/HeadlessScreen.h"
#include "platform/headless/ScriptedWebView.h"

namespace vlm::platform::headless {

class HeadlessPlatform final : public UIPlatform {
  public:
    HeadlessPlatform() : application_(screen_) {}

    std::string name() const override { return "headless"; }
    Screen& mainScreen() override { return screen_; }
    Application& application() override { return application_; }
    std::shared_ptr<WebView> createWebView() override;
    std::optional<std::string> userAgent() override { return userAgent_; }

    HeadlessScreen& screen() { return screen_; }
    HeadlessApplication& app() { return application_; }
    void setUserAgent(std::optional<std::string> userAgent) { userAgent_ = std::move(userAgent); }

    // The web views this platform created that are still alive, oldest first, so that code can
    // play the pages the library opened. The platform does not keep them alive.
    std::vector<std::shared_ptr<ScriptedWebView>> webViews() const;
    // The most recently created web view that is still alive, or null.
    std::shared_ptr<ScriptedWebView> lastWebView() const;

    // The headless platform in use, or null when another platform is installed.
    static HeadlessPlatform* current();

  private:
    HeadlessScreen screen_;
    HeadlessApplication application_;
    std::optional<std::string> userAgent_;
    std::vector<std::weak_ptr<ScriptedWebView>> webViews_;
};

}  // namespace vlm::platform::headless
