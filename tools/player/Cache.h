#pragma once

#include <string>
#include <vector>

namespace player {

// vlm-player cache URL: stores one creative from its index URL the way a prefetch does (index,
// manifest, resources, the bridge script of an MRAID index) and prints one JSON object. Returns
// the exit status (1 when the caching failed).
int runCache(const std::vector<std::string>& args);

}  // namespace player
