#pragma once
// Network reachability: whether the internet can be reached now, and through which kind of link.
// On Linux: the interface of the default route in the routing table and its kind (wireless →
// Wi-Fi, wwan/ppp → cellular, wired counts as Wi-Fi). The host or a test may fix the answer.
// Any thread.

#include <functional>
#include <optional>

namespace vlm::platform {

enum class NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

class Reachability {
  public:
    // The process-wide monitor.
    static Reachability& shared();

    // The status now: the override when one is set, else read from the system.
    NetworkStatus currentStatus() const;
    bool isReachable() const { return currentStatus() != NetworkStatus::NotReachable; }

    // Fixes the answer (nullopt returns to reading the system).
    void setOverride(std::optional<NetworkStatus> status);
    std::optional<NetworkStatus> override() const;
};

// Reads the system's status from the routing table and interface kinds. Exposed for tests of the
// Linux probe: `procRoot` replaces "/proc" and `sysRoot` replaces "/sys".
NetworkStatus probeSystemNetworkStatus(const char* procRoot = "/proc", const char* sysRoot = "/sys");

}  // namespace vlm::platform
