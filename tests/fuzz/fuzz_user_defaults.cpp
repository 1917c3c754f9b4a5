// The user-defaults file lives on disk where anything can damage it, and the pending pixel list is
// read from it at start-up. Any file must give defaults (empty when damaged) and a pending list,
// never a crash, and nothing stored is lost: a damaged file is kept aside byte for byte, and every
// pending pixel read from a sound file is still pending after the list has been stored again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "lib/tracking/VLMPixelManager.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/fuzz/FuzzSupport.h"
#include "vlm/platform/RunLoop.h"

namespace {

const std::string& folder() {
    static const std::string path = [] {
        // Memory-backed when the machine has one: every run writes and syncs the file twice.
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "vlm-fuzz-defaults-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        // Nothing of the run may reach the real user's files.
        ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", pattern.c_str(), 1);
        return pattern;
    }();
    // Registered once the path is built, so it runs before the path is destroyed.
    static const bool removedAtExit = std::atexit([] { std::filesystem::remove_all(folder()); }) == 0;
    (void)removedAtExit;
    return path;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> pendingURLs() {
    std::set<std::string> urls;
    for (const auto& entry : VLMPixelManager::sharedInstance().pendingCountPixelURLs())
        urls.insert(entry.URL);
    return urls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = vlm::fuzz::silenceLog();
    (void)quiet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = folder() + "/defaults.plist";
    std::filesystem::remove(path + ".damaged");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const auto parsed = vlm::platform::PropertyList::fromBytes(bytes);
    const bool sound = parsed && parsed->dictionary();

    auto defaults = std::make_shared<vlm::platform::UserDefaults>(path);
    VLMPixelManager::setUserDefaults(defaults);
    const auto before = pendingURLs();
    if (!sound && !before.empty()) std::abort();  // a damaged file gives empty defaults

    // A pixel that fails now joins the list, and the list is stored.
    const std::string added = "http://127.0.0.1:9/fuzz-pixel";
    VLMPixelManager::sharedInstance().addPendingPixelURL(added);
    VLMPixelManager::sharedInstance().flushPendingList();
    vlm::platform::RunLoop::main().runPending();
    if (!sound && contents(path + ".damaged") != bytes) std::abort();  // the damaged file is kept

    VLMPixelManager::setUserDefaults(std::make_shared<vlm::platform::UserDefaults>(path));
    const auto after = pendingURLs();
    for (const auto& url : before)
        if (!after.contains(url)) std::abort();
    if (!after.contains(added)) std::abort();
    VLMPixelManager::resetForTesting();
    return 0;
}
