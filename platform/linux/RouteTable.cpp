/*
 * Turns the kernel's text routing tables into one interface name, then sorts that name into a
 * kind. Each table is read whole, split into lines and fields, and its default routes are offered
 * to a Candidate that keeps the best one. Malformed rows are skipped rather than ending the scan,
 * and an unreadable table gives an empty name. No state is kept between calls.
 */
#include "platform/linux/RouteTable.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/Files.h"

namespace vlm::platform::linux_ {
namespace {

constexpr unsigned long kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned long kRouteReject = 0x0200;  // RTF_REJECT

bool parseHex(const std::string& text, unsigned long& value) {
    if (text.empty() || text.size() > 16) return false;
    char* end = nullptr;
    // strtoul leaves errno alone on success, so a stale value would make a good number look out of
    // range.
    errno = 0;
    value = std::strtoul(text.c_str(), &end, 16);
    return errno == 0 && end && *end == '\0';
}

// An interface name as the kernel allows it; anything else (a damaged table) is passed over, and
// never becomes part of a path.
bool isInterfaceName(const std::string& name) {
    return !name.empty() && name.size() < 16 && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string field;
    while (in >> field) out.push_back(field);
    return out;
}

struct Candidate {
    std::string name;
    unsigned long metric = std::numeric_limits<unsigned long>::max();
    bool found = false;

    void offer(const std::string& iface, unsigned long flags, unsigned long routeMetric) {
        if (!(flags & kRouteUp) || (flags & kRouteReject)) return;
        if (!isInterfaceName(iface) || iface == "lo") return;
        // Without the found test, a first route whose metric equals the initial maximum would be
        // refused. Offered metrics 600, 100, 100 in turn, the second is kept and the third loses
        // the tie.
        if (found && routeMetric >= metric) return;
        name = iface;
        metric = routeMetric;
        found = true;
    }
};

// Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT, after one header line.
std::string ipv4Default(const std::string& procRoot) {
    auto text = readFile(procRoot + "/net/route");
    if (!text) return {};
    std::istringstream in(*text);
    std::string line;
    std::getline(in, line);  // header
    Candidate best;
    while (std::getline(in, line)) {
        auto f = fields(line);
        // The mask, f[7], is the highest field read below.
        if (f.size() < 8) continue;
        unsigned long destination = 0, flags = 0, metric = 0, mask = 0;
        if (!parseHex(f[1], destination) || !parseHex(f[3], flags) || !parseHex(f[7], mask)) continue;
        char* end = nullptr;
        // The metric is decimal here, unlike the other numbers in this table and unlike the IPv6
        // metric, where 00000400 means 1024.
        metric = std::strtoul(f[6].c_str(), &end, 10);
        if (!end || *end != '\0') continue;
        if (destination != 0 || mask != 0) continue;
        best.offer(f[0], flags, metric);
    }
    return best.name;
}

// Destination DestPrefixLen Source SourcePrefixLen NextHop Metric RefCnt Use Flags Iface, no header.
std::string ipv6Default(const std::string& procRoot) {
    auto text = readFile(procRoot + "/net/ipv6_route");
    if (!text) return {};
    std::istringstream in(*text);
    std::string line;
    Candidate best;
    while (std::getline(in, line)) {
        auto f = fields(line);
        if (f.size() < 10) continue;
        if (f[0] != std::string(32, '0') || f[1] != "00") continue;
        unsigned long metric = 0, flags = 0;
        if (!parseHex(f[5], metric) || !parseHex(f[8], flags)) continue;
        best.offer(f[9], flags, metric);
    }
    return best.name;
}

}  // namespace

std::string defaultRouteInterface(const std::string& procRoot) {
    std::string name = ipv4Default(procRoot);
    // An IPv4 default route wins whatever its metric; the two tables' metrics are not compared.
    if (!name.empty()) return name;
    return ipv6Default(procRoot);
}

InterfaceKind interfaceKind(const std::string& name, const std::string& sysRoot) {
    // A name that fails the check never reaches the file system, but is still judged by its prefix
    // below.
    if (isInterfaceName(name)) {
        const std::string folder = sysRoot + "/class/net/" + name;
        if (fileExists(folder + "/wireless") || fileExists(folder + "/phy80211"))
            return InterfaceKind::Wireless;
        if (auto uevent = readFile(folder + "/uevent")) {
            std::istringstream in(*uevent);
            std::string line;
            while (std::getline(in, line))
                if (line == "DEVTYPE=wwan") return InterfaceKind::Cellular;
        }
    }
    if (name.starts_with("ppp") || name.starts_with("wwan") || name.starts_with("wwp"))
        return InterfaceKind::Cellular;
    return InterfaceKind::Wired;
}

}  // namespace vlm::platform::linux_
