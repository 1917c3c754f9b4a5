#include "platform/headless/HeadlessPlatform.h"

#include "platform/RunLoop.h"

namespace vlm::platform::headless {

std::shared_ptr<WebView> HeadlessPlatform::createWebView() {
    assertMainThread(__PRETTY_FUNCTION__);
    auto view = std::make_shared<ScriptedWebView>();
    // Drop the entries of views that are gone, so a long automation run does not grow the list.
    std::erase_if(webViews_, [](const std::weak_ptr<ScriptedWebView>& w) { return w.expired(); });
    webViews_.push_back(view);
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

HeadlessPlatform* HeadlessPlatform::current() {
    return dynamic_cast<HeadlessPlatform*>(&ui());
}

}  // namespace vlm::platform::headless
