#include "platform/webkit/WebKitWebViewImpl.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/random.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/Assert.h"
#include "platform/Http.h"
#include "platform/webkit/WebKitContext.h"
#include "vlm/platform/webkit/WebKitObserver.h"

namespace vlm::platform::webkit {

// The answer of one evaluation, shared by the waiter and the engine's callback.
struct EvaluationState {
    bool done = false;
    std::optional<std::string> result;
};

namespace {

// How many web views are waiting for a script result right now (nested waits may stack).
int nestedWaits = 0;

WebViewObserver& observerStorage() {
    static WebViewObserver observer;
    return observer;
}

// The console capture (WebKitObserver.h): runs first in every frame, in the page's world.
constexpr const char* kConsoleHandler = "vlmConsole";
constexpr const char* kConsoleScript = R"JS((function(){
var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.vlmConsole;
if(!h)return;var post=h.postMessage.bind(h),str=JSON.stringify,c=window.console;
function text(a){if(typeof a==='string')return a;if(a instanceof Error)return String(a);
try{var j=str(a);if(j!==undefined)return j}catch(e){}return String(a)}
function send(level,t,url,line,uncaught){try{post(str({level:level,text:t,url:url||'',line:line||0,uncaught:!!uncaught}))}catch(e){}}
function caller(){var s=String(new Error().stack||'').split(String.fromCharCode(10));var f=s[2]||'';
var m=/([a-z][a-z0-9+.-]*:[^\s]*?):(\d+):\d+$/i.exec(f);return m?[m[1],+m[2]]:['',0]}
['log','info','warn','error','debug'].forEach(function(level){var o=c[level];
c[level]=function(){var w=caller();send(level,Array.prototype.map.call(arguments,text).join(' '),w[0],w[1],false);
if(o)return o.apply(this,arguments)}});
window.addEventListener('error',function(e){if(!(e instanceof ErrorEvent))return;
send('error',e.message||text(e.error),e.filename,e.lineno,true)});
window.addEventListener('unhandledrejection',function(e){var r=e.reason;
send('error','Unhandled Promise Rejection: '+(r instanceof Error?String(r):text(r)),'',0,true)});
})();)JS";

// A console message as the capture script posts it; nullopt for anything else.
std::optional<ConsoleMessage> consoleMessageOf(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return std::nullopt;
    char* text = jsc_value_to_string(value);
    const auto json = nlohmann::json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!json.is_object()) return std::nullopt;
    ConsoleMessage message;
    message.level = json.value("level", std::string("log"));
    message.text = json.value("text", std::string());
    message.sourceURL = json.value("url", std::string());
    message.line = json.value("line", 0);
    message.uncaughtError = json.value("uncaught", false);
    const std::string_view suffix = kEvaluationSourceSuffix;
    message.fromEvaluation = message.sourceURL.ends_with(suffix);
    return message;
}

// The page's command token (see the header): what the bridge script adds to its "vlm:" URLs, and
// the script that hands it to the page's own documents only. It runs first in every frame, in
// the page's world (the bridge reads it there), and gives the token only to the top document and
// to frames whose origin is the top document's (a frame of another origin cannot even read the
// top document's origin).
constexpr const char* kCommandTokenMarker = "#vlmtoken=";
constexpr const char* kCommandTokenScript = R"JS((function(){var own=false;
try{own=window===window.top||window.top.location.origin===(self.origin||location.origin)}catch(e){}
if(!own)return;try{Object.defineProperty(window,'vlmCommandToken',{value:'%TOKEN%',enumerable:false,
configurable:false,writable:false})}catch(e){}})();)JS";
// Whether a frame of another origin than the top document's is in the page (through every frame
// the top document may look into), asked in the frame query's world.
constexpr const char* kForeignFrameQuery =
    "(function(){function f(w){for(var i=0;i<w.frames.length;i++){var c=w.frames[i];"
    "try{if(c.location.origin===undefined||!c.document)return true}catch(e){return true}"
    "if(f(c))return true}return false}return f(window.top)})()";
// WebKit counts our own script evaluations as user gestures (and forwards the gesture through
// short timers): its gesture flag is the user's only shortly after real input reached the page.
constexpr auto kGestureForwarding = std::chrono::seconds(1);

std::string newCommandToken() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0)
            filled += static_cast<std::size_t>(n);
        else
            VLM_ASSERT(errno == EINTR, "getrandom failed");
    }
    static const char* digits = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

// Whether `url`, asked of the navigation policy, is the load we started with `expected` (the URL
// WebKit showed right after our call). WebKit shows a base URL without a path as given, and asks
// about it with the root path added.
bool isOurOwnLoad(const std::string& url, const std::string& expected) {
    if (expected.empty()) return false;
    if (url == expected) return true;
    const auto authority = expected.find("://");
    return authority != std::string::npos &&
           expected.find_first_of("/?#", authority + 3) == std::string::npos &&
           url.size() == expected.size() + 1 && url.compare(0, expected.size(), expected) == 0 &&
           url.back() == '/';
}

// The frame query runs in a script world of its own: the page's scripts cannot see or change it.
constexpr const char* kFrameQueryWorld = "vlm-frame-query";
// A frame query that does not come back this quickly is answered "main frame".
constexpr auto kFrameQueryTimeout = std::chrono::milliseconds(500);
// How long a statement or a picture waits for the page to take its new size, or to paint.
constexpr auto kFollowFrameTimeout = std::chrono::milliseconds(1000);
// Resolves once the page's images are decoded, its short animations and transitions (a fade-in)
// have ended (at most 0.6 s for them), and two animation frames later (the first may have been
// laid out before the new size arrived).
constexpr const char* kPaintedScript =
    "await Promise.all(Array.from(document.images).map(function(i){"
    "return i.decode?i.decode().catch(function(){}):0}));"
    "var a=document.getAnimations?document.getAnimations().filter(function(x){"
    "var t=x.effect&&x.effect.getComputedTiming();return t&&isFinite(t.endTime)}):[];"
    "if(a.length)await Promise.race([Promise.all(a.map(function(x){return x.finished.catch(function(){})})),"
    "new Promise(function(r){setTimeout(r,600)})]);"
    "await new Promise(function(r){requestAnimationFrame(function(){requestAnimationFrame(r)})});"
    "return 1";

NavigationType navigationTypeOf(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return NavigationType::LinkClicked;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            return NavigationType::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return NavigationType::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return NavigationType::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return NavigationType::FormResubmitted;
        case WEBKIT_NAVIGATION_TYPE_OTHER:
            break;
    }
    return NavigationType::Other;
}

long urlErrorCodeOf(const GError* error) {
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED:
                return VLMURLErrorCancelled;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
                return VLMURLErrorFileDoesNotExist;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
                return VLMURLErrorUnsupportedURL;
            case WEBKIT_NETWORK_ERROR_TRANSPORT:
                return VLMURLErrorNetworkConnectionLost;
            default:
                return VLMURLErrorUnknown;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        switch (error->code) {
            case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE:
                return VLMURLErrorCancelled;
            case WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI:
                return VLMURLErrorUnsupportedURL;
            case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT:
                return VLMURLErrorCannotConnectToHost;
            default:
                return VLMURLErrorUnknown;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CANCELLED:
                return VLMURLErrorCancelled;
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_UNREACHABLE:
                return VLMURLErrorCannotConnectToHost;
            case G_IO_ERROR_NETWORK_UNREACHABLE:
                return VLMURLErrorNotConnectedToInternet;
            case G_IO_ERROR_TIMED_OUT:
                return VLMURLErrorTimedOut;
            case G_IO_ERROR_HOST_NOT_FOUND:
                return VLMURLErrorCannotFindHost;
            case G_IO_ERROR_BROKEN_PIPE:
                return VLMURLErrorNetworkConnectionLost;  // also "connection closed"
            default:
                return VLMURLErrorUnknown;
        }
    }
    if (error->domain == G_RESOLVER_ERROR) return VLMURLErrorCannotFindHost;
    if (error->domain == G_TLS_ERROR) return VLMURLErrorSecureConnectionFailed;
    return VLMURLErrorUnknown;
}

VLMError loadErrorOf(const GError* error, const char* failingURI) {
    const std::string message = error->message ? error->message : "";
    VLMError result(kVLMURLErrorDomain, urlErrorCodeOf(error), message);
    result.setUserInfoValue("NSErrorFailingURLStringKey", failingURI ? failingURI : "");
    result.setUnderlyingError(VLMError(g_quark_to_string(error->domain), error->code, message));
    return result;
}

// JavaScript's text form for strings, numbers and booleans; "" for anything else.
std::string textOf(JSCValue* value) {
    if (!value) return {};
    if (!jsc_value_is_string(value) && !jsc_value_is_number(value) && !jsc_value_is_boolean(value)) return {};
    char* text = jsc_value_to_string(value);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

std::function<void()>& layoutHandler() {
    static std::function<void()> handler;
    return handler;
}

// The answer of a script evaluation or an async function call (`Finish` is the engine's finish
// call of the one that was started).
template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
void onScriptAnswered(GObject* object, GAsyncResult* asyncResult, gpointer data) {
    // The holder outlives a timed-out wait: the answer may come after the caller gave up.
    std::unique_ptr<std::shared_ptr<EvaluationState>> holder(
        static_cast<std::shared_ptr<EvaluationState>*>(data));
    GError* error = nullptr;
    JSCValue* value = Finish(WEBKIT_WEB_VIEW(object), asyncResult, &error);
    auto& state = **holder;
    if (value) {
        state.result = textOf(value);
        g_object_unref(value);
    }
    if (error) g_error_free(error);
    state.done = true;
}

gboolean setFlag(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

guint milliseconds(Duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(d, Duration::zero())).count();
    return static_cast<guint>(std::min<decltype(ms)>(ms, INT_MAX));
}

// A policy decision held open until our callback has answered; refused if never answered.
struct HeldDecision {
    explicit HeldDecision(WebKitPolicyDecision* d) : decision(WEBKIT_POLICY_DECISION(g_object_ref(d))) {}
    ~HeldDecision() {
        if (!decided) webkit_policy_decision_ignore(decision);
        g_object_unref(decision);
    }
    HeldDecision(const HeldDecision&) = delete;
    HeldDecision& operator=(const HeldDecision&) = delete;
    void decide(bool allow) {
        if (decided) return;
        decided = true;
        if (allow)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
    }
    WebKitPolicyDecision* decision;
    bool decided = false;
};

}  // namespace

// The signal handlers; `self` is the WebKitWebViewImpl, disconnected before it goes.
struct WebKitSignals {
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default
        static_cast<WebKitWebViewImpl*>(self)->decideNavigation(
            decision, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
        return TRUE;
    }

    static void consoleMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<WebKitWebViewImpl*>(data);
        auto message = consoleMessageOf(result);
        if (!message) return;
        // Kept apart from the event queue so that a view that goes still tells what its page said.
        self->queuedConsole_.push_back(std::move(*message));
        self->deliver([self] { self->deliverConsoleMessage(); });
    }

    // The user's input reached the page: recorded now (the gesture rule), reported in order.
    static gboolean userInput(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<WebKitWebViewImpl*>(data);
        self->lastUserInput_ = std::chrono::steady_clock::now();
        self->deliver([self] {
            if (self->callbacks_.didReceiveUserInput) self->callbacks_.didReceiveUserInput();
        });
        return FALSE;  // the page gets the event as usual
    }

    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<WebKitWebViewImpl*>(data);
        switch (event) {
            case WEBKIT_LOAD_STARTED:
                self->mainLoadProvisional_ = true;
                self->loadFailed_ = false;
                self->deliver([self] {
                    if (self->callbacks_.didStartLoad) self->callbacks_.didStartLoad();
                });
                break;
            case WEBKIT_LOAD_REDIRECTED:
                break;
            case WEBKIT_LOAD_COMMITTED:
                self->mainLoadProvisional_ = false;
                self->hasPage_ = true;
                break;
            case WEBKIT_LOAD_FINISHED: {
                self->mainLoadProvisional_ = false;
                // WebKit also reports FINISHED after a failure; the failure was the load's end.
                const bool failed = std::exchange(self->loadFailed_, false);
                if (!failed)
                    self->deliver([self] {
                        if (self->callbacks_.didFinishLoad) self->callbacks_.didFinishLoad();
                    });
                break;
            }
        }
    }

    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        auto* self = static_cast<WebKitWebViewImpl*>(data);
        std::erase_if(self->pageDialogs_, [](const PageDialogHandle& h) { return !h.isOpen(); });
        // Shown at once, even inside a wait: it only opens a dialog of the platform's, and the
        // wait must learn that the page has stopped.
        self->pageDialogs_.push_back(showPageDialog(dialog, self->currentURL()));
        return TRUE;  // ours: WebKit must not run its own modal dialog
    }

    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingURI, GError* error,
                               gpointer data) {
        auto* self = static_cast<WebKitWebViewImpl*>(data);
        self->loadFailed_ = true;
        self->mainLoadProvisional_ = false;
        VLMError failure = loadErrorOf(error, failingURI);
        self->deliver([self, failure = std::move(failure)] {
            if (self->callbacks_.didFailLoad) self->callbacks_.didFailLoad(failure);
        });
        return TRUE;  // handled: WebKit must not load its own error page into the ad
    }
};

std::shared_ptr<WebKitWebViewImpl> WebKitWebViewImpl::create(Options options) {
    assertMainThread(__PRETTY_FUNCTION__);
    std::shared_ptr<WebKitWebViewImpl> view(new WebKitWebViewImpl(std::move(options)));
    view->setUp();
    return view;
}

WebKitWebViewImpl::WebKitWebViewImpl(Options options) : options_(std::move(options)) {}

void WebKitWebViewImpl::setUp() {
    // The library's own context: the host's WebKit views share no website data with ads.
    view_ = WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", libraryWebContext(), nullptr)));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // Ads play their media inline and without waiting for a tap.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    settings_.mediaPlaybackRequiresUserAction = false;
    if (!options_.hardwareAcceleration)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(WebKitSignals::decidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(WebKitSignals::loadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(WebKitSignals::loadFailed), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(WebKitSignals::scriptDialog), this);
    for (const char* signal : {"button-press-event", "touch-event", "key-press-event"})
        g_signal_connect(view_, signal, G_CALLBACK(WebKitSignals::userInput), this);
    commandToken_ = newCommandToken();
    {
        std::string source = kCommandTokenScript;
        source.replace(source.find("%TOKEN%"), 7, commandToken_);
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
        webkit_user_script_unref(script);
    }
    if (webViewObserver().console) {
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
        g_signal_connect(content, (std::string("script-message-received::") + kConsoleHandler).c_str(),
                         G_CALLBACK(WebKitSignals::consoleMessage), this);
        webkit_user_content_manager_register_script_message_handler(content, kConsoleHandler);
        WebKitUserScript* script =
            webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        consoleCapture_ = content;
    }

    window_ = gtk_offscreen_window_new();
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(options_.width),
                                static_cast<int>(options_.height));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
}

void WebKitWebViewImpl::deliverConsoleMessage() {
    if (queuedConsole_.empty()) return;
    ConsoleMessage message = std::move(queuedConsole_.front());
    queuedConsole_.pop_front();
    if (const auto& observer = webViewObserver(); observer.console) observer.console(*this, message);
}

WebKitWebViewImpl::~WebKitWebViewImpl() {
    // Held decisions in the queue are refused as they go.
    queued_.clear();
    while (!queuedConsole_.empty()) deliverConsoleMessage();
    if (!view_) return;
    g_signal_handlers_disconnect_by_data(view_, this);
    if (consoleCapture_) g_signal_handlers_disconnect_by_data(consoleCapture_, this);
    if (mraidScript_) webkit_user_script_unref(mraidScript_);
    webkit_web_view_stop_loading(view_);
    // The last owner may let go inside one of WebKit's own signals, which still uses the view when
    // our handler returns: the GTK objects go on the next turn of the main context.
    struct Widgets {
        GtkWidget* window;
        WebKitWebView* view;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            std::unique_ptr<Widgets> widgets(static_cast<Widgets*>(data));
            // Out of the platform's window first, when it is shown there.
            GtkWidget* widget = GTK_WIDGET(widgets->view);
            if (GtkWidget* parent = gtk_widget_get_parent(widget); parent && parent != widgets->window)
                gtk_container_remove(GTK_CONTAINER(parent), widget);
            if (widgets->window) gtk_widget_destroy(widgets->window);
            g_object_unref(widgets->view);
            return G_SOURCE_REMOVE;
        },
        new Widgets{window_, view_}, nullptr);
}

const WebViewObserver& webViewObserver() {
    return observerStorage();
}

void setWebViewObserver(WebViewObserver observer) {
    assertMainThread(__PRETTY_FUNCTION__);
    observerStorage() = std::move(observer);
}

bool WebKitWebViewImpl::isInNestedWait() {
    return nestedWaits > 0;
}

void WebKitWebViewImpl::SurfaceDeleter::operator()(cairo_surface_t* surface) const {
    cairo_surface_destroy(surface);
}

bool WebKitWebViewImpl::hasOpenPageDialog() const {
    return std::any_of(pageDialogs_.begin(), pageDialogs_.end(),
                       [](const PageDialogHandle& h) { return h.isOpen(); });
}

void WebKitWebViewImpl::setCallbacks(WebViewCallbacks callbacks) {
    assertMainThread(__PRETTY_FUNCTION__);
    callbacks_ = std::move(callbacks);
}

void WebKitWebViewImpl::loadHTMLString(const std::string& html, const std::string& baseURL) {
    assertMainThread(__PRETTY_FUNCTION__);
    webkit_web_view_load_html(view_, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
    // WebKit shows the URL it is about to load at once, in the form its navigation decision uses.
    expectedAPIURL_ = currentURL();
}

void WebKitWebViewImpl::loadRequest(const HttpRequest& request) {
    assertMainThread(__PRETTY_FUNCTION__);
    WebKitURIRequest* uriRequest = webkit_uri_request_new(request.url.c_str());
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest)) {
        for (const auto& [name, value] : request.headers)
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        if (request.cachePolicy == HttpCachePolicy::ReloadIgnoringLocalCacheData) {
            soup_message_headers_replace(headers, "Cache-Control", "no-cache");
            soup_message_headers_replace(headers, "Pragma", "no-cache");
        }
    }
    webkit_web_view_load_request(view_, uriRequest);
    g_object_unref(uriRequest);
    expectedAPIURL_ = currentURL();
}

void WebKitWebViewImpl::stopLoading() {
    assertMainThread(__PRETTY_FUNCTION__);
    webkit_web_view_stop_loading(view_);
}

bool WebKitWebViewImpl::isLoading() const {
    return webkit_web_view_is_loading(view_);
}

void WebKitWebViewImpl::applySettings(const WebViewSettings& settings) {
    assertMainThread(__PRETTY_FUNCTION__);
    settings_ = settings;
    WebKitSettings* engineSettings = webkit_web_view_get_settings(view_);
    webkit_settings_set_media_playback_allows_inline(engineSettings, settings.allowsInlineMediaPlayback);
    webkit_settings_set_media_playback_requires_user_gesture(engineSettings,
                                                             settings.mediaPlaybackRequiresUserAction);
    // Not opaque: what lies behind the view shows where the page paints nothing.
    const GdkRGBA background = settings.opaque ? GdkRGBA{1, 1, 1, 1} : GdkRGBA{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &background);
    // scrollsToTop, scalesPageToFit and bounces have no WebKitGTK counterpart: remembered only.
}

void WebKitWebViewImpl::setMRAIDScriptURL(const std::string& url) {
    // A user script of the extension's world, not a message: the content manager's scripts reach
    // the web process before the load that follows (and with the page when it is made), so even
    // a script that the page runs at once finds it.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    if (mraidScript_) {
        webkit_user_content_manager_remove_script(content, mraidScript_);
        webkit_user_script_unref(mraidScript_);
        mraidScript_ = nullptr;
    }
    if (url.empty() || !hasWebExtension()) return;
    const std::string source =
        std::string("window.") + kBridgeScriptVariable + " = " + nlohmann::json(url).dump() + ";";
    mraidScript_ = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    kBridgeScriptWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, mraidScript_);
}

bool WebKitWebViewImpl::answersMRAIDScriptRequests() const {
    return hasWebExtension();
}

std::string WebKitWebViewImpl::currentURL() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void WebKitWebViewImpl::setLayoutHandler(std::function<void()> handler) {
    layoutHandler() = std::move(handler);
}

void WebKitWebViewImpl::followFrame() {
    GtkWidget* widget = GTK_WIDGET(view_);
    // The display places the widget as the tree now stands (its update may still be posted).
    if (layoutHandler()) layoutHandler()();
    int width = 0, height = 0;
    gtk_widget_get_size_request(widget, &width, &height);
    if (width < 1 || height < 1) return;
    if (width == pageWidth_ && height == pageHeight_) return;
    // GTK lays out at its next frame; the page must have its size before the next statement.
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (GTK_IS_CONTAINER(top)) gtk_container_check_resize(GTK_CONTAINER(top));
    const std::string expected = std::to_string(width) + "," + std::to_string(height);
    const auto deadline = std::chrono::steady_clock::now() + kFollowFrameTimeout;
    while (evaluate("innerWidth+','+innerHeight", kFrameQueryWorld, kFrameQueryTimeout).value_or("") !=
               expected &&
           std::chrono::steady_clock::now() < deadline)
        waitInMainContext([] { return false; }, std::chrono::milliseconds(5));
    // Once per size, whether or not the page took it (a page that is not loaded yet has no
    // size to report): its statements are not held up again for it.
    pageWidth_ = width;
    pageHeight_ = height;
}

std::optional<std::string> WebKitWebViewImpl::callAsync(const std::string& body, Duration timeout) {
    auto self = shared_from_this();
    auto state = std::make_shared<EvaluationState>();
    noteWait();
    webkit_web_view_call_async_javascript_function(
        view_, body.data(), static_cast<gssize>(body.size()), nullptr, kFrameQueryWorld, nullptr, nullptr,
        onScriptAnswered<webkit_web_view_call_async_javascript_function_finish>,
        new std::shared_ptr<EvaluationState>(state));
    if (!waitInMainContext([&] { return state->done; }, timeout)) return std::nullopt;
    return state->result;
}

Duration WebKitWebViewImpl::scriptTimeout() const {
    return options_.scriptTimeout ? options_.scriptTimeout() : seconds(2);
}

void WebKitWebViewImpl::noteWait() {
    if (!hasPage_) ++waitsWithoutPage_;
}

void WebKitWebViewImpl::prepareStatement(const std::string& script) {
    // What the page reads of its size agrees with the view's frame, as the library tells it.
    followFrame();
    if (const auto& observer = webViewObserver(); observer.evaluated) observer.evaluated(*this, script);
}

std::string WebKitWebViewImpl::evaluateScript(const std::string& script) {
    assertMainThread(__PRETTY_FUNCTION__);
    if (!hasPage_) return {};
    auto self = shared_from_this();  // a callback run by someone else's flush may drop us meanwhile
    prepareStatement(script);
    return evaluate(script, nullptr, scriptTimeout()).value_or(std::string());
}

std::vector<std::string> WebKitWebViewImpl::evaluateScripts(const std::vector<std::string>& scripts) {
    assertMainThread(__PRETTY_FUNCTION__);
    std::vector<std::string> results(scripts.size());
    if (!hasPage_ || scripts.empty()) return results;
    auto self = shared_from_this();
    // One size wait for the batch: nothing of ours runs between its statements.
    followFrame();
    std::vector<std::shared_ptr<EvaluationState>> sent;
    sent.reserve(scripts.size());
    for (const auto& script : scripts) {
        if (const auto& observer = webViewObserver(); observer.evaluated) observer.evaluated(*this, script);
        sent.push_back(send(script, nullptr));
    }
    const Duration timeout = scriptTimeout();
    for (std::size_t i = 0; i < sent.size(); ++i)
        results[i] = answerOf(sent[i], timeout).value_or(std::string());
    return results;
}

void WebKitWebViewImpl::runScript(const std::string& script) {
    assertMainThread(__PRETTY_FUNCTION__);
    if (!hasPage_) return;
    auto self = shared_from_this();
    prepareStatement(script);
    send(script, nullptr);  // the answer is dropped when it comes
}

std::shared_ptr<EvaluationState> WebKitWebViewImpl::send(const std::string& script, const char* world) {
    auto state = std::make_shared<EvaluationState>();
    // The library's own statements carry a source URL of their own, so their errors can be told
    // from the page's (WebKitObserver.h).
    // (An address of the page's own origin: the engine hides the details of errors from others.)
    std::string source = currentURL();
    source = source.substr(0, source.find('#'));
    if (!source.empty()) source += kEvaluationSourceSuffix;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), world,
                                        world || source.empty() ? nullptr : source.c_str(), nullptr,
                                        onScriptAnswered<webkit_web_view_evaluate_javascript_finish>,
                                        new std::shared_ptr<EvaluationState>(state));
    return state;
}

std::optional<std::string> WebKitWebViewImpl::answerOf(const std::shared_ptr<EvaluationState>& state,
                                                       Duration timeout) {
    if (!state->done) noteWait();
    // A page stopped by its own dialog answers nothing until the user does: no waiting for it.
    waitInMainContext([&] { return state->done || hasOpenPageDialog(); }, timeout);
    if (!state->done) return std::nullopt;
    return state->result;
}

std::optional<std::string> WebKitWebViewImpl::evaluate(const std::string& script, const char* world,
                                                       Duration timeout) {
    auto self = shared_from_this();  // a callback run by someone else's flush may drop us meanwhile
    return answerOf(send(script, world), timeout);
}

bool WebKitWebViewImpl::waitInMainContext(const std::function<bool()>& done, Duration timeout) {
    RunLoop::DispatchSuspension suspension(RunLoop::main());
    ++nestedWaits;
    bool timedOut = false;
    GSource* timer = g_timeout_source_new(milliseconds(timeout));
    g_source_set_callback(timer, setFlag, &timedOut, nullptr);
    g_source_attach(timer, nullptr);
    bool finished = done();
    while (!finished && !timedOut) {
        g_main_context_iteration(nullptr, TRUE);
        finished = done();
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    --nestedWaits;
    return finished;
}

namespace {

struct SnapshotState {
    bool done = false;
    cairo_surface_t* surface = nullptr;
    ~SnapshotState() {
        if (surface) cairo_surface_destroy(surface);
    }
};

void onSnapshot(GObject* object, GAsyncResult* asyncResult, gpointer data) {
    // As with scripts, the answer may come after the caller stopped waiting.
    std::unique_ptr<std::shared_ptr<SnapshotState>> holder(
        static_cast<std::shared_ptr<SnapshotState>*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), asyncResult, &error);
    if (error) g_error_free(error);
    (*holder)->surface = surface;
    (*holder)->done = true;
}

// What the widget shows now, drawn by GTK from the frame the engine last gave it (no round trip
// to the page); null when it has no area, is not realized or has no frame yet (nothing drawn).
cairo_surface_t* drawnWidget(GtkWidget* widget) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    if (width <= 1 || height <= 1 || !gtk_widget_get_realized(widget)) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x)
            if (row[x] >> 24) return surface;
    }
    cairo_surface_destroy(surface);
    return nullptr;
}

cairo_surface_t* copyOf(cairo_surface_t* picture) {
    if (!picture) return nullptr;
    const int width = cairo_image_surface_get_width(picture);
    const int height = cairo_image_surface_get_height(picture);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    return copy;
}

}  // namespace

cairo_surface_t* WebKitWebViewImpl::snapshot() {
    assertMainThread(__PRETTY_FUNCTION__);
    auto self = shared_from_this();
    // A page stopped by its dialog cannot paint a snapshot: what it shows is the frame the widget
    // has, or (before the widget got one) the last snapshot the page gave.
    auto stoppedPicture = [this]() -> cairo_surface_t* {
        if (cairo_surface_t* drawn = drawnWidget(GTK_WIDGET(view_))) return drawn;
        return copyOf(lastSnapshot_.get());
    };
    if (hasOpenPageDialog()) return stoppedPicture();
    // The page at its frame's size, its images decoded and one frame painted since: never the
    // old size's picture stretched.
    followFrame();
    callAsync(kPaintedScript, kFollowFrameTimeout);
    auto state = std::make_shared<SnapshotState>();
    noteWait();
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 onSnapshot, new std::shared_ptr<SnapshotState>(state));
    waitInMainContext([&] { return state->done || hasOpenPageDialog(); }, scriptTimeout());
    if (!state->done) return hasOpenPageDialog() ? stoppedPicture() : nullptr;
    // Kept for a page that stops before its widget has a frame.
    if (state->surface) lastSnapshot_.reset(copyOf(state->surface));
    return std::exchange(state->surface, nullptr);
}

void WebKitWebViewImpl::placeWidget(GtkWidget* fixed, int x, int y, int width, int height, double opacity) {
    assertMainThread(__PRETTY_FUNCTION__);
    GtkWidget* widget = GTK_WIDGET(view_);
    GtkWidget* target = fixed ? fixed : window_;
    if (gtk_widget_get_parent(widget) != target) {
        g_object_ref(widget);
        if (GtkWidget* parent = gtk_widget_get_parent(widget))
            gtk_container_remove(GTK_CONTAINER(parent), widget);
        if (fixed)
            gtk_fixed_put(GTK_FIXED(fixed), widget, x, y);
        else
            gtk_container_add(GTK_CONTAINER(window_), widget);
        g_object_unref(widget);
        placedIn_ = fixed;
    } else if (fixed) {
        // Moving queues a new layout of the whole window: only when the place changed.
        gint oldX = 0, oldY = 0;
        gtk_container_child_get(GTK_CONTAINER(fixed), widget, "x", &oldX, "y", &oldY, nullptr);
        if (oldX != x || oldY != y) gtk_fixed_move(GTK_FIXED(fixed), widget, x, y);
    }
    if (!fixed) {
        // Offscreen, the page keeps the view's size (the screen's while it has none).
        const VLMSize size = treeView_->bounds().size;
        const bool hasArea = size.width >= 1 && size.height >= 1;
        width = static_cast<int>(std::lround(hasArea ? size.width : options_.width));
        height = static_cast<int>(std::lround(hasArea ? size.height : options_.height));
        opacity = 1;
    }
    gtk_widget_set_size_request(widget, std::max(width, 1), std::max(height, 1));
    gtk_widget_set_opacity(widget, opacity);
    gtk_widget_show(widget);
}

bool WebKitWebViewImpl::tap(double x, double y) {
    assertMainThread(__PRETTY_FUNCTION__);
    GtkWidget* widget = GTK_WIDGET(view_);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window) return false;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        event->button.time = GDK_CURRENT_TIME;
        if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    return true;
}

void WebKitWebViewImpl::deliver(std::function<void()> event) {
    if (nestedWaits == 0 && queued_.empty()) {
        event();
        return;
    }
    queued_.push_back(std::move(event));
    if (flushPosted_) return;
    flushPosted_ = true;
    // Runs once the wait is over: posted tasks wait while dispatch is suspended.
    RunLoop::main().post(weak_from_this(), [](WebKitWebViewImpl& view) { view.flushEvents(); });
}

void WebKitWebViewImpl::flushEvents() {
    auto self = shared_from_this();
    while (!queued_.empty()) {
        auto event = std::move(queued_.front());
        queued_.pop_front();
        event();  // may wait for a script itself; what arrives meanwhile queues behind
    }
    flushPosted_ = false;
}

void WebKitWebViewImpl::decideNavigation(WebKitPolicyDecision* decision, bool newWindow) {
    auto* navigation =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string url = uri ? uri : "";
    const NavigationType type = navigationTypeOf(webkit_navigation_action_get_navigation_type(navigation));

    // What decides the frame must be read now, as the load stands when WebKit asks.
    enum class Target { MainFrame, Frame, AskPage };
    Target target = Target::MainFrame;
    if (newWindow) {
        target = Target::MainFrame;  // the main document of the new window
    } else if (type == NavigationType::Other && isOurOwnLoad(url, expectedAPIURL_)) {
        expectedAPIURL_.clear();
    } else if (type == NavigationType::BackForward || type == NavigationType::Reload) {
        target = Target::MainFrame;
    } else if (webkit_navigation_action_is_redirect(navigation)) {
        target = mainLoadProvisional_ ? Target::MainFrame : Target::Frame;
    } else if (url.rfind("about:", 0) == 0) {
        // about:srcdoc only exists in frames, and a frame's about:blank shows at once (before we
        // could tell it from its element); the main frame loads about: pages only when we ask.
        target = Target::Frame;
    } else if (type == NavigationType::Other && hasPage_) {
        // The frame element's load cannot move on until we answer, so asking later is as good.
        target = Target::AskPage;
    }
    // Before the first page commits there is no document that could hold a frame (and asking
    // would wait for the web process to start): it is the main frame.

    // Our own statements count as gestures for WebKit: only a gesture close to real input is the user's.
    const bool userGesture = webkit_navigation_action_is_user_gesture(navigation) && lastUserInput_ &&
                             std::chrono::steady_clock::now() - *lastUserInput_ <= kGestureForwarding;
    // A command carrying the page's token comes from one of its own documents; the token is ours
    // and never reaches the library.
    std::optional<bool> tokenValid;
    if (url.rfind("vlm:", 0) == 0) {
        if (const auto marker = url.rfind(kCommandTokenMarker); marker != std::string::npos) {
            tokenValid = url.compare(marker + std::string_view(kCommandTokenMarker).size(), std::string::npos,
                                     commandToken_) == 0;
            url.erase(marker);
        }
    }

    auto held = std::make_shared<HeldDecision>(decision);
    deliver([this, held, url = std::move(url), type, target, userGesture, tokenValid] {
        bool frame = target == Target::Frame;
        if (target == Target::AskPage) frame = isFrameElementLoading(url);
        NavigationAction action{url, frame ? currentURL() : url, type};
        action.userGesture = userGesture;
        // Without the token, a command is the page's own only when no document of another origin
        // is there to have sent it.
        if (url.rfind("vlm:", 0) == 0) action.fromPageOrigin = tokenValid ? *tokenValid : !hasForeignFrames();
        // Keep the decision open across the callback: WebKit must not move on before we answer.
        const bool allow = callbacks_.shouldStartLoad ? callbacks_.shouldStartLoad(action) : true;
        held->decide(allow);
        if (const auto& observer = webViewObserver(); observer.navigated)
            observer.navigated(*this, action, allow);
    });
}

bool WebKitWebViewImpl::hasForeignFrames() {
    // No answer is no proof: counted as a foreign frame.
    return evaluate(kForeignFrameQuery, kFrameQueryWorld, kFrameQueryTimeout).value_or("true") != "false";
}

bool WebKitWebViewImpl::isFrameElementLoading(const std::string& url) {
    // True when a frame element of the page (through every frame we may look into) has the URL as
    // its src and does not show it yet: that frame's own load is the one being decided.
    const std::string script =
        "(function(u){function f(d){var l=d.querySelectorAll('iframe,frame');"
        "for(var i=0;i<l.length;i++){var e=l[i],c=null;try{c=e.contentWindow.location.href}catch(x){}"
        "if(e.src===u&&c!==u)return true;try{if(e.contentDocument&&f(e.contentDocument))return "
        "true}catch(x){}}"
        "return false}return f(document)})(" +
        nlohmann::json(url).dump() + ")";
    return evaluate(script, kFrameQueryWorld, kFrameQueryTimeout).value_or("false") == "true";
}

}  // namespace vlm::platform::webkit
