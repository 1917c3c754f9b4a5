#pragma once
// One file of a cached creative: fetched on a worker thread of the cache manager's queue and
// written under the creative's folder.
//
// A relative operation resolves its path against the external base URL as a page resolves a link
// (see resolveCreativeFile), fetches the result and stores the file under the resolved path below
// the folder (escapes decoded, query dropped). An absolute operation fetches its URL text
// and stores the file under the last component of the URL's path (its query left out), which then
// becomes its path. A relative path never leads out of the creative's folder: one that resolves
// outside it is refused (error kVLMFileCachingRefusedPathCode) without touching the network or
// the disk.
//
// The fetch is a GET that ignores cached copies with a 20 s time-out. Accepted statuses are 200
// to 207, 210 and 304; the body is stored as it came, an empty body as an empty file.
//
// Set the path, the local base path and the external base URL before the queue starts the
// operation (a missing one is a programming error). The delegate is held weakly and may be
// cleared from any thread; it hears nothing once the operation has been cancelled.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/prefetch/CreativeStagingFolder.h"
#include "lib/prefetch/VLMFileCacherDelegate.h"
#include "platform/OperationQueue.h"
#include "vlm/VLMError.h"
#include "vlm/VLMURL.h"

// The domain of the errors of one file.
inline constexpr const char* kVLMFileCachingErrorDomain = "VLMFileCachingError";
inline constexpr long kVLMFileCachingEmptyFileCode = 10;
inline constexpr long kVLMFileCachingWriteFailedCode = 11;
// A path that would leave the creative's folder.
inline constexpr long kVLMFileCachingRefusedPathCode = 15;
// The worker threads' name while they cache files.
inline constexpr const char* kVLMPrefetchOperationThreadName = "VLM_PrefetchOperationThread";

namespace vlm::detail {

// `path` with "." and ".." resolved and empty segments dropped, when it stays inside the folder it
// is relative to; nullopt for an empty path, an absolute one ("/..."), a NUL byte, or one that
// leaves the folder ("../x", "a/../../x").
std::optional<std::string> containedRelativePath(std::string_view path);

// Where one file of a creative comes from and where it is stored below the creative's folder.
struct CreativeFileLocation {
    // The URL to fetch: the entry resolved against the folder, its query kept, its fragment dropped.
    std::string remoteURL;
    // The stored file's path below the creative's folder: the resolved path below the folder's,
    // escapes decoded, without query, "." and ".." resolved. A page loaded from the stored index
    // finds the file there when it names it as the entry does.
    std::string localPath;
};

// Resolves `entry` (a path as the index file or the manifest writes it) against `folder` (the
// index URL's folder; treated as a folder whether or not its path ends in "/") as a page resolves
// a link (RFC 3986): relative paths, root-relative paths and full URLs alike. Escapes already in
// the entry are kept; characters a URL may not hold (blanks, non-ASCII bytes, a "%" that starts no
// escape) are escaped first. nullopt when the result lies outside the folder: another scheme,
// host or port, a path not below the folder's, or a decoded path that is empty, not UTF-8, holds
// a NUL byte or leaves the folder.
std::optional<CreativeFileLocation> resolveCreativeFile(const VLMURL& folder, std::string_view entry);

// "file://" and the escaped absolute path.
VLMURL fileURLForPath(std::string_view absolutePath);

}  // namespace vlm::detail

class VLMFileCacherOperation : public vlm::platform::Operation {
  public:
    VLMFileCacherOperation(std::string filePath, bool relative);
    VLMFileCacherOperation(std::string filePath, bool relative, std::string localBasePath,
                           VLMURL externalBaseURL);

    // The path relative to the external base URL as the creative writes it, or an absolute URL text (replaced
    // by the stored file's name once an absolute operation has run). Read it on the operation's thread or
    // after it has finished.
    const std::string& filePath() const { return filePath_; }
    void setFilePath(std::string path) { filePath_ = std::move(path); }
    bool isPathRelative() const { return pathRelative_; }
    const std::string& localBasePath() const { return localBasePath_; }
    void setLocalBasePath(std::string path) { localBasePath_ = std::move(path); }
    const std::optional<VLMURL>& externalBaseURL() const { return externalBaseURL_; }
    void setExternalBaseURL(VLMURL url) { externalBaseURL_ = std::move(url); }

    std::shared_ptr<VLMFileCacherDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLMFileCacherDelegate> delegate);
    // Where the file is written (the manager's fresh folder). Without one, the file is written at
    // its path below localBasePath through VLMFileManager.
    void setStagingFolder(std::shared_ptr<vlm::detail::CreativeStagingFolder> folder) {
        staging_ = std::move(folder);
    }

    // Checks the required fields, then runs main() on the calling worker thread.
    void start() override;
    void main() override;

  private:
    void failWithCode(long code, const std::string& reason, const std::string& location,
                      const std::optional<VLMError>& underlying);
    void finish();

    std::string filePath_;
    bool pathRelative_ = true;
    std::string localBasePath_;
    std::optional<VLMURL> externalBaseURL_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<VLMFileCacherDelegate> delegate_;
    std::shared_ptr<vlm::detail::CreativeStagingFolder> staging_;
};
