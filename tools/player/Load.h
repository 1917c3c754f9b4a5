#pragma once

#include <string>
#include <vector>

namespace player {

// vlm-player load: a host on the headless platform loads one placement into a banner or an
// interstitial and prints every event as one JSON line. Returns the exit status.
int runLoad(const std::vector<std::string>& args);

}  // namespace player
