/*
 * Holds the one Settings object of the process and derives from it the application's folder name
 * and resources path. The first call of settings() fills in the executable's name as CFBundleName;
 * the lookups then read the object afresh on each call, so a later change by the host takes
 * effect. A value set there wins over what /proc tells about the executable.
 */
#include "vlm/VLMSettings.h"
#include "lib/core/VLMApplicationFolder.h"

#include <errno.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vlm {
namespace {

bool isPlainComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

namespace detail {

std::string executableName() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.filename().empty()) {
        std::string name = exe.filename().string();
        // The kernel marks a replaced or removed executable so.
        static constexpr std::string_view kDeleted = " (deleted)";
        // "player (deleted)" is 16 bytes and loses 10, leaving "player"; the strict size test
        // keeps a name that is only the suffix from becoming empty.
        if (name.size() > kDeleted.size() && name.ends_with(kDeleted))
            name.resize(name.size() - kDeleted.size());
        return name;
    }
    // Without /proc (some sandboxes), the name the process was started with.
    if (program_invocation_short_name && *program_invocation_short_name) return program_invocation_short_name;
    return {};
}

std::string applicationFolderName() {
    const Settings& s = settings();
    if (isPlainComponent(s.applicationFolderName)) return s.applicationFolderName;
    if (s.infoDictionary.is_object()) {
        auto it = s.infoDictionary.find("CFBundleName");
        // The string check must come first, as get_ref throws on another JSON type.
        if (it != s.infoDictionary.end() && it->is_string()) {
            const auto& name = it->get_ref<const std::string&>();
            if (isPlainComponent(name)) return name;
        }
    }
    std::string exe = executableName();
    if (isPlainComponent(exe)) return exe;
    return "vlm";
}

std::string applicationResourcesPath() {
    const Settings& s = settings();
    if (!s.applicationResourcesPath.empty()) return s.applicationResourcesPath;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return {};
    // Dropping the last component also drops any " (deleted)" mark, so no trimming is needed.
    return exe.parent_path().string();
}

}  // namespace detail

Settings& settings() {
    // Built on first use and never destroyed: library objects may read it while the process exits.
    static Settings* instance = [] {
        auto* s = new Settings;
        s->infoDictionary = nlohmann::json::object();
        // Must not go through applicationFolderName(), which would re-enter this initialiser.
        std::string exe = detail::executableName();
        if (!exe.empty()) s->infoDictionary["CFBundleName"] = exe;
        return s;
    }();
    return *instance;
}

}  // namespace vlm
