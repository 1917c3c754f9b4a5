#pragma once

#include "vlm/VLMExport.h"

// What a host's own tests need to drive its ads on the headless platform, whatever test framework
// they use (the library's examples use GoogleTest):
//
//   vlm::testing::FixtureServer server("tests/ads");        // ads/, files/, pixels.json (below)
//   vlm::testing::HostHarness host;                          // a 320 x 480 screen, mock time
//   VLMAdView::setSiteID(1000, server.baseURL());
//   auto banner = VLMBannerView::create({0, 20, 320, 50});
//   banner->setDelegate(delegate);
//   host.rootView()->addSubview(banner);
//   banner->loadFormatId(1, "banner", false, std::nullopt);
//   host.runUntil([&] { return loaded; });                   // real HTTP to the server
//   host.advance(30);                                        // timers fire, no waiting
//
// The harness sets the screen, a key window whose root view holds the host's views, mock time (the
// loop's clock moves only when the test says so; HTTP keeps real time), and a pending-pixel store
// of its own in a temporary folder, so a test never touches the user's defaults. Pages have no
// engine on the headless platform: every page the library loads finishes as soon as it is seen,
// unless the test plays them itself (`Options::finishPagesAtOnce` false, then `finishPage`,
// `failPage`). Statements the library evaluates are answered by `answerScript` rules (of every
// page, present and future); unanswered ones give "".
//
// One harness at a time, on the main thread (the thread that made it). Its destructor removes
// the views left in the root view, runs the loop until the library is idle, and gives the
// process back its real clock and standard pixel store.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VLMAdView;

namespace vlm::platform {
class View;
namespace headless {
class ScriptedWebView;
}
}  // namespace vlm::platform

namespace vlm::testing {

class VLM_EXPORT HostHarness {
  public:
    struct Options {
        float screenWidth = 320;
        float screenHeight = 480;
        float statusBarHeight = 20;
        bool statusBarHidden = false;
        bool finishPagesAtOnce = true;
    };

    HostHarness();
    explicit HostHarness(const Options& options);
    ~HostHarness();
    HostHarness(const HostHarness&) = delete;
    HostHarness& operator=(const HostHarness&) = delete;

    // The key window's root view: add ad views here.
    std::shared_ptr<vlm::platform::View> rootView() const;

    // Runs posted work, plays pages and waits for HTTP until nothing but timers is left; false when
    // `bound` (real time) ran out first. Timers never fire here under mock time: `advance` does.
    bool runUntilIdle(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Runs as above until the library is idle and `done` is true (checked between turns), waiting
    // for the network and for background work meanwhile; false when the bound ran out.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Moves the mock clock `seconds` forward: each timer fires at its own time, and the library
    // runs until idle after each (so a timer's HTTP exchange ends before the next timer fires).
    void advance(double seconds);

    // The HTML text the ad view's page was last given (the creative as the library wrote it into
    // its page); nullopt before the view has a page, or when its page was loaded from a URL.
    std::optional<std::string> pageHTML(VLMAdView& view) const;
    // Finishes the page's current load (start and finish), or fails it with `code` of the URL
    // error domain; false when the view has no page.
    bool finishPage(VLMAdView& view);
    bool failPage(VLMAdView& view, long code);
    // Every statement starting with `prefix`, in every page, gives `result`.
    void answerScript(const std::string& prefix, const std::string& result);

    // The controls a person taps: the interstitial's skip button, the toaster's trigger, the
    // close button of an expanded or resized ad. False when the control is not on screen.
    enum class Control { Skip, Trigger, Close };
    bool tap(VLMAdView& view, Control control);

  private:
    // The page of an ad view (null before it has one).
    std::shared_ptr<vlm::platform::headless::ScriptedWebView> page(VLMAdView& view) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vlm::testing
