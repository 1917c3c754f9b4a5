#include "platform/Localization.h"

#include <libintl.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/Files.h"
#include "vlm/VLMSettings.h"

#ifndef VLM_INSTALL_DATADIR
#define VLM_INSTALL_DATADIR "/usr/local/share"
#endif

namespace vlm::platform {
namespace {

constexpr const char* kTextDomain = "vlm";

struct BundleState {
    std::mutex mutex;
    bool resolved = false;
    std::string resolvedForSetting;  // the bundlePath setting the answer was found for
    std::optional<std::string> path;
    std::string boundLocaleFolder;
};

BundleState& bundleState() {
    static auto* s = new BundleState;
    return *s;
}

std::optional<std::string> findBundle(const std::string& setting) {
    if (!setting.empty()) return setting;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = exe.parent_path() / "vlm.bundle";
        if (isDirectory(beside.string())) return beside.string();
    }
    const std::string installed = VLM_INSTALL_DATADIR "/vlm/vlm.bundle";
    if (isDirectory(installed)) return installed;
    return std::nullopt;
}

// The bundle for the current setting, binding the text domain to its catalogue folder when the
// bundle changes. Called with the state's mutex held.
const std::optional<std::string>& currentBundleLocked() {
    BundleState& s = bundleState();
    const std::string setting = vlm::settings().bundlePath;
    if (!s.resolved || s.resolvedForSetting != setting) {
        s.path = findBundle(setting);
        s.resolvedForSetting = setting;
        s.resolved = true;
    }
    if (s.path) {
        const std::string locale = (std::filesystem::path(*s.path) / "locale").string();
        if (locale != s.boundLocaleFolder) {
            ::bindtextdomain(kTextDomain, locale.c_str());
            ::bind_textdomain_codeset(kTextDomain, "UTF-8");
            s.boundLocaleFolder = locale;
        }
    }
    return s.path;
}

}  // namespace

std::optional<std::string> resourceBundlePath() {
    std::lock_guard lock(bundleState().mutex);
    return currentBundleLocked();
}

std::string localizedString(const std::string& key) {
    {
        std::lock_guard lock(bundleState().mutex);
        if (!currentBundleLocked()) return key;
    }
    if (key.empty()) return key;  // gettext answers "" with the catalogue's header
    // The message catalogue follows the host's LC_MESSAGES locale; the library never sets it.
    return ::dgettext(kTextDomain, key.c_str());
}

std::optional<std::string> bundleResourcePath(const std::string& relativePath) {
    const std::filesystem::path relative(relativePath);
    if (relativePath.empty() || relative.is_absolute()) return std::nullopt;
    for (const auto& part : relative)
        if (part == "..") return std::nullopt;  // stays inside the bundle
    auto bundle = resourceBundlePath();
    if (!bundle) return std::nullopt;
    const std::string full = (std::filesystem::path(*bundle) / relative).string();
    if (!fileExists(full)) return std::nullopt;
    return full;
}

}  // namespace vlm::platform
