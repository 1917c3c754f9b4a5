#include "vlm/platform/Localization.h"

#include <dlfcn.h>
#include <libintl.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/Files.h"
#include "vlm/VLMSettings.h"

#ifndef VLM_INSTALL_DATADIR
#define VLM_INSTALL_DATADIR "/usr/local/share"
#endif
// The data folder seen from the library's folder once installed ("../share" for lib/ and share/).
#ifndef VLM_LIBDIR_TO_DATADIR
#define VLM_LIBDIR_TO_DATADIR "../share"
#endif
#ifndef VLM_BINDIR_TO_DATADIR
#define VLM_BINDIR_TO_DATADIR "../share"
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
    std::optional<std::string> boundForBundle;  // the bundle boundLocaleFolder was made for
};

BundleState& bundleState() {
    static auto* s = new BundleState;
    return *s;
}

// Where an installed bundle sits from the file this code was loaded from: the shared library, or
// the executable itself when the library was linked in statically (the project's own tools), whose
// folder is the binary folder, not the library folder.
std::optional<std::filesystem::path> installedBundleFromCode() {
    Dl_info info{};
    static const int anchor = 0;
    if (::dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
    std::error_code ec;
    const auto path = std::filesystem::weakly_canonical(info.dli_fname, ec);
    if (ec) return std::nullopt;
    const auto exe = std::filesystem::weakly_canonical("/proc/self/exe", ec);
    const char* relative = !ec && exe == path ? VLM_BINDIR_TO_DATADIR : VLM_LIBDIR_TO_DATADIR;
    return (path.parent_path() / relative / "vlm" / "vlm.bundle").lexically_normal();
}

std::optional<std::string> findBundle(const std::string& setting) {
    if (!setting.empty()) return setting;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = exe.parent_path() / "vlm.bundle";
        if (isDirectory(beside.string())) return beside.string();
    }
    // Installed: beside the library wherever the package was unpacked, so an install under
    // another prefix (or a moved one) still finds its images; the configured prefix last.
    if (const auto relative = installedBundleFromCode()) {
        if (isDirectory(relative->string())) return relative->string();
    }
    const std::string installed = VLM_INSTALL_DATADIR "/vlm/vlm.bundle";
    if (isDirectory(installed)) return installed;
    return std::nullopt;
}

// The bundle for the current setting, binding the text domain to its catalogue folder when the
// bundle changes. Called with the state's mutex held.
const std::optional<std::string>& currentBundleLocked() {
    BundleState& s = bundleState();
    const std::string& setting = vlm::settings().bundlePath;
    if (!s.resolved || s.resolvedForSetting != setting) {
        s.path = findBundle(setting);
        s.resolvedForSetting = setting;
        s.resolved = true;
    }
    // The catalogue folder is made again only when the bundle changed, not at every look-up.
    if (s.path && s.path != s.boundForBundle) {
        const std::string locale = (std::filesystem::path(*s.path) / "locale").string();
        if (locale != s.boundLocaleFolder) {
            ::bindtextdomain(kTextDomain, locale.c_str());
            ::bind_textdomain_codeset(kTextDomain, "UTF-8");
            s.boundLocaleFolder = locale;
        }
        s.boundForBundle = s.path;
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
