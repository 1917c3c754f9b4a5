#include "platform/Reachability.h"

#include <mutex>

#include "platform/linux/RouteTable.h"

namespace vlm::platform {
namespace {

struct OverrideSlot {
    mutable std::mutex mutex;
    std::optional<NetworkStatus> status;
};

OverrideSlot& overrideSlot() {
    static auto* s = new OverrideSlot;
    return *s;
}

}  // namespace

Reachability& Reachability::shared() {
    static auto* instance = new Reachability;
    return *instance;
}

NetworkStatus Reachability::currentStatus() const {
    if (auto fixed = override()) return *fixed;
    return probeSystemNetworkStatus();
}

void Reachability::setOverride(std::optional<NetworkStatus> status) {
    std::lock_guard lock(overrideSlot().mutex);
    overrideSlot().status = status;
}

std::optional<NetworkStatus> Reachability::override() const {
    std::lock_guard lock(overrideSlot().mutex);
    return overrideSlot().status;
}

NetworkStatus probeSystemNetworkStatus(const char* procRoot, const char* sysRoot) {
    const std::string iface = linux_::defaultRouteInterface(procRoot ? procRoot : "/proc");
    if (iface.empty()) return NetworkStatus::NotReachable;
    switch (linux_::interfaceKind(iface, sysRoot ? sysRoot : "/sys")) {
        case linux_::InterfaceKind::Cellular:
            return NetworkStatus::ReachableViaWWAN;
        case linux_::InterfaceKind::Wireless:
        case linux_::InterfaceKind::Wired:
            return NetworkStatus::ReachableViaWiFi;
    }
    return NetworkStatus::ReachableViaWiFi;
}

}  // namespace vlm::platform
