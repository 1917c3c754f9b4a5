#pragma once

#include "vlm/VLMExport.h"

// Files and the user's XDG folders. These functions never throw: failures come back as false,
// nullopt or an empty path. Any thread (the file system's own rules apply to concurrent writers of
// one path).
//
// Folders follow the XDG base directory rules: the variable ($XDG_CACHE_HOME, $XDG_CONFIG_HOME,
// $XDG_DATA_HOME) when it holds an absolute path, else ~/.cache, ~/.config, ~/.local/share, with
// the home folder from $HOME (when absolute), else the password database. The application's own
// folders are <xdg folder>/<application folder name> (see vlm::Settings::applicationFolderName);
// none of these functions creates a folder.

#include <optional>
#include <string>
#include <string_view>

namespace vlm::platform {

// The user's home folder, or empty when it cannot be known.
VLM_EXPORT std::string homeDirectory();

// The XDG base folders, or empty when neither the variable nor the home folder is usable.
VLM_EXPORT std::string xdgCacheHome();
VLM_EXPORT std::string xdgConfigHome();
VLM_EXPORT std::string xdgDataHome();

// The application's folders under the XDG base folders (empty when the base folder is).
// The creative cache goes under the caches folder, user defaults under the config folder.
VLM_EXPORT std::string applicationCachesDirectory();
VLM_EXPORT std::string applicationConfigDirectory();
VLM_EXPORT std::string applicationDataDirectory();

// The whole content of a regular file, or nullopt when it cannot be read.
VLM_EXPORT std::optional<std::string> readFile(const std::string& path);

// Replaces the file at `path` with `bytes` so that a reader sees either the old or the new content,
// never a part: the bytes go to a temporary file in the same folder, are flushed to the disk
// (fsync), and the temporary file is renamed over `path`; the folder is synced too. The folder
// must exist. A new file gets mode 0600 (readable by the user only: stored state may be private).
// False on any failure, in which case `path` is left as it was.
VLM_EXPORT bool writeFileAtomically(const std::string& path, std::string_view bytes);

// Creates the folder and its missing parents. True when the folder exists afterwards.
VLM_EXPORT bool createDirectories(const std::string& path);

// Removes the file or the folder with everything in it. True when nothing is left at `path`
// (including when nothing was there).
VLM_EXPORT bool removeAll(const std::string& path);

// True when something (file, folder, ...) exists at `path`; a dangling symbolic link counts as absent.
VLM_EXPORT bool fileExists(const std::string& path);
// True when `path` is a folder (following symbolic links).
VLM_EXPORT bool isDirectory(const std::string& path);

}  // namespace vlm::platform
