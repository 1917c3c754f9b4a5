#include "lib/tracking/VLMPixelManager.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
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
#include "vlm/VLMError.h"
#include "vlm/platform/RunLoop.h"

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

    // `urgent`: the list holds something that may not wait (a pixel to send once stored, a pixel
    // kept for later). Otherwise the change only drops entries that have their outcome, or moves
    // an entry to pending unchanged, and the write may wait a while after the last one (see
    // gatherInterval), so that a stream of outcomes makes a few writes instead of one per turn of
    // the loop.
    void store(std::weak_ptr<VLMPixelManager> manager, bool urgent) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            // The writer needs waking only for news: a manager to write, or an end to its
            // gathering wait. (Waking it at every turn of a busy loop costs both threads a system
            // call and the writer a context switch each time, for nothing.)
            wake = urgent && !urgent_;
            urgent_ = urgent_ || urgent;
            // Once in the queue is enough: its write takes the list as it is then. (Without this,
            // every turn of the loop during a gathering wait would queue one more write.)
            const bool queued = std::any_of(queue_.begin(), queue_.end(), [&](const auto& m) {
                return !m.owner_before(manager) && !manager.owner_before(m);
            });
            if (!queued) {
                queue_.push_back(std::move(manager));
                wake = true;
            }
        }
        if (wake) queued_.notify_one();
    }

    std::chrono::nanoseconds cpuTime() const {
        if (!hasClock_.load(std::memory_order_acquire)) return std::chrono::nanoseconds::zero();
        timespec t{};
        if (::clock_gettime(clock_, &t) != 0) return std::chrono::nanoseconds::zero();
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }

  private:
    PendingListWriter() {
        std::thread([this] { run(); }).detach();
    }

    [[noreturn]] void run() {
        if (::pthread_getcpuclockid(::pthread_self(), &clock_) == 0)
            hasClock_.store(true, std::memory_order_release);
        for (;;) {
            std::weak_ptr<VLMPixelManager> next;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [this] { return !queue_.empty(); });
                // A manager gone meanwhile has nothing to write, and no reason to wait.
                while (!queue_.empty() && queue_.front().expired()) queue_.pop_front();
                if (queue_.empty()) continue;
                if (!urgent_)
                    queued_.wait_until(lock, lastWrite_ + gatherInterval(), [this] { return urgent_; });
                urgent_ = false;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            auto manager = next.lock();
            if (!manager) continue;
            const auto start = std::chrono::steady_clock::now();
            manager->flushPendingList();
            lastWrite_ = std::chrono::steady_clock::now();
            lastWriteTook_ = lastWrite_ - start;
        }
    }

    // How long a write that may wait waits after the last write: kGatherInterval, or longer when
    // the last write took long (a list of thousands of entries, a slow disk), so that writing
    // what only drops entries takes the writer a twentieth of the time at most; never more than
    // kLongestGather, which bounds how long a delivered pixel may stay on disk.
    std::chrono::steady_clock::duration gatherInterval() const {
        return std::clamp<std::chrono::steady_clock::duration>(20 * lastWriteTook_, kGatherInterval,
                                                               kLongestGather);
    }

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::weak_ptr<VLMPixelManager>> queue_;
    bool urgent_ = false;
    std::chrono::steady_clock::time_point lastWrite_{};    // writer thread only
    std::chrono::steady_clock::duration lastWriteTook_{};  // writer thread only
    static constexpr std::chrono::milliseconds kGatherInterval{50};
    static constexpr std::chrono::milliseconds kLongestGather{1000};
    clockid_t clock_{};
    std::atomic<bool> hasClock_{false};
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
    if (const auto damage = defaults_->damage()) {
        // The pixels that file held are not read: the person running the host must hear of it, and
        // of where the file is kept.
        if (!damage->keptAs.empty())
            VLMLogger::errorAlways(
                "The user defaults file %s cannot be read; it is kept as %s and the pending pixels stored "
                "in it are not sent",
                damage->path.c_str(), damage->keptAs.c_str());
        else
            VLMLogger::errorAlways(
                "The user defaults file %s cannot be read and cannot be moved aside; it is left as it is, "
                "the pending pixels stored in it are not sent and new ones are not stored",
                damage->path.c_str());
    }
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
        pendingCountPixelURLs_.push_back(nextId_++,
                                         RetryEntry{*url->string(), clampCount(*count->integer())});
    }
    if (skipped) VLM_LOG_DEBUG("Skipped %zu damaged pending pixel entries", skipped);
}

std::chrono::nanoseconds VLMPixelManager::writerCpuTime() {
    return PendingListWriter::shared().cpuTime();
}

void VLMPixelManager::pendingListChanged(bool urgent) {
    std::lock_guard lock(pendingLock_);
    pendingChanged_ = true;
    urgentChange_ = urgentChange_ || urgent;
    if (storePosted_) return;
    storePosted_ = true;
    // Posted from any thread. At the end of the round, after every change made until then, the
    // list goes to the writer thread.
    vlm::platform::RunLoop::main().post(weak_from_this(), [](VLMPixelManager& manager) {
        bool urgentStore = false;
        {
            std::lock_guard pending(manager.pendingLock_);
            manager.storePosted_ = false;
            urgentStore = std::exchange(manager.urgentChange_, false);
        }
        PendingListWriter::shared().store(manager.weak_from_this(), urgentStore);
    });
}

void VLMPixelManager::flushPendingList() {
    // One store at a time, each with the list as it is when the store starts: a store never
    // writes an older list over a newer one.
    std::lock_guard store(storeLock_);
    std::vector<RetryEntry> snapshot;
    std::vector<Id> toSend;
    std::vector<OutcomeEvent> toReport;
    {
        std::lock_guard lock(pendingLock_);
        if (!pendingChanged_) return;
        pendingChanged_ = false;
        std::lock_guard inProgress(inProgressLock_);
        snapshot.reserve(pendingCountPixelURLs_.size() + inProgressCountPixelURLs_.size());
        pendingCountPixelURLs_.forEach(
            [&](const VLMRetryList::Item& item) { snapshot.push_back(item.entry); });
        inProgressCountPixelURLs_.forEachMutable([&](VLMRetryList::Item& item) {
            snapshot.push_back(item.entry);
            // Handed over once, by the first write that holds it: the ones after it find it
            // queued (or sent) already.
            if (item.awaitingSend && !item.queuedForSend) {
                item.queuedForSend = true;
                toSend.push_back(item.id);
            }
        });
        toReport.swap(awaitingStore_);
    }
    storePendingList(snapshot);
    if (toSend.empty() && toReport.empty()) return;
    // What this write holds is on disk (or could not be, which is logged): its pixels may go, and
    // their "pending" outcomes may be told. Connections and observers live on the main loop.
    vlm::platform::RunLoop::main().post(
        weak_from_this(),
        [toSend = std::move(toSend), toReport = std::move(toReport)](VLMPixelManager& manager) {
            manager.sendStored(toSend);
            for (const auto& event : toReport) report(event.URL, event.outcome, event.statusCode);
        });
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
    // A URL without text is no pixel: there is nothing to count, and nothing to try again.
    if (!url || url->absoluteString().empty()) return;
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
    std::lock_guard lock(pendingLock_);
    if (isReachable()) {
        // Sent once stored, with the count a failure of this first attempt leaves.
        std::lock_guard inProgress(inProgressLock_);
        inProgressCountPixelURLs_.push_back(nextId_++,
                                            RetryEntry{url->absoluteString(), kMaximumAttempts - 1}, true);
    } else {
        pendingCountPixelURLs_.push_back(nextId_++, RetryEntry{url->absoluteString(), kMaximumAttempts});
        awaitingStore_.push_back(OutcomeEvent{url->absoluteString(), Outcome::Pending, 0});
    }
    pendingListChanged();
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

void VLMPixelManager::sendStored(const std::vector<Id>& ids) {
    sendQueue_.insert(sendQueue_.end(), ids.begin(), ids.end());
    sendQueued();
}

void VLMPixelManager::sendQueued() {
    // At most kPixelsInFlight requests of this manager at a time, the next one started as one
    // ends: the HTTP layer runs only so many transfers at once anyway, a request made long before
    // its turn only holds memory (thousands of pixels stored by one write would otherwise each
    // make a connection at once) and the loop that makes them, and other requests would queue
    // behind all of them.
    std::optional<std::string> userAgent;
    while (pixelsInFlight_ < kPixelsInFlight && !sendQueue_.empty()) {
        const Id id = sendQueue_.front();
        sendQueue_.pop_front();
        std::string url;
        {
            std::lock_guard inProgress(inProgressLock_);
            // Gone (its outcome told by a tool) or already sent: nothing to start.
            if (!inProgressCountPixelURLs_.markSent(id)) continue;
            url = inProgressCountPixelURLs_.findId(id)->entry.URL;
        }
        if (!userAgent) userAgent = VLMConfiguration::userAgent();
        firePixel(id, std::move(url), *userAgent);
    }
}

void VLMPixelManager::requestEnded() {
    if (pixelsInFlight_ > 0) --pixelsInFlight_;
    sendQueued();
}

void VLMPixelManager::firePixel(Id id, std::string url, const std::string& userAgent) {
    // The text was a URL's absolute text when the entry was made (or checked to parse when it was
    // read back from the file), so it is sent as it is.
    vlm::platform::HttpRequest request;
    request.url = std::move(url);
    request.cachePolicy = vlm::platform::HttpCachePolicy::ReloadIgnoringLocalCacheData;
    request.timeout = vlm::platform::seconds(30);
    if (!userAgent.empty()) request.headers.emplace_back("User-Agent", userAgent);
    ++pixelsInFlight_;
    // Events never arrive inside start: the identifier is in place before the first one.
    VLMCountPixelNSURLConnection::start(std::move(request), weak_from_this())->setEntryId(id);
}

void VLMPixelManager::restartPendingURLs() {
    auto& loop = vlm::platform::RunLoop::main();
    if (!loop.isMainThread()) {
        loop.post([] { VLMPixelManager::sharedInstance().restartPendingURLs(); });
        return;
    }
    std::vector<std::string> exhausted;
    {
        std::lock_guard lock(pendingLock_);
        // Every ad call comes here: with nothing pending (the usual case) the system is not asked
        // about the network, which costs a system call.
        if (pendingCountPixelURLs_.empty() || !isReachable()) return;
        std::lock_guard inProgress(inProgressLock_);
        while (!pendingCountPixelURLs_.empty()) {
            VLMRetryList::Item last;
            pendingCountPixelURLs_.take(pendingCountPixelURLs_.back().id, &last);
            const bool sendable = !last.entry.URL.empty() && last.entry.remainingRetries >= 1 &&
                                  VLMURL::parse(last.entry.URL).has_value();
            if (sendable) {
                // Stays on disk, in progress with one attempt fewer, and is sent once stored so.
                last.entry.remainingRetries -= 1;
                inProgressCountPixelURLs_.push_back(last.id, std::move(last.entry), true);
            } else {
                // Spent (or no URL at all): it leaves pending without a request.
                exhausted.push_back(std::move(last.entry.URL));
            }
        }
        pendingListChanged();
    }
    for (const auto& url : exhausted) report(url, Outcome::Dropped, 0);
}

std::int64_t VLMPixelManager::movePendingToInProgress(Id id, bool send) {
    std::lock_guard lock(pendingLock_);
    VLMRetryList::Item* item = pendingCountPixelURLs_.findId(id);
    if (!item) return kMaximumAttempts - 1;
    const std::int64_t remaining = item->entry.remainingRetries;
    {
        std::lock_guard inProgress(inProgressLock_);
        inProgressCountPixelURLs_.push_back(id, RetryEntry{item->entry.URL, remaining - 1}, send);
    }
    pendingCountPixelURLs_.erase(id);
    return remaining;
}

void VLMPixelManager::removePendingPixelURL(const std::string& url) {
    std::lock_guard lock(pendingLock_);
    if (const VLMRetryList::Item* item = pendingCountPixelURLs_.find(url)) {
        movePendingToInProgress(item->id, false);
    } else {
        std::lock_guard inProgress(inProgressLock_);
        inProgressCountPixelURLs_.push_back(nextId_++, RetryEntry{url, kMaximumAttempts - 2});
    }
    pendingListChanged();
}

bool VLMPixelManager::addPendingPixelURL(const std::string& url) {
    std::lock_guard lock(pendingLock_);
    std::int64_t remaining = kMaximumAttempts - 1;
    Id id = 0;
    {
        std::lock_guard inProgress(inProgressLock_);
        if (const VLMRetryList::Item* found = inProgressCountPixelURLs_.find(url)) {
            remaining = found->entry.remainingRetries;
            id = found->id;
            inProgressCountPixelURLs_.erase(id);
        }
    }
    if (remaining >= 1) pendingCountPixelURLs_.push_back(id ? id : nextId_++, RetryEntry{url, remaining});
    pendingListChanged();
    return remaining >= 1;
}

void VLMPixelManager::attemptFailed(Id id, const std::string& url, int statusCode) {
    bool stored = false;
    {
        std::lock_guard lock(pendingLock_);
        std::lock_guard inProgress(inProgressLock_);
        // Not in progress any more: the manager's lists were replaced, or the entry has its
        // outcome already.
        VLMRetryList::Item* item = inProgressCountPixelURLs_.findId(id);
        if (!item) return;
        const RetryEntry entry = item->entry;
        inProgressCountPixelURLs_.erase(id);
        stored = entry.remainingRetries >= 1;
        // The entry went out only once stored with the count this failure leaves (see
        // firePixel's callers), so the disk holds it as pending already: the move needs no
        // prompt write, and "pending" is true now.
        if (stored) pendingCountPixelURLs_.push_back(id, entry);
        pendingListChanged(false);
    }
    report(url, stored ? Outcome::Pending : Outcome::Dropped, statusCode);
}

void VLMPixelManager::attemptEnded(Id id, const std::string& url, Outcome outcome, int statusCode) {
    {
        std::lock_guard lock(pendingLock_);
        std::lock_guard inProgress(inProgressLock_);
        if (!inProgressCountPixelURLs_.erase(id)) return;
        // An entry with its outcome may stay on disk a little longer: at worst it is sent again.
        pendingListChanged(false);
    }
    report(url, outcome, statusCode);
}

std::vector<RetryEntry> VLMPixelManager::pendingCountPixelURLs() const {
    std::lock_guard lock(pendingLock_);
    return pendingCountPixelURLs_.entries();
}

bool VLMPixelManager::hasPixelsAwaitingSend() const {
    std::lock_guard lock(inProgressLock_);
    return inProgressCountPixelURLs_.anyAwaitingSend();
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
    connection.setSentBackToPending(true);
    attemptFailed(connection.entryId(), connection.URL(), response.statusCode);
}

void VLMPixelManager::connectionDidReceiveData(VLMCountPixelNSURLConnection&, const char*, std::size_t) {
    // Only the delivery counts; the body is ignored.
}

void VLMPixelManager::connectionDidFinishLoading(VLMCountPixelNSURLConnection& connection) {
    // An answer that sent the pixel back to pending has had its outcome.
    if (!connection.hasBeenSentBackToPending())
        attemptEnded(connection.entryId(), connection.URL(), Outcome::Delivered, connection.statusCode());
    requestEnded();
}

void VLMPixelManager::connectionDidFailWithError(VLMCountPixelNSURLConnection& connection,
                                                 const VLMError& error) {
    // An answer that already sent the pixel back to pending must not store it a second time.
    if (connection.hasBeenSentBackToPending()) {
        // (it has had its outcome)
    } else if (error.domain() == kVLMURLErrorDomain && error.code() == VLMURLErrorCannotFindHost) {
        // A host that does not exist will not exist at the next attempt either.
        VLM_LOG_DEBUG("Count pixel host cannot be found, pixel dropped: %s", connection.URL().c_str());
        attemptEnded(connection.entryId(), connection.URL(), Outcome::Dropped, connection.statusCode());
    } else {
        attemptFailed(connection.entryId(), connection.URL(), connection.statusCode());
    }
    requestEnded();
}
