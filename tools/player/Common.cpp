/*
 * Registers the shared options, then carries out what they collected in a CommonOptions. The
 * parsing callbacks hold that object by reference, so it must outlive the parse, and applying
 * belongs after parsing and before the library work that depends on it.
 */
#include "Common.h"

#include <memory>

#include "lib/tracking/VLMPixelManager.h"
#include "platform/Reachability.h"
#include "platform/UserDefaults.h"

namespace player {

void addCommonOptions(Options& options, CommonOptions& o) {
    options.value("--defaults", "user-defaults file (default: the application's own)",
                  [&o](const std::string& v) {
                      if (v.empty()) throw UsageError("option --defaults needs a file name");
                      o.defaultsFile = v;
                  });
    options.flag("--offline", "the network is unreachable for this run", [&o] { o.offline = true; });
}

void applyCommonOptions(const CommonOptions& o) {
    // Without --defaults nothing is set and the pixel manager keeps the store it has.
    if (o.defaultsFile)
        VLMPixelManager::setUserDefaults(std::make_shared<vlm::platform::UserDefaults>(*o.defaultsFile));
    if (o.offline) {
        // Unreachable as the library sees it, and nothing goes out over HTTP either.
        vlm::platform::Reachability::shared().setOverride(vlm::platform::NetworkStatus::NotReachable);
        vlm::platform::setNetworkCutOff(true);
    }
}

}  // namespace player
