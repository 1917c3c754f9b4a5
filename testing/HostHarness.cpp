/*
 * Runs ad views on the headless platform under a mock clock, so a test decides when pages load,
 * timers fire and buttons are tapped. The constructor prepares state shared by the whole process
 * (screen, run loop, pixel store, web view observer) and the destructor takes the observer, store
 * and mock clock away again. Everything waits through runUntil, whose turns run the main loop,
 * play page loads and give the network a moment; advance moves the mock clock on top of that.
 * Pages are held weakly, so the harness does not prolong their lives.
 */
#include "vlm/testing/HostHarness.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMWebView.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Http.h"
#include "platform/UserDefaults.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/ScriptedWebView.h"
#include "vlm/VLMAdView.h"
#include "vlm/VLMError.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/Button.h"
#include "vlm/platform/ui/ViewController.h"
#include "vlm/platform/ui/Window.h"

namespace vlm::testing {

using vlm::platform::RunLoop;
using vlm::platform::headless::HeadlessPlatform;
using vlm::platform::headless::ScriptedWebView;

namespace {

// How long one turn may wait for the network before looking again.
constexpr auto kNetworkTurn = std::chrono::milliseconds(2);

}  // namespace

struct HostHarness::Impl {
    Options options;
    HeadlessPlatform* platform = nullptr;
    std::filesystem::path folder;
    std::shared_ptr<vlm::platform::Window> window;
    std::shared_ptr<vlm::platform::ViewController> controller;
    // Every page made since the harness started, with the number of its loads already played.
    struct Page {
        std::weak_ptr<ScriptedWebView> view;
        // Compared with the size of loads(): 1 played of 2 means one load is due. Two loads begun
        // between turns are finished once, as a single one.
        std::size_t played = 0;
    };
    std::vector<Page> pages;
    // Kept in the order given, so a page made later receives the same answers as those that
    // existed when the rule was added.
    std::vector<std::pair<std::string, std::string>> rules;

    void apply(ScriptedWebView& view) const {
        for (const auto& [prefix, result] : rules) view.answerScriptPrefix(prefix, result);
    }

    void play() {
        std::erase_if(pages, [](const Page& p) { return p.view.expired(); });
        if (!options.finishPagesAtOnce) return;
        // Indexes, not iterators: finishing a page may make another.
        for (std::size_t i = 0; i < pages.size(); ++i) {
            auto view = pages[i].view.lock();
            if (!view || pages[i].played >= view->loads().size()) continue;
            // Noted before the page is finished: a load begun by finishing it then makes loads()
            // longer than this count and is played on a later turn. Noted afterwards, that load
            // would be taken as played.
            pages[i].played = view->loads().size();
            view->startLoad();
            view->finishLoad();
        }
    }

    bool idle() const {
        if (vlm::platform::activeConnectionCount() > 0) return false;
        // A pixel waiting for its store is a connection about to start.
        if (VLMPixelManager::sharedInstance().hasPixelsAwaitingSend()) return false;
        // Only work already due counts. A timer 3 s ahead leaves the loop idle, since waiting does
        // not move the mock clock; advance does.
        const auto next = RunLoop::main().timeToNextWork();
        return !next || *next > vlm::platform::Duration::zero();
    }
};

HostHarness::HostHarness() : HostHarness(Options{}) {}

HostHarness::HostHarness(const Options& options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    impl_->platform = HeadlessPlatform::current();
    if (!impl_->platform) throw std::runtime_error("HostHarness needs the headless platform (the default)");
    auto& platform = *impl_->platform;

    // mkdtemp writes the folder's name over the six X's, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vlm-host-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("HostHarness: cannot make a temporary folder");
    impl_->folder = pattern;
    // The store lies in this harness's own folder, so pixels kept by one harness are not found by
    // the next.
    VLMPixelManager::setUserDefaults(
        std::make_shared<vlm::platform::UserDefaults>((impl_->folder / "defaults.plist").string()));

    platform.screen().setBounds({0, 0, options.screenWidth, options.screenHeight});
    platform.app().setStatusBarHeight(options.statusBarHeight);
    platform.app().setStatusBarHidden(options.statusBarHidden);
    RunLoop::main().setMockTime(true);

    // The observer holds a bare pointer, valid because the destructor clears the observer before
    // impl_ goes.
    Impl* impl = impl_.get();
    platform.setWebViewObserver([impl](const std::shared_ptr<ScriptedWebView>& view) {
        impl->apply(*view);
        impl->pages.push_back({view, 0});
    });

    impl_->window = vlm::platform::Window::create(platform.screen().bounds());
    impl_->controller = std::make_shared<vlm::platform::ViewController>();
    impl_->window->setRootViewController(impl_->controller);
    impl_->window->makeKeyAndVisible();
}

// The order matters: views go first, the work their removal causes then runs with the observer
// still in place, and the pixel list is flushed before the manager is reset. The folder goes last,
// after its store is out of use.
HostHarness::~HostHarness() {
    // Walks a copy, as removeFromSuperview changes the list of subviews.
    if (auto root = rootView())
        for (const auto& view : std::vector(root->subviews())) view->removeFromSuperview();
    runUntilIdle(std::chrono::seconds(5));
    impl_->platform->setWebViewObserver({});
    VLMPixelManager::sharedInstance().flushPendingList();
    VLMPixelManager::resetForTesting();
    RunLoop::main().setMockTime(false);
    std::error_code ec;
    std::filesystem::remove_all(impl_->folder, ec);
}

std::shared_ptr<vlm::platform::View> HostHarness::rootView() const {
    return impl_->controller ? impl_->controller->view() : nullptr;
}

bool HostHarness::runUntilIdle(std::chrono::milliseconds bound) {
    return runUntil([] { return true; }, bound);
}

// The condition is asked only when the loop is idle, so one that holds in the middle of work does
// not end the wait. The bound is real time, not mock time, and is checked after a turn: a bound of
// zero still gives one.
bool HostHarness::runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    auto& loop = RunLoop::main();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        loop.runPending();
        impl_->play();
        loop.runPending();
        if (impl_->idle() && done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Waits for the network, or for work a background thread posts (the prefetch queue).
        loop.backend().iterate(kNetworkTurn);
    }
}

// Stops at each timer's date instead of jumping to the end, so timers set by callbacks on the way
// fire at their own times. With a timer repeating every second, advance(3) stops at 1, 2 and 3;
// one due exactly at the target still fires.
void HostHarness::advance(double seconds) {
    auto& loop = RunLoop::main();
    const auto target = loop.now() + vlm::platform::seconds(seconds);
    runUntilIdle();
    for (;;) {
        const auto next = loop.nextTimerFireDate();
        if (!next || *next > target) break;
        // A timer may already be overdue; the clock must not be moved back for it.
        loop.advanceBy(std::max(vlm::platform::Duration::zero(), *next - loop.now()));
        runUntilIdle();
    }
    if (loop.now() < target) loop.advanceBy(target - loop.now());
    runUntilIdle();
}

// Finds the page by the address of the view's engine. The platform's own list comes second, for
// web views the observer did not record.
std::shared_ptr<ScriptedWebView> HostHarness::page(VLMAdView& view) const {
    const auto& controller = view.adViewController();
    if (!controller) return nullptr;
    const vlm::platform::WebView* engine = &controller->webView().engine();
    for (const auto& p : impl_->pages)
        if (auto page = p.view.lock(); page && page.get() == engine) return page;
    for (const auto& page : impl_->platform->webViews())
        if (page.get() == engine) return page;
    return nullptr;
}

std::optional<std::string> HostHarness::pageHTML(VLMAdView& view) const {
    const auto p = page(view);
    const auto* load = p ? p->lastLoad() : nullptr;
    if (!load || load->kind != ScriptedWebView::Load::Kind::HTMLString) return std::nullopt;
    return load->html;
}

bool HostHarness::finishPage(VLMAdView& view) {
    auto p = page(view);
    if (!p) return false;
    p->startLoad();
    p->finishLoad();
    // Runs only work that is ready; requests the page started may still be under way on return.
    RunLoop::main().runPending();
    return true;
}

bool HostHarness::failPage(VLMAdView& view, long code) {
    auto p = page(view);
    if (!p) return false;
    p->startLoad();
    p->failLoad(VLMError(kVLMURLErrorDomain, code));
    RunLoop::main().runPending();
    return true;
}

void HostHarness::answerScript(const std::string& prefix, const std::string& result) {
    impl_->rules.emplace_back(prefix, result);
    for (const auto& p : impl_->pages)
        if (auto page = p.view.lock()) page->answerScriptPrefix(prefix, result);
}

// False when there is no such button or it does not take the tap; otherwise returns after the
// effects have settled or the wait has run out.
bool HostHarness::tap(VLMAdView& view, Control control) {
    std::shared_ptr<vlm::platform::Button> button;
    switch (control) {
        case Control::Skip:
            button = view.skipButton();
            break;
        case Control::Trigger:
            button = view.triggerButton();
            break;
        case Control::Close:
            if (view.adViewController()) button = view.adViewController()->adCloseButton();
            break;
    }
    if (!button || !button->tap()) return false;
    runUntilIdle();
    return true;
}

}  // namespace vlm::testing
