#include "platform/Reachability.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/Process.h"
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

// The system's status is asked for at every ad call, pixel pass and click, and working it out
// reads the routing table and the interface's entries under /sys. It changes only when a link or
// a route does, and the kernel says so on a netlink socket subscribed to those changes: each
// query drains that socket without waiting and probes again only when something arrived (or the
// socket overflowed, which loses messages). The socket is opened before the first probe, so no
// change after the probe goes unseen. Without netlink (the socket cannot be made), every query
// probes, as before. A forked child opens its own socket: it would otherwise drain its parent's.
class SystemStatusCache {
  public:
    NetworkStatus status() {
        std::lock_guard lock(mutex_);
        // Telling a child from its parent costs no system call (see currentProcessId).
        if (owner_ != currentProcessId()) reopen();
        if (fd_ < 0) return probeSystemNetworkStatus();
        if (drainChanges() || !cached_) cached_ = probeSystemNetworkStatus();
        return *cached_;
    }

  private:
    void reopen() {
        // The parent's socket stays open in the parent; the child's copy of it is closed here.
        if (fd_ >= 0) ::close(fd_);
        owner_ = currentProcessId();
        fd_ = -1;
        cached_.reset();
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd_ < 0) return;
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // Whether anything arrived since the last query. The messages themselves do not matter.
    bool drainChanges() {
        bool changed = false;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                changed = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == ENOBUFS) {  // overflowed: some changes were lost
                changed = true;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return changed;
            // Anything else: the socket is no use any more; probe at every query from now on.
            ::close(fd_);
            fd_ = -1;
            return true;
        }
    }

    std::mutex mutex_;
    pid_t owner_ = -1;
    int fd_ = -1;
    std::optional<NetworkStatus> cached_;
};

SystemStatusCache& systemStatusCache() {
    static auto* cache = new SystemStatusCache;
    return *cache;
}

}  // namespace

Reachability& Reachability::shared() {
    static auto* instance = new Reachability;
    return *instance;
}

NetworkStatus Reachability::currentStatus() const {
    if (auto fixed = override()) return *fixed;
    return systemStatusCache().status();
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
