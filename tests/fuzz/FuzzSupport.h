#pragma once
// Shared by the fuzz targets: the library's debug lines are always written, and writing thousands
// of them a second to standard error would make the log, not the parser, what a run measures.
#include "lib/core/VLMLogger.h"

namespace vlm::fuzz {

inline bool silenceLog() {
    VLMLogger::setSink([](const std::string&) {});
    return true;
}

}  // namespace vlm::fuzz
