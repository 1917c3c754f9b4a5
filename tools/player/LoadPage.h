#pragma once
// What `vlm-player load` prints and how it plays the pages of the headless platform.
//
// LoadLog prints one JSON line per event, {"time": seconds since the start, "event": ...}, on the
// loop clock (mock time when the run uses it, so a mock run prints the same times every time).
//
// LoadPage watches every web view the headless platform creates, from its creation on: each HTML
// load is printed ({"event": "html", "baseURL", "bytes"}; a request load as {"event": "request",
// "url"}), each evaluated statement ({"event": "js", "script"}), and an MRAID state change sent to
// the page ({"event": "state", "state"}) after the statement that carries it. The scripted web
// view records loads and statements as they happen; LoadPage prints what it has not printed yet
// whenever a page evaluates a statement and before every other event, so the lines come out in
// the order things happened.
//
// Pages: every load starts at once (on the next loop turn). Without a script it also finishes at
// once, so a plain creative becomes ready; with a script the creative's page finishes or fails
// when the script says so (pages of other web views still finish at once). Statements are
// answered from the script's "evaluate" rules: the longest match contained in the statement
// wins; no match answers "".

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/ScriptedWebView.h"
#include "vlm/platform/RunLoop.h"

namespace player {

class LoadLog {
  public:
    explicit LoadLog(vlm::platform::TimePoint start) : start_(start) {}
    // Prints {"time", "event": name, ...fields}, after whatever `before` prints.
    void event(const std::string& name,
               const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());
    // Prints the line without running `before`.
    void write(const std::string& name, const nlohmann::ordered_json& fields);
    void setBefore(std::function<void()> before) { before_ = std::move(before); }
    // Runs after each line event() prints, with the event's name (screenshots hang on it).
    void setAfter(std::function<void(const std::string&)> after) { after_ = std::move(after); }
    // Seconds since the start on the loop clock, to the millisecond.
    double elapsed() const;

  private:
    vlm::platform::TimePoint start_;
    std::function<void()> before_;
    std::function<void(const std::string&)> after_;
};

class LoadPage {
  public:
    using ScriptedWebView = vlm::platform::headless::ScriptedWebView;

    // Without a headless platform (null: the WebKit platform, whose pages are real) nothing is
    // watched or printed.
    LoadPage(vlm::platform::headless::HeadlessPlatform* platform, LoadLog& log, bool scripted);
    // Takes its answers back from the web views that outlive it.
    ~LoadPage();
    LoadPage(const LoadPage&) = delete;
    LoadPage& operator=(const LoadPage&) = delete;
    // The web view of the ad view's creative (the one the script plays), or null.
    void setCreativeLookup(std::function<ScriptedWebView*()> lookup) { creativeLookup_ = std::move(lookup); }
    ScriptedWebView* creative() const { return creativeLookup_ ? creativeLookup_() : nullptr; }

    // Watches web views created since the last call and prints what they recorded since.
    void catchUp();
    // From now on, statements containing `match` are answered with `result`.
    void answer(const std::string& match, std::string result) { answers_[match] = std::move(result); }

  private:
    struct Watched {
        std::weak_ptr<ScriptedWebView> view;
        const ScriptedWebView* identity = nullptr;
        std::size_t loads = 0;
        std::size_t scripts = 0;
    };
    // Starts watching `view` (answering its statements from now on).
    void watch(const std::shared_ptr<ScriptedWebView>& view);
    std::string answerFor(const std::string& script) const;
    void printLoad(const std::shared_ptr<ScriptedWebView>& view, std::size_t index);
    void printScript(const std::string& script);

    vlm::platform::headless::HeadlessPlatform* platform_;
    LoadLog& log_;
    bool scripted_;
    std::function<ScriptedWebView*()> creativeLookup_;
    std::vector<Watched> watched_;
    std::map<std::string, std::string> answers_;
    bool catchingUp_ = false;
    // Posted page starts hold it weakly: none runs once this player is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace player
