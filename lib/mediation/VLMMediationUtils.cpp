/*
 * Maps SDK ids to class names in one process-wide table and answers which networks are usable by
 * testing each entry's signature class against the port layer's class registry. Functions that
 * touch the table take its mutex themselves and return copies, so callers hold nothing that points
 * into it. The mutex is not recursive: code holding it may call isClassAvailable, which does not
 * take it, but none of the functions that do.
 */
#include "lib/mediation/VLMMediationUtils.h"

#include <mutex>

#include "platform/ClassRegistry.h"

namespace {

std::map<VLMMediationUtils::SDKID, VLMMediationSDKInfo> builtInEntries() {
    return {
        {100, VLMMediationSDKInfo("MMSDK", "VLMMillennialAdapter")},
        {200, VLMMediationSDKInfo("InMobi", "VLMInMobiAdapter")},
    };
}

struct Registry {
    std::mutex mutex;
    std::map<VLMMediationUtils::SDKID, VLMMediationSDKInfo> entries = builtInEntries();
};

// Initialisation of the local static is thread-safe, so racing first calls still make one
// Registry. Leaking it keeps the lock and entries usable by destructors that run at process exit.
Registry& registry() {
    static Registry* r = new Registry();  // process-wide, never destroyed
    return *r;
}

}  // namespace

std::map<VLMMediationUtils::SDKID, VLMMediationSDKInfo> VLMMediationUtils::supportedMediationSDKs() {
    std::lock_guard lock(registry().mutex);
    return registry().entries;
}

// An absent or empty name is false without asking the class registry, so an entry without a
// signature never counts as available.
bool VLMMediationUtils::isClassAvailable(const std::optional<std::string>& className) {
    return className && !className->empty() &&
           vlm::platform::ClassRegistry::shared().isRegistered(*className);
}

bool VLMMediationUtils::isThirdPartySDKAvailable(SDKID sdkID) {
    std::optional<std::string> signature;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().entries.find(sdkID);
        if (it == registry().entries.end()) return false;
        // Copied out because, once the lock is released, another thread may erase the entry.
        signature = it->second.signatureClassName();
    }
    return isClassAvailable(signature);
}

// Does not test availability: with the built-in entries, 200 gives "VLMInMobiAdapter" even when
// "InMobi" is not registered.
std::optional<std::string> VLMMediationUtils::mediationSDKAdapterClassNameForSDK(SDKID sdkID) {
    std::lock_guard lock(registry().mutex);
    auto it = registry().entries.find(sdkID);
    if (it == registry().entries.end()) return std::nullopt;
    return it->second.adapterClassName();
}

std::vector<VLMMediationUtils::SDKID> VLMMediationUtils::availableMediationSDKs() {
    std::vector<SDKID> ids;
    // Read in place rather than from a snapshot: every ad call asks, and copying the entries' names
    // cost more than the answer. The class registry never calls back here, so holding this lock
    // while it takes its own cannot deadlock.
    std::lock_guard lock(registry().mutex);
    ids.reserve(registry().entries.size());
    for (const auto& [id, info] : registry().entries)
        if (isClassAvailable(info.signatureClassName())) ids.push_back(id);
    return ids;
}

void VLMMediationUtils::registerMediationSDK(SDKID sdkID, const std::string& signatureClassName,
                                             const std::string& adapterClassName) {
    std::lock_guard lock(registry().mutex);
    registry().entries.insert_or_assign(sdkID, VLMMediationSDKInfo(signatureClassName, adapterClassName));
}

// An unknown id is ignored. A removed built-in entry stays away until it is registered again or
// the table is reset.
void VLMMediationUtils::unregisterMediationSDK(SDKID sdkID) {
    std::lock_guard lock(registry().mutex);
    registry().entries.erase(sdkID);
}

void VLMMediationUtils::resetRegistryForTesting() {
    std::lock_guard lock(registry().mutex);
    registry().entries = builtInEntries();
}
