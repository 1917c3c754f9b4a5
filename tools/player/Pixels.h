#pragma once
#include <string>
#include <vector>

namespace player {
// vlm-player pixel URL... : fires count pixels and waits until each has an outcome.
int runPixel(const std::vector<std::string>& args);
// vlm-player pixels --restart | --list : resends the pending pixels, or prints the pending list.
int runPixels(const std::vector<std::string>& args);
}  // namespace player
