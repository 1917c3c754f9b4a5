/*
 * Stores a web creative in a local folder in three steps: the index file, the manifest the index
 * names, then the files the manifest lists. A finished file operation calls back into the manager,
 * which reads what was stored, moves currentStep_ on and queues what comes next. In the last step
 * numberOfFiles_ counts the arrivals down, and the emptied queue then triggers the commit of the
 * staging folder. A failed step or a cancellation stops the queue and discards that folder. The
 * steps run under mutex_ and note their outcome in a Reports list, which goes to the delegate
 * after the lock is released.
 */
#include "lib/prefetch/VLMCacheManager.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>

#include "lib/adserver/VLMURLManager.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "lib/core/VLMStringUtils.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "lib/prefetch/VLMFileManager.h"
#include "platform/Files.h"

namespace {

using vlm::detail::equalsIgnoringCase;
using vlm::detail::findIgnoringCase;

// Every exact occurrence of `what` replaced by `with`.
std::string replacingOccurrences(std::string_view text, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t from = 0;
    // The search goes on behind each match, so inserted text is not searched again: "aaa" with
    // "aa" replaced by "b" gives "ba". An empty `what` leaves the text unchanged instead of
    // matching for ever.
    for (auto found = text.find(what); !what.empty() && found != std::string_view::npos;
         found = text.find(what, from)) {
        out.append(text.substr(from, found - from));
        out.append(with);
        from = found + what.size();
    }
    out.append(text.substr(from));
    return out;
}

// A fixed set of characters, so the result does not depend on the locale as that of isspace()
// does.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    // Still a view into the caller's text, which has to outlive it; a line of blanks alone comes
    // out empty.
    return s;
}

VLMError posixError(int code, const std::string& path) {
    const std::string text = std::system_category().message(code);
    VLMError error(kVLMPOSIXErrorDomain, code, text);
    error.setFailureReason(text);
    error.setUserInfoValue(kVLMFilePathErrorKey, path);
    return error;
}

// The stored file's text, or the reason it is not text (about `path`, where the file will be).
std::optional<std::string> readUTF8File(const vlm::detail::CreativeStagingFolder* folder,
                                        std::string_view relativePath, const std::string& path,
                                        VLMError& error) {
    VLMError readError;
    auto bytes = folder ? folder->readFile(relativePath, &readError) : std::nullopt;
    // Without a folder, or with a read error that carries no code, the file counts as missing.
    if (!bytes) {
        error =
            posixError(folder && readError.code() != 0 ? static_cast<int>(readError.code()) : ENOENT, path);
        return std::nullopt;
    }
    if (!vlm::detail::isValidUTF8(*bytes)) {
        error = posixError(EILSEQ, path);
        return std::nullopt;
    }
    return bytes;
}

// The text follows the step that is running, so an error has to be built before currentStep_ goes
// back to Idle.
const char* stepDescription(int step) {
    switch (step) {
        case VLMCacheManager::IndexFile:
            return "Caching process failed while caching index file";
        case VLMCacheManager::ManifestFile:
            return "Caching process failed while caching manifest file";
        case VLMCacheManager::ResourceFiles:
            return "Caching process failed while caching resource file";
        default:
            return "Caching process failed while idle";
    }
}

// Puts each item quoted on an indented line of its own, with the closing bracket on a line after
// them; an empty list gives "()".
std::string listDescription(const std::vector<std::string>& items) {
    std::string out = "(";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\n    \"" : "\n    \"") + items[i] + "\"";
    out += items.empty() ? ")" : "\n)";
    return out;
}

}  // namespace

VLMCacheManager::VLMCacheManager(std::string baseInsertionPath, VLMURL indexFileURL)
    : VLMCacheManager(std::move(baseInsertionPath), std::move(indexFileURL),
                      VLMMRAIDBridge::bridgeScriptURL()) {}

// The folder name is a digest of the index URL, so a later run for the same URL arrives at the
// same final folder and replaces its content. The class has to declare localBasePath_ before
// indexURL_, which takes indexFileURL over, and externalBaseURL_ after indexURL_, from which it is
// computed.
VLMCacheManager::VLMCacheManager(std::string baseInsertionPath, VLMURL indexFileURL,
                                 std::string bridgeScriptURL)
    : fileCacherOperationQueue_(std::make_unique<vlm::platform::OperationQueue>()),
      localBasePath_(VLMFileManager::filePathForFile(
          VLMConfiguration::md5HexDigest(indexFileURL.absoluteString()), baseInsertionPath)),
      indexURL_(std::move(indexFileURL)),
      externalBaseURL_(VLMURLManager::URLByDeletingLastPathComponentAndQuery(indexURL_)),
      bridgeScriptURL_(std::move(bridgeScriptURL)) {}

VLMCacheManager::~VLMCacheManager() {
    // Removed first, so that emptying the queue below does not look like the end of a successful
    // run.
    operationCountObservation_.remove();
    // Nobody hears these files any more: let them end without fetching or writing.
    for (const auto& operation : fileCacherOperationQueue_->operations()) {
        if (auto cacher = std::dynamic_pointer_cast<VLMFileCacherOperation>(operation))
            cacher->setDelegate({});
        operation->cancel();
    }
    // Destroyed by hand, while the other members still exist.
    fileCacherOperationQueue_.reset();
}

// Null once the delegate is gone, because the manager does not keep it alive.
std::shared_ptr<VLMCacheManagerDelegate> VLMCacheManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void VLMCacheManager::setDelegate(std::weak_ptr<VLMCacheManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

long VLMCacheManager::numberOfFiles() const {
    std::lock_guard lock(mutex_);
    return numberOfFiles_;
}

// This is the countdown that fileOfResourceStepArrived() lowers, so a value set too low starts the
// wait for the end too early.
void VLMCacheManager::setNumberOfFiles(long count) {
    std::lock_guard lock(mutex_);
    numberOfFiles_ = count;
}

int VLMCacheManager::currentStep() const {
    std::lock_guard lock(mutex_);
    return currentStep_;
}

// The step decides what the next finished file triggers in operationDidFinishCachingFile(), so
// setting it redirects the whole run.
void VLMCacheManager::setCurrentStep(int step) {
    std::lock_guard lock(mutex_);
    currentStep_ = step;
}

// True after a failure as well as after a cancellation, since both end in
// handleCachingFailedWithError().
bool VLMCacheManager::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// True while the manager waits for the queue to run empty.
bool VLMCacheManager::isOperationCountObserverRegistered() const {
    std::lock_guard lock(mutex_);
    return operationCountObserverRegistered_;
}

// Empty until the index has been parsed; afterwards the manifest path as the index writes it, even
// when that path is then refused.
std::optional<std::string> VLMCacheManager::manifestURL() const {
    std::lock_guard lock(mutex_);
    return manifestURL_;
}

// --- Public steps -------------------------------------------------------------------------------

void VLMCacheManager::cacheCreative() {
    Reports reports;
    {
        std::lock_guard lock(mutex_);
        numberOfFiles_ = 0;
        currentStep_ = IndexFile;
        // The index's last path segment as the URL writes it (escapes kept), resolved like any
        // other file of the creative.
        const std::string path = indexURL_.path();
        // "/ads/index.html" gives "index.html" and "/ads/banner/" gives "banner"; a path made of
        // slashes alone leaves the name empty.
        std::string_view name = path;
        while (!name.empty() && name.back() == '/') name.remove_suffix(1);
        name = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
        const auto local = localPathForEntry(name);
        VLMError folderError;
        // The index has to lie directly in the creative's folder, so a local path with a "/" in it
        // is refused like one that does not resolve.
        if (!local || local->find('/') != std::string::npos) {
            handleCachingFailedWithError(
                errorWithReason(VLMLogger::format("Refused index file name <%s>", std::string(name).c_str()),
                                kVLMCacheManagementRefusedPathCode, std::nullopt),
                reports);
        } else if (!staging_ &&
                   !(staging_ = vlm::detail::CreativeStagingFolder::create(localBasePath_, folderError))) {
            // The folder error is attached with setUnderlyingError() and not passed to
            // errorWithReason(), which would put the folder error's own text in place of this one.
            const auto where = folderError.userInfo().find(kVLMFilePathErrorKey);
            VLMError error = errorWithReason(
                VLMLogger::format(
                    "Unable to create the creative folder at <%s>: %s",
                    where != folderError.userInfo().end() ? where->second.c_str() : localBasePath_.c_str(),
                    folderError.localizedDescription().c_str()),
                folderError.code(), std::nullopt);
            error.setUnderlyingError(folderError);
            handleCachingFailedWithError(error, reports);
        } else {
            // The index is read back, rewritten and finally reported under this local name, while
            // the operation gets the name as the URL writes it.
            indexFileName_ = *local;
            queueOperation(std::make_shared<VLMFileCacherOperation>(std::string(name), true), reports);
        }
    }
    deliver(reports);
}

// The missing error is how the delegate can tell a cancellation from a failure. When the run has
// already ended, the handler returns early and no second report goes out.
void VLMCacheManager::cancelFileCaching() {
    Reports reports;
    {
        std::lock_guard lock(mutex_);
        fileCacherOperationQueue_->cancelAllOperations();
        handleCachingFailedWithError(std::nullopt, reports);
    }
    deliver(reports);
}

// --- File results -------------------------------------------------------------------------------

void VLMCacheManager::operationDidFinishCachingFile(VLMFileCacherOperation& operation) {
    // Keeps the manager alive to the end of the call, even if the delegate drops its last other
    // reference during deliver(). A null pointer means that the manager is already being
    // destroyed.
    const auto self = weak_from_this().lock();
    if (!self) return;
    operation.setDelegate({});
    Reports reports;
    {
        std::lock_guard lock(mutex_);
        // A file that was already running can still finish after the run has ended; it must not
        // start another step.
        if (cancelled_ || reported_) {
            fileCacherOperationQueue_->cancelAllOperations();
        } else if (!operation.isPathRelative()) {
            // The bridge script is queued during the manifest step but belongs to the resources:
            // however early it comes, it never runs the manifest step's work again.
            fileOfResourceStepArrived(reports);
        } else {
            // The arrived file belongs to the current step: the index leads on to the manifest,
            // and the manifest to the resources.
            switch (currentStep_) {
                case IndexFile:
                    cacheManifest(reports);
                    break;
                case ManifestFile:
                    finishManifestStep(reports);
                    break;
                case ResourceFiles:
                    fileOfResourceStepArrived(reports);
                    break;
                default:
                    break;
            }
        }
    }
    deliver(reports);
}

void VLMCacheManager::operationDidFailCachingFileWithError(VLMFileCacherOperation& operation,
                                                           const VLMError& error) {
    const auto self = weak_from_this().lock();
    if (!self) return;
    operation.setDelegate({});
    Reports reports;
    {
        std::lock_guard lock(mutex_);
        // Several files may fail one after the other; the first failure ends the run and the later
        // ones are dropped.
        if (!cancelled_ && !reported_)
            handleCachingFailedWithError(errorWithReason("File download error.", error.code(), error),
                                         reports);
    }
    deliver(reports);
}

// --- Steps (under the lock) ---------------------------------------------------------------------

void VLMCacheManager::cacheManifest(Reports& reports) {
    // Set before the checks, so that an unreadable index or a refused manifest path is described
    // as a failure of the manifest step.
    currentStep_ = ManifestFile;
    const std::string indexPath = VLMFileManager::filePathForFile(indexFileName_, localBasePath_);
    VLMError readError;
    const auto index = readUTF8File(staging_.get(), indexFileName_, indexPath, readError);
    if (!index) {
        handleCachingFailedWithError(
            errorWithReason(VLMLogger::format("Unable to read index file at <%s>", indexPath.c_str()),
                            readError.code(), readError),
            reports);
        return;
    }
    const auto manifestPath = manifestPathFromIndexFile(*index);
    if (!manifestPath || manifestPath->empty()) {
        handleCachingFailedWithError(errorWithReason("Unable to parse manifest file name from index file.",
                                                     kVLMCacheManagementNoManifestCode, std::nullopt),
                                     reports);
        return;
    }
    // Kept exactly as the index writes it, because finishManifestStep() searches the index for
    // this very text.
    manifestURL_ = *manifestPath;
    const auto local = localPathForEntry(*manifestPath);
    if (!local) {
        handleCachingFailedWithError(
            errorWithReason(VLMLogger::format("Refused manifest path <%s>", manifestPath->c_str()),
                            kVLMCacheManagementRefusedPathCode, std::nullopt),
            reports);
        return;
    }
    // cacheResources() finds the stored manifest by this path and leaves it out of the files to
    // fetch.
    manifestLocalPath_ = *local;
    queueOperation(std::make_shared<VLMFileCacherOperation>(*manifestPath, true), reports);
}

void VLMCacheManager::finishManifestStep(Reports& reports) {
    const std::string indexPath = VLMFileManager::filePathForFile(indexFileName_, localBasePath_);
    VLMError readError;
    auto index = readUTF8File(staging_.get(), indexFileName_, indexPath, readError);
    // With the manifest path "offline.appcache", the text manifest="offline.appcache" is cut out
    // and the blank before it stays.
    if (index && manifestURL_) {
        // A failure here leaves the attribute in place; the page still works from the folder.
        *index = replacingOccurrences(*index, "manifest=\"" + *manifestURL_ + "\"", "");
        staging_->writeFile(indexFileName_, *index);
    }
    // False means that the run has been ended and its failure noted, so no resource may be queued
    // after it.
    if (index && !manageMRAIDBridge(*index, indexPath, reports)) return;
    if (!index) VLM_LOG_DEBUG("Creative is not MRAID");
    cacheResources(reports);
}

bool VLMCacheManager::manageMRAIDBridge(std::string& index, const std::string& indexPath, Reports& reports) {
    if (!VLMMRAIDBridge::refersToMRAIDScript(index)) {
        VLM_LOG_DEBUG("Creative is not MRAID");
        return true;
    }
    // Every form of the reference points at the stored copy; each keeps its own quotes.
    const std::string local =
        std::string(VLMMRAIDBridge::kBridgeScriptFileName) + VLMMRAIDBridge::bridgeScriptStampQuery();
    // The new reference and the URL queued below end in the same stamp query.
    index = VLMMRAIDBridge::replacingMRAIDScriptReferences(index, local);
    VLMError writeError;
    // This write has to succeed, unlike the one that removes the manifest attribute: otherwise the
    // stored page would keep its old script references.
    if (!staging_->writeFile(indexFileName_, index, &writeError)) {
        VLMError error(kVLMFileCachingErrorDomain, kVLMFileCachingWriteFailedCode,
                       VLMLogger::format("%s : <%s>", "Fail to write file at path", indexPath.c_str()));
        if (!writeError.domain().empty()) {
            error.setFailureReason(writeError.localizedDescription());
            error.setUnderlyingError(writeError);
        }
        handleCachingFailedWithError(error, reports);
        return false;
    }
    VLM_LOG_DEBUG("mraid.js replaced in index file");
    // Counted before it is queued. The lock is held until cacheResources() has added its files, so
    // a script that arrives early on another thread cannot end the countdown alone: with 3 files,
    // 1 + 3 = 4 arrivals are awaited.
    ++numberOfFiles_;
    // operationDidFinishCachingFile() relies on the `false` here to tell the script from the
    // creative's own files.
    return queueOperation(std::make_shared<VLMFileCacherOperation>(
                              bridgeScriptURL_ + VLMMRAIDBridge::bridgeScriptStampQuery(), false),
                          reports);
}

void VLMCacheManager::cacheResources(Reports& reports) {
    currentStep_ = ResourceFiles;
    const std::string manifestPath = VLMFileManager::filePathForFile(manifestLocalPath_, localBasePath_);
    VLMError readError;
    const auto manifest = readUTF8File(staging_.get(), manifestLocalPath_, manifestPath, readError);
    if (!manifest) {
        handleCachingFailedWithError(
            errorWithReason(VLMLogger::format("Unable to read manifest file at <%s>", manifestPath.c_str()),
                            readError.code(), readError),
            reports);
        return;
    }
    // Every entry is checked before anything is queued: a refused one stores nothing at all.
    // The index and the manifest are stored already (the index rewritten).
    auto files = filesFromManifest(*manifest, externalBaseURL_, {indexFileName_, manifestLocalPath_});
    if (files.refused) {
        handleCachingFailedWithError(
            errorWithReason(VLMLogger::format("Refused manifest entry <%s>", files.refused->c_str()),
                            kVLMCacheManagementRefusedPathCode, std::nullopt),
            reports);
        return;
    }
    const auto& entries = files.entries;
    if (!entries.empty()) {
        // Added to the count and not assigned, because the bridge script may be in it already.
        numberOfFiles_ += static_cast<long>(entries.size());
        for (const auto& path : entries)
            if (!queueOperation(std::make_shared<VLMFileCacherOperation>(path, true), reports)) return;
        return;
    }
    // A manifest with its header but nothing more to fetch is complete, for example one that lists
    // only the index. No arrival would end this step, so one is counted by hand: the count goes
    // from 0 to -1, or from 1 to 0 while the bridge script is pending, and the emptied queue then
    // finishes the run.
    if (manifest->find("CACHE MANIFEST") != std::string::npos) {
        fileOfResourceStepArrived(reports);
        return;
    }
    handleCachingFailedWithError(
        errorWithReason("Manifest file is empty", kVLMCacheManagementEmptyManifestCode, std::nullopt),
        reports);
}

// The count can fall below 0, hence the test for less than 1, and the flag keeps a later arrival
// from starting a second observation. Reaching 0 does not commit yet: the commit waits until the
// operations have left the queue.
void VLMCacheManager::fileOfResourceStepArrived(Reports& reports) {
    --numberOfFiles_;
    if (numberOfFiles_ < 1 && !operationCountObserverRegistered_) startObservingOperationCount(reports);
}

void VLMCacheManager::startObservingOperationCount(Reports& reports) {
    operationCountObserverRegistered_ = true;
    // The queue belongs to the manager, so a strong pointer in its callback would form a circle
    // and keep the manager alive.
    std::weak_ptr<VLMCacheManager> weak = weak_from_this();
    operationCountObservation_ = fileCacherOperationQueue_->observeOperationCount([weak](std::size_t count) {
        if (auto manager = weak.lock()) manager->operationCountChanged(count);
    });
    // Normally a file's operation is still in the queue here; without one, nothing would
    // change the count again.
    if (fileCacherOperationQueue_->operationCount() == 0) handleCachingFinished(reports);
}

void VLMCacheManager::operationCountChanged(std::size_t count) {
    // Only an empty queue matters, when no operation is left that could still write to the folder.
    if (count != 0) return;
    Reports reports;
    {
        std::lock_guard lock(mutex_);
        // Looked at under the lock, because a failure or a cancellation may have ended the run in
        // the meantime.
        if (!operationCountObserverRegistered_ || cancelled_ || reported_) return;
        handleCachingFinished(reports);
    }
    deliver(reports);
}

void VLMCacheManager::handleCachingFinished(Reports& reports) {
    // Ended first, so that a further change of the count does not finish the run a second time.
    operationCountObservation_.remove();
    operationCountObserverRegistered_ = false;
    if (reported_ || cancelled_) return;
    // The creative is complete: its fresh folder takes the place of whatever was there.
    VLMError moveError;
    if (!staging_ || !staging_->commit(&moveError)) {
        VLMError error = errorWithReason(
            VLMLogger::format("Unable to move the creative into place at <%s>: %s", localBasePath_.c_str(),
                              moveError.localizedDescription().c_str()),
            moveError.code(), std::nullopt);
        error.setUnderlyingError(moveError);
        handleCachingFailedWithError(error, reports);
        return;
    }
    // Set only after the commit has succeeded: the failure handler returns at once when this flag
    // is set, and a failed move would then go unreported.
    reported_ = true;
    currentStep_ = Idle;
    reports.push_back(
        {true,
         vlm::detail::fileURLForPath(VLMFileManager::filePathForFile(indexFileName_, localBasePath_)),
         {}});
}

void VLMCacheManager::handleCachingFailedWithError(const std::optional<VLMError>& error, Reports& reports) {
    if (cancelled_ || reported_) return;
    // Both flags are set before the queue is cancelled, so an operation that reports as a result
    // finds the run already ended.
    cancelled_ = true;
    reported_ = true;
    // The caller has built its error by now, so the description still names the step that failed.
    currentStep_ = Idle;
    fileCacherOperationQueue_->cancelAllOperations();
    operationCountObservation_.remove();
    operationCountObserverRegistered_ = false;
    // Running operations write through the fresh folder, which refuses them from now on, so the
    // folder stays gone. A complete copy stored earlier at the final path is left as it was.
    if (staging_) staging_->discard();
    reports.push_back({false, {}, error});
}

// Each file passes through here, so a cancellation by the delegate is noticed between files. False
// means that the run has been ended and the caller has to stop queueing.
bool VLMCacheManager::queueOperation(std::shared_ptr<VLMFileCacherOperation> operation, Reports& reports) {
    // This question is asked with mutex_ held, so the delegate must not wait in it for another
    // thread that needs the manager.
    if (auto d = delegate_.lock(); d && d->isCancelled && d->isCancelled()) {
        fileCacherOperationQueue_->cancelAllOperations();
        handleCachingFailedWithError(std::nullopt, reports);
        return false;
    }
    // The operation is set up completely before it is added, because it may start on another
    // thread at once.
    operation->setLocalBasePath(localBasePath_);
    operation->setExternalBaseURL(externalBaseURL_);
    operation->setDelegate(std::weak_ptr<VLMFileCacherDelegate>(weak_from_this()));
    operation->setStagingFolder(staging_);
    fileCacherOperationQueue_->addOperation(std::move(operation));
    return true;
}

// Empty when the entry is refused. Index and manifest names go through the same resolver as the
// entries in filesFromManifest().
std::optional<std::string> VLMCacheManager::localPathForEntry(std::string_view entry) const {
    auto location = vlm::detail::resolveCreativeFile(externalBaseURL_, entry);
    if (!location) return std::nullopt;
    return std::move(location->localPath);
}

// Has to be called without mutex_, so that a callback may use the manager even by way of another
// thread. Reports are dropped when the delegate is gone, and each callback may be left unset.
void VLMCacheManager::deliver(const Reports& reports) {
    if (reports.empty()) return;
    const auto d = delegate();
    if (!d) return;
    for (const auto& report : reports) {
        if (report.success) {
            if (d->didFinishCachingCreativeAtURL) d->didFinishCachingCreativeAtURL(report.url);
        } else if (d->didFailCachingWithError) {
            d->didFailCachingWithError(report.error);
        }
    }
}

// --- Parsing ------------------------------------------------------------------------------------

std::optional<std::string> VLMCacheManager::manifestPathFromIndexFile(std::string_view index) {
    // The leading blank keeps longer attribute names that end the same way, such as data-manifest,
    // from matching.
    static constexpr std::string_view kStart = " manifest=\"";
    const auto start = findIgnoringCase(index, kStart);
    if (start == std::string_view::npos) return std::nullopt;
    // In <html manifest="a.appcache"> the match starts at 5 and kStart has 11 characters, so the
    // value runs from 16 up to the quote at 26.
    const auto from = start + kStart.size();
    const auto end = findIgnoringCase(index, "\">", from);
    if (end == std::string_view::npos) return std::nullopt;
    // An empty value gives an empty string, which cacheManifest() treats like a missing attribute.
    return std::string(index.substr(from, end - from));
}

std::vector<std::string> VLMCacheManager::parseURLsFromStringManifest(std::string_view manifest) {
    std::string text(manifest);
    // A byte order mark left in place would be taken for a file entry once the header behind it is
    // removed.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    // This leaves the header line empty, and empty lines are skipped. cacheResources() looks for
    // the header in its own, unchanged text.
    text = replacingOccurrences(text, "CACHE MANIFEST", "");

    enum class Section { Cache, Fallback, Skipped };
    // Entries above the first section heading are treated as if they stood under CACHE:.
    Section section = Section::Cache;
    std::vector<std::string> paths;
    std::size_t from = 0;
    // Either character ends a line, so "\r\n" yields an extra empty line, which is skipped. After
    // the last line from is size + 1 and the loop ends.
    while (from <= text.size()) {
        auto end = text.find_first_of("\n\r", from);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = trimmed(std::string_view(text).substr(from, end - from));
        from = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line == "CACHE:") {
            section = Section::Cache;
            continue;
        }
        if (line == "FALLBACK:") {
            section = Section::Fallback;
            continue;
        }
        // Has to come after the two tests above, because their headings end in a colon as well.
        if (line == "NETWORK:" || line == "SETTINGS:" || line.back() == ':') {
            // NETWORK: entries always come from the network; SETTINGS: and unknown sections
            // hold no files.
            section = Section::Skipped;
            continue;
        }
        if (section == Section::Skipped) continue;
        // Entries are separated by blanks: the first is the file, in FALLBACK: the second.
        std::vector<std::string_view> tokens;
        std::size_t t = 0;
        while (t < line.size()) {
            while (t < line.size() && isBlank(line[t])) ++t;
            std::size_t u = t;
            while (u < line.size() && !isBlank(line[u])) ++u;
            if (u > t) tokens.push_back(line.substr(t, u - t));
            t = u;
        }
        // Under CACHE: the line "a.png b.png" gives a.png. Under FALLBACK: the line "/live
        // /offline.html" gives /offline.html, and a line with a single token is skipped.
        const std::size_t wanted = section == Section::Fallback ? 1 : 0;
        if (tokens.size() <= wanted) continue;
        std::string_view entry = tokens[wanted];
        // The fragment is cut off: "icons.svg#play" becomes "icons.svg". A token that starts with
        // "#" becomes empty and is dropped.
        entry = entry.substr(0, entry.find('#'));
        if (entry.empty()) continue;
        paths.emplace_back(entry);
    }
    VLM_LOG_DEBUG("Files found in the manifest : \n%s", listDescription(paths).c_str());
    return paths;
}

VLMCacheManager::ManifestFiles VLMCacheManager::filesFromManifest(
    std::string_view manifest, const VLMURL& folder, const std::vector<std::string>& alreadyStored) {
    ManifestFiles files;
    // Starts with the local paths that are already stored, so a manifest listing the index does
    // not fetch it again over the rewritten copy.
    std::unordered_set<std::string> paths(alreadyStored.begin(), alreadyStored.end());
    for (auto& entry : parseURLsFromStringManifest(manifest)) {
        auto location = vlm::detail::resolveCreativeFile(folder, entry);
        if (!location) {
            // The first refused entry ends the pass, and the caller then ignores the entries
            // collected so far.
            files.refused = std::move(entry);
            return files;
        }
        // One file is fetched once, so two workers never write the same path.
        if (!paths.insert(std::move(location->localPath)).second) continue;
        // The manifest's own text is handed on; the local path serves only to find duplicates. Of
        // "a.png" listed twice, one entry remains.
        files.entries.push_back(std::move(entry));
    }
    return files;
}

// The steps call this while they hold mutex_, so the mutex has to let the same thread lock it
// again. `reason` is used only without an underlying error, whose own text otherwise takes its
// place.
VLMError VLMCacheManager::errorWithReason(const std::string& reason, long code,
                                          const std::optional<VLMError>& underlying) const {
    std::lock_guard lock(mutex_);
    VLMError error(kVLMCacheManagementErrorDomain, code, stepDescription(currentStep_));
    if (underlying) {
        // The underlying error's description says what failed; its own reason says why (a full
        // disk, a refused path): keep both, or the cause is lost one level down.
        std::string text = underlying->localizedDescription();
        const auto cause = underlying->failureReason();
        // "Write failed" with the reason "No space left on device" becomes "Write failed (No space
        // left on device)". posixError() uses one text for both, which is then not repeated.
        if (cause && !cause->empty() && *cause != text) text += " (" + *cause + ")";
        error.setFailureReason(std::move(text));
        error.setUnderlyingError(*underlying);
    } else {
        error.setFailureReason(reason);
    }
    return error;
}
