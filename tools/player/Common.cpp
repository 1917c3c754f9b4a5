/*
 * Turns the options shared by the player's commands into library state, and works out ad view
 * frames. Registering an option only stores its value in a CommonOptions while the command line is
 * parsed; applying it later changes process-wide settings. A command therefore registers, parses,
 * applies, and only then starts its ad call.
 */
#include "Common.h"

#include <algorithm>
#include <memory>

#include "lib/tracking/VLMPixelManager.h"
#include "platform/Reachability.h"
#include "platform/UserDefaults.h"
#include "vlm/platform/Application.h"

namespace player {

// The callbacks keep a reference to o, so it must outlive the parsing of options.
void addCommonOptions(Options& options, CommonOptions& o) {
    options.value("--defaults", "user-defaults file (default: the application's own)",
                  [&o](const std::string& v) {
                      if (v.empty()) throw UsageError("option --defaults needs a file name");
                      o.defaultsFile = v;
                  });
    options.flag("--offline", "the network is unreachable for this run", [&o] { o.offline = true; });
}

void applyCommonOptions(const CommonOptions& o) {
    // Without the option the pixel manager's store is left untouched.
    if (o.defaultsFile)
        VLMPixelManager::setUserDefaults(std::make_shared<vlm::platform::UserDefaults>(*o.defaultsFile));
    if (o.offline) {
        // Unreachable as the library sees it, and nothing goes out over HTTP either.
        vlm::platform::Reachability::shared().setOverride(vlm::platform::NetworkStatus::NotReachable);
        vlm::platform::setNetworkCutOff(true);
    }
}

VLMRect parseFrameOption(const std::string& text) {
    const auto f = Options::toDoubles("--frame", text, ',', 4);
    // Only the size is checked here: 0,0,320,0 is refused for its zero height, while X and Y pass
    // as given.
    if (f[2] <= 0 || f[3] <= 0)
        throw UsageError("option --frame needs a positive width and height, got '" + text + "'");
    return VLMRect{static_cast<float>(f[0]), static_cast<float>(f[1]), static_cast<float>(f[2]),
                   static_cast<float>(f[3])};
}

VLMRect defaultBannerFrame(VLMRect rootBounds, const vlm::platform::Application& application) {
    constexpr float kBannerHeight = 50;
    // The status bar's thickness is its frame's smaller side, in either orientation.
    const VLMRect bar = application.isStatusBarHidden() ? VLMRect{} : application.statusBarFrame();
    // A 320x20 bar and a sideways 20x480 one both give 20; a hidden bar's empty frame gives 0,
    // which puts the banner at the very top.
    const float top = std::min(bar.width(), bar.height());
    return VLMRect{0, top, rootBounds.width(), kBannerHeight};
}

}  // namespace player
