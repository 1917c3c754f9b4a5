#pragma once
// The WebKitGTK platform: web views are WebKitWebViews, the main run loop runs inside GLib's
// default main context, and the user agent is the engine's own.
//
// A host (or the player) calls `install()` once on the main thread before it creates its first
// ad view; from then on `ui()` is this platform. install() initialises GTK and fails (returns
// false, with a line on standard error) when there is no display. It swaps the main run loop's
// backend for the GLib one, so the host may run RunLoop::main().run() or its own GTK main loop.
//
// The screen is a model for now (size and scale from the options; default 320 x 480 points at
// scale 1) with the headless status-bar model; web views live in offscreen windows so pages lay
// out and run. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "platform/RunLoop.h"
#include "platform/UIPlatform.h"
#include "platform/headless/HeadlessScreen.h"

namespace vlm::platform::webkit {

struct WebKitOptions {
    float screenWidth = 320;  // points, portrait
    float screenHeight = 480;
    float screenScale = 1;
    // How long a synchronous script evaluation waits for the page before it gives "".
    Duration scriptTimeout = seconds(2);
};

class WebKitPlatform final : public UIPlatform {
  public:
    explicit WebKitPlatform(const WebKitOptions& options);

    std::string name() const override { return "webkit"; }
    Screen& mainScreen() override { return screen_; }
    Application& application() override { return application_; }
    std::shared_ptr<WebView> createWebView() override;
    // The engine's user agent (the text navigator.userAgent gives), worked out on the first call.
    std::optional<std::string> userAgent() override;

    headless::HeadlessScreen& screen() { return screen_; }
    headless::HeadlessApplication& app() { return application_; }
    // Takes effect at the next evaluation of every web view.
    void setScriptTimeout(Duration timeout) { *scriptTimeout_ = timeout; }
    Duration scriptTimeout() const { return *scriptTimeout_; }

    // The WebKit platform in use, or null.
    static WebKitPlatform* current();

  private:
    headless::HeadlessScreen screen_;
    headless::HeadlessApplication application_;
    std::shared_ptr<Duration> scriptTimeout_;
    std::optional<std::string> userAgent_;
};

// Installs the WebKit platform (see above). True when it is in use afterwards; calling it again
// while it is installed changes nothing and returns true.
bool install(const WebKitOptions& options = {});
// Whether the WebKit platform is the one in use.
bool isInstalled();

}  // namespace vlm::platform::webkit
