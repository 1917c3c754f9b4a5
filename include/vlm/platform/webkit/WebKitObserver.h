#pragma once

#include "vlm/VLMExport.h"

// A process-wide observer of the WebKit platform's web views, for tools and tests (the library
// never sets it): each web view made, every script the library runs in a page, every navigation
// WebKit asks about with our answer, and the pages' console.
//
// Console capture. When the observer has a `console` callback at the time a web view is made,
// that view gets a user script (every frame, at document start, in the page's own world) that
// wraps console.log/info/warn/error/debug and listens for "error" and "unhandledrejection"; it
// posts each message to us through a script message handler, and the page's own console keeps
// working (the original functions still run). Captured: those five console functions with their
// arguments joined by spaces (strings as they are, errors as their message, other values as JSON
// where they have one), the caller's source URL and line where the engine's stack says them, and
// uncaught errors and unhandled promise rejections of every frame (uncaughtError = true, level
// "error"). Not captured: messages a page writes before the document starts (none can), console
// functions other than those five (trace, table, assert, ...), messages of a page that replaces
// `console` or window.webkit before we wrap them (they are wrapped first, so only a frame whose
// document start we miss), errors of the engine itself (CSP reports, failed resource loads), and
// messages of web views made before the observer had a `console` callback, and what a page says
// in the moment its view goes (the engine's message arrives after we let go of the view). An
// uncaught error of a script from another origin than the page's is only "Script error." without
// URL or line (the engine hides the rest). A page can forge a message by calling the handler
// itself: what comes through is what the page says.
//
// Callbacks run on the main thread from the main run loop, never inside a nested wait for a
// script result (they are queued like the web view's own events, WebKitWebViewImpl.h). Console
// messages still queued when a web view goes are delivered from its destructor: the observer must
// not run scripts in that view then.

#include <functional>
#include <string>

#include "vlm/platform/WebView.h"

namespace vlm::platform::webkit {

class WebKitWebViewImpl;

struct VLM_EXPORT ConsoleMessage {
    std::string level;  // "log", "info", "warn", "error", "debug"
    std::string text;
    std::string sourceURL;       // "" when unknown
    int line = 0;                // 0 when unknown
    bool uncaughtError = false;  // an uncaught error or an unhandled rejection
    // Said or thrown by a statement the library ran (evaluateScript), not by the page's own code:
    // the source URL is then the page's URL followed by kEvaluationSourceSuffix.
    bool fromEvaluation = false;
};

// The statements the library runs through evaluateScript have the page's URL (without fragment)
// followed by this as their source URL: the page's own origin, so the engine tells us their errors.
inline constexpr const char* kEvaluationSourceSuffix = "#vlm-evaluate";

struct VLM_EXPORT WebViewObserver {
    std::function<void(WebKitWebViewImpl&)> created;
    // Every script the library runs in a page through evaluateScript, evaluateScripts or
    // runScript (not our own lookups); none while the view has no page (nothing is run then).
    std::function<void(WebKitWebViewImpl&, const std::string& script)> evaluated;
    // Every navigation asked, with the answer given to WebKit.
    std::function<void(WebKitWebViewImpl&, const NavigationAction&, bool allowed)> navigated;
    std::function<void(WebKitWebViewImpl&, const ConsoleMessage&)> console;
};

// The observer in use (empty callbacks when none was set).
VLM_EXPORT const WebViewObserver& webViewObserver();
VLM_EXPORT void setWebViewObserver(WebViewObserver observer);

}  // namespace vlm::platform::webkit
