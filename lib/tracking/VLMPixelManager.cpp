#include "lib/tracking/VLMPixelManager.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <thread>
#include <utility>

#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLibraryVersion.h"
#include "lib/core/VLMLogger.h"
#include "platform/Http.h"
#include "platform/Reachability.h"
#include "platform/RunLoop.h"
#include "vlm/VLMError.h"

namespace {

using RetryEntry = VLMPixelManager::RetryEntry;

std::mutex& creationLock() {
    static std::mutex lock;
    return lock;
}

// Guarded by creationLock().
std::shared_ptr<VLMPixelManager>& sharedSlot() {
    static auto* slot = new std::shared_ptr<VLMPixelManager>();
    return *slot;
}
std::shared_ptr<vlm::platform::UserDefaults>& defaultsSlot() {
    static auto* slot = new std::shared_ptr<vlm::platform::UserDefaults>();
    return *slot;
}

VLMPixelManager::OutcomeObserver& observerSlot() {
    static auto* slot = new VLMPixelManager::OutcomeObserver();
    return *slot;
}

VLMPixelManager::FireObserver& fireObserverSlot() {
    static auto* slot = new VLMPixelManager::FireObserver();
    return *slot;
}

// Normal process exit: the pending list's last changes reach the file even when the main loop
// did not run the end-of-round store (the shared instance itself is never destroyed).
void storePendingListAtExit() {
    std::shared_ptr<VLMPixelManager> manager;
    {
        std::lock_guard lock(creationLock());
        manager = sharedSlot();
    }
    if (manager) manager->flushPendingList();
}

// Stores pending lists off the main thread: writing a list of thousands of entries takes tens of
// milliseconds. One thread, started on first use and never stopped; each manager handed to it
// stores its list as it is when its turn comes (nothing when it has been stored meanwhile).
class PendingListWriter {
  public:
    static PendingListWriter& shared() {
        static auto* writer = new PendingListWriter();
        return *writer;
    }

    void store(std::weak_ptr<VLMPixelManager> manager) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(manager));
        }
        queued_.notify_one();
    }

  private:
    PendingListWriter() {
        std::thread([this] { run(); }).detach();
    }

    [[noreturn]] void run() {
        for (;;) {
            std::weak_ptr<VLMPixelManager> next;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [this] { return !queue_.empty(); });
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            if (auto manager = next.lock()) manager->flushPendingList();
        }
    }

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::weak_ptr<VLMPixelManager>> queue_;
};

bool isReachable() {
    return vlm::platform::Reachability::shared().isReachable();
}

// Stored counts come from a file; keep them in a range where counting down cannot overflow.
std::int64_t clampCount(std::int64_t value) {
    return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
}

}  // namespace

VLMPixelManager& VLMPixelManager::sharedInstance() {
    std::lock_guard lock(creationLock());
    auto& slot = sharedSlot();
    if (!slot) {
        auto defaults = defaultsSlot();
        if (!defaults) {
            // The standard defaults are never destroyed; the pointer does not own them.
            defaults = std::shared_ptr<vlm::platform::UserDefaults>(&vlm::platform::UserDefaults::standard(),
                                                                    [](vlm::platform::UserDefaults*) {});
        }
        slot.reset(new VLMPixelManager(std::move(defaults)));
        static const bool storesAtExit = std::atexit(storePendingListAtExit) == 0;
        (void)storesAtExit;
    }
    return *slot;
}

std::string VLMPixelManager::pendingListKey() {
    return VLMLogger::format("irrrn;:.s@^m::h:v///h;mofglMS2ja368_%s", vlm::detail::kLibraryVersion);
}

void VLMPixelManager::setUserDefaults(std::shared_ptr<vlm::platform::UserDefaults> defaults) {
    std::shared_ptr<VLMPixelManager> previous;
    {
        std::lock_guard lock(creationLock());
        previous = std::move(sharedSlot());
        sharedSlot().reset();
        defaultsSlot() = std::move(defaults);
    }
    // `previous` goes here, outside the lock; its running connections hold it only weakly. Its
    // pending list is stored first: the end-of-round store would find it gone.
    if (previous) previous->flushPendingList();
}

void VLMPixelManager::resetForTesting() {
    setUserDefaults(nullptr);
    setOutcomeObserver({});
    setFireObserver({});
}

void VLMPixelManager::setOutcomeObserver(OutcomeObserver observer) {
    std::lock_guard lock(creationLock());
    observerSlot() = std::move(observer);
}

void VLMPixelManager::setFireObserver(FireObserver observer) {
    std::lock_guard lock(creationLock());
    fireObserverSlot() = std::move(observer);
}

void VLMPixelManager::report(const std::string& url, Outcome outcome, int statusCode) {
    OutcomeObserver observer;
    {
        std::lock_guard lock(creationLock());
        observer = observerSlot();
    }
    if (observer) observer(OutcomeEvent{url, outcome, statusCode});
}

VLMPixelManager::VLMPixelManager(std::shared_ptr<vlm::platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {
    loadPendingList();
}

void VLMPixelManager::loadPendingList() {
    std::lock_guard lock(pendingLock_);
    pendingCountPixelURLs_.clear();
    const auto stored = defaults_->object(pendingListKey());
    if (!stored) return;
    const auto* array = stored->array();
    if (!array) {
        VLM_LOG_DEBUG("The stored pending pixel list is not an array; starting with an empty list");
        return;
    }
    std::size_t skipped = 0;
    for (const auto& item : *array) {
        const auto* url = item.find(kCountPixelURLKey);
        const auto* count = item.find(kCountPixelRemainingRetriesKey);
        if (!url || !url->string() || !count || !count->integer()) {
            ++skipped;
            continue;
        }
        pendingCountPixelURLs_.push_back(RetryEntry{*url->string(), clampCount(*count->integer())});
    }
    if (skipped) VLM_LOG_DEBUG("Skipped %zu damaged pending pixel entries", skipped);
}

void VLMPixelManager::pendingListChanged() {
    std::lock_guard lock(pendingLock_);
    pendingChanged_ = true;
    if (storePosted_) return;
    storePosted_ = true;
    // Posted from any thread. At the end of the round, after every change made until then, the
    // list goes to the writer thread.
    vlm::platform::RunLoop::main().post(weak_from_this(), [](VLMPixelManager& manager) {
        {
            std::lock_guard pending(manager.pendingLock_);
            manager.storePosted_ = false;
        }
        PendingListWriter::shared().store(manager.weak_from_this());
    });
}

void VLMPixelManager::flushPendingList() {
    // One store at a time, each with the list as it is when the store starts: a store never
    // writes an older list over a newer one.
    std::lock_guard store(storeLock_);
    std::vector<RetryEntry> snapshot;
    {
        std::lock_guard lock(pendingLock_);
        if (!pendingChanged_) return;
        pendingChanged_ = false;
        snapshot = pendingCountPixelURLs_.entries();
    }
    storePendingList(snapshot);
}

void VLMPixelManager::storePendingList(const std::vector<RetryEntry>& list) {
    vlm::platform::PropertyList::Array array;
    array.reserve(list.size());
    for (const auto& entry : list) {
        vlm::platform::PropertyList::Dictionary item;
        item[kCountPixelURLKey] = entry.URL;
        item[kCountPixelRemainingRetriesKey] = entry.remainingRetries;
        array.emplace_back(std::move(item));
    }
    defaults_->setObject(pendingListKey(), vlm::platform::PropertyList(std::move(array)));
    if (!defaults_->synchronize())
        VLM_LOG_DEBUG("Could not write the pending pixel list to the user defaults");
}

void VLMPixelManager::callCountPixelURL(const std::optional<VLMURL>& url) {
    if (!url) return;
    auto& loop = vlm::platform::RunLoop::main();
    if (!loop.isMainThread()) {
        // Connections live on the main run loop.
        loop.post([url = *url] { VLMPixelManager::sharedInstance().callCountPixelURL(url); });
        return;
    }
    FireObserver fireObserver;
    {
        std::lock_guard lock(creationLock());
        fireObserver = fireObserverSlot();
    }
    if (fireObserver) fireObserver(url->absoluteString());
    if (isReachable()) {
        firePixel(*url);
        return;
    }
    {
        std::lock_guard lock(pendingLock_);
        pendingCountPixelURLs_.push_back(RetryEntry{url->absoluteString(), kMaximumAttempts});
        pendingListChanged();
    }
    report(url->absoluteString(), Outcome::Pending, 0);
}

void VLMPixelManager::callCountPixelURL(const std::optional<VLMURL>& url,
                                        const std::optional<std::vector<VLMURL>>& agencyPixelURLs) {
    callCountPixelURL(url);
    if (!agencyPixelURLs) return;
    for (const auto& agencyURL : *agencyPixelURLs) callCountPixelURL(agencyURL);
}

void VLMPixelManager::callCountPixelForImpression(
    const std::optional<VLMURL>& impPixel, const std::optional<VLMURL>& impLandscapePixel,
    const std::optional<std::vector<VLMURL>>& agencyPortraitPixels,
    const std::optional<std::vector<VLMURL>>& agencyLandscapePixels, int interfaceOrientation) {
    const bool landscape = interfaceOrientation == 3 || interfaceOrientation == 4;
    if (landscape && impLandscapePixel && !impLandscapePixel->absoluteString().empty()) {
        callCountPixelURL(impLandscapePixel, agencyLandscapePixels);
        return;
    }
    const bool hasPortraitPixel = impPixel && !impPixel->absoluteString().empty();
    const bool hasAgencyPixels = agencyPortraitPixels && !agencyPortraitPixels->empty();
    if (hasPortraitPixel || hasAgencyPixels) callCountPixelURL(impPixel, agencyPortraitPixels);
}

void VLMPixelManager::firePixel(const VLMURL& url) {
    vlm::platform::HttpRequest request;
    request.url = url.absoluteString();
    request.cachePolicy = vlm::platform::HttpCachePolicy::ReloadIgnoringLocalCacheData;
    request.timeout = vlm::platform::seconds(30);
    const std::string userAgent = VLMConfiguration::userAgent();
    if (!userAgent.empty()) request.setHeader("User-Agent", userAgent);
    VLMCountPixelNSURLConnection::start(std::move(request), weak_from_this());
}

void VLMPixelManager::restartPendingURLs() {
    auto& loop = vlm::platform::RunLoop::main();
    if (!loop.isMainThread()) {
        loop.post([] { VLMPixelManager::sharedInstance().restartPendingURLs(); });
        return;
    }
    if (!isReachable()) return;
    std::vector<VLMURL> toSend;
    std::vector<std::string> exhausted;
    {
        std::lock_guard lock(pendingLock_);
        if (pendingCountPixelURLs_.empty()) return;
        while (!pendingCountPixelURLs_.empty()) {
            const RetryEntry last = pendingCountPixelURLs_.back();
            movePendingToInProgress(last.URL);
            std::optional<VLMURL> url;
            if (!last.URL.empty() && last.remainingRetries >= 1) url = VLMURL::parse(last.URL);
            if (url) {
                toSend.push_back(*url);
            } else {
                // Not sent: leave no in-progress entry behind, or a later failure of the same URL
                // would take its spent count and be dropped.
                std::lock_guard inProgress(inProgressLock_);
                inProgressCountPixelURLs_.removeFirstAndEqual(last.URL);
                exhausted.push_back(last.URL);
            }
        }
        pendingListChanged();
        // Reachability was asked once for the pass: firing goes straight to the network, so an
        // entry can never come back to the list this loop is emptying.
        for (const auto& url : toSend) firePixel(url);
    }
    for (const auto& url : exhausted) report(url, Outcome::Dropped, 0);
}

std::int64_t VLMPixelManager::movePendingToInProgress(const std::string& url) {
    std::lock_guard lock(pendingLock_);
    std::int64_t remaining = kMaximumAttempts - 1;
    if (const auto* found = pendingCountPixelURLs_.find(url)) remaining = found->remainingRetries;
    {
        std::lock_guard inProgress(inProgressLock_);
        inProgressCountPixelURLs_.push_back(RetryEntry{url, remaining - 1});
    }
    pendingCountPixelURLs_.removeFirstAndEqual(url);
    return remaining;
}

void VLMPixelManager::removePendingPixelURL(const std::string& url) {
    std::lock_guard lock(pendingLock_);
    movePendingToInProgress(url);
    pendingListChanged();
}

bool VLMPixelManager::addPendingPixelURL(const std::string& url) {
    std::int64_t remaining = kMaximumAttempts - 1;
    {
        std::lock_guard inProgress(inProgressLock_);
        if (const auto* found = inProgressCountPixelURLs_.find(url)) remaining = found->remainingRetries;
        inProgressCountPixelURLs_.removeFirstAndEqual(url);
    }
    std::lock_guard lock(pendingLock_);
    if (remaining >= 1) pendingCountPixelURLs_.push_back(RetryEntry{url, remaining});
    pendingListChanged();
    return remaining >= 1;
}

std::vector<RetryEntry> VLMPixelManager::pendingCountPixelURLs() const {
    std::lock_guard lock(pendingLock_);
    return pendingCountPixelURLs_.entries();
}

std::vector<RetryEntry> VLMPixelManager::inProgressCountPixelURLs() const {
    std::lock_guard lock(inProgressLock_);
    return inProgressCountPixelURLs_.entries();
}

void VLMPixelManager::connectionDidReceiveResponse(VLMCountPixelNSURLConnection& connection,
                                                   const vlm::platform::HttpResponse& response) {
    const std::string status = std::to_string(response.statusCode);
    if (status[0] == '2' || status[0] == '3') return;
    VLM_LOG_DEBUG("Count pixel answered %d, kept for a later attempt: %s", response.statusCode,
                  connection.URL().c_str());
    const bool stored = addPendingPixelURL(connection.URL());
    connection.setSentBackToPending(true);
    report(connection.URL(), stored ? Outcome::Pending : Outcome::Dropped, response.statusCode);
}

void VLMPixelManager::connectionDidReceiveData(VLMCountPixelNSURLConnection&, const char*, std::size_t) {
    // Only the delivery counts; the body is ignored.
}

void VLMPixelManager::connectionDidFinishLoading(VLMCountPixelNSURLConnection& connection) {
    {
        std::lock_guard inProgress(inProgressLock_);
        inProgressCountPixelURLs_.removeFirstAndEqual(connection.URL());
    }
    if (!connection.hasBeenSentBackToPending())
        report(connection.URL(), Outcome::Delivered, connection.statusCode());
}

void VLMPixelManager::connectionDidFailWithError(VLMCountPixelNSURLConnection& connection,
                                                 const VLMError& error) {
    if (error.domain() == kVLMURLErrorDomain && error.code() == VLMURLErrorCannotFindHost) {
        // A host that does not exist will not exist at the next attempt either.
        VLM_LOG_DEBUG("Count pixel host cannot be found, pixel dropped: %s", connection.URL().c_str());
        {
            std::lock_guard inProgress(inProgressLock_);
            inProgressCountPixelURLs_.removeFirstAndEqual(connection.URL());
        }
        report(connection.URL(), Outcome::Dropped, connection.statusCode());
        return;
    }
    // An answer that already sent the pixel back to pending must not store it a second time.
    if (connection.hasBeenSentBackToPending()) return;
    const bool stored = addPendingPixelURL(connection.URL());
    report(connection.URL(), stored ? Outcome::Pending : Outcome::Dropped, connection.statusCode());
}
