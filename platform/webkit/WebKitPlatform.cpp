/*
 * Connects the library's UI platform interface to GTK and WebKit. install() opens the display,
 * puts the main run loop on GLib and registers a WebKitPlatform, which the free functions then
 * find again through the current UI platform. The platform builds the display over its screen and
 * application, and the dialogs over the display's window. Changes of the view tree or the
 * application only ask the display for an update, while a web view that needs its size at once has
 * a pending one done immediately. Web views belong to their callers; the list here is weak and
 * gives the display its input.
 */
#include "vlm/platform/webkit/WebKitPlatform.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/webkit/GLibRunLoopBackend.h"
#include "platform/webkit/WebKitAlert.h"
#include "platform/webkit/WebKitApplication.h"
#include "platform/webkit/WebKitCalendar.h"
#include "platform/webkit/WebKitDisplay.h"
#include "platform/webkit/WebKitScreenCapture.h"
#include "platform/webkit/WebKitStoreSheet.h"
#include "platform/webkit/WebKitWebViewImpl.h"
#include "vlm/platform/ui/View.h"

namespace vlm::platform::webkit {
namespace {

// The options of `wanted` that differ from `installed`, named as in WebKitOptions.
std::string differingOptions(const WebKitOptions& installed, const WebKitOptions& wanted) {
    // Joins the names in the order below: a different width and scale give "screenWidth,
    // screenScale". When none of the compared fields differs, the fallback text keeps the caller's
    // message readable.
    std::string names;
    auto note = [&names](bool differs, const char* name) {
        if (!differs) return;
        if (!names.empty()) names += ", ";
        names += name;
    };
    note(installed.screenWidth != wanted.screenWidth, "screenWidth");
    note(installed.screenHeight != wanted.screenHeight, "screenHeight");
    note(installed.screenScale != wanted.screenScale, "screenScale");
    note(installed.scriptTimeout != wanted.scriptTimeout, "scriptTimeout");
    note(installed.automation != wanted.automation, "automation");
    return names.empty() ? std::string("some options") : names;
}

// Cairo hands over the PNG in pieces, in order; `closure` must be the std::string that collects
// them.
cairo_status_t appendChunk(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

WebKitPlatform::WebKitPlatform(const WebKitOptions& options)
    : options_(options),
      application_(screen_),
      webKitApplication_(std::make_unique<WebKitApplication>(application_, options.automation)),
      scriptTimeout_(std::make_shared<Duration>(options.scriptTimeout)),
      hardwareAcceleration_(options.hardwareAcceleration) {
    screen_.setBounds({0, 0, options.screenWidth, options.screenHeight});
    screen_.setScale(options.screenScale);
    display_ = std::make_unique<WebKitDisplay>(screen_, application_, [this] { return webViews(); });
    screenCapture_ = std::make_unique<WebKitScreenCapture>(*display_, screen_);
    // A callable, not a stored pointer, because the window changes: the platform's own toplevel at
    // first, the host's window once the screen is embedded, and null while it is in none.
    auto parent = [this] { return display_->gtkWindow(); };
    alerts_ = std::make_shared<WebKitAlertPresenter>(parent);
    storeSheets_ = std::make_shared<WebKitStoreSheetFactory>(parent);
    calendar_ = std::make_shared<WebKitCalendar>(parent);
    webKitApplication_->setChangeHandler([this] { display_->setNeedsUpdate(); });
    View::setTreeChangeHandler([this] { display_->setNeedsUpdate(); });
    WebKitWebViewImpl::setLayoutHandler([this] { display_->updateIfNeeded(); });
}

// The view and web view handlers are static and capture `this`, so they are cleared before the
// members go. This clears whatever handlers are set at that moment, so two platforms must not
// overlap.
WebKitPlatform::~WebKitPlatform() {
    View::setTreeChangeHandler({});
    WebKitWebViewImpl::setLayoutHandler({});
    webKitApplication_->setChangeHandler({});
}

Application& WebKitPlatform::application() {
    return *webKitApplication_;
}

ScreenCapture& WebKitPlatform::screenCapture() {
    return *screenCapture_;
}

AlertPresenter& WebKitPlatform::alertPresenter() {
    return *alerts_;
}

StoreSheetFactory& WebKitPlatform::storeSheetFactory() {
    return *storeSheets_;
}

std::shared_ptr<CalendarStore> WebKitPlatform::calendarStore() {
    return calendar_;
}

std::shared_ptr<WebView> WebKitPlatform::createWebView() {
    assertMainThread(__PRETTY_FUNCTION__);
    WebKitWebViewImpl::Options options;
    const VLMRect bounds = screen_.bounds();
    options.width = bounds.width();
    options.height = bounds.height();
    // The view may outlive the platform, so it holds the timeout weakly and falls back to two
    // seconds once the platform is gone.
    std::weak_ptr<Duration> timeout = scriptTimeout_;
    options.scriptTimeout = [timeout] {
        auto value = timeout.lock();
        return value ? *value : seconds(2);
    };
    options.hardwareAcceleration = hardwareAcceleration_;
    auto view = WebKitWebViewImpl::create(std::move(options));
    // Dropping dead entries here keeps the list from growing with each view made. Appending at the
    // end keeps it oldest first, as the display expects.
    std::erase_if(webViews_, [](const std::weak_ptr<WebKitWebViewImpl>& w) { return w.expired(); });
    webViews_.push_back(view);
    display_->setNeedsUpdate();
    // Called last, so the observer already finds the view in webViews().
    if (const auto& observer = webViewObserver(); observer.created) observer.created(*view);
    return view;
}

// The returned pointers keep the views alive while the caller works through them.
std::vector<std::shared_ptr<WebKitWebViewImpl>> WebKitPlatform::webViews() const {
    std::vector<std::shared_ptr<WebKitWebViewImpl>> alive;
    for (const auto& weak : webViews_)
        if (auto view = weak.lock()) alive.push_back(std::move(view));
    return alive;
}

std::string WebKitPlatform::windowPNG() {
    return display_->windowPNG(screen_.scale());
}

// Gives an empty string for another platform's web view, for a missing snapshot and for a failed
// encoding, whose partial bytes are dropped.
std::string WebKitPlatform::webViewPNG(WebView& webView) {
    auto* impl = dynamic_cast<WebKitWebViewImpl*>(&webView);
    if (!impl) return {};
    cairo_surface_t* picture = impl->snapshot();
    if (!picture) return {};
    std::string png;
    const bool ok = cairo_surface_write_to_png_stream(picture, appendChunk, &png) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(picture);
    return ok ? png : std::string();
}

bool WebKitPlatform::writeFile(const std::string& path, const std::string& bytes, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only on closing, so its result counts too. The file is
    // closed even after a short write, and what was written stays there.
    const bool closed = std::fclose(file) == 0;
    if (!(written && closed)) {
        if (error) *error = path + ": cannot write the file";
        return false;
    }
    return true;
}

std::optional<std::string> WebKitPlatform::userAgent() {
    assertMainThread(__PRETTY_FUNCTION__);
    if (!userAgent_) {
        // The settings of a fresh view carry the engine's user agent, the text its pages see as
        // navigator.userAgent; asking them needs no web process.
        WebKitSettings* settings = webkit_settings_new();
        const char* agent = webkit_settings_get_user_agent(settings);
        // The text belongs to the settings, so it is copied before they are released. An empty
        // result is kept too, and the engine is asked only once.
        userAgent_ = agent ? agent : "";
        g_object_unref(settings);
    }
    return userAgent_;
}

WebKitPlatform* WebKitPlatform::current() {
    return dynamic_cast<WebKitPlatform*>(&ui());
}

bool install(const WebKitOptions& options) {
    assertMainThread(__PRETTY_FUNCTION__);
    if (WebKitPlatform* installed = WebKitPlatform::current()) {
        // Asking again with equal options succeeds and changes nothing.
        if (installed->options() == options) return true;
        std::fprintf(stderr,
                     "vlm: the WebKit platform is already installed with other options (%s differ); "
                     "it keeps the first ones\n",
                     differingOptions(installed->options(), options).c_str());
        return false;
    }
    // A display server that is busy accepting other clients (a test run starting several engines
    // on one Xvfb) may refuse a connection now and then: a few more tries before giving up. GTK
    // parses its arguments once; a later call only opens the display again.
    bool displayOpened = gtk_init_check(nullptr, nullptr);
    // At most five tries in all, with four pauses of 200 ms, so a failing start blocks for about
    // 0.8 s. Without DISPLAY there is no retry.
    for (int attempt = 1; !displayOpened && attempt < 5 && std::getenv("DISPLAY"); ++attempt) {
        g_usleep(200 * 1000);
        displayOpened = gtk_init_check(nullptr, nullptr);
    }
    if (!displayOpened) {
        std::fprintf(stderr,
                     "vlm: cannot start the WebKit platform: GTK found no display (is DISPLAY set?)\n");
        // Nothing has been changed yet: the run loop and the current UI platform stay as they
        // were.
        return false;
    }
    // The backend is in place before the platform is built, so what the platform posts runs on the
    // GLib loop. One that is already there is kept.
    RunLoop& loop = RunLoop::main();
    if (!dynamic_cast<GLibRunLoopBackend*>(&loop.backend()))
        loop.setBackend(std::make_unique<GLibRunLoopBackend>());
    setUIPlatform(std::make_shared<WebKitPlatform>(options));
    return true;
}

// Not a plain getter: the first call embeds the screen and closes the platform's own toplevel.
// Null when another platform is current.
GtkWidget* screenWidget() {
    WebKitPlatform* platform = WebKitPlatform::current();
    return platform ? platform->display().screenWidget() : nullptr;
}

bool isInstalled() {
    return WebKitPlatform::current() != nullptr;
}

}  // namespace vlm::platform::webkit
