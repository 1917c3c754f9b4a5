#pragma once
// How the settings' folder rules are worked out (see vlm::Settings in vlm/VLMSettings.h): the
// application folder name and the host's resources folder in effect now. Main thread, as the
// settings they read.

#include <string>

namespace vlm {

namespace detail {
// The application folder name in effect now, by the rule of Settings::applicationFolderName;
// never empty ("vlm" when nothing else is usable).
std::string applicationFolderName();
// The running executable's file name (from /proc/self/exe), or empty when unknown.
std::string executableName();
// The host's resources folder in effect now, by the rule of Settings::applicationResourcesPath;
// empty when neither the setting nor the executable's folder is known.
std::string applicationResourcesPath();
}  // namespace detail

}  // namespace vlm
