#include "lib/adserver/VLMPrefetchQueueInterface.h"

namespace vlm::detail {
namespace {
// The queue used until the prefetch subsystem installs its own: nothing is ever stored.
class NoPrefetchQueue final : public VLMPrefetchQueueInterface {
  public:
    std::shared_ptr<VLMAd> validStoredAd() override { return nullptr; }
    void startPrefetchingAd(const std::shared_ptr<VLMAd>&, VLMRequestManager&) override {}
    void removeNotificationsObserverForAdRequestManager(VLMRequestManager&) override {}
};

std::shared_ptr<VLMPrefetchQueueInterface>& installedQueue() {
    static std::shared_ptr<VLMPrefetchQueueInterface> queue = std::make_shared<NoPrefetchQueue>();
    return queue;
}
}  // namespace
}  // namespace vlm::detail

VLMPrefetchQueueInterface& VLMPrefetchQueueInterface::shared() {
    return *vlm::detail::installedQueue();
}

void VLMPrefetchQueueInterface::setShared(std::shared_ptr<VLMPrefetchQueueInterface> queue) {
    vlm::detail::installedQueue() =
        queue ? std::move(queue) : std::make_shared<vlm::detail::NoPrefetchQueue>();
}
