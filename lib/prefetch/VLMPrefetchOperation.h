#pragma once
// The prefetch of one ad, run on the prefetch queue's background queue: caches the ad's creative
// (VLMCacheManager), stores the ad record beside it as a keyed archive and names its insertion in
// "nextAd.plist" as the ad to show next. The outcome is posted on the process-wide notification
// centre with the operation as sender: kVLMPrefetchDidFinishPrefetchingAdNotification, or
// kVLMPrefetchDidFailPrefetchingAdNotification with the error under kVLMPrefetchingErrorKey.
// An operation without an ad only removes the next ad from "nextAd.plist" and posts nothing.
// The finish is posted only once the ad record and then "nextAd.plist" are written; when either
// cannot be written the failure is posted instead (kVLMFileCachingErrorDomain,
// kVLMFileCachingWriteFailedCode, the file error underneath), and "nextAd.plist" never names an
// ad whose record was not written.
//
// On disk, under the application's caches folder:
//   Velmora/nextAd.plist                         {"insertionId": <integer>}
//   Velmora/<insertion id>/currentAd.vlm         the stored VLMAd
//   Velmora/<insertion id>/<md5 of script URL>/  the cached creative
//
// Every read and write of "nextAd.plist", the reading of the stored ad and the caching decision
// hold one process-wide recursive lock (fileAccessSynchronization). Notifications are never posted
// while it is held: their observers may wait for the main thread, which takes the same lock.
//
// Threads: create on the main thread (the folders and the bridge script address are read then);
// main() runs on a worker; the outcome is posted on a cache worker thread. The stored-ad queries
// may run on any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "lib/adserver/VLMAd.h"
#include "lib/prefetch/VLMCacheManager.h"
#include "platform/OperationQueue.h"
#include "platform/PropertyList.h"
#include "vlm/VLMError.h"
#include "vlm/VLMURL.h"
#include "vlm/platform/NotificationCenter.h"

class VLMPrefetchOperation : public vlm::platform::Operation {
  public:
    // `ad` may be null. Create with std::make_shared.
    explicit VLMPrefetchOperation(std::shared_ptr<VLMAd> ad);
    ~VLMPrefetchOperation() override;

    void main() override;

    const std::shared_ptr<VLMAd>& adToPrefetch() const { return adToPrefetch_; }
    const std::shared_ptr<VLMAd>& currentAd() const { return currentAd_; }
    const std::shared_ptr<VLMCacheManager>& cacheManager() const { return cacheManager_; }
    // The identity the notifications carry as sender.
    vlm::platform::NotificationSender sender() const { return this; }

    // The stored ad when it may be shown now (validStoredAdWithSandboxValidation with true).
    std::shared_ptr<VLMAd> validStoredAd();
    std::shared_ptr<VLMAd> validStoredAdWithSandboxValidation(bool validateSandbox);
    // The ad named by "nextAd.plist", read from its archive; null when there is none.
    std::shared_ptr<VLMAd> storedAd();
    // Removes from the prefetch root what no stored record uses: every insertion folder whose
    // stored ad is missing, unreadable or expired, or has no expiration date and is not the next
    // ad (it can never be shown); any other entry than "nextAd.plist" and insertion folders
    // (files, symbolic links: the link itself, never its target); and inside a kept insertion
    // folder, everything but its record and the creative folder the record points at (older
    // creatives, unfinished fresh folders). An insertion being prefetched right now is left alone.
    void cleanExpiredAds();

    // --- Paths ------------------------------------------------------------------------------
    // The prefetch root, "Velmora/" in the caches folder (empty when there is no caches folder).
    const std::string& adCachePathDirectory() const { return rootPath_; }
    // The folder every prefetched ad is stored under (empty when there is no caches folder).
    static std::string prefetchRootPath();
    std::string nextAdPlistPath() const;
    std::string currentAdInsertionFolderPath() const;
    std::string currentAdInsertionFolderPath(long insertionId) const;
    std::string currentStoredAdFilePath() const;
    std::string storedAdFilePathForInsertion(long insertionId) const;
    std::string creativeFolderPathForAd(const VLMAd& ad) const;
    static bool adExistsAtPath(const VLMURL& url);

    // --- Plist and archive upkeep -----------------------------------------------------------
    std::optional<vlm::platform::PropertyList::Dictionary> nextAdDictionary() const;
    // Each answers whether the file was written, with the file error when not.
    bool updateNextAdsPlist(VLMError* error = nullptr);
    void deleteInsertionInNextAdsPlist();
    bool storeAd(VLMError* error = nullptr);

    // --- VLMCacheManagerDelegate side -------------------------------------------------------
    void didFinishCachingCreativeAtURL(const VLMURL& localIndexFileURL);
    void didFailCachingWithError(const std::optional<VLMError>& error);

    // The lock over "nextAd.plist", the stored ad and the caching decision.
    static std::recursive_mutex& fileAccessSynchronization();

  private:
    enum class Decision { None, AlreadyCached, StoreFailed, StartCaching };
    void launchAdCaching(const std::shared_ptr<VLMAd>& ad);
    Decision cacheAd(VLMError& storeError);
    // Writes the record, then names it in "nextAd.plist"; false with the error to post when either fails.
    bool storeAdAndNameItNext(VLMError& error);
    // The insertion folders being stored by an operation right now (under fileAccessSynchronization).
    static std::multiset<std::string>& insertionsInProgress();
    void endProgress();
    void postFinished();
    void postFailed(const std::optional<VLMError>& error);

    std::shared_ptr<VLMAd> adToPrefetch_;
    std::shared_ptr<VLMAd> currentAd_;
    std::shared_ptr<VLMCacheManager> cacheManager_;
    std::shared_ptr<VLMCacheManagerDelegate> cacheDelegate_;
    std::string rootPath_;
    std::string bridgeScriptURL_;
    // The insertion folder this operation has marked as in progress, if any.
    std::optional<std::string> inProgress_;
};
