#pragma once
// Reading the kernel's routing tables and interface kinds, shared by the reachability probe and the
// device facts. The roots replace "/proc" and "/sys" so tests can point them at fixture folders.
// Any thread; every call reads the files afresh.

#include <string>

namespace vlm::platform::linux_ {

// The interface of the default route: the IPv4 table (<proc>/net/route) first, else the IPv6 table
// (<proc>/net/ipv6_route). Only routes that are up and not "reject" routes count, never through
// the loopback interface; among several, the lowest metric wins (the first on a tie). Empty when
// there is no default route or the tables cannot be read.
std::string defaultRouteInterface(const std::string& procRoot = "/proc");

enum class InterfaceKind { Wireless, Cellular, Wired };

// The kind of the interface from <sys>/class/net/<name>/: a "wireless" or "phy80211" entry is
// wireless; DEVTYPE=wwan in its "uevent", or a name starting with ppp, wwan or wwp, is cellular;
// anything else counts as wired.
InterfaceKind interfaceKind(const std::string& name, const std::string& sysRoot = "/sys");

}  // namespace vlm::platform::linux_
