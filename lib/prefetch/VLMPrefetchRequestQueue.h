#pragma once
// The process-wide entry point of prefetch: starts the prefetch of an offline ad for a request
// manager and answers the valid stored ad. Installed as the request managers' prefetch queue on
// first use (VLMPrefetchQueueInterface::shared()).
//
// Each prefetch runs as a VLMPrefetchOperation on one background queue; the queue keeps every
// operation until it has posted its outcome (an operation without an ad posts nothing and is let
// go when it has run). Before an operation can post, its request manager is registered for the
// operation's two notifications (VLMRequestManager::observePrefetchOperation).
//
// Threads: main thread for every operation; the outcome notifications arrive on worker threads.

#include <memory>
#include <mutex>
#include <vector>

#include "lib/adserver/VLMPrefetchQueueInterface.h"
#include "lib/prefetch/VLMPrefetchOperation.h"
#include "platform/OperationQueue.h"
#include "vlm/platform/NotificationCenter.h"

class VLMPrefetchRequestQueue final : public VLMPrefetchQueueInterface,
                                      public std::enable_shared_from_this<VLMPrefetchRequestQueue> {
  public:
    // The single instance, created on first call.
    static std::shared_ptr<VLMPrefetchRequestQueue> sharedInstance();

    std::shared_ptr<VLMAd> validStoredAd() override;
    void startPrefetchingAd(const std::shared_ptr<VLMAd>& ad, VLMRequestManager& manager) override;
    void removeNotificationsObserverForAdRequestManager(VLMRequestManager& manager) override;

    void addOperationToQueue(const std::shared_ptr<VLMPrefetchOperation>& operation);
    // The last operation added, while it has not reported.
    std::shared_ptr<VLMPrefetchOperation> operation() const;
    // Operations kept until they report (for tests).
    std::size_t pendingOperationCount() const;
    // The background queue (created on first use).
    vlm::platform::OperationQueue& prefetchOperationQueue();

    VLMPrefetchRequestQueue(const VLMPrefetchRequestQueue&) = delete;
    VLMPrefetchRequestQueue& operator=(const VLMPrefetchRequestQueue&) = delete;

  private:
    VLMPrefetchRequestQueue() = default;
    struct Kept {
        std::shared_ptr<VLMPrefetchOperation> operation;
        vlm::platform::NotificationObserver finished;
        vlm::platform::NotificationObserver failed;
    };
    void prefetchDidFinish(vlm::platform::NotificationSender operation);

    mutable std::mutex mutex_;
    std::unique_ptr<vlm::platform::OperationQueue> prefetchOperationQueue_;
    std::vector<std::shared_ptr<Kept>> operations_;
    std::weak_ptr<VLMPrefetchOperation> lastOperation_;
};
