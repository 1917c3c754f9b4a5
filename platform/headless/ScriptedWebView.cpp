#include "platform/headless/ScriptedWebView.h"

#include "vlm/platform/RunLoop.h"

namespace vlm::platform::headless {

void ScriptedWebView::setCallbacks(WebViewCallbacks callbacks) {
    assertMainThread(__PRETTY_FUNCTION__);
    callbacks_ = std::move(callbacks);
}

void ScriptedWebView::replaceLoadInFlight() {
    // Without a startLoad there is nothing to cancel: two loadRequest calls in a row give two
    // records and no failure.
    if (!loading_) return;
    loading_ = false;
    deliverReplacedFailure();  // an older one goes first
    replacedFailure_ = VLMError(kVLMURLErrorDomain, VLMURLErrorCancelled);
    std::weak_ptr<ScriptedWebView> weak = weak_from_this();
    if (weak.expired()) return;  // not owned by a shared_ptr: delivered by the next driving call
    // If a driving call delivers the failure first, this task finds the slot empty and does
    // nothing.
    RunLoop::main().post(weak, [](ScriptedWebView& view) { view.deliverReplacedFailure(); });
}

void ScriptedWebView::deliverReplacedFailure() {
    if (!replacedFailure_) return;
    const VLMError error = std::move(*replacedFailure_);
    // Emptied before the callback runs, so a callback that drives the page again cannot deliver
    // the same failure twice.
    replacedFailure_.reset();
    if (callbacks_.didFailLoad) callbacks_.didFailLoad(error);
}

void ScriptedWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    loadOwnedHTMLString(html, baseURL);
}

void ScriptedWebView::loadOwnedHTMLString(std::string html, const std::string& baseURL) {
    assertMainThread(__PRETTY_FUNCTION__);
    replaceLoadInFlight();
    Load load;
    load.kind = Load::Kind::HTMLString;
    load.html = std::move(html);
    load.baseURL = baseURL;
    loads_.push_back(std::move(load));
}

void ScriptedWebView::loadRequest(const HttpRequest& request) {
    assertMainThread(__PRETTY_FUNCTION__);
    replaceLoadInFlight();
    Load load;
    load.kind = Load::Kind::Request;
    load.request = request;
    loads_.push_back(std::move(load));
}

void ScriptedWebView::stopLoading() {
    assertMainThread(__PRETTY_FUNCTION__);
    // Counted even when nothing is loading.
    ++stopCount_;
    replaceLoadInFlight();
}

std::string ScriptedWebView::evaluateScript(const std::string& script) {
    assertMainThread(__PRETTY_FUNCTION__);
    scripts_.push_back(script);
    if (auto exact = exactRules_.find(script); exact != exactRules_.end()) return exact->second;
    // The longest matching prefix wins, whatever order the rules were given in.
    const std::string* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [prefix, result] : prefixRules_) {
        // The >= lets an empty prefix match as a catch-all while bestLength is still 0. For
        // "foo.bar()", the rule "foo." beats "fo".
        if (prefix.size() >= bestLength && script.compare(0, prefix.size(), prefix) == 0) {
            best = &result;
            bestLength = prefix.size();
        }
    }
    if (best) return *best;
    if (handler_) {
        // Copy: the handler may replace itself.
        auto handler = handler_;
        if (auto answer = handler(script)) return *answer;
    }
    return {};
}

std::string ScriptedWebView::currentURL() const {
    if (loads_.empty()) return {};
    const Load& last = loads_.back();
    return last.kind == Load::Kind::HTMLString ? last.baseURL : last.request.url;
}

void ScriptedWebView::clearRecords() {
    loads_.clear();
    scripts_.clear();
    navigations_.clear();
    stopCount_ = 0;
}

bool ScriptedWebView::attemptNavigation(const std::string& url, const std::string& mainDocumentURL,
                                        NavigationType type) {
    return attemptNavigation(NavigationAction{url, mainDocumentURL, type});
}

void ScriptedWebView::receiveUserInput() {
    assertMainThread(__PRETTY_FUNCTION__);
    deliverReplacedFailure();
    if (callbacks_.didReceiveUserInput) callbacks_.didReceiveUserInput();
}

bool ScriptedWebView::attemptNavigation(NavigationAction action) {
    assertMainThread(__PRETTY_FUNCTION__);
    deliverReplacedFailure();
    const bool allowed = callbacks_.shouldStartLoad ? callbacks_.shouldStartLoad(action) : true;
    navigations_.push_back({std::move(action), allowed});
    return allowed;
}

void ScriptedWebView::startLoad() {
    assertMainThread(__PRETTY_FUNCTION__);
    deliverReplacedFailure();
    // Set after the old failure is delivered and before didStartLoad, so a load made inside
    // didStartLoad replaces this one, while a load made inside the failure callback does not.
    loading_ = true;
    if (callbacks_.didStartLoad) callbacks_.didStartLoad();
}

void ScriptedWebView::finishLoad() {
    assertMainThread(__PRETTY_FUNCTION__);
    deliverReplacedFailure();
    // The engine reports the page finished only once it is no longer loading.
    loading_ = false;
    if (callbacks_.didFinishLoad) callbacks_.didFinishLoad();
}

void ScriptedWebView::failLoad(const VLMError& error) {
    assertMainThread(__PRETTY_FUNCTION__);
    deliverReplacedFailure();
    // Cleared first, so a callback that retries with a new load does not also get a cancel report
    // for this one.
    loading_ = false;
    if (callbacks_.didFailLoad) callbacks_.didFailLoad(error);
}

void ScriptedWebView::answerScript(const std::string& script, std::string result) {
    // Rules are looked up at evaluation time, so a new one affects later calls only.
    exactRules_[script] = std::move(result);
}

void ScriptedWebView::answerScriptPrefix(const std::string& prefix, std::string result) {
    prefixRules_[prefix] = std::move(result);
}

void ScriptedWebView::clearScriptRules() {
    exactRules_.clear();
    prefixRules_.clear();
    handler_ = nullptr;
}

}  // namespace vlm::platform::headless
