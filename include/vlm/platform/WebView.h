#pragma once

#include "vlm/VLMExport.h"

// The web view the creatives run in: load an HTML string with a base URL or a request, stop,
// loading state, synchronous script evaluation, and navigation callbacks with the navigation type.
// Implemented by WebKitGTK (platform/webkit) and by the scripted web view of the headless platform.
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vlm/VLMError.h"
#include "vlm/platform/ui/View.h"

namespace vlm::platform {

// Declared only: callers of loadRequest include Http.h.
struct HttpRequest;

// The platform's navigation types, in its numbering.
enum class NavigationType {
    LinkClicked = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = 5,
};

struct VLM_EXPORT NavigationAction {
    std::string url;              // the URL about to be loaded
    std::string mainDocumentURL;  // the URL of the main document the load belongs to
    NavigationType type = NavigationType::Other;
    // The engine vouches that the navigation comes from the user: a tap or click it delivered to
    // the page, or a script run by such an event.
    bool userGesture = false;
    // Whether the document that asked for the load is the page's own: its top document or a
    // frame of the top document's origin. Engines work it out for "vlm:" URLs (the page's
    // commands to the library) and answer false when they cannot vouch for the sender; every
    // other URL is reported as the page's own.
    bool fromPageOrigin = true;
};

// Empty slots are skipped; an empty shouldStartLoad allows every load.
struct VLM_EXPORT WebViewCallbacks {
    // Asked before every navigation (main frame and frames). false refuses the load.
    std::function<bool(const NavigationAction&)> shouldStartLoad;
    std::function<void()> didStartLoad;
    std::function<void()> didFinishLoad;
    // A load failed; a load replaced by another reports kVLMURLErrorDomain code -999.
    std::function<void(const VLMError&)> didFailLoad;
    // The user touched, clicked or typed into the page (after the engine delivered the event).
    std::function<void()> didReceiveUserInput;
};

// How the engine treats the page. Each engine applies what it can and remembers every value, so
// settings() answers what was last applied.
struct VLM_EXPORT WebViewSettings {
    // false: the page's background is transparent where the page does not paint.
    bool opaque = true;
    bool allowsInlineMediaPlayback = false;
    bool mediaPlaybackRequiresUserAction = true;
    // Tapping the status bar scrolls the page to its top.
    bool scrollsToTop = true;
    // The page is scaled to fit the view's width.
    bool scalesPageToFit = false;
    // The page's scrolling bounces at its edges.
    bool bounces = true;
    friend bool operator==(const WebViewSettings&, const WebViewSettings&) = default;
};

class VLM_EXPORT WebView {
  public:
    virtual ~WebView() = default;

    virtual void setCallbacks(WebViewCallbacks callbacks) = 0;

    virtual void loadHTMLString(const std::string& html, const std::string& baseURL) = 0;
    // The same load, the text handed over: a page of a megabyte need not be copied again where
    // the web view keeps the text. By default the text is lent to loadHTMLString.
    virtual void loadOwnedHTMLString(std::string html, const std::string& baseURL) {
        loadHTMLString(html, baseURL);
    }
    virtual void loadRequest(const HttpRequest& request) = 0;
    virtual void stopLoading() = 0;
    virtual bool isLoading() const = 0;

    // Evaluates `script` in the page now and returns its result as text: strings as they are,
    // numbers and booleans in JavaScript's text form, anything else (undefined, null, objects, an
    // exception, a time-out) as the empty string. Posted tasks and timers of the main loop do not
    // run during the call.
    virtual std::string evaluateScript(const std::string& script) = 0;
    // Evaluates each script as evaluateScript does, one after the other in the page (each its own
    // program, with its own declarations and errors), and returns their results in that order. An
    // engine that waits for its page sends them all before waiting, so the batch costs one wait
    // instead of one per script.
    virtual std::vector<std::string> evaluateScripts(const std::vector<std::string>& scripts) {
        std::vector<std::string> results;
        results.reserve(scripts.size());
        for (const auto& script : scripts) results.push_back(evaluateScript(script));
        return results;
    }
    // Runs `script` in the page, after everything evaluated before it, for its effect only: an
    // engine that waits for its page does not wait for this one's answer (what the library
    // evaluates next still runs after it).
    virtual void runScript(const std::string& script) { evaluateScript(script); }

    // The view in the shared view tree that the page follows: put it in a window, give it a frame
    // and the engine's page takes that place and size. Owned by the web view; the same object
    // for the web view's whole life.
    virtual std::shared_ptr<View> view() = 0;

    virtual void applySettings(const WebViewSettings& settings) = 0;
    virtual WebViewSettings settings() const = 0;
    // Whether media may start without a user action at all on this engine (some platforms
    // always wait for a tap, whatever the settings say).
    virtual bool canPlayMediaWithoutUserAction() const = 0;

    // The script that answers the page's requests for a script named "mraid.js" (any URL whose
    // last path component is that name): such a request goes to `url` instead, so a creative that
    // adds its mraid.js tag from its own script still gets the bridge. "" leaves them alone. Holds
    // for the loads that follow the call. An engine that loads no pages ignores it.
    virtual void setMRAIDScriptURL(const std::string& url) { (void)url; }
    // True when the engine answers those requests (setMRAIDScriptURL has an effect).
    virtual bool answersMRAIDScriptRequests() const { return false; }
};

}  // namespace vlm::platform
