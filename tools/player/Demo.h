#pragma once
#include <string>
#include <vector>

namespace player {
// The demo: see the README. Returns the exit status.
int runDemo(const std::vector<std::string>& args);
}  // namespace player
