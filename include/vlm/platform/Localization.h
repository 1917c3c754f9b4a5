#pragma once

#include "vlm/VLMExport.h"

// Localised text and the resource bundle "vlm.bundle". Any thread.
//
// The bundle folder is `vlm::settings().bundlePath` when set, else "vlm.bundle" beside the running
// executable, else the installed data folder. Texts come from its gettext catalogue
// (<bundle>/locale/<lang>/LC_MESSAGES/vlm.mo) with the English key as msgid; a missing catalogue,
// bundle or entry yields the key itself. The installed data folder is found beside the installed
// library (its lib/ folder's ../share), so a package unpacked under any prefix finds its images;
// the prefix configured at build time is the last resort.

#include <optional>
#include <string>

namespace vlm::platform {

// The bundle folder in use, or nullopt when none can be found. Found once and kept.
VLM_EXPORT std::optional<std::string> resourceBundlePath();
// The text for `key` in the user's language, or `key` itself.
VLM_EXPORT std::string localizedString(const std::string& key);
// Full path of a file inside the bundle (for example "images/close.png"), or nullopt if absent.
VLM_EXPORT std::optional<std::string> bundleResourcePath(const std::string& relativePath);

}  // namespace vlm::platform
