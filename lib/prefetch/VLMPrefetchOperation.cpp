/*
 * Caches the creative of one ad on disk, records it as the next ad to show, and later finds that
 * ad again or clears out what is no longer used. launchAdCaching lets cacheAd choose, under the
 * file lock, between reusing a cached copy and starting a VLMCacheManager, then acts on the choice
 * with the lock released. The manager's callbacks lead to storing the ad and to a finished or
 * failed notification. Readers start from nextAd.plist, whose insertion id leads to the ad's
 * record. Operations share a recursive mutex and a set of insertion folders in progress, which the
 * clean-up skips.
 */
#include "lib/prefetch/VLMPrefetchOperation.h"

#include <filesystem>
#include <system_error>

#include "lib/adserver/VLMPrefetchQueueInterface.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "lib/core/VLMPercentEscape.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "lib/prefetch/VLMFileManager.h"
#include "platform/Files.h"
#include "platform/Reachability.h"
#include "vlm/platform/RunLoop.h"

using vlm::platform::PropertyList;

namespace {

// filePathForFile drops only leading separators of a name, so the root path keeps this trailing
// one; it is dropped when a further component is added.
constexpr const char* kRootFolderName = "Velmora/";
constexpr const char* kInsertionIdKey = "insertionId";
constexpr const char* kStoredAdFileName = "currentAd.vlm";

// This text is the name of the insertion's folder, and cleanExpiredAds compares folder names with
// it, so both uses must keep the same format.
std::string insertionText(long insertionId) {
    return VLMLogger::format("%ld", insertionId);
}

std::string reasonOf(const VLMError& error) {
    return error.failureReason().value_or("(null)");
}

}  // namespace

// Recursive because locked methods call each other: updateNextAdsPlist holds the lock and calls
// nextAdDictionary, which takes it again. A plain mutex would deadlock there.
std::recursive_mutex& VLMPrefetchOperation::fileAccessSynchronization() {
    // Never destroyed: prefetch work may still run while the process exits.
    static auto* sFileAccessSynchronization = new std::recursive_mutex;
    return *sFileAccessSynchronization;
}

VLMPrefetchOperation::VLMPrefetchOperation(std::shared_ptr<VLMAd> ad)
    : adToPrefetch_(std::move(ad)),
      rootPath_(prefetchRootPath()),
      bridgeScriptURL_(VLMMRAIDBridge::bridgeScriptURL()) {}

std::string VLMPrefetchOperation::prefetchRootPath() {
    const std::string caches = vlm::platform::applicationCachesDirectory();
    return caches.empty() ? std::string() : VLMFileManager::filePathForFile(kRootFolderName, caches);
}

VLMPrefetchOperation::~VLMPrefetchOperation() {
    // The manager may outlive this object if someone else holds it, so it is detached first.
    if (cacheManager_) cacheManager_->setDelegate({});
    endProgress();
}

// A multiset, because two operations may work on the same insertion and each adds its own entry.
// The caller must hold fileAccessSynchronization() for as long as it uses the reference.
std::multiset<std::string>& VLMPrefetchOperation::insertionsInProgress() {
    static auto* sInsertionsInProgress = new std::multiset<std::string>;
    return *sInsertionsInProgress;
}

void VLMPrefetchOperation::endProgress() {
    std::lock_guard lock(fileAccessSynchronization());
    // Makes a second call harmless: the outcome handlers and the destructor all come through here.
    if (!inProgress_) return;
    auto& busy = insertionsInProgress();
    // Erases by iterator to drop a single entry; erasing by value would also drop the entry of
    // another operation on the same folder.
    if (const auto it = busy.find(*inProgress_); it != busy.end()) busy.erase(it);
    inProgress_.reset();
}

bool VLMPrefetchOperation::storeAdAndNameItNext(VLMError& error) {
    // The record first: "nextAd.plist" never names an ad whose record is not on disk.
    VLMError fileError;
    // Follows the step being tried, so the error names the record or the plist, whichever could
    // not be written.
    std::string path = currentStoredAdFilePath();
    bool stored = storeAd(&fileError);
    if (stored) {
        path = nextAdPlistPath();
        stored = updateNextAdsPlist(&fileError);
    }
    if (stored) return true;
    error = VLMError(kVLMFileCachingErrorDomain, kVLMFileCachingWriteFailedCode,
                     VLMLogger::format("%s : <%s>", "Fail to write file at path", path.c_str()));
    // storeAd and updateNextAdsPlist can answer false without filling the error, for instance when
    // there is no path; an empty domain marks that case, and no underlying error is attached then.
    if (!fileError.domain().empty()) {
        error.setFailureReason(fileError.localizedDescription());
        error.setUnderlyingError(fileError);
    }
    return false;
}

// --- Running ------------------------------------------------------------------------------------

void VLMPrefetchOperation::main() {
    launchAdCaching(adToPrefetch_);
    vlm::platform::setCurrentThreadName(kVLMPrefetchOperationThreadName);
}

void VLMPrefetchOperation::launchAdCaching(const std::shared_ptr<VLMAd>& ad) {
    // Detached before release, so an earlier manager no longer reports to this operation.
    if (cacheManager_) {
        cacheManager_->setDelegate({});
        cacheManager_.reset();
    }
    // No ad means that nothing is to be shown next: the plist entry is removed and no notification
    // is posted.
    if (!ad) {
        deleteInsertionInNextAdsPlist();
        return;
    }
    // Compares pointers, not contents: another VLMAd object with the same insertion id goes
    // through cacheAd again.
    if (ad == currentAd_) return;
    currentAd_ = ad;
    if (rootPath_.empty()) {
        postFailed(VLMError(kVLMCacheManagementErrorDomain, ENOENT, "No caches folder to store the ad in"));
        return;
    }
    Decision decision;
    VLMError storeError;
    {
        std::lock_guard lock(fileAccessSynchronization());
        decision = cacheAd(storeError);
    }
    // Outside the lock: observers of the outcome wait for the main thread, which takes it too.
    if (decision == Decision::AlreadyCached) postFinished();
    // Nothing was marked as in progress on this path, so the endProgress inside the handler does
    // nothing.
    if (decision == Decision::StoreFailed) didFailCachingWithError(storeError);
    if (decision == Decision::StartCaching && cacheManager_) cacheManager_->cacheCreative();
}

// Decides what to do with currentAd_; the caller holds the file lock. A complete cached copy is
// reused and only the record and plist are written again. Otherwise the insertion is marked as in
// progress and a manager is prepared but not started.
VLMPrefetchOperation::Decision VLMPrefetchOperation::cacheAd(VLMError& storeError) {
    // Computed before the script URL is changed below: the folder name is a digest of that URL, so
    // the local URL would lead to a different folder.
    const std::string creativeFolder = creativeFolderPathForAd(*currentAd_);
    const auto stored = storedAd();
    if (vlm::platform::fileExists(creativeFolder) && vlm::platform::fileExists(currentStoredAdFilePath()) &&
        stored && stored->creativeScriptURL() && adExistsAtPath(*stored->creativeScriptURL()) &&
        currentAd_->creativeScriptURL()) {
        // The cached script keeps the file name of its URL: for insertion 42 and a URL ending in
        // "/x/ad.js" this is "42/<digest>/ad.js" under the root folder.
        const std::string index = VLMFileManager::filePathForFile(
            currentAd_->creativeScriptURL()->lastPathComponent(), creativeFolder);
        vlm::detail::edit(*currentAd_).setCreativeScriptURL(vlm::detail::fileURLForPath(index));
        VLM_LOG_DEBUG("Updated offline creative script url:\n%s",
                      currentAd_->creativeScriptURL()->absoluteString().c_str());
        return storeAdAndNameItNext(storeError) ? Decision::AlreadyCached : Decision::StoreFailed;
    }

    // From here until the outcome the clean-up leaves this insertion's folder alone.
    inProgress_ = currentAdInsertionFolderPath();
    insertionsInProgress().insert(*inProgress_);

    cacheManager_ = std::make_shared<VLMCacheManager>(
        currentAdInsertionFolderPath(), currentAd_->creativeScriptURL().value_or(VLMURL()), bridgeScriptURL_);
    // The operation owns the delegate object, whose functions would own the operation if they
    // captured a shared pointer, and neither would ever be freed. shared_from_this also requires
    // the operation to be held by a shared_ptr.
    std::weak_ptr<VLMPrefetchOperation> weak =
        std::static_pointer_cast<VLMPrefetchOperation>(shared_from_this());
    cacheDelegate_ = std::make_shared<VLMCacheManagerDelegate>();
    cacheDelegate_->didFinishCachingCreativeAtURL = [weak](const VLMURL& url) {
        if (auto self = weak.lock()) self->didFinishCachingCreativeAtURL(url);
    };
    cacheDelegate_->didFailCachingWithError = [weak](const std::optional<VLMError>& error) {
        if (auto self = weak.lock()) self->didFailCachingWithError(error);
    };
    cacheDelegate_->isCancelled = [weak] {
        auto self = weak.lock();
        // An operation that no longer exists counts as cancelled.
        return !self || self->isCancelled();
    };
    cacheManager_->setDelegate(cacheDelegate_);
    return Decision::StartCaching;
}

void VLMPrefetchOperation::didFinishCachingCreativeAtURL(const VLMURL& localIndexFileURL) {
    VLM_LOG_INFO("The ad has been successfully cached at %s", localIndexFileURL.absoluteString().c_str());
    // The ad must point at the local file before it is archived, because readers check and use the
    // URL found in the record.
    vlm::detail::edit(*currentAd_).setCreativeScriptURL(localIndexFileURL);
    VLMError storeError;
    const bool stored = storeAdAndNameItNext(storeError);
    // Comes after the record is written. Until then the folder has no stored ad, and a clean-up on
    // another thread would remove it if it were not marked as in progress.
    endProgress();
    if (!stored) {
        didFailCachingWithError(storeError);
        return;
    }
    VLM_LOG_INFO("The ad has been successfully prefetched at %s", localIndexFileURL.absoluteString().c_str());
    postFinished();
}

// The error is optional: without one the log shows "(null)" and the notification carries no
// kVLMPrefetchingErrorKey entry.
void VLMPrefetchOperation::didFailCachingWithError(const std::optional<VLMError>& error) {
    VLM_LOG_ERROR("Ad Caching Error : %s", error ? error->localizedDescription().c_str() : "(null)");
    if (error && error->failureReason())
        VLM_LOG_ERROR("Failure Reason : %s", error->failureReason()->c_str());
    endProgress();
    postFailed(error);
}

void VLMPrefetchOperation::postFinished() {
    // The observers may release this operation: it stays alive until the post returns.
    auto keep = shared_from_this();
    vlm::platform::NotificationCenter::defaultCenter().post(kVLMPrefetchDidFinishPrefetchingAdNotification,
                                                            sender());
}

void VLMPrefetchOperation::postFailed(const std::optional<VLMError>& error) {
    auto keep = shared_from_this();
    vlm::platform::NotificationUserInfo info;
    if (error) info[kVLMPrefetchingErrorKey] = *error;
    vlm::platform::NotificationCenter::defaultCenter().post(kVLMPrefetchDidFailPrefetchingAdNotification,
                                                            sender(), std::move(info));
}

// --- Paths --------------------------------------------------------------------------------------

std::string VLMPrefetchOperation::nextAdPlistPath() const {
    // With an empty folder filePathForFile would return the bare name, a path in the working
    // directory; the empty string avoids that.
    return rootPath_.empty() ? std::string() : VLMFileManager::filePathForFile("nextAd.plist", rootPath_);
}

std::string VLMPrefetchOperation::currentAdInsertionFolderPath() const {
    // Without a current ad the path is that of insertion 0.
    return currentAdInsertionFolderPath(currentAd_ ? currentAd_->insertionId() : 0);
}

std::string VLMPrefetchOperation::currentAdInsertionFolderPath(long insertionId) const {
    return rootPath_.empty() ? std::string()
                             : VLMFileManager::filePathForFile(insertionText(insertionId), rootPath_);
}

std::string VLMPrefetchOperation::currentStoredAdFilePath() const {
    return currentAd_ ? storedAdFilePathForInsertion(currentAd_->insertionId()) : std::string();
}

std::string VLMPrefetchOperation::storedAdFilePathForInsertion(long insertionId) const {
    const std::string folder = currentAdInsertionFolderPath(insertionId);
    return folder.empty() ? std::string() : VLMFileManager::filePathForFile(kStoredAdFileName, folder);
}

// The digest comes from the given ad but the insertion folder from currentAd_, so the two must
// belong together. Since the name depends on the script URL, a new URL for the same insertion gets
// a new folder.
std::string VLMPrefetchOperation::creativeFolderPathForAd(const VLMAd& ad) const {
    const auto& url = ad.creativeScriptURL();
    return VLMFileManager::filePathForFile(
        VLMConfiguration::md5HexDigest(url ? std::optional<std::string>(url->absoluteString())
                                           : std::nullopt),
        currentAdInsertionFolderPath());
}

bool VLMPrefetchOperation::adExistsAtPath(const VLMURL& url) {
    const std::string path = url.path();
    // URL paths are escaped and file names are not: "/a/My%20Ad/i.js" is looked up as "/a/My
    // Ad/i.js". A path that cannot be unescaped is tried as it stands.
    const std::string unescaped = vlm::detail::percentUnescape(path).value_or(path);
    return !unescaped.empty() && vlm::platform::fileExists(unescaped);
}

// --- Plist and archive ----------------------------------------------------------------------------

std::optional<PropertyList::Dictionary> VLMPrefetchOperation::nextAdDictionary() const {
    std::lock_guard lock(fileAccessSynchronization());
    if (rootPath_.empty()) return std::nullopt;
    return VLMFileManager::dictionaryFromPlistPath(nextAdPlistPath());
}

bool VLMPrefetchOperation::updateNextAdsPlist(VLMError* outError) {
    // Held from reading to writing, so that two operations cannot overwrite each other's change.
    std::lock_guard lock(fileAccessSynchronization());
    if (!currentAd_ || rootPath_.empty()) return false;
    // Starts from the stored dictionary to keep its other keys; a missing or unreadable plist
    // starts empty.
    PropertyList::Dictionary dictionary = nextAdDictionary().value_or(PropertyList::Dictionary());
    dictionary[kInsertionIdKey] = PropertyList(static_cast<std::int64_t>(currentAd_->insertionId()));
    VLMError error;
    if (VLMFileManager::writeDictionary(dictionary, nextAdPlistPath(), &error)) {
        VLM_LOG_DEBUG("Succeeded to update the nextAds plist file.");
        return true;
    }
    VLM_LOG_DEBUG("Failed to update the nextAds plist file. Error: %s Reason: %s",
                  error.localizedDescription().c_str(), reasonOf(error).c_str());
    if (outError) *outError = error;
    return false;
}

// Only the plist entry goes. The insertion's folder stays until cleanExpiredAds finds a reason to
// remove it.
void VLMPrefetchOperation::deleteInsertionInNextAdsPlist() {
    std::lock_guard lock(fileAccessSynchronization());
    auto dictionary = nextAdDictionary();
    if (!dictionary || !dictionary->contains(kInsertionIdKey)) return;
    dictionary->erase(kInsertionIdKey);
    VLMError error;
    if (VLMFileManager::writeDictionary(*dictionary, nextAdPlistPath(), &error))
        VLM_LOG_DEBUG("Succeeded to delete insertion in nextAd.plist");
    else
        VLM_LOG_DEBUG("Failed to delete insertion in nextAd.plist. Error: %s Reason: %s",
                      error.localizedDescription().c_str(), reasonOf(error).c_str());
}

bool VLMPrefetchOperation::storeAd(VLMError* error) {
    const std::string path = currentStoredAdFilePath();
    if (!currentAd_ || path.empty()) return false;
    const auto bytes = vlm::detail::archive(*currentAd_);
    if (!bytes) {
        // Uses the file error domain, so storeAdAndNameItNext can attach it like a failed write.
        if (error) *error = VLMError(kVLMPOSIXErrorDomain, EINVAL, "The ad has no archive form.");
        return false;
    }
    return VLMFileManager::writeData(*bytes, path, error);
}

// Follows the plist's insertion id to the record and decodes it. Null when the plist, an integer
// id or a readable record is missing. Neither the expiration date nor the script file is checked
// here.
std::shared_ptr<VLMAd> VLMPrefetchOperation::storedAd() {
    std::lock_guard lock(fileAccessSynchronization());
    const auto dictionary = nextAdDictionary();
    if (!dictionary) return nullptr;
    const auto it = dictionary->find(kInsertionIdKey);
    if (it == dictionary->end() || !it->second.integer()) return nullptr;
    auto ad = vlm::detail::unarchiveAdFromFile(
        storedAdFilePathForInsertion(static_cast<long>(*it->second.integer())));
    return ad ? std::make_shared<VLMAd>(std::move(*ad)) : nullptr;
}

// --- Validity -------------------------------------------------------------------------------------

std::shared_ptr<VLMAd> VLMPrefetchOperation::validStoredAd() {
    return validStoredAdWithSandboxValidation(true);
}

std::shared_ptr<VLMAd> VLMPrefetchOperation::validStoredAdWithSandboxValidation(bool validateSandbox) {
    // Must come first: storedAd ignores expiration dates, so an expired ad is kept out by removing
    // its record.
    cleanExpiredAds();
    auto ad = storedAd();
    if (!ad) return nullptr;
    if (validateSandbox && (!ad->creativeScriptURL() || !adExistsAtPath(*ad->creativeScriptURL())))
        return nullptr;
    // Offline, only an ad that needs no connection is returned.
    if (vlm::platform::Reachability::shared().isReachable() || !ad->isConnectionNeeded()) return ad;
    return nullptr;
}

void VLMPrefetchOperation::cleanExpiredAds() {
    if (rootPath_.empty()) return;
    std::lock_guard lock(fileAccessSynchronization());
    namespace fs = std::filesystem;
    std::error_code ec;
    // Entries are collected before any is removed, so the folder does not change while it is being
    // read. A read error just ends the list early.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(rootPath_, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    // Stays empty when no next ad is named; it then equals no folder name, and no ad without an
    // expiration date is kept for being next.
    std::optional<std::string> nextInsertion;
    if (const auto dictionary = nextAdDictionary()) {
        const auto it = dictionary->find(kInsertionIdKey);
        if (it != dictionary->end() && it->second.integer())
            nextInsertion = insertionText(static_cast<long>(*it->second.integer()));
    }
    const auto remove = [](const fs::path& path, const char* what) {
        VLMError error;
        std::error_code linkError;
        // A link goes itself (even one that points nowhere); what it points at is not ours.
        const bool removed = fs::is_symlink(fs::symlink_status(path, linkError))
                                 ? fs::remove(path, linkError)
                                 : VLMFileManager::deleteFileAtPath(path.string(), &error);
        if (removed)
            VLM_LOG_DEBUG("Succeeded to delete %s.", what);
        else
            VLM_LOG_DEBUG("Failed to delete %s. Error: %s Reason: %s", what,
                          error.localizedDescription().c_str(), reasonOf(error).c_str());
    };
    const auto now = vlm::platform::RunLoop::main().wallNow();
    const auto& busy = insertionsInProgress();
    for (const auto& entry : entries) {
        const std::string name = entry.filename().string();
        const auto status = fs::symlink_status(entry, ec);
        if (name == "nextAd.plist" && fs::is_regular_file(status)) continue;
        // Compares path texts. Both are the root path plus the insertion id, such as
        // "/c/Velmora/42", so the way either is built must not change alone.
        if (busy.contains(entry.string())) continue;
        // Only folders of our own hold records; a link is removed itself, never followed.
        if (!fs::is_directory(status)) {
            remove(entry, "unused cache entry");
            continue;
        }
        const fs::path storedFile = entry / kStoredAdFileName;
        // The record is written after caching has succeeded, so a folder without one belongs to a
        // caching that failed or was interrupted.
        if (!fs::is_regular_file(fs::symlink_status(storedFile, ec))) {
            remove(entry, "insertion folder without a stored ad");
            continue;
        }
        const auto ad = vlm::detail::unarchiveAdFromFile(storedFile.string());
        // A record that cannot be decoded is treated like an expired one. An ad whose date equals
        // the current time is still kept.
        if (!ad || (ad->expirationDate() && *ad->expirationDate() < now)) {
            remove(entry, "expired insertion folder");
            continue;
        }
        // With insertion 43 next, an undated ad in folder "42" is removed, while a dated one stays
        // until its date has passed.
        if (!ad->expirationDate() && name != nextInsertion) {
            // Never expires, and only the next ad is ever shown: nothing will use it again.
            remove(entry, "insertion folder of an ad that will not be shown");
            continue;
        }
        // The record uses its own file and the creative folder its index lies in.
        std::optional<std::string> creativeFolder;
        if (const auto& url = ad->creativeScriptURL(); url && url->isFileURL()) {
            const std::string path = vlm::detail::percentUnescape(url->path()).value_or(url->path());
            // The final slash matters: without it "/c/Velmora/42" would also match a script in
            // "/c/Velmora/420".
            const std::string prefix = entry.string() + "/";
            if (path.starts_with(prefix)) {
                const std::string below = path.substr(prefix.size());
                // For entry "/c/Velmora/42" and script "/c/Velmora/42/ab12/ad.js" the rest is
                // "ab12/ad.js" and "ab12" is kept. A script lying directly in the folder is kept
                // by its own name.
                creativeFolder = below.substr(0, below.find('/'));
            }
        }
        std::vector<fs::path> inside;
        for (fs::directory_iterator it(entry, ec), end; !ec && it != end; it.increment(ec))
            inside.push_back(it->path());
        for (const auto& item : inside) {
            const std::string itemName = item.filename().string();
            // If the script lies outside this folder, creativeFolder is empty and matches nothing,
            // so only the record is kept.
            if (itemName == kStoredAdFileName || itemName == creativeFolder) continue;
            remove(item, "unused file of a stored ad");
        }
    }
}
