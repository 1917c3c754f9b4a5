#pragma once
#include <string>
#include <vector>

namespace player {
// vlm-player fetch: one ad call through the request manager; each delegate call as one JSON line.
int runFetch(const std::vector<std::string>& args);
}  // namespace player
