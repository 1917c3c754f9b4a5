#pragma once

#include "vlm/VLMExport.h"

// The WebKitGTK platform: web views are WebKitWebViews, the main run loop runs inside GLib's
// default main context, and the user agent is the engine's own.
//
// A host (or the player) calls `install()` once on the main thread before it creates its first
// ad view; from then on `ui()` is this platform. install() initialises GTK and fails (returns
// false, with a line on standard error) when there is no display. It swaps the main run loop's
// backend for the GLib one, so the host may run RunLoop::main().run() or its own GTK main loop.
//
// The screen: size and scale from the options (default 320 x 480 points at scale 1), with the
// headless status-bar values (HeadlessScreen.h), shown by one GTK widget (WebKitDisplay.h) that
// draws the key window's view tree and places each shown web view's WebKitWebView at its frame:
// in a window of the platform's own, or packed into a GTK host's window (screenWidget()).
// Web views not shown there live in offscreen windows, so their pages lay out and run.
//
// The rest of the user's side:
//   - alerts are GTK message dialogs that code can answer (WebKitAlert.h);
//   - the store sheet and the calendar's editing screen are simple dialogs that code can answer
//     (WebKitStoreSheet.h, WebKitCalendar.h);
//   - opening a URL outside goes to the desktop's handler, or is only recorded in automation
//     mode (WebKitApplication.h);
//   - the screen capture a creative asks for is the window's own drawing (WebKitScreenCapture.h),
//     and windowPNG / webViewPNG give pictures of the window and of one page.
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/headless/HeadlessScreen.h"
#include "vlm/platform/webkit/WebKitObserver.h"

typedef struct _GtkWidget GtkWidget;

namespace vlm::platform::webkit {

struct VLM_EXPORT WebKitOptions {
    float screenWidth = 320;  // points, portrait
    float screenHeight = 480;
    float screenScale = 1;
    // How long a synchronous script evaluation waits for the page before it gives "".
    Duration scriptTimeout = seconds(2);
    // Automation: URLs opened outside are recorded, not launched (WebKitApplication.h).
    bool automation = false;
    // The engine's composited (GPU) drawing of pages. Off by default: with it, WebKitGTK under
    // X now and then leaves a page blank on the screen after its widget changed size (the frame
    // of the new size never reaches the widget), while its pictures are right. Off, pages are
    // drawn by the CPU and the screen always shows them; a host that needs WebGL speed turns it on.
    bool hardwareAcceleration = false;

    bool operator==(const WebKitOptions&) const = default;
};

class WebKitDisplay;
class WebKitApplication;
class WebKitAlertPresenter;
class WebKitWebViewImpl;

class VLM_EXPORT WebKitPlatform final : public UIPlatform {
  public:
    explicit WebKitPlatform(const WebKitOptions& options);
    ~WebKitPlatform() override;

    std::string name() const override { return "webkit"; }
    // The options the platform was made with.
    const WebKitOptions& options() const { return options_; }
    Screen& mainScreen() override { return screen_; }
    Application& application() override;
    std::shared_ptr<WebView> createWebView() override;
    // The engine's user agent (the text navigator.userAgent gives), worked out on the first call.
    std::optional<std::string> userAgent() override;
    ScreenCapture& screenCapture() override;
    AlertPresenter& alertPresenter() override;
    StoreSheetFactory& storeSheetFactory() override;
    std::shared_ptr<CalendarStore> calendarStore() override;

    headless::HeadlessScreen& screen() { return screen_; }
    // The status-bar values and, in automation mode, the record of the URLs opened.
    headless::HeadlessApplication& app() { return application_; }
    WebKitApplication& webKitApplication() { return *webKitApplication_; }
    WebKitDisplay& display() { return *display_; }
    WebKitAlertPresenter& alerts() { return *alerts_; }
    // The web views this platform made that are still alive, oldest first (not kept alive).
    std::vector<std::shared_ptr<WebKitWebViewImpl>> webViews() const;

    // The window as shown (see WebKitDisplay::windowPNG) at the screen's scale, as PNG bytes;
    // empty when it cannot be made.
    std::string windowPNG();
    // What `webView`'s page shows, as PNG bytes; empty for a web view of another platform or
    // when the engine gives no picture.
    std::string webViewPNG(WebView& webView);
    // Writes `bytes` to `path`; false (with the reason in `error`) when it cannot.
    static bool writeFile(const std::string& path, const std::string& bytes, std::string* error = nullptr);
    // Takes effect at the next evaluation of every web view.
    void setScriptTimeout(Duration timeout) { *scriptTimeout_ = timeout; }
    Duration scriptTimeout() const { return *scriptTimeout_; }

    // The WebKit platform in use, or null.
    static WebKitPlatform* current();

    // The process-wide observer of the web views (WebKitObserver.h); may be set before install().
    // Web views made afterwards report to it (console capture is set up as a view is made).
    static void setWebViewObserver(WebViewObserver observer) {
        webkit::setWebViewObserver(std::move(observer));
    }
    static const WebViewObserver& webViewObserver() { return webkit::webViewObserver(); }

  private:
    WebKitOptions options_;
    headless::HeadlessScreen screen_;
    headless::HeadlessApplication application_;
    std::unique_ptr<WebKitApplication> webKitApplication_;
    std::shared_ptr<Duration> scriptTimeout_;
    bool hardwareAcceleration_ = false;
    std::optional<std::string> userAgent_;
    std::vector<std::weak_ptr<WebKitWebViewImpl>> webViews_;
    std::unique_ptr<WebKitDisplay> display_;
    std::unique_ptr<ScreenCapture> screenCapture_;
    std::shared_ptr<WebKitAlertPresenter> alerts_;
    std::shared_ptr<StoreSheetFactory> storeSheets_;
    std::shared_ptr<CalendarStore> calendar_;
};

// The screen as a GtkWidget for a GTK host to pack into its own window, or null when the WebKit
// platform is not installed. From the first call on the platform opens no toplevel of its own;
// the screen's size (Screen::bounds, in points, at one pixel per point) is the widget's
// allocation, and a change of it moves the ads as a change of screen size does
// (kScreenDidChangeBoundsNotification). Pictures, clicks and dialogs work as in the platform's
// own window; dialogs sit on the host's window. The widget is the platform's: the host's
// container holds a reference while it is packed, and it must not be destroyed by the host.
// Main thread only, after install().
VLM_EXPORT GtkWidget* screenWidget();

// Installs the WebKit platform (see above). True when it is in use afterwards. Calling it again
// while it is installed changes nothing: with the same options it returns true; with other
// options it returns false and says on standard error which options differ, since the platform
// in use keeps the first ones (a host must not believe its new screen size or automation mode
// took effect).
VLM_EXPORT bool install(const WebKitOptions& options = {});
// Whether the WebKit platform is the one in use.
VLM_EXPORT bool isInstalled();

}  // namespace vlm::platform::webkit
