#pragma once
// What the ad view benchmarks share: the fixture ad server on loopback (sample root) in this
// process, a host screen on the headless platform, and a page player that finishes every page the
// library loads at once (what a fast engine would do), so a load ends with adViewDidLoad.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FixtureAdServer.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Http.h"
#include "platform/UserDefaults.h"
#include "platform/headless/HeadlessPlatform.h"
#include "vlm/VLMAdView.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/ViewController.h"
#include "vlm/platform/ui/Window.h"

namespace bench {

// The fixture server with the sample root, serving on its own thread for the whole process.
inline vlm::tools::FixtureAdServer& fixtureServer() {
    static auto* server = [] {
        vlm::tools::FixtureAdServerOptions options;
        options.root = VLM_SAMPLE_ROOT;
        auto* s = new vlm::tools::FixtureAdServer(options);
        std::string error;
        if (!s->start(error)) throw std::runtime_error("fixture server: " + error);
        return s;
    }();
    return *server;
}

// Points the pixel manager at a user-defaults file in a temporary folder of this run (removed at
// exit), so that the benchmarks leave the machine's own defaults alone.
inline void usePrivateDefaults() {
    static struct Folder {
        std::filesystem::path path;
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "vlm-bench-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
            path = pattern;
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } folder;
    VLMPixelManager::setUserDefaults(
        std::make_shared<vlm::platform::UserDefaults>((folder.path / "defaults.plist").string()));
}

// A key window whose root controller's view holds the ad views.
inline std::shared_ptr<vlm::platform::View> hostView() {
    static std::shared_ptr<vlm::platform::View> root = [] {
        auto* platform = vlm::platform::headless::HeadlessPlatform::current();
        if (!platform) throw std::runtime_error("the ad view benchmarks need the headless platform");
        auto window = vlm::platform::Window::create(platform->screen().bounds());
        auto controller = std::make_shared<vlm::platform::ViewController>();
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
        return controller->view();
    }();
    return root;
}

// Plays the headless platform's pages: every load starts and finishes as soon as it is seen. It
// watches the web views made while it exists (the platform tells it of each as it is made), so a
// turn of the loop costs it a look at those views' load counts, not a walk of the platform's list.
// One player at a time (it holds the platform's web-view observer).
class PagePlayer {
  public:
    PagePlayer() : platform_(vlm::platform::headless::HeadlessPlatform::current()) {
        if (!platform_) throw std::runtime_error("the ad view benchmarks need the headless platform");
        platform_->setWebViewObserver(
            [this](const std::shared_ptr<vlm::platform::headless::ScriptedWebView>& view) {
                watched_.push_back({view, 0});
            });
    }
    ~PagePlayer() { platform_->setWebViewObserver({}); }
    PagePlayer(const PagePlayer&) = delete;
    PagePlayer& operator=(const PagePlayer&) = delete;

    // Finishes the loads made since the last call; call between loop turns.
    void play() {
        // By index: finishing a page may make another web view, which joins the list.
        for (std::size_t i = 0; i < watched_.size();) {
            auto view = watched_[i].view.lock();
            if (!view) {
                watched_.erase(watched_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (watched_[i].loads < view->loads().size()) {
                watched_[i].loads = view->loads().size();
                view->startLoad();
                view->finishLoad();
            }
            ++i;
        }
    }

  private:
    struct Watched {
        std::weak_ptr<vlm::platform::headless::ScriptedWebView> view;
        std::size_t loads = 0;
    };
    vlm::platform::headless::HeadlessPlatform* platform_;
    std::vector<Watched> watched_;
};

// Runs the loop, playing pages, until `done` or the bound; returns `done()`.
inline bool runPlaying(PagePlayer& player, const std::function<bool()>& done,
                       std::chrono::seconds bound = std::chrono::seconds(20)) {
    return vlm::platform::RunLoop::main().runUntil(
        [&] {
            player.play();
            return done();
        },
        bound);
}

// Waits for the connections still open (count pixels) so that they do not overlap what follows.
// Between iterations: what one load leaves behind (its impression pixel's store, then its request,
// then the store of its outcome) ends here, not inside the next measured window (where it would
// land in either side's time, or only in the library's: plain curl does not run the loop).
inline void drainConnections() {
    auto& loop = vlm::platform::RunLoop::main();
    loop.runUntil(
        [] {
            return vlm::platform::activeConnectionCount() == 0 &&
                   !VLMPixelManager::sharedInstance().hasPixelsAwaitingSend();
        },
        std::chrono::seconds(10));
    // The pixel's outcome changed the pending list; its store was posted for the end of that
    // round and hands the list to the writer thread. Tasks run in order: once this one has run,
    // so has that store's.
    bool ran = false;
    loop.post([&ran] { ran = true; });
    loop.runUntil([&ran] { return ran; }, std::chrono::seconds(10));
}

}  // namespace bench
