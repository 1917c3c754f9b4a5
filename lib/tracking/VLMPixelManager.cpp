#include "lib/tracking/VLMPixelManager.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "platform/Http.h"
#include "platform/Reachability.h"
#include "platform/RunLoop.h"
#include "vlm/VLMError.h"
#include "vlm/VLMVersion.h"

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

// The first entry holding `url`, or end.
std::vector<RetryEntry>::iterator findEntry(std::vector<RetryEntry>& list, const std::string& url) {
    return std::find_if(list.begin(), list.end(), [&](const RetryEntry& e) { return e.URL == url; });
}

// Removes every entry equal to the first one holding `url` (same URL and same count).
void removeEntry(std::vector<RetryEntry>& list, const std::string& url) {
    auto found = findEntry(list, url);
    if (found == list.end()) return;
    const RetryEntry entry = *found;
    std::erase(list, entry);
}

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
    }
    return *slot;
}

std::string VLMPixelManager::pendingListKey() {
    return VLMLogger::format("irrrn;:.s@^m::h:v///h;mofglMS2ja368_%s", VLMDisplayVersionString);
}

void VLMPixelManager::setUserDefaults(std::shared_ptr<vlm::platform::UserDefaults> defaults) {
    std::shared_ptr<VLMPixelManager> previous;
    {
        std::lock_guard lock(creationLock());
        previous = std::move(sharedSlot());
        sharedSlot().reset();
        defaultsSlot() = std::move(defaults);
    }
    // `previous` goes here, outside the lock; its running connections hold it only weakly.
}

void VLMPixelManager::resetForTesting() {
    setUserDefaults(nullptr);
    setOutcomeObserver({});
}

void VLMPixelManager::setOutcomeObserver(OutcomeObserver observer) {
    std::lock_guard lock(creationLock());
    observerSlot() = std::move(observer);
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

void VLMPixelManager::storePendingList() {
    std::lock_guard lock(pendingLock_);
    vlm::platform::PropertyList::Array array;
    array.reserve(pendingCountPixelURLs_.size());
    for (const auto& entry : pendingCountPixelURLs_) {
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
    if (isReachable()) {
        firePixel(*url);
        return;
    }
    {
        std::lock_guard lock(pendingLock_);
        pendingCountPixelURLs_.push_back(RetryEntry{url->absoluteString(), kMaximumAttempts});
        storePendingList();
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
                removeEntry(inProgressCountPixelURLs_, last.URL);
                exhausted.push_back(last.URL);
            }
        }
        // One write for the whole pass: no connection event can arrive while it runs, so the
        // stored list is the same as after a write per entry, for far less I/O.
        storePendingList();
        // Reachability was asked once for the pass: firing goes straight to the network, so an
        // entry can never come back to the list this loop is emptying.
        for (const auto& url : toSend) firePixel(url);
    }
    for (const auto& url : exhausted) report(url, Outcome::Dropped, 0);
}

std::int64_t VLMPixelManager::movePendingToInProgress(const std::string& url) {
    std::lock_guard lock(pendingLock_);
    std::int64_t remaining = kMaximumAttempts - 1;
    auto found = findEntry(pendingCountPixelURLs_, url);
    if (found != pendingCountPixelURLs_.end()) remaining = found->remainingRetries;
    {
        std::lock_guard inProgress(inProgressLock_);
        inProgressCountPixelURLs_.push_back(RetryEntry{url, remaining - 1});
    }
    removeEntry(pendingCountPixelURLs_, url);
    return remaining;
}

void VLMPixelManager::removePendingPixelURL(const std::string& url) {
    std::lock_guard lock(pendingLock_);
    movePendingToInProgress(url);
    storePendingList();
}

bool VLMPixelManager::addPendingPixelURL(const std::string& url) {
    std::int64_t remaining = kMaximumAttempts - 1;
    {
        std::lock_guard inProgress(inProgressLock_);
        auto found = findEntry(inProgressCountPixelURLs_, url);
        if (found != inProgressCountPixelURLs_.end()) remaining = found->remainingRetries;
        removeEntry(inProgressCountPixelURLs_, url);
    }
    std::lock_guard lock(pendingLock_);
    if (remaining >= 1) pendingCountPixelURLs_.push_back(RetryEntry{url, remaining});
    storePendingList();
    return remaining >= 1;
}

std::vector<RetryEntry> VLMPixelManager::pendingCountPixelURLs() const {
    std::lock_guard lock(pendingLock_);
    return pendingCountPixelURLs_;
}

std::vector<RetryEntry> VLMPixelManager::inProgressCountPixelURLs() const {
    std::lock_guard lock(inProgressLock_);
    return inProgressCountPixelURLs_;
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
        removeEntry(inProgressCountPixelURLs_, connection.URL());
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
            removeEntry(inProgressCountPixelURLs_, connection.URL());
        }
        report(connection.URL(), Outcome::Dropped, connection.statusCode());
        return;
    }
    // An answer that already sent the pixel back to pending must not store it a second time.
    if (connection.hasBeenSentBackToPending()) return;
    const bool stored = addPendingPixelURL(connection.URL());
    report(connection.URL(), stored ? Outcome::Pending : Outcome::Dropped, connection.statusCode());
}
