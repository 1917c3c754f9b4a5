#pragma once

#include "vlm/VLMExport.h"

// The headless UI platform: a documented, in-process platform for hosts' own tests and for
// automation. Screen, application and device are plain values set from code (HeadlessScreen.h);
// the view tree is the shared model of platform/ui as it is (nothing is drawn); web views are
// scripted web views (see ScriptedWebView.h) whose pages are driven by code; the user agent is a
// value set from code (none by default). The default platform of every process. Main thread only.
//
// Rotation: rotate(deviceOrientation) does what turning a device does:
//   1. sets the device orientation (posting its notification while notifications are generated);
//   2. when the device orientation is one of the four upright ones and the top-most presented
//      controller of the key window's root controller (the root controller itself when it
//      presents none) agrees (shouldAutorotate, supportedInterfaceOrientations holds the matching
//      interface orientation), sets the status-bar orientation (posting will/did change) and
//      lays out the key window for it (Window::applyInterfaceOrientation): the window stays
//      portrait and its top-level controller views get the rotated bounds and a rotation
//      transform, as the platform did before per-window rotation.
// It answers whether the interface rotated.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/ScriptedWebView.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/headless/HeadlessScreen.h"

namespace vlm::platform::headless {

class VLM_EXPORT HeadlessPlatform final : public UIPlatform {
  public:
    HeadlessPlatform() : application_(screen_) {}

    std::string name() const override { return "headless"; }
    Screen& mainScreen() override { return screen_; }
    Application& application() override { return application_; }
    std::shared_ptr<WebView> createWebView() override;
    std::optional<std::string> userAgent() override { return userAgent_; }
    CurrentDevice& currentDevice() override { return device_; }

    HeadlessScreen& screen() { return screen_; }
    HeadlessApplication& app() { return application_; }
    HeadlessDevice& device() { return device_; }
    // See the header comment.
    bool rotate(int deviceOrientation);
    void setUserAgent(std::optional<std::string> userAgent) { userAgent_ = std::move(userAgent); }

    // The web views this platform created that are still alive, oldest first, so that code can
    // play the pages the library opened. The platform does not keep them alive.
    std::vector<std::shared_ptr<ScriptedWebView>> webViews() const;
    // The most recently created web view that is still alive, or null.
    std::shared_ptr<ScriptedWebView> lastWebView() const;
    // Called with every web view this platform creates, as soon as it is made and before the
    // library uses it (empty: none), so that code playing the pages sees each from its first
    // load and statement. The observer must not keep the view alive.
    using WebViewObserver = std::function<void(const std::shared_ptr<ScriptedWebView>&)>;
    void setWebViewObserver(WebViewObserver observer) { webViewObserver_ = std::move(observer); }

    // The headless platform in use, or null when another platform is installed.
    static HeadlessPlatform* current();

  private:
    HeadlessScreen screen_;
    HeadlessApplication application_;
    HeadlessDevice device_;
    std::optional<std::string> userAgent_;
    std::vector<std::weak_ptr<ScriptedWebView>> webViews_;
    WebViewObserver webViewObserver_;
};

}  // namespace vlm::platform::headless
