/*
 * Checks how the network status is derived from the kernel's routing tables and the interface
 * folders under sys. Most tests write small imitations of those files into a temporary folder and
 * probe it, so the machine's real network plays no part. The answer comes in two steps: pick the
 * interface of the best usable default route, then judge from its folder or name whether it is
 * mobile or not. The last two tests use the shared Reachability object, first with a fixed answer
 * and then against real routes in a child process.
 */
#include "platform/Reachability.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/RouteTable.h"
#include "support/TempDir.h"

using vlm::platform::NetworkStatus;
using vlm::platform::probeSystemNetworkStatus;
using vlm::platform::Reachability;

namespace {

// The first line of the IPv4 table holds column titles and is not a route.
const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Destination and mask are hex words as a little-endian machine prints them, so the first byte of
// the address comes last: the loopback network is 0000007F.
std::string route(const std::string& iface, const char* destination, const char* flags, int metric,
                  const char* mask) {
    return iface + "\t" + destination + "\t0101A8C0\t" + flags + "\t0\t0\t" + std::to_string(metric) + "\t" +
           mask + "\t0\t0\t0\n";
}

// A default route has an all-zero destination and mask. Flags 0003 mean up (0001) plus gateway
// (0002).
std::string defaultRoute(const std::string& iface, int metric = 100, const char* flags = "0003") {
    return route(iface, "00000000", flags, metric, "00000000");
}

// The IPv6 table has no title line, separates its columns by spaces, gives the prefix length in
// hex and names the interface last.
std::string ipv6Route(const std::string& iface, const char* destination, const char* prefix,
                      const char* flags) {
    return std::string(destination) + " " + prefix + " 00000000000000000000000000000000 00 " +
           "fe800000000000000000000000000001 00000400 00000001 00000000 " + flags + " " + iface + "\n";
}

const std::string kZero6(32, '0');

// Stands in for /proc and /sys. A new fixture has neither table, so a test gets just the files it
// writes.
struct Fixture {
    vlm::test::TempDir dir{"vlm-reach"};
    std::string proc() const { return (dir / "proc").string(); }
    std::string sys() const { return (dir / "sys").string(); }
    void routes(const std::string& body) const { dir.write("proc/net/route", kRouteHeader + body); }
    void routes6(const std::string& body) const { dir.write("proc/net/ipv6_route", body); }
    void netFolder(const std::string& iface) const { dir.mkdir("sys/class/net/" + iface); }
    NetworkStatus probe() const { return probeSystemNetworkStatus(proc().c_str(), sys().c_str()); }
};

TEST(ReachabilityTest, InterfaceKindOfTheDefaultRoute) {
    struct Case {
        const char* name;
        const char* iface;
        const char* entry;  // created under sys/class/net/<iface>/, or null
        const char* content;
        NetworkStatus expected;
    } cases[] = {
        {"wireless folder", "wlp2s0", "wireless", nullptr, NetworkStatus::ReachableViaWiFi},
        {"phy80211 link", "wlan0", "phy80211", nullptr, NetworkStatus::ReachableViaWiFi},
        {"uevent wwan", "usb0", "uevent", "INTERFACE=usb0\nDEVTYPE=wwan\nIFINDEX=4\n",
         NetworkStatus::ReachableViaWWAN},
        {"uevent other devtype", "br0", "uevent", "DEVTYPE=bridge\n", NetworkStatus::ReachableViaWiFi},
        {"ppp name", "ppp0", nullptr, nullptr, NetworkStatus::ReachableViaWWAN},
        {"wwan name", "wwan0", nullptr, nullptr, NetworkStatus::ReachableViaWWAN},
        {"wwp name", "wwp0s20f0u6", nullptr, nullptr, NetworkStatus::ReachableViaWWAN},
        {"wired", "enp3s0", "uevent", "INTERFACE=enp3s0\n", NetworkStatus::ReachableViaWiFi},
        {"no sys entry", "eth0", nullptr, nullptr, NetworkStatus::ReachableViaWiFi},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The loopback route comes first and has metric 0, so a probe that took the first or
        // cheapest line without checking for a default route would pick lo.
        f.routes(route("lo", "0000007F", "0001", 0, "000000FF") + defaultRoute(c.iface));
        f.netFolder(c.iface);
        // Without an entry the folder stays empty and the name alone decides. An entry without
        // content becomes a folder, since its mere presence marks a wireless interface.
        if (c.entry) {
            if (c.content)
                f.dir.write(std::string("sys/class/net/") + c.iface + "/" + c.entry, c.content);
            else
                f.dir.mkdir(std::string("sys/class/net/") + c.iface + "/" + c.entry);
        }
        EXPECT_EQ(f.probe(), c.expected);
    }
}

TEST(ReachabilityTest, ChoosesTheUsableDefaultRouteWithTheLowestMetric) {
    Fixture f;
    f.dir.mkdir("sys/class/net/wlan0/wireless");
    // Each wrong choice is cheaper than the right one: eth0 has metric 0, wwan0 has 10 but carries
    // the reject flag 0200, ppp0 has 50 but lacks the up flag 0001. Of the usable two, wlan0 at
    // 100 beats eth1 at 600, although eth1 is listed first.
    f.routes(route("eth0", "0000A8C0", "0001", 0, "00FFFFFF") +  // not a default route
             defaultRoute("ppp0", 50, "0002") +                  // not up
             defaultRoute("wwan0", 10, "0203") +                 // a reject route
             defaultRoute("eth1", 600) + defaultRoute("wlan0", 100));
    // The name is checked as well, because eth1 would also count as ReachableViaWiFi.
    EXPECT_EQ(vlm::platform::linux_::defaultRouteInterface(f.proc()), "wlan0");
    EXPECT_EQ(f.probe(), NetworkStatus::ReachableViaWiFi);
}

TEST(ReachabilityTest, FallsBackOnTheIPv6DefaultRoute) {
    Fixture f;
    f.routes(route("eth0", "0000A8C0", "0001", 0, "00FFFFFF"));
    // The kernel's "unreachable" default through lo, a non-default route, then the real default.
    f.routes6(ipv6Route("lo", kZero6.c_str(), "00", "00200200") +
              ipv6Route("eth0", "fe800000000000000000000000000000", "40", "00000001") +
              ipv6Route("wwan0", kZero6.c_str(), "00", "00000003"));
    // The mobile answer can come only from wwan0. The lo line has an all-zero destination too, but
    // its flags hold reject (0200) and not up (0001).
    EXPECT_EQ(f.probe(), NetworkStatus::ReachableViaWWAN);
}

TEST(ReachabilityTest, NoDefaultRouteOrUnreadableTablesIsNotReachable) {
    {
        SCOPED_TRACE("only local routes");
        Fixture f;
        f.routes(route("eth0", "0000A8C0", "0001", 0, "00FFFFFF"));
        f.routes6(ipv6Route("lo", kZero6.c_str(), "00", "00200200"));
        EXPECT_EQ(f.probe(), NetworkStatus::NotReachable);
    }
    {
        SCOPED_TRACE("no tables");
        Fixture f;
        EXPECT_EQ(f.probe(), NetworkStatus::NotReachable);
    }
    {
        SCOPED_TRACE("garbage");
        Fixture f;
        // Short lines, blank fields, zero bytes and a metric that is not a number must be skipped.
        // The last line is a well-formed default route, but its interface name contains slashes
        // and would lead out of sys/class/net when used as a path.
        f.routes("eth0 zz\n\t\t\n" + std::string(3, '\0') + "\nwlan0 00000000 x 0003 0 0 nope 00000000\n" +
                 "../../etc\t00000000\t0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
        EXPECT_EQ(f.probe(), NetworkStatus::NotReachable);
    }
}

TEST(ReachabilityTest, OverrideFixesTheAnswer) {
    auto& r = Reachability::shared();
    r.setOverride(NetworkStatus::ReachableViaWWAN);
    EXPECT_EQ(r.currentStatus(), NetworkStatus::ReachableViaWWAN);
    EXPECT_TRUE(r.isReachable());
    r.setOverride(NetworkStatus::NotReachable);
    EXPECT_FALSE(r.isReachable());
    // The object is shared by the whole process, so an override left in place would also fix the
    // answers in later tests.
    r.setOverride(std::nullopt);
    EXPECT_EQ(r.override(), std::nullopt);
    EXPECT_EQ(r.currentStatus(), probeSystemNetworkStatus());
}

// The system's answer is kept between queries; a route that comes or goes must still show at the
// next query. Run in a child process with a network namespace of its own (root only), where the
// test can add and remove a default route without touching the machine's; the child must open its
// own watch on the routing table, not keep the one its parent opened before the fork.
TEST(ReachabilityTest, SeesRouteChangesBetweenQueries) {
    // The parent asks first: the child must not go on with the parent's socket and answer.
    (void)Reachability::shared().currentStatus();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new namespace belongs to this child and what it starts, and goes away with them.
        // Leaving through _exit skips the parent's exit handlers and buffered output, and the exit
        // code carries the result.
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        auto& r = Reachability::shared();
        // A fresh namespace has no default route, so any other answer here was carried over from
        // the parent.
        if (r.currentStatus() != NetworkStatus::NotReachable) _exit(1);
        // The shell inherits the child's namespace, so these commands change its routes and not
        // the machine's.
        if (std::system("ip tuntap add mode tun vlmtun0 && ip link set vlmtun0 up && "
                        "ip route add default dev vlmtun0") != 0)
            _exit(78);
        // The interface has no wireless folder and no mobile name, so it counts as
        // ReachableViaWiFi, like a wired one.
        if (r.currentStatus() != NetworkStatus::ReachableViaWiFi) _exit(2);
        if (std::system("ip route del default") != 0) _exit(78);
        if (r.currentStatus() != NetworkStatus::NotReachable) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Fails if a signal ended the child; without this check the exit code below would mean
    // nothing.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace of our own (not root)";
    if (WEXITSTATUS(status) == 78) GTEST_SKIP() << "ip cannot make a tun interface here";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: routes before any; 2: the new route unseen; 3: the removed route unseen";
}

}  // namespace
