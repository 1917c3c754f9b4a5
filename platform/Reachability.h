#pragma once
// Network reachability: whether the internet can be reached now, and through which kind of link.
// On Linux: the interface of the default route in the routing table and its kind (wireless →
// Wi-Fi, wwan/ppp → cellular, wired counts as Wi-Fi). The host or a test may fix the answer.
// Any thread.

#include <atomic>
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

// A network cut off for a whole process, as a host simulating an outage (vlm-player --offline) or
// a test needs it: while set, every HTTP exchange of the platform (connections and blocking
// fetches) fails with VLMURLErrorNotConnectedToInternet before anything is sent. It does not
// change what Reachability answers; set its override as well. Any thread.
namespace detail {
inline std::atomic<bool> gNetworkCutOff{false};
}
inline void setNetworkCutOff(bool cutOff) {
    detail::gNetworkCutOff.store(cutOff, std::memory_order_relaxed);
}
inline bool isNetworkCutOff() {
    return detail::gNetworkCutOff.load(std::memory_order_relaxed);
}

// Reads the system's status from the routing table and interface kinds. Exposed for tests of the
// Linux probe: `procRoot` replaces "/proc" and `sysRoot` replaces "/sys".
NetworkStatus probeSystemNetworkStatus(const char* procRoot = "/proc", const char* sysRoot = "/sys");

}  // namespace vlm::platform
