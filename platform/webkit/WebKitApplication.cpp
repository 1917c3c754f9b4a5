/*
 * Keeps application state in a headless application and passes URLs either to the desktop or, in
 * automation mode, to that same object. Each setter stores its value before it calls notify(), so
 * the change handler already reads the new state. The desktop path first requires a URL scheme.
 */
#include "platform/webkit/WebKitApplication.h"

#include <gio/gio.h>

#include <cstdio>

#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/Window.h"

namespace vlm::platform::webkit {
namespace {

std::string schemeOf(const std::string& url) {
    char* scheme = g_uri_parse_scheme(url.c_str());
    std::string result = scheme ? scheme : "";
    g_free(scheme);
    return result;
}

}  // namespace

void WebKitApplication::setStatusBarOrientation(int orientation, bool animated) {
    values_.setStatusBarOrientation(orientation, animated);
    notify();
}

void WebKitApplication::setStatusBarHidden(bool hidden, StatusBarAnimation animation) {
    values_.setStatusBarHidden(hidden, animation);
    notify();
}

void WebKitApplication::setStatusBarStyle(int style, bool animated) {
    values_.setStatusBarStyle(style, animated);
    notify();
}

std::shared_ptr<Window> WebKitApplication::keyWindow() {
    return values_.keyWindow();
}

void WebKitApplication::setKeyWindow(std::shared_ptr<Window> window) {
    values_.setKeyWindow(std::move(window));
    notify();
}

bool WebKitApplication::canOpenURL(const std::string& url) const {
    if (automation_) return values_.canOpenURL(url);
    const std::string scheme = schemeOf(url);
    if (scheme.empty()) return false;
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (!handler) return false;
    // The lookup hands over a reference, which must be dropped even though only its existence
    // matters.
    g_object_unref(handler);
    return true;
}

bool WebKitApplication::openURL(const std::string& url) {
    assertMainThread(__PRETTY_FUNCTION__);
    if (automation_) return values_.openURL(url);
    if (schemeOf(url).empty()) return false;
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    // GLib allocates the error only on failure, and it is freed here after printing.
    if (error) {
        std::fprintf(stderr, "vlm: cannot open %s: %s\n", url.c_str(), error->message);
        g_error_free(error);
    }
    return launched;
}

}  // namespace vlm::platform::webkit
