#include "lib/display/VLMWebView.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "lib/mraid/VLMMRAIDBridge.h"
#include "platform/Assert.h"
#include "platform/Http.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"

namespace {

constexpr unsigned kFlexibleSize =
    vlm::platform::ViewAutoresizingFlexibleWidth | vlm::platform::ViewAutoresizingFlexibleHeight;

}  // namespace

// Shared ownership matters here: the engine callbacks lock a weak reference to the view to keep it
// alive while they run. A view that no shared pointer owns would yield an empty reference and lose
// that protection.
std::shared_ptr<VLMWebView> VLMWebView::create(VLMRect frame) {
    return std::make_shared<VLMWebView>(frame);
}

// What the engine's callbacks reach this view through. The view clears it as it goes, so a
// callback that comes later (the engine may outlive the view) does nothing.
struct VLMWebView::EngineLink {
    VLMWebView* owner = nullptr;
    // The statements posted and not yet run, in posting order: each posted evaluation takes the
    // first one. Its task holds only a plain pointer to this link, which the run loop keeps
    // without a copy of the statement or an allocation of its own.
    std::deque<std::string> pendingStatements;
    // This link, held while statements are pending (the view may go before they run): the task
    // that takes the last one lets it go.
    std::shared_ptr<EngineLink> keptWhilePending;
};

VLMWebView::VLMWebView(VLMRect frame)
    : View(frame), engine_(vlm::platform::ui().createWebView()), link_(std::make_shared<EngineLink>()) {
    link_->owner = this;
    // The engine's view is the page: it fills this view and follows its size.
    const auto& page = engine_->view();
    page->setFrame(bounds());
    page->setAutoresizingMask(kFlexibleSize);
    addSubview(page);
    // Callbacks capture the link rather than a weak reference to the view, because
    // weak_from_this() is still empty while the constructor runs.
    wireEngineCallbacks();
}

VLMWebView::~VLMWebView() {
    // Cleared before the engine is handed over: from here on a late navigation question is
    // answered with true, and the other callbacks return at once.
    link_->owner = nullptr;
    // The last owner may let go from inside one of the engine's callbacks, which still uses the
    // engine when it returns: the engine goes once the current handler has returned.
    vlm::platform::RunLoop::main().post([engine = std::move(engine_)] { (void)engine; });
}

void VLMWebView::wireEngineCallbacks() {
    // While a callback runs, the delegate may drop its last reference to this view: the view
    // keeps itself alive until the callback returns.
    vlm::platform::WebViewCallbacks callbacks;
    callbacks.shouldStartLoad = [link = link_](const vlm::platform::NavigationAction& action) {
        VLMWebView* self = link->owner;
        if (!self) return true;
        auto protectedThis = self->weak_from_this().lock();
        auto delegate = self->delegate_.lock();
        if (!delegate || !delegate->webViewShouldStartLoadWithRequest) return true;
        return delegate->webViewShouldStartLoadWithRequest(*self, action);
    };
    callbacks.didStartLoad = [link = link_] {
        VLMWebView* self = link->owner;
        if (!self) return;
        auto protectedThis = self->weak_from_this().lock();
        auto delegate = self->delegate_.lock();
        if (delegate && delegate->webViewDidStartLoad) delegate->webViewDidStartLoad(*self);
    };
    callbacks.didFinishLoad = [link = link_] {
        VLMWebView* self = link->owner;
        if (!self) return;
        auto protectedThis = self->weak_from_this().lock();
        auto delegate = self->delegate_.lock();
        if (delegate && delegate->webViewDidFinishLoad) delegate->webViewDidFinishLoad(*self);
    };
    callbacks.didFailLoad = [link = link_](const VLMError& error) {
        VLMWebView* self = link->owner;
        if (!self) return;
        auto protectedThis = self->weak_from_this().lock();
        auto delegate = self->delegate_.lock();
        if (delegate && delegate->webViewDidFailLoadWithError)
            delegate->webViewDidFailLoadWithError(*self, error);
    };
    callbacks.didReceiveUserInput = [link = link_] {
        VLMWebView* self = link->owner;
        if (!self) return;
        auto protectedThis = self->weak_from_this().lock();
        auto delegate = self->delegate_.lock();
        if (delegate && delegate->webViewDidReceiveUserInput) delegate->webViewDidReceiveUserInput(*self);
    };
    engine_->setCallbacks(std::move(callbacks));
}

// Held weakly, so whoever sets the delegate must keep a shared reference to it for as long as it
// wants callbacks. Once it has expired, navigations are allowed and load events are dropped.
void VLMWebView::setDelegate(std::weak_ptr<VLMWebViewDelegate> delegate) {
    delegate_ = std::move(delegate);
}

void VLMWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    engine_->loadHTMLString(html, baseURL);
}

void VLMWebView::loadHTMLString(std::string&& html, const std::string& baseURL) {
    engine_->loadOwnedHTMLString(std::move(html), baseURL);
}

void VLMWebView::loadRequest(const vlm::platform::HttpRequest& request) {
    engine_->loadRequest(request);
}

void VLMWebView::stopLoading() {
    engine_->stopLoading();
}

bool VLMWebView::isLoading() const {
    return engine_->isLoading();
}

// Evaluates within the call and returns the result, unlike callJavascriptOnWebView, which defers
// the script and discards its result.
std::string VLMWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    return engine_->evaluateScript(script);
}

std::vector<std::string> VLMWebView::stringsByEvaluatingJavaScriptFromStrings(
    const std::vector<std::string>& scripts) {
    return engine_->evaluateScripts(scripts);
}

void VLMWebView::runJavaScript(const std::string& script) {
    engine_->runScript(script);
}

// --- Configuration -------------------------------------------------------------------------------

void VLMWebView::configureWebView() {
    setAutoresizingMask(kFlexibleSize);
    // Transparent: whatever lies behind the ad shows through the page's own background.
    setOpaque(false);
    engine_->view()->setOpaque(false);

    // Settings are read, changed and applied as a whole, so fields not named here keep the
    // engine's current values.
    vlm::platform::WebViewSettings settings = engine_->settings();
    settings.opaque = false;
    settings.allowsInlineMediaPlayback = true;
    settings.mediaPlaybackRequiresUserAction = false;
    settings.scrollsToTop = false;
    settings.scalesPageToFit = false;
    engine_->applySettings(settings);
    // Comes after applySettings because it reads the engine's settings afresh. Called between the
    // read and the apply above, its change would be overwritten by the older copy.
    setHasBounceActivated(false);

    // Forgets what was last reported, so the change events below compare against fresh defaults
    // instead of values sent before this configuration.
    previousSize_ = {};
    previousOrigin_ = {};
    previousMaxSize_ = {};
    previousScreenSize_ = {};
    previousDefaultPosition_ = {};
}

void VLMWebView::setHasBounceActivated(bool activated) {
    bounceActivated_ = activated;
    vlm::platform::WebViewSettings settings = engine_->settings();
    settings.bounces = activated;
    engine_->applySettings(settings);
}

float VLMWebView::scale() const {
    const float screenScale = vlm::platform::ui().mainScreen().scale();
    // A screen that reports zero or a negative scale counts as 1, so the page is never told a
    // scale of 0.
    return screenScale > 0 ? screenScale : 1.0f;
}

// --- Events --------------------------------------------------------------------------------------

void VLMWebView::callJavascriptOnWebView(std::string statement) {
    // The bridge builds no statement for values it cannot write (NaN, infinities).
    if (statement.empty()) return;
    // Posted, never run inside the sender's handler; a view gone by then evaluates nothing. Tasks
    // run in posting order and each posted task takes one statement, so the task posted k-th
    // takes the k-th statement, and the link lives until the last of them has run.
    EngineLink* link = link_.get();
    if (link->pendingStatements.empty()) link->keptWhilePending = link_;
    link->pendingStatements.push_back(std::move(statement));
    vlm::platform::RunLoop::main().post([link] {
        // Taken before it runs: the engine may send further statements while it runs this one.
        std::string next = std::move(link->pendingStatements.front());
        link->pendingStatements.pop_front();
        std::shared_ptr<EngineLink> lastHold;
        if (link->pendingStatements.empty()) lastHold = std::move(link->keptWhilePending);
        if (VLMWebView* self = link->owner) self->engine_->runScript(next);
    });
}

// The bridge is used only during this call to build the text. The posted task carries its own copy
// of the statement, so the bridge need not outlive the call; the other event methods work the same
// way.
void VLMWebView::callMRAIDFireStateChangedEvent(VLMMRAIDBridge& bridge, int state) {
    callJavascriptOnWebView(bridge.mraidStateChangeJavascriptEvent(state));
}

void VLMWebView::callMRAIDReadyEvent(VLMMRAIDBridge& bridge) {
    callJavascriptOnWebView(bridge.mraidReadyJavascriptEvent());
}

void VLMWebView::callMRAIDPlacementTypeEvent(VLMMRAIDBridge& bridge, int placementType) {
    callJavascriptOnWebView(bridge.mraidPlacementTypeJavascriptEvent(placementType));
}

void VLMWebView::callMRAIDViewableEvent(VLMMRAIDBridge& bridge, bool viewable) {
    callJavascriptOnWebView(bridge.mraidViewableJavascriptEvent(viewable));
}

void VLMWebView::callMRAIDSizeChangeEvent(VLMMRAIDBridge& bridge, float width, float height) {
    const VLMSize size{width, height};
    // Repeated layouts with an unchanged size stay silent: after 320 by 50 has been sent, a second
    // 320 by 50 returns here, while 320 by 250 is posted and becomes the new reference.
    if (size == previousSize_) return;
    callJavascriptOnWebView(bridge.mraidSizeChangeJavascriptEventWithWidth(width, height));
    previousSize_ = size;
}

void VLMWebView::callMRAIDPositionChangeEvent(VLMMRAIDBridge& bridge, float x, float y) {
    const VLMPoint origin{x, y};
    if (origin == previousOrigin_) return;
    callJavascriptOnWebView(bridge.mraidPositionChangeJavascriptEventWithX(x, y));
    previousOrigin_ = origin;
}

// Each half is filtered on its own: if the view moves without resizing, only the position event is
// posted.
void VLMWebView::callMRAIDSizeAndPositionEvent(VLMMRAIDBridge& bridge, float x, float y, float width,
                                               float height) {
    callMRAIDSizeChangeEvent(bridge, width, height);
    callMRAIDPositionChangeEvent(bridge, x, y);
}

void VLMWebView::callMRAIDMaxSizeChangeEvent(VLMMRAIDBridge& bridge) {
    // The screen's bounds stay portrait; in a landscape interface the largest area is the other
    // way round. The status bar is not taken off.
    const VLMRect screen = vlm::platform::ui().mainScreen().bounds();
    VLMSize size{screen.width(), screen.height()};
    // A 320 by 480 screen is thus reported as 480 by 320 in landscape. The swap comes before the
    // comparison, so a rotation counts as a change and is sent.
    if (vlm::platform::isLandscape(vlm::platform::ui().application().statusBarOrientation()))
        std::swap(size.width, size.height);
    if (size == previousMaxSize_) return;
    callJavascriptOnWebView(bridge.mraidMaxSizeChangeJavascriptEventWithWidth(size.width, size.height));
    previousMaxSize_ = size;
}

// Sends the bounds unswapped, unlike the maximum size, so turning the interface does not by itself
// trigger this event.
void VLMWebView::callMRAIDScreenSizeChangeEvent(VLMMRAIDBridge& bridge) {
    const VLMRect screen = vlm::platform::ui().mainScreen().bounds();
    const VLMSize size{screen.width(), screen.height()};
    if (size == previousScreenSize_) return;
    callJavascriptOnWebView(bridge.mraidScreenSizeChangeJavascriptEventWidthWidth(size.width, size.height));
    previousScreenSize_ = size;
}

void VLMWebView::callMRAIDDefaultPositionChangeEvent(VLMMRAIDBridge& bridge, float x, float y, float width,
                                                     float height) {
    const VLMRect position{x, y, width, height};
    // All four numbers are compared together, so a change in any one of them resends the whole
    // rectangle.
    if (position == previousDefaultPosition_) return;
    callJavascriptOnWebView(bridge.mraidDefaultPositionChangeJavascriptEventWithX(x, y, width, height));
    previousDefaultPosition_ = position;
}

// This event and those after it keep no previous value: each call posts a statement, even when its
// arguments repeat.
void VLMWebView::callMRAIDScaleEvent(VLMMRAIDBridge& bridge) {
    callJavascriptOnWebView(bridge.mraidScaleJavascriptEvent(scale()));
}

void VLMWebView::callMRAIDOrientationChangeEvent(VLMMRAIDBridge& bridge, int orientation) {
    callJavascriptOnWebView(bridge.mraidOrientationChangeFromDeviceOrientationJavascriptEvent(orientation));
}

void VLMWebView::callMRAIDError(VLMMRAIDBridge& bridge, const std::string& action,
                                const std::string& message) {
    callJavascriptOnWebView(bridge.mraidErrorJavascriptEventWithAction(action, message));
}

void VLMWebView::callMRAIDLocationChangeEvent(VLMMRAIDBridge& bridge, double latitude, double longitude,
                                              double accuracy) {
    callJavascriptOnWebView(
        bridge.mraidLocationChangeJavascriptEventWithLatitude(latitude, longitude, accuracy));
}

void VLMWebView::callMRAIDHeadingChangeEvent(VLMMRAIDBridge& bridge, double heading) {
    callJavascriptOnWebView(bridge.mraidHeadingChangeJavascriptEvent(heading));
}

void VLMWebView::callMRAIDTiltChangeEvent(VLMMRAIDBridge& bridge, VLMAcceleration acceleration) {
    callJavascriptOnWebView(
        bridge.mraidTiltChangeJavascriptEventWithX(acceleration.x, acceleration.y, acceleration.z));
}

void VLMWebView::callMRAIDShakeEvent(VLMMRAIDBridge& bridge) {
    callJavascriptOnWebView(bridge.mraidShakeJavascriptEvent());
}

void VLMWebView::callMRAIDUpdateShakePropertiesEvent(VLMMRAIDBridge& bridge, double intensity,
                                                     double interval) {
    callJavascriptOnWebView(
        bridge.mraidUpdateShakePropertiesJavascriptEventWithIntensity(intensity, interval));
}

void VLMWebView::callSendMessageEvent(VLMMRAIDBridge& bridge, const std::string& message) {
    callJavascriptOnWebView(bridge.sendMessageJavascriptEvent(message));
}

void VLMWebView::callReceiveScreenCaptureEvent(VLMMRAIDBridge& bridge, const std::string& base64Image) {
    callJavascriptOnWebView(bridge.mraidReceiveScreenCaptureEvent(base64Image));
}

// --- Loading lock --------------------------------------------------------------------------------

VLMWebViewManager& VLMWebViewManager::sharedInstance() {
    // Made once (a function-local static is initialised under a lock) and never destroyed, so
    // views going away while the process exits can still release the lock.
    static VLMWebViewManager* instance = new VLMWebViewManager;
    // Callers share this one object and must not delete it.
    return *instance;
}

void VLMWebViewManager::setWebViewLoadingLock(bool locked) {
    webViewLoadingLock_ = locked;
    if (locked || waiters_.empty() || handOffPosted_) return;
    handOffPosted_ = true;
    vlm::platform::RunLoop::main().post([this] { handOff(); });
}

bool VLMWebViewManager::acquireWebViewLoadingLock(const std::shared_ptr<void>& waiter,
                                                  std::function<void()> resume) {
    while (!waiters_.empty() && waiters_.front().alive.expired()) waiters_.pop_front();
    const void* key = waiter.get();
    const bool first = !waiters_.empty() && waiters_.front().key == key;
    if (!webViewLoadingLock_ && (waiters_.empty() || first)) {
        if (first) waiters_.pop_front();
        webViewLoadingLock_ = true;
        return true;
    }
    const bool queued = std::any_of(waiters_.begin(), waiters_.end(),
                                    [key](const Waiter& w) { return w.key == key && !w.alive.expired(); });
    if (!queued) waiters_.push_back({key, waiter, std::move(resume)});
    return false;
}

void VLMWebViewManager::handOff() {
    handOffPosted_ = false;
    while (!webViewLoadingLock_ && !waiters_.empty()) {
        Waiter& front = waiters_.front();
        auto alive = front.alive.lock();
        if (!alive) {
            waiters_.pop_front();
            continue;
        }
        const void* key = front.key;
        auto resume = front.resume;  // the call may queue or drop waiters
        resume();
        // Taken: the waiter left the queue. Still first and the flag free: it no longer wants it.
        if (!waiters_.empty() && waiters_.front().key == key && !webViewLoadingLock_) waiters_.pop_front();
    }
}
