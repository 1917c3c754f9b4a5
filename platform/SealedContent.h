#pragma once

#include "vlm/VLMExport.h"

// Stored creatives are shown under a URL scheme of the library's own instead of file://, so a
// stored page can read, run or probe only the files of its own folder: each folder gets an origin
// of its own ("vlm-creative://<token>/"), so two stored ads never share an origin, and a page of
// that scheme is not a local page, so the engine refuses it every file:// load.
//
// The library's logic turns a stored creative's folder into its URL (sealedFolderURL); the web
// view of the platform that loads pages (WebKit) answers requests of the scheme with
// sealedFilePath. The headless web view loads nothing and only records the URLs.
//
// Any thread (the table is locked).

#include <optional>
#include <string>
#include <string_view>

namespace vlm::platform {

// The scheme of stored creatives. Not "vlm": that one carries the creatives' commands.
inline constexpr const char* kSealedContentScheme = "vlm-creative";

// "vlm-creative://<token>/" for the folder (an absolute path; "" for an empty or relative one).
// The token is derived from the folder's path and a random salt of the process, so the same
// folder has the same origin for the process's life and no page can work out another's;
// the folder is remembered for sealedFilePath for the rest of the process.
VLM_EXPORT std::string sealedFolderURL(std::string_view folderPath);

// The URL of `absoluteFilePath` inside the sealed folder `folderPath` (registered as above), or ""
// when the file is not inside that folder.
VLM_EXPORT std::string sealedFileURL(std::string_view folderPath, std::string_view absoluteFilePath);

// The regular file a URL of the scheme names: its token must be one that sealedFolderURL gave,
// its path (percent-decoded; query and fragment ignored) must stay inside that folder, also
// after every symbolic link is followed, and name a regular file. nullopt otherwise.
VLM_EXPORT std::optional<std::string> sealedFilePath(std::string_view url);

// True when both URLs are of the sealed scheme and of the same folder's origin. The web view
// answers a sealed request only for a page of the same origin, so a stored page cannot even run
// another stored ad's scripts.
VLM_EXPORT bool isSameSealedOrigin(std::string_view a, std::string_view b);

// True when `url` is of the sealed scheme.
VLM_EXPORT bool isSealedURL(std::string_view url);

}  // namespace vlm::platform
