#pragma once
// Options every player command takes: where the user defaults live (so pixel state persists from
// one run to the next) and whether the network is reachable.

#include <optional>
#include <string>

#include "Options.h"
#include "vlm/VLMGeometry.h"

namespace vlm::platform {
class Application;
}

namespace player {

struct CommonOptions {
    std::optional<std::string> defaultsFile;
    bool offline = false;
};

void addCommonOptions(Options& options, CommonOptions& o);
// Points the library at the chosen user-defaults file and fixes reachability when offline.
void applyCommonOptions(const CommonOptions& o);

// --frame X,Y,W,H: an ad view's frame in the root view, anywhere in it, with a positive width and
// height. Throws UsageError.
VLMRect parseFrameOption(const std::string& text);
// Where a banner goes when no --frame is given: the root view's width and 50 points high, just
// below the status bar while it is shown (a banner at 0,0 would lie under it).
VLMRect defaultBannerFrame(VLMRect rootBounds, const vlm::platform::Application& application);

}  // namespace player
