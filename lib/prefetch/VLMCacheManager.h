#pragma once
// Copies an HTML5 creative to local storage so that it can be shown later without the network:
// the index file, the application cache manifest it names, the resources the manifest lists and,
// for an MRAID creative, the bridge script. The stored index no longer names the manifest, and its
// "mraid.js" reference points at the stored bridge script.
//
// The creative's folder is the base insertion path plus the MD5 digest (lower-case hexadecimal) of
// the index URL's text. Files come from the index URL's folder (its query left out) and keep their
// paths relative to it. They are written into a fresh folder beside it (CreativeStagingFolder:
// no symbolic link followed) that takes the creative folder's place, whole, once every file has
// arrived; a folder already there is replaced, never written into. Caching runs in steps: index (1), manifest
// (2), resources (3); each step starts when the previous step's file has arrived. Every file runs on the
// manager's own operation queue, several at a time.
//
// Paths from the creative (the index file name, the manifest path, each manifest entry) are
// resolved against the index's folder as a page resolves its links: relative, root-relative and
// full URLs alike, escapes kept as written. Each file is fetched from that URL (query included)
// and stored under its path below the folder, escapes decoded and query dropped, where the page
// read from disk finds it; entries naming one stored file are fetched once. A path that resolves
// outside the folder (another scheme, host or port, or a path not below the folder's) fails the
// caching (kVLMCacheManagementRefusedPathCode) before anything is fetched for it.
//
// Manifests are read as the HTML5 application cache defines them: comment lines ("#...") and the
// section headers CACHE:, NETWORK:, FALLBACK:, SETTINGS: are not files; entries of the explicit
// and CACHE: sections and the fallback resources of FALLBACK: are stored; NETWORK:, SETTINGS: and
// unknown sections are skipped; a fragment is dropped. An entry naming the index file or the
// manifest itself is not fetched again (it would overwrite the rewritten index).
//
// Outcome: exactly one delegate call per manager, made on a worker thread outside the manager's
// lock: success with the file URL of the stored index once the folder is in place, or failure
// (the fresh folder is removed first; a complete copy stored earlier stays as it was).
// After a failure later results are ignored and what remains queued is cancelled.
//
// Threads: the step logic runs on the worker that delivered a file; the counter, the step and the
// flags are guarded by one lock. Create managers with std::make_shared (their callbacks keep them
// alive while they run). The public operations may be called from any thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/prefetch/VLMCacheManagerDelegate.h"
#include "lib/prefetch/VLMFileCacherDelegate.h"
#include "lib/prefetch/VLMFileCacherOperation.h"
#include "platform/OperationQueue.h"
#include "vlm/VLMError.h"
#include "vlm/VLMURL.h"

// The domain of the manager's errors.
inline constexpr const char* kVLMCacheManagementErrorDomain = "VLMCacheManagementError";
inline constexpr long kVLMCacheManagementNoManifestCode = 12;
inline constexpr long kVLMCacheManagementEmptyManifestCode = 13;
// A path from the creative that would lead out of its folder.
inline constexpr long kVLMCacheManagementRefusedPathCode = 15;

class VLMCacheManager : public VLMFileCacherDelegate, public std::enable_shared_from_this<VLMCacheManager> {
  public:
    enum Step { Idle = 0, IndexFile = 1, ManifestFile = 2, ResourceFiles = 3 };

    // The bridge script comes from VLMMRAIDBridge::bridgeScriptURL() as read now.
    VLMCacheManager(std::string baseInsertionPath, VLMURL indexFileURL);
    // The bridge script comes from `bridgeScriptURL` (without its time stamp).
    VLMCacheManager(std::string baseInsertionPath, VLMURL indexFileURL, std::string bridgeScriptURL);
    ~VLMCacheManager() override;
    VLMCacheManager(const VLMCacheManager&) = delete;
    VLMCacheManager& operator=(const VLMCacheManager&) = delete;

    // Starts caching with the index file.
    void cacheCreative();
    // Cancels every queued or running file and fails with no error.
    void cancelFileCaching();

    std::shared_ptr<VLMCacheManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLMCacheManagerDelegate> delegate);

    long numberOfFiles() const;
    void setNumberOfFiles(long count);
    int currentStep() const;
    void setCurrentStep(int step);
    bool isCancelled() const;
    bool isOperationCountObserverRegistered() const;
    // The manifest path as the index file writes it, once read.
    std::optional<std::string> manifestURL() const;

    const std::string& localBasePath() const { return localBasePath_; }
    const VLMURL& indexURL() const { return indexURL_; }
    // The index URL's folder, the base of every relative file.
    const VLMURL& externalBaseURL() const { return externalBaseURL_; }
    vlm::platform::OperationQueue& fileCacherOperationQueue() { return *fileCacherOperationQueue_; }

    // VLMFileCacherDelegate: the results of the file operations, on their worker threads.
    void operationDidFinishCachingFile(VLMFileCacherOperation& operation) override;
    void operationDidFailCachingFileWithError(VLMFileCacherOperation& operation,
                                              const VLMError& error) override;

    // The entries to store, in manifest order (see the rules above); entries are as written
    // (fragment removed), not yet checked against the folder.
    static std::vector<std::string> parseURLsFromStringManifest(std::string_view manifest);
    // The files a manifest lists, resolved against `folder` (the index's folder): the entries as
    // written, in manifest order, one for each stored path and none for a path of `alreadyStored`.
    // `refused` is the first entry that resolves outside the folder; the entries are then
    // incomplete. Any thread.
    struct ManifestFiles {
        std::vector<std::string> entries;
        std::optional<std::string> refused;
    };
    static ManifestFiles filesFromManifest(std::string_view manifest, const VLMURL& folder,
                                           const std::vector<std::string>& alreadyStored);
    // The text between " manifest=\"" and the next "\">" (letter case ignored), or nullopt.
    static std::optional<std::string> manifestPathFromIndexFile(std::string_view index);
    // A manager error for the current step: the step's description, `reason` as failure reason
    // (the underlying error's description when there is one), and the underlying error.
    VLMError errorWithReason(const std::string& reason, long code,
                             const std::optional<VLMError>& underlying) const;

  private:
    // Outcomes decided under the lock and delivered after it is released.
    struct Report {
        bool success = false;
        VLMURL url;
        std::optional<VLMError> error;
    };
    using Reports = std::vector<Report>;

    // All below run under mutex_.
    void cacheManifest(Reports& reports);
    void finishManifestStep(Reports& reports);
    bool manageMRAIDBridge(std::string& index, const std::string& indexPath, Reports& reports);
    void cacheResources(Reports& reports);
    void fileOfResourceStepArrived(Reports& reports);
    void startObservingOperationCount(Reports& reports);
    void handleCachingFinished(Reports& reports);
    void handleCachingFailedWithError(const std::optional<VLMError>& error, Reports& reports);
    bool queueOperation(std::shared_ptr<VLMFileCacherOperation> operation, Reports& reports);
    // The local relative path of an entry of the creative, or nullopt when it is refused.
    std::optional<std::string> localPathForEntry(std::string_view entry) const;

    void operationCountChanged(std::size_t count);
    void deliver(const Reports& reports);

    std::unique_ptr<vlm::platform::OperationQueue> fileCacherOperationQueue_;
    std::string localBasePath_;
    VLMURL indexURL_;
    VLMURL externalBaseURL_;
    std::string bridgeScriptURL_;

    mutable std::recursive_mutex mutex_;
    bool cancelled_ = false;
    bool reported_ = false;
    std::optional<std::string> manifestURL_;
    std::string indexFileName_;
    std::string manifestLocalPath_;
    bool operationCountObserverRegistered_ = false;
    vlm::platform::OperationCountObservation operationCountObservation_;
    std::weak_ptr<VLMCacheManagerDelegate> delegate_;
    long numberOfFiles_ = 0;
    int currentStep_ = Idle;
    // The fresh folder the files go to until the creative is complete (null before cacheCreative).
    std::shared_ptr<vlm::detail::CreativeStagingFolder> staging_;
};
