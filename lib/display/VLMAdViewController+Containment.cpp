// VLMAdViewController: what keeps a creative from acting on its own (VLMRefusal.h). The user's
// touches of the page, the user activation a click needs, the schemes each destination takes,
// and how a refused request is reported.

#include <algorithm>
#include <cctype>
#include <utility>

#include "lib/core/VLMLogger.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMRefusal.h"

using vlm::platform::RunLoop;
using vlm::platform::seconds;

namespace vlm::detail {
namespace {

// The observer lives in a function-local static, built on first use, so it can be set or read even
// while other files' statics are still being initialised.
VLMRefusalObserver& observerStorage() {
    static VLMRefusalObserver observer;
    return observer;
}

// The scheme of a URL's text in lower case, "" when the text has none.
std::string schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    // A colon at position 0 is turned away here too, so scheme[0] below always exists.
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = url.substr(0, colon);
    const bool valid =
        std::isalpha(static_cast<unsigned char>(scheme[0])) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!valid) return {};
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return scheme;
}

}  // namespace

const char* refusalReasonName(VLMRefusal::Reason reason) {
    switch (reason) {
        case VLMRefusal::Reason::NoUserActivation:
            return "user-activation";
        case VLMRefusal::Reason::Scheme:
            return "scheme";
        case VLMRefusal::Reason::Frame:
            return "frame";
    }
    return "unknown";
}

void setRefusalObserver(VLMRefusalObserver observer) {
    observerStorage() = std::move(observer);
}

const VLMRefusalObserver& refusalObserver() {
    return observerStorage();
}

void reportRefusal(const VLMAdView* view, const VLMRefusal& refusal) {
    VLM_LOG_DEBUG("Refused %s of %s (%s): %s", refusal.action.c_str(), refusal.url.c_str(),
                  refusalReasonName(refusal.reason), refusal.message.c_str());
    // The observer is optional, and the view it receives may be null, since refuse() passes on
    // whatever adView() gives.
    if (const auto& observer = refusalObserver()) observer(view, refusal);
}

bool isInAppBrowserLoad(const std::string& url, bool mainDocument) {
    if (isInAppBrowserScheme(url)) return true;
    const std::string scheme = schemeOf(url);
    // Inner frames may also hold content with no web address of its own: "about:blank" passes in a
    // frame but not as the main document.
    return !mainDocument && (scheme == "about" || scheme == "data" || scheme == "blob");
}

bool isInAppBrowserScheme(const std::string& url) {
    const std::string scheme = schemeOf(url);
    return scheme == "http" || scheme == "https";
}

// The comparison is exact on the lower-cased scheme, so "TEL:123" passes, while a relative URL
// yields "" and matches nothing.
bool isOutsideOpenableScheme(const std::string& url) {
    const std::string scheme = schemeOf(url);
    return scheme == "http" || scheme == "https" || scheme == "tel" || scheme == "sms" ||
           scheme == "mailto" || scheme == "map" || scheme == "itms-apps";
}

}  // namespace vlm::detail

using vlm::detail::VLMRefusal;

void VLMAdViewController::noteUserInteraction() {
    lastUserInteraction_ = RunLoop::main().now();
    // Each new touch re-arms the activation, even if the one before it was already spent.
    userActivationUsed_ = false;
}

bool VLMAdViewController::hasUserActivation() const {
    // A navigation the engine marks as a user gesture counts whatever the touch's age or use.
    // currentNavigation_ is set only while webViewShouldStartLoadWithRequest runs.
    if (currentNavigation_ && currentNavigation_->userGesture) return true;
    if (!lastUserInteraction_ || userActivationUsed_) return false;
    return RunLoop::main().now() - *lastUserInteraction_ <= seconds(vlm::detail::kUserActivationWindow);
}

bool VLMAdViewController::consumeUserActivation(const std::string& action, const std::string& url,
                                                bool mraidCommand) {
    if (hasUserActivation()) {
        // The touch is spent even when the navigation's own gesture granted the action, so it
        // cannot pay for another one after that navigation ends.
        userActivationUsed_ = true;
        return true;
    }
    VLMRefusal refusal;
    refusal.reason = VLMRefusal::Reason::NoUserActivation;
    refusal.action = action;
    refusal.url = url;
    refusal.message = action + "() needs the user: nobody touched the ad just before";
    refuse(refusal, mraidCommand);
    return false;
}

// Spends no activation, so a caller that checks the scheme first, as the click path does, leaves
// the user's touch usable after a refusal. "tel:123" passes for opening outside but not for the
// in-app browser.
bool VLMAdViewController::checkScheme(const std::string& action, const std::string& url, bool inAppBrowser,
                                      bool mraidCommand) {
    const bool allowed =
        inAppBrowser ? vlm::detail::isInAppBrowserScheme(url) : vlm::detail::isOutsideOpenableScheme(url);
    if (allowed) return true;
    VLMRefusal refusal;
    refusal.reason = VLMRefusal::Reason::Scheme;
    refusal.action = action;
    refusal.url = url;
    refusal.message =
        action + (inAppBrowser ? "() cannot show this URL: the in-app browser takes only http and https"
                               : "() cannot open this URL: its scheme is not one an ad may open");
    refuse(refusal, mraidCommand);
    return false;
}

void VLMAdViewController::refuse(const VLMRefusal& refusal, bool sendErrorEvent) {
    // The page hears of the refusal only for a rich-media command and while a web view exists; the
    // log and the observer get it either way.
    if (sendErrorEvent && webView_) webView_->callMRAIDError(mraidBridge(), refusal.action, refusal.message);
    auto view = adView();
    vlm::detail::reportRefusal(view.get(), refusal);
}

std::string VLMAdViewController::currentCommandOr(const char* fallback) const {
    return currentCommand_.empty() ? std::string(fallback) : currentCommand_;
}
