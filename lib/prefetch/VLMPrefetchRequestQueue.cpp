/*
 * Runs prefetch operations on a background queue and owns the ones that carry an ad until an
 * outcome notification arrives. Starting an ad registers the request manager, then this class's
 * own observers, and only then queues the operation. The outcome handler drops the stored
 * operation and both observers. One mutex guards the list, the last operation and the creation of
 * the queue.
 */
#include "lib/prefetch/VLMPrefetchRequestQueue.h"

#include "lib/adserver/VLMRequestManager.h"

std::shared_ptr<VLMPrefetchRequestQueue> VLMPrefetchRequestQueue::sharedInstance() {
    // Created once under the static's own lock and never destroyed.
    static auto* instance = new std::shared_ptr<VLMPrefetchRequestQueue>(new VLMPrefetchRequestQueue);
    return *instance;
}

vlm::platform::OperationQueue& VLMPrefetchRequestQueue::prefetchOperationQueue() {
    std::lock_guard lock(mutex_);
    if (!prefetchOperationQueue_) prefetchOperationQueue_ = std::make_unique<vlm::platform::OperationQueue>();
    return *prefetchOperationQueue_;
}

std::shared_ptr<VLMAd> VLMPrefetchRequestQueue::validStoredAd() {
    // This temporary operation is never queued, so its main(), which without an ad would remove
    // the next ad, does not run.
    return std::make_shared<VLMPrefetchOperation>(nullptr)->validStoredAd();
}

void VLMPrefetchRequestQueue::startPrefetchingAd(const std::shared_ptr<VLMAd>& ad,
                                                 VLMRequestManager& manager) {
    auto operation = std::make_shared<VLMPrefetchOperation>(ad);
    // Registered before the operation is queued, so no outcome can come before it.
    manager.observePrefetchOperation(operation->sender(), ad);
    addOperationToQueue(operation);
}

void VLMPrefetchRequestQueue::addOperationToQueue(const std::shared_ptr<VLMPrefetchOperation>& operation) {
    if (!operation) return;
    if (operation->adToPrefetch()) {
        // Kept until it reports; one without an ad never reports, and the queue holds it while it runs.
        auto kept = std::make_shared<Kept>();
        kept->operation = operation;
        auto& center = vlm::platform::NotificationCenter::defaultCenter();
        std::weak_ptr<VLMPrefetchRequestQueue> weak = weak_from_this();
        const auto sender = operation->sender();
        // The handler captures the sender's address and a weak pointer, so the observers stored in
        // the entry own neither the operation nor this queue.
        auto handler = [weak, sender](const vlm::platform::Notification&) {
            if (auto self = weak.lock()) self->prefetchDidFinish(sender);
        };
        kept->finished = center.addObserver(kVLMPrefetchDidFinishPrefetchingAdNotification, sender, handler);
        kept->failed = center.addObserver(kVLMPrefetchDidFailPrefetchingAdNotification, sender, handler);
        std::lock_guard lock(mutex_);
        operations_.push_back(std::move(kept));
    }
    {
        std::lock_guard lock(mutex_);
        lastOperation_ = operation;
    }
    // Comes last, so even an immediate outcome finds its entry in the list. mutex_ must be free
    // here: it is not recursive and prefetchOperationQueue() locks it again.
    prefetchOperationQueue().addOperation(operation);
}

void VLMPrefetchRequestQueue::prefetchDidFinish(vlm::platform::NotificationSender operation) {
    // Declared outside the locked block, so the entry and its reference to the operation are let
    // go after mutex_ is free.
    std::shared_ptr<Kept> released;
    {
        std::lock_guard lock(mutex_);
        for (auto it = operations_.begin(); it != operations_.end(); ++it) {
            if ((*it)->operation->sender() == operation) {
                released = std::move(*it);
                operations_.erase(it);
                break;
            }
        }
    }
    if (!released) return;
    // The operation is posting: it keeps itself alive until its post returns.
    released->finished.remove();
    released->failed.remove();
}

void VLMPrefetchRequestQueue::removeNotificationsObserverForAdRequestManager(VLMRequestManager& manager) {
    manager.removePrefetchObservers();
}

std::shared_ptr<VLMPrefetchOperation> VLMPrefetchRequestQueue::operation() const {
    std::lock_guard lock(mutex_);
    // Null once nothing else owns the operation, as the weak pointer does not keep it alive.
    return lastOperation_.lock();
}

std::size_t VLMPrefetchRequestQueue::pendingOperationCount() const {
    std::lock_guard lock(mutex_);
    return operations_.size();
}
