#include "platform/webkit/WebKitPlatform.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "platform/webkit/GLibRunLoopBackend.h"
#include "platform/webkit/WebKitWebViewImpl.h"

namespace vlm::platform::webkit {

WebKitPlatform::WebKitPlatform(const WebKitOptions& options)
    : application_(screen_), scriptTimeout_(std::make_shared<Duration>(options.scriptTimeout)) {
    screen_.setBounds({0, 0, options.screenWidth, options.screenHeight});
    screen_.setScale(options.screenScale);
}

std::shared_ptr<WebView> WebKitPlatform::createWebView() {
    assertMainThread(__PRETTY_FUNCTION__);
    WebKitWebViewImpl::Options options;
    const VLMRect bounds = screen_.bounds();
    options.width = bounds.width();
    options.height = bounds.height();
    std::weak_ptr<Duration> timeout = scriptTimeout_;
    options.scriptTimeout = [timeout] {
        auto value = timeout.lock();
        return value ? *value : seconds(2);
    };
    return WebKitWebViewImpl::create(std::move(options));
}

std::optional<std::string> WebKitPlatform::userAgent() {
    assertMainThread(__PRETTY_FUNCTION__);
    if (!userAgent_) {
        // The settings of a fresh view carry the engine's user agent, the text its pages see as
        // navigator.userAgent; asking them needs no web process.
        WebKitSettings* settings = webkit_settings_new();
        const char* agent = webkit_settings_get_user_agent(settings);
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
    if (isInstalled()) return true;
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr,
                     "vlm: cannot start the WebKit platform: GTK found no display (is DISPLAY set?)\n");
        return false;
    }
    RunLoop& loop = RunLoop::main();
    if (!dynamic_cast<GLibRunLoopBackend*>(&loop.backend()))
        loop.setBackend(std::make_unique<GLibRunLoopBackend>());
    setUIPlatform(std::make_shared<WebKitPlatform>(options));
    return true;
}

bool isInstalled() {
    return WebKitPlatform::current() != nullptr;
}

}  // namespace vlm::platform::webkit
