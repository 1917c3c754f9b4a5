#include "platform/headless/HeadlessPlatform.h"

#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/ViewController.h"
#include "vlm/platform/ui/Window.h"

namespace vlm::platform::headless {

std::shared_ptr<WebView> HeadlessPlatform::createWebView() {
    assertMainThread(__PRETTY_FUNCTION__);
    auto view = std::make_shared<ScriptedWebView>();
    // Drop the entries of views that are gone, so a long automation run does not grow the list.
    std::erase_if(webViews_, [](const std::weak_ptr<ScriptedWebView>& w) { return w.expired(); });
    // Listed before the observer runs, so lastWebView() called from inside it already finds this
    // view.
    webViews_.push_back(view);
    if (webViewObserver_) {
        auto observer = webViewObserver_;  // it may replace itself
        observer(view);
    }
    return view;
}

std::vector<std::shared_ptr<ScriptedWebView>> HeadlessPlatform::webViews() const {
    std::vector<std::shared_ptr<ScriptedWebView>> alive;
    for (const auto& weak : webViews_)
        if (auto view = weak.lock()) alive.push_back(std::move(view));
    return alive;
}

std::shared_ptr<ScriptedWebView> HeadlessPlatform::lastWebView() const {
    for (auto it = webViews_.rbegin(); it != webViews_.rend(); ++it)
        if (auto view = it->lock()) return view;
    return nullptr;
}

bool HeadlessPlatform::rotate(int deviceOrientation) {
    assertMainThread(__PRETTY_FUNCTION__);
    // The device keeps the new orientation even when the interface refuses to turn and the result
    // is false.
    device_.setOrientation(deviceOrientation);
    return application_.turnInterfaceForDeviceOrientation(deviceOrientation);
}

HeadlessPlatform* HeadlessPlatform::current() {
    return dynamic_cast<HeadlessPlatform*>(&ui());
}

}  // namespace vlm::platform::headless
