// Application cache manifests and the index file that names one come from the creative's server:
// any bytes must give a list of entries (or a manifest path, or none), never a crash, and every
// entry the cache will try to store must be a plain one-line path text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/prefetch/VLMCacheManager.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = vlm::fuzz::silenceLog();
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (const auto& entry : VLMCacheManager::parseURLsFromStringManifest(text)) {
        // A fragment is dropped, and an entry never spans lines or is empty.
        if (entry.empty() || entry.find('#') != std::string::npos ||
            entry.find_first_of("\r\n") != std::string::npos)
            std::abort();
    }

    if (auto path = VLMCacheManager::manifestPathFromIndexFile(text)) {
        // The path is a part of the index text, ending before the closing quote.
        if (path->size() > text.size() || path->find("\">") != std::string::npos) std::abort();
    }
    return 0;
}
