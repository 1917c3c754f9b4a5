#include "vlm/platform/headless/HeadlessScreen.h"

#include <algorithm>
#include <cctype>

#include "platform/PropertyList.h"
#include "vlm/platform/NotificationCenter.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/ViewController.h"
#include "vlm/platform/ui/Window.h"

namespace vlm::platform::headless {
namespace {

// The scheme of `url` in lower case, "" when it has none.
std::string schemeOf(const std::string& url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = url.substr(0, colon);
    for (char& ch : scheme) {
        const auto c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c) && ch != '+' && ch != '-' && ch != '.') return {};
        ch = static_cast<char>(std::tolower(c));
    }
    return std::isalpha(static_cast<unsigned char>(scheme[0])) ? scheme : std::string();
}

std::string lower(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

}  // namespace

HeadlessApplication::HeadlessApplication(const HeadlessScreen& screen) : screen_(screen) {}

HeadlessApplication::~HeadlessApplication() {
    // Window is told while the key window is still held, so the pointer passed is valid.
    if (keyWindow_) Window::keyWindowDidChange(keyWindow_.get(), nullptr);
}

void HeadlessApplication::setStatusBarOrientation(int orientation, bool animated) {
    assertMainThread(__PRETTY_FUNCTION__);
    if (orientation == orientation_) return;
    lastOrientationAnimated_ = animated;
    const int old = orientation_;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The first notification carries the new orientation while the getter still answers the old
    // one; the second carries the old one once the new is in place. Observers can therefore see
    // both values at either moment.
    center.post(kApplicationWillChangeStatusBarOrientationNotification, this,
                {{kApplicationStatusBarOrientationUserInfoKey, orientation}});
    orientation_ = orientation;
    center.post(kApplicationDidChangeStatusBarOrientationNotification, this,
                {{kApplicationStatusBarOrientationUserInfoKey, old}});
}

bool HeadlessApplication::turnInterfaceForDeviceOrientation(int deviceOrientation) {
    const int interface = interfaceOrientationForDeviceOrientation(deviceOrientation);
    if (interface == InterfaceOrientationUnknown) return false;
    auto window = keyWindow();
    if (!window) return false;
    // A window without a root controller has nobody to object, so it turns.
    if (auto root = window->rootViewController()) {
        auto top = root->topPresentedViewController();
        // The supported orientations are a bit mask indexed by orientation value: a value of 3
        // tests bit 3, mask 8.
        if (!top->shouldAutorotate() || !(top->supportedInterfaceOrientations() & (1u << interface)))
            return false;
    }
    if (interface == statusBarOrientation()) return false;
    // The status bar changes first, so its observers run before the window is laid out. The local
    // window pointer keeps the window alive through them.
    setStatusBarOrientation(interface, true);
    window->applyInterfaceOrientation(interface);
    return true;
}

void HeadlessApplication::setStatusBarHidden(bool hidden, StatusBarAnimation animation) {
    assertMainThread(__PRETTY_FUNCTION__);
    statusBarHidden_ = hidden;
    lastStatusBarAnimation_ = animation;
}

void HeadlessApplication::setStatusBarStyle(int style, bool animated) {
    assertMainThread(__PRETTY_FUNCTION__);
    statusBarStyle_ = style;
    lastStyleAnimated_ = animated;
}

VLMRect HeadlessApplication::statusBarFrame() const {
    if (statusBarHidden_) return {};
    const VLMRect b = screen_.bounds();
    // In landscape the bar runs along the long side: bounds of 320 x 480 with a bar height of 20
    // give 480 x 20.
    return isLandscape(orientation_) ? VLMRect{0, 0, b.height(), statusBarHeight_}
                                     : VLMRect{0, 0, b.width(), statusBarHeight_};
}

VLMRect HeadlessApplication::applicationFrame() const {
    // Unlike statusBarFrame(), this stays in upright screen coordinates. With 320 x 480 and a 20
    // bar, landscape right gives 300 x 480 at x 0, and landscape left the same size at x 20.
    const VLMRect b = screen_.bounds();
    if (statusBarHidden_) return b;
    switch (orientation_) {
        // Landscape right: the home button on the right, so the interface's top is the portrait
        // screen's right edge; landscape left: its left edge.
        case InterfaceOrientationLandscapeRight:
            return {0, 0, b.width() - statusBarHeight_, b.height()};
        case InterfaceOrientationLandscapeLeft:
            return {statusBarHeight_, 0, b.width() - statusBarHeight_, b.height()};
        case InterfaceOrientationPortraitUpsideDown:
            return {0, 0, b.width(), b.height() - statusBarHeight_};
        default:
            return {0, statusBarHeight_, b.width(), b.height() - statusBarHeight_};
    }
}

std::shared_ptr<Window> HeadlessApplication::keyWindow() {
    assertMainThread(__PRETTY_FUNCTION__);
    if (!keyWindow_) {
        auto window = Window::create(screen_.bounds());
        window->makeKeyAndVisible();  // comes back through setKeyWindow
        // Covers the case where making the window key did not register it here, so the result is
        // not null.
        if (!keyWindow_) setKeyWindow(window);
    }
    return keyWindow_;
}

void HeadlessApplication::setKeyWindow(std::shared_ptr<Window> window) {
    assertMainThread(__PRETTY_FUNCTION__);
    if (window == keyWindow_) return;
    // The old window is held until the end of the method, so the raw pointer passed below stays
    // valid even if this was its last owner.
    auto previous = std::move(keyWindow_);
    keyWindow_ = std::move(window);
    Window::keyWindowDidChange(previous.get(), keyWindow_.get());
}

bool HeadlessApplication::canOpenURL(const std::string& url) const {
    const std::string scheme = schemeOf(url);
    // A rule for the scheme wins over the handler, and the handler over the http/https default. A
    // URL without a scheme skips the rules.
    if (auto rule = schemeRules_.find(scheme); !scheme.empty() && rule != schemeRules_.end())
        return rule->second;
    if (canOpenHandler_) return canOpenHandler_(url);
    return scheme == "http" || scheme == "https";
}

bool HeadlessApplication::openURL(const std::string& url) {
    assertMainThread(__PRETTY_FUNCTION__);
    const bool opened = canOpenURL(url);
    // Refused URLs are recorded too, with false.
    openedURLs_.push_back({url, opened});
    return opened;
}

// Keys are lower-cased to match what schemeOf() returns, so a rule for "TEL" applies to "tel:1".
// nullopt removes the rule, and the handler or default decides again.
void HeadlessApplication::setCanOpenScheme(const std::string& scheme, std::optional<bool> canOpen) {
    if (canOpen)
        schemeRules_[lower(scheme)] = *canOpen;
    else
        schemeRules_.erase(lower(scheme));
}

PropertyList HeadlessApplication::infoDictionary() const {
    return infoDictionary_ ? *infoDictionary_ : Application::infoDictionary();
}

void HeadlessApplication::setInfoDictionary(std::optional<PropertyList> dictionary) {
    infoDictionary_ = dictionary ? std::make_shared<const PropertyList>(std::move(*dictionary)) : nullptr;
}

void HeadlessDevice::setOrientation(int orientation) {
    assertMainThread(__PRETTY_FUNCTION__);
    if (orientation == orientation_) return;
    // Stored before posting, so observers read the new orientation; with generating_ at zero it
    // changes silently.
    orientation_ = orientation;
    if (generating_ > 0)
        NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification, this);
}

}  // namespace vlm::platform::headless
