#pragma once
// The folder a creative is stored into while its files arrive: a fresh folder of its own, created
// beside the creative's final folder (in the same insertion folder, a hidden name starting with
// "." and the final folder's name), that nothing else writes. Once the creative is complete it is
// moved into place in one step, replacing whatever was there; when the caching fails it is removed.
// So a page never sees a half-stored creative, a folder left by an earlier run is replaced whole
// instead of being written into, and a failed caching leaves an earlier complete copy as it was.
//
// No symbolic link is followed from the insertion folder down: the insertion folder is opened
// without following a link (the folders above it, the caches folder the host chose, are taken as
// they are), and every folder and file below the fresh folder is opened relative to its parent
// with O_NOFOLLOW. A link planted in the cache can neither redirect a write nor be read through.
//
// Files are written atomically (a temporary file in the same folder renamed over the target) and
// flushed to the disk with their folder, as VLMFileManager writes; they are readable by the user
// only (0600), folders 0700.
//
// Threads: any. Workers may write distinct paths at the same time. discard() waits for running
// writes, and every write after it fails with ECANCELED, so the removed folder stays gone. Errors
// are file errors (kVLMPOSIXErrorDomain, errno code, the path under kVLMFilePathErrorKey).

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "vlm/VLMError.h"

namespace vlm::detail {

class CreativeStagingFolder {
  public:
    // Creates the insertion folder (the parent of `finalPath`) with its missing parents when
    // needed, then a fresh folder in it. nullptr with the error when either cannot be had, or when
    // the insertion folder is a symbolic link (ELOOP).
    static std::shared_ptr<CreativeStagingFolder> create(const std::string& finalPath, VLMError& error);

    // Removes the folder with everything in it unless it has been moved into place.
    ~CreativeStagingFolder();
    CreativeStagingFolder(const CreativeStagingFolder&) = delete;
    CreativeStagingFolder& operator=(const CreativeStagingFolder&) = delete;

    // Where the fresh folder is (until it is moved), for messages.
    const std::string& path() const { return path_; }

    // Writes `bytes` at `relativePath` ("/" between folders, no "." or ".." segments: a path from
    // containedRelativePath), creating the folders on the way; a file written before is replaced.
    bool writeFile(std::string_view relativePath, std::string_view bytes, VLMError* error = nullptr);
    // The content of the file at `relativePath`, or nullopt with the error.
    std::optional<std::string> readFile(std::string_view relativePath, VLMError* error = nullptr) const;

    // Moves the folder to the final path, replacing what is there (which is then removed, without
    // following any link in it). False with the error when the move fails; the folder then stays
    // where it was and is removed with this object.
    bool commit(VLMError* error = nullptr);
    // Removes the folder and everything in it; every later write fails.
    void discard();

  private:
    CreativeStagingFolder() = default;
    bool isOpen() const { return !closed_ && fd_ >= 0; }
    void removeLocked();

    mutable std::shared_mutex mutex_;
    bool closed_ = false;
    int insertionFd_ = -1;
    int fd_ = -1;
    std::string insertionPath_;
    std::string name_;
    std::string finalName_;
    std::string path_;
};

}  // namespace vlm::detail
