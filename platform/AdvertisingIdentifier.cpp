/*
 * Keeps the host's provider in one mutex-guarded slot; callers take a shared copy and run it after
 * the lock is released.
 */
#include "platform/AdvertisingIdentifier.h"

#include <memory>
#include <mutex>

namespace vlm::platform {
namespace {

struct ProviderSlot {
    std::mutex mutex;
    // Shared so a caller can run the provider outside the lock while another thread replaces it.
    std::shared_ptr<const AdvertisingIdentifierProvider> provider;
};

ProviderSlot& slot() {
    // Never deleted, so calls made during static destruction still find a live mutex.
    static auto* s = new ProviderSlot;
    return *s;
}

std::shared_ptr<const AdvertisingIdentifierProvider> currentProvider() {
    std::lock_guard lock(slot().mutex);
    return slot().provider;
}

}  // namespace

void setAdvertisingIdentifierProvider(AdvertisingIdentifierProvider provider) {
    std::shared_ptr<const AdvertisingIdentifierProvider> next;
    // An empty function leaves next null, and a null slot is what means no service.
    if (provider) next = std::make_shared<const AdvertisingIdentifierProvider>(std::move(provider));
    std::lock_guard lock(slot().mutex);
    // The old provider ends up in next, which is declared before the lock and so destroyed after
    // the unlock; captured state whose destructor calls back in here cannot deadlock.
    slot().provider.swap(next);
}

bool isAdvertisingIdentifierServiceAvailable() {
    return currentProvider() != nullptr;
}

std::optional<AdvertisingIdentifierInfo> advertisingIdentifier() {
    auto provider = currentProvider();
    if (!provider) return std::nullopt;
    return (*provider)();
}

}  // namespace vlm::platform
