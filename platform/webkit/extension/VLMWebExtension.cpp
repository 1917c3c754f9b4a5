// The library's web-process extension, loaded by WebKit into every web process of the library's
// own context (WebKitContext.h), never into the host's: it answers a page's request for a script
// named "mraid.js" with the bridge script, so a creative that adds its own mraid.js tag at run
// time, or refers to it in a form the library does not rewrite, still gets the bridge.
//
// The UI process gives each page the bridge script's URL in a script world of the library's own
// (the variable "vlmBridgeScript" of the world "vlm-bridge", see WebKitContext.h; none: leave
// such requests alone). A request whose URL's last path component is "mraid.js" (letter case
// ignored; any query or fragment) is sent to that URL instead. Nothing else is touched.

#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

namespace {

constexpr const char* kWorld = "vlm-bridge";
constexpr const char* kVariable = "vlmBridgeScript";

bool isMRAIDScriptURL(std::string_view url) {
    if (const auto end = url.find_first_of("?#"); end != std::string_view::npos) url = url.substr(0, end);
    constexpr std::string_view kName = "/mraid.js";
    if (url.size() < kName.size()) return false;
    const std::string_view tail = url.substr(url.size() - kName.size());
    for (std::size_t i = 0; i < kName.size(); ++i)
        if (static_cast<char>(g_ascii_tolower(tail[i])) != kName[i]) return false;
    return true;
}

// Made once the extension starts, before any page: the world the UI process's user scripts then
// name is this one.
WebKitScriptWorld* world = nullptr;

std::string bridgeScriptOf(WebKitWebPage* page) {
    if (!world) return "";
    // Deprecated in 2.50 for site isolation, which the 4.1 API does not turn on: the main frame
    // is in this process with the page.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!frame) return "";
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return "";
    std::string url;
    if (JSCValue* value = jsc_context_get_value(context, kVariable)) {
        if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            url = text ? text : "";
            g_free(text);
        }
        g_object_unref(value);
    }
    g_object_unref(context);
    return url;
}

gboolean sendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
    const char* uri = webkit_uri_request_get_uri(request);
    if (!uri || !isMRAIDScriptURL(uri)) return FALSE;
    const std::string bridge = bridgeScriptOf(page);
    if (!bridge.empty() && bridge != uri) webkit_uri_request_set_uri(request, bridge.c_str());
    return FALSE;  // the request goes on
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(sendRequest), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    world = webkit_script_world_new_with_name(kWorld);
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
