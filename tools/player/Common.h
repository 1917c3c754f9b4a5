#pragma once
// Options every player command takes: where the user defaults live (so pixel state persists from
// one run to the next) and whether the network is reachable.

#include <optional>
#include <string>

#include "Options.h"

namespace player {

struct CommonOptions {
    std::optional<std::string> defaultsFile;
    bool offline = false;
};

void addCommonOptions(Options& options, CommonOptions& o);
// Points the library at the chosen user-defaults file and fixes reachability when offline.
void applyCommonOptions(const CommonOptions& o);

}  // namespace player
