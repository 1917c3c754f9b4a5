#pragma once

#include "vlm/VLMExport.h"

// The headless platform's web view: a page that code drives instead of an engine. It is a
// documented platform for a host's own tests and for automation, not a test fake: every call the
// library makes is recorded, and the code playing the page decides what happens next.
//
//   - Loads are recorded in order: HTML strings with their base URL, and requests.
//   - The page "navigates" when code calls `attemptNavigation`, which asks shouldStartLoad exactly
//     as an engine does and records the answer. Nothing is loaded by itself. The code says what an
//     engine would have seen: whether the navigation comes from a user gesture (false unless
//     said) and whether its sender is the page's own document or a frame of its origin (true
//     unless said; NavigationAction in platform/WebView.h).
//   - `receiveUserInput` plays the user touching the page: didReceiveUserInput.
//   - `startLoad`, `finishLoad` and `failLoad` fire didStartLoad / didFinishLoad / didFailLoad and
//     keep `isLoading` right (loading from startLoad until finishLoad or failLoad).
//   - Script evaluation is answered from rules: an exact statement gives its result; otherwise
//     the longest matching prefix rule; otherwise the handler, if set; otherwise "". Every
//     evaluated statement is recorded in order.
//
// Replacing a page in flight (loadHTMLString, loadRequest or stopLoading while isLoading) reports
// didFailLoad with kVLMURLErrorDomain -999 for the replaced load, as an engine does. As with an
// engine, that report never runs inside the call that caused it: it is posted to the main run
// loop, and delivered earlier if code drives the page (startLoad, finishLoad, failLoad) first, so
// the replaced load's failure always comes before the next load's events.
//
// Main thread only. Created by HeadlessPlatform::createWebView (or directly by code).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "vlm/platform/WebView.h"

namespace vlm::platform::headless {

class VLM_EXPORT ScriptedWebView final : public WebView,
                                         public std::enable_shared_from_this<ScriptedWebView> {
  public:
    struct Load {
        enum class Kind { HTMLString, Request };
        Kind kind = Kind::HTMLString;
        std::string html;     // HTMLString: the text
        std::string baseURL;  // HTMLString: the base URL
        HttpRequest request;  // Request: the request as given
    };

    struct Navigation {
        NavigationAction action;
        bool allowed = false;
    };

    // Answers a statement no rule matched; nullopt falls through to "".
    using ScriptHandler = std::function<std::optional<std::string>(const std::string& script)>;

    // The record of statements starts with room for what an ad's page hears in its first load
    // (a few dozen), so recording them does not grow the list again and again.
    ScriptedWebView() { scripts_.reserve(kScriptsReserved); }

    // --- WebView ---------------------------------------------------------------------------
    void setCallbacks(WebViewCallbacks callbacks) override;
    void loadHTMLString(const std::string& html, const std::string& baseURL) override;
    // Keeps the text itself in the load's record.
    void loadOwnedHTMLString(std::string html, const std::string& baseURL) override;
    void loadRequest(const HttpRequest& request) override;
    void stopLoading() override;
    bool isLoading() const override { return loading_; }
    std::string evaluateScript(const std::string& script) override;
    // A plain View made with the web view (nothing is drawn in it).
    std::shared_ptr<View> view() override { return view_; }
    // Recorded as they are; nothing is drawn.
    void applySettings(const WebViewSettings& settings) override { settings_ = settings; }
    WebViewSettings settings() const override { return settings_; }
    // true unless set otherwise, to play a platform that always waits for a tap.
    bool canPlayMediaWithoutUserAction() const override { return canPlayMediaWithoutUserAction_; }
    void setCanPlayMediaWithoutUserAction(bool can) { canPlayMediaWithoutUserAction_ = can; }

    // --- What the library did --------------------------------------------------------------
    const std::vector<Load>& loads() const { return loads_; }
    // The last load, or null before the first.
    const Load* lastLoad() const { return loads_.empty() ? nullptr : &loads_.back(); }
    // The URL of the current page: the base URL of the last HTML load or the URL of the last
    // request ("" before the first load).
    std::string currentURL() const;
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
    int stopCount() const { return stopCount_; }
    const std::vector<Navigation>& navigations() const { return navigations_; }
    // Forgets the recorded loads, scripts, navigations and stops (not the rules).
    void clearRecords();

    // --- Playing the page ------------------------------------------------------------------
    // Asks shouldStartLoad about a navigation (an empty slot allows it), records and returns
    // the answer.
    bool attemptNavigation(const std::string& url, const std::string& mainDocumentURL,
                           NavigationType type = NavigationType::Other);
    // A navigation of the page itself: the main document URL is the URL.
    bool attemptMainFrameNavigation(const std::string& url, NavigationType type = NavigationType::Other) {
        return attemptNavigation(url, url, type);
    }
    // The same with every field of the action given (user gesture, sender).
    bool attemptNavigation(NavigationAction action);
    // The page's own navigation that a tap of the user started: a user gesture.
    bool attemptUserNavigation(const std::string& url, NavigationType type = NavigationType::LinkClicked) {
        NavigationAction action{url, url, type};
        action.userGesture = true;
        return attemptNavigation(std::move(action));
    }
    // The user touches the page.
    void receiveUserInput();
    void startLoad();
    void finishLoad();
    void failLoad(const VLMError& error);

    // --- Script rules ----------------------------------------------------------------------
    // A later rule for the same text or prefix replaces the earlier one.
    void answerScript(const std::string& script, std::string result);
    void answerScriptPrefix(const std::string& prefix, std::string result);
    void setScriptHandler(ScriptHandler handler) { handler_ = std::move(handler); }
    void clearScriptRules();

  private:
    static constexpr std::size_t kScriptsReserved = 32;

    // Reports a pending "replaced" failure now, if there is one.
    void deliverReplacedFailure();
    void replaceLoadInFlight();

    std::shared_ptr<View> view_ = View::create();
    WebViewSettings settings_;
    bool canPlayMediaWithoutUserAction_ = true;
    WebViewCallbacks callbacks_;
    bool loading_ = false;
    std::optional<VLMError> replacedFailure_;
    std::vector<Load> loads_;
    std::vector<std::string> scripts_;
    std::vector<Navigation> navigations_;
    int stopCount_ = 0;
    std::map<std::string, std::string> exactRules_;
    std::map<std::string, std::string> prefixRules_;
    ScriptHandler handler_;
};

}  // namespace vlm::platform::headless
