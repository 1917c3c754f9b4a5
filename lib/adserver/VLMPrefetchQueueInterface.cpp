/*
 * Keeps the process's one prefetch queue in a function-local static, set up on first use, which
 * shared() reads and setShared() replaces.
 */
#include "lib/adserver/VLMPrefetchQueueInterface.h"

#include "lib/prefetch/VLMPrefetchRequestQueue.h"

namespace vlm::detail {
namespace {
// The prefetch subsystem's queue unless another one is installed.
std::shared_ptr<VLMPrefetchQueueInterface>& installedQueue() {
    static std::shared_ptr<VLMPrefetchQueueInterface> queue = VLMPrefetchRequestQueue::sharedInstance();
    return queue;
}
}  // namespace
}  // namespace vlm::detail

// Don't store the reference: setShared() may release the queue behind it.
VLMPrefetchQueueInterface& VLMPrefetchQueueInterface::shared() {
    return *vlm::detail::installedQueue();
}

void VLMPrefetchQueueInterface::setShared(std::shared_ptr<VLMPrefetchQueueInterface> queue) {
    vlm::detail::installedQueue() = queue ? std::move(queue) : VLMPrefetchRequestQueue::sharedInstance();
}
