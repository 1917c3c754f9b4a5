// A creative that transfers touches answers a page script with the rectangles of its marked
// elements ("mode:{{left,top},{width,height}}|..."), and the ad view reads that text natively on
// every hit test. The page is the creative's: any text must give a hit-test answer, never a crash.
// The creative runs in the headless platform's scripted web view, which answers the marking script
// with the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/adserver/VLMAd.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMWebView.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Reachability.h"
#include "platform/UserDefaults.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/ScriptedWebView.h"
#include "tests/fuzz/FuzzSupport.h"
#include "vlm/VLMBannerView.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/Window.h"

namespace {

constexpr const char* kMarkingScriptStart = "(function(){var t=document.getElementsByTagName('a');";

// A banner on a 320 x 480 screen showing a creative that transfers touches, offline (its
// impression is stored, not sent, in a defaults file of the run's own).
struct Shown {
    std::shared_ptr<vlm::platform::View> root;
    std::shared_ptr<VLMBannerView> banner;
    std::shared_ptr<vlm::platform::headless::ScriptedWebView> page;

    Shown() {
        auto& loop = vlm::platform::RunLoop::main();
        loop.setMockTime(true);
        auto* platform = vlm::platform::headless::HeadlessPlatform::current();
        if (!platform) std::abort();
        platform->screen().setBounds({0, 0, 320, 480});
        root = vlm::platform::View::create(platform->app().keyWindow()->bounds());
        platform->app().keyWindow()->addSubview(root);
        vlm::platform::Reachability::shared().setOverride(vlm::platform::NetworkStatus::NotReachable);
        const auto defaults = std::filesystem::temp_directory_path() / "vlm-fuzz-touch-defaults.plist";
        VLMPixelManager::setUserDefaults(std::make_shared<vlm::platform::UserDefaults>(defaults.string()));

        banner = VLMBannerView::create({0, 0, 320, 50});
        root->addSubview(banner);
        auto ad = std::make_shared<VLMAd>();
        vlm::detail::edit(*ad).setCreativeType(3);
        vlm::detail::edit(*ad).setCreativeScript("<a data-vlm-touch-mode=\"1\">creative</a>");
        vlm::detail::edit(*ad).setTransferTouchEvents(true);
        banner->adViewController()->adDownloaderDidFinishDownloadingAd(ad, false);
        loop.runPending();
        auto& engine = banner->adViewController()->webView().engine();
        for (const auto& candidate : platform->webViews())
            if (candidate.get() == &engine) page = candidate;
        if (!page) std::abort();
        page->startLoad();
        page->finishLoad();
        loop.runPending();
        std::filesystem::remove(defaults);

        // The harness must reach the reader: a mode-2 mark makes the view click the element.
        page->answerScriptPrefix(kMarkingScriptStart, "2:{{0,0},{320,50}}");
        page->clearRecords();
        (void)banner->hitTest({160, 25});  // clear of the buttons a view may put in its corners
        if (page->evaluatedScripts().size() != 2 || !page->evaluatedScripts()[1].ends_with("})(0)"))
            std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = vlm::fuzz::silenceLog();
    (void)quiet;
    static Shown& shown = *new Shown;  // one creative for the whole run
    shown.page->answerScriptPrefix(kMarkingScriptStart,
                                   std::string(reinterpret_cast<const char*>(data), size));
    shown.page->clearRecords();
    for (const VLMPoint point :
         {VLMPoint{0, 0}, VLMPoint{160, 25}, VLMPoint{319.5f, 49.5f}, VLMPoint{-1, 60}})
        (void)shown.banner->hitTest(point);
    vlm::platform::RunLoop::main().runPending();
    return 0;
}
