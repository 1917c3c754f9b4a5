#pragma once
#include <string>
#include <vector>

namespace player {
// vlm-player bridge URL... : hands each URL to a rich-media bridge as a creative's navigation would
// and prints what became of it as one JSON line.
int runBridge(const std::vector<std::string>& args);
}  // namespace player
