#include "LoadPage.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <regex>

namespace player {

using vlm::platform::RunLoop;
using Json = nlohmann::ordered_json;

double LoadLog::elapsed() const {
    const double seconds = std::chrono::duration<double>(RunLoop::main().now() - start_).count();
    return std::round(seconds * 1000.0) / 1000.0;
}

void LoadLog::event(const std::string& name, const Json& fields) {
    if (before_) before_();
    write(name, fields);
    if (after_) after_(name);
}

void LoadLog::write(const std::string& name, const Json& fields) {
    Json line = {{"time", elapsed()}, {"event", name}};
    for (const auto& [key, value] : fields.items()) line[key] = value;
    // Replaced, not thrown: a creative's bytes need not be UTF-8.
    std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

LoadPage::LoadPage(vlm::platform::headless::HeadlessPlatform* platform, LoadLog& log, bool scripted)
    : platform_(platform), log_(log), scripted_(scripted) {
    // Watched from creation on: the first statements of a new page often come in the same
    // handler as its creation and its first load.
    if (platform_)
        platform_->setWebViewObserver([this](const std::shared_ptr<ScriptedWebView>& view) { watch(view); });
}

LoadPage::~LoadPage() {
    if (platform_) platform_->setWebViewObserver({});
    for (auto& w : watched_)
        if (auto view = w.view.lock()) view->setScriptHandler({});
}

void LoadPage::watch(const std::shared_ptr<ScriptedWebView>& view) {
    const bool known = std::any_of(watched_.begin(), watched_.end(), [&](const Watched& w) {
        return w.identity == view.get() && !w.view.expired();
    });
    if (known) return;
    std::erase_if(watched_, [](const Watched& w) { return w.view.expired(); });
    watched_.push_back({view, view.get(), 0, 0});
    view->setScriptHandler([this](const std::string& script) -> std::optional<std::string> {
        catchUp();
        return answerFor(script);
    });
}

std::string LoadPage::answerFor(const std::string& script) const {
    const std::string* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [match, result] : answers_) {
        if (match.size() > bestLength && script.find(match) != std::string::npos) {
            best = &result;
            bestLength = match.size();
        }
    }
    return best ? *best : std::string();
}

void LoadPage::catchUp() {
    // Printing never evaluates, but a page started from here could: one pass at a time.
    if (catchingUp_ || !platform_) return;
    catchingUp_ = true;
    for (const auto& view : platform_->webViews()) watch(view);
    for (auto& w : watched_) {
        auto view = w.view.lock();
        if (!view) continue;
        while (w.loads < view->loads().size()) printLoad(view, w.loads++);
        while (w.scripts < view->evaluatedScripts().size())
            printScript(view->evaluatedScripts()[w.scripts++]);
    }
    catchingUp_ = false;
}

void LoadPage::printLoad(const std::shared_ptr<ScriptedWebView>& view, std::size_t index) {
    const auto& load = view->loads()[index];
    if (load.kind == ScriptedWebView::Load::Kind::HTMLString)
        log_.write("html", {{"baseURL", load.baseURL}, {"bytes", load.html.size()}});
    else
        log_.write("request", {{"url", load.request.url}});

    // The engine starts the page on a later turn; it finishes at once unless the script plays
    // the creative's page. A later load replaces this one and plays its own part.
    std::weak_ptr<ScriptedWebView> weak = view;
    std::weak_ptr<int> alive = alive_;
    RunLoop::main().post([this, weak, alive, index] {
        auto page = weak.lock();
        if (alive.expired() || !page || page->loads().size() != index + 1) return;
        page->startLoad();
        if (page->loads().size() != index + 1) return;
        if (!scripted_ || page.get() != creative()) page->finishLoad();
    });
}

void LoadPage::printScript(const std::string& script) {
    log_.write("js", {{"script", script}});
    static const std::regex stateChange(R"(mraid\.fireStateChangeEvent\('([A-Za-z]+)'\))");
    for (std::sregex_iterator it(script.begin(), script.end(), stateChange), end; it != end; ++it)
        log_.write("state", {{"state", (*it)[1].str()}});
}

}  // namespace player
