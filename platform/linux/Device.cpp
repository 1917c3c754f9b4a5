/*
 * Reports facts about the machine: its model, system name and version, hardware type, network
 * addresses and default route. Overrides held in one mutex-guarded state are consulted first, and
 * the system supplies what they leave open. Facts are merged field by field, while an overriding
 * interface list replaces the real one whole. System facts are read once and kept, but interfaces
 * are enumerated afresh on each call without an override.
 */
#include "vlm/platform/Device.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cctype>
#include <mutex>

#include "platform/Files.h"
#include "platform/linux/OsRelease.h"
#include "platform/linux/RouteTable.h"
#include "vlm/VLMSettings.h"

namespace vlm::platform {
namespace {

// An unset optional means no override. A set but empty interface list is a real override, and
// reports a machine without interfaces.
struct DeviceState {
    mutable std::mutex mutex;
    std::optional<DeviceFacts> overrides;
    std::optional<std::vector<NetworkInterfaceAddress>> interfaces;
};

// Allocated once and never deleted, so calls made during static destruction still find a live
// mutex.
DeviceState& state() {
    static auto* s = new DeviceState;
    return *s;
}

std::string trimmed(const std::string& s) {
    // The text kept is the half-open range [b, e): "  X1\n" ends with b = 2 and e = 4, giving
    // "X1". All-space input ends with b == e and gives an empty string.
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string systemModel() {
    if (auto name = readFile("/sys/class/dmi/id/product_name")) {
        // The kernel ends the value with a newline. A blank name falls through to "Linux", so the
        // model is never empty.
        std::string model = trimmed(*name);
        if (!model.empty()) return model;
    }
    return "Linux";
}

std::string numericAddress(const struct sockaddr* addr) {
    if (!addr) return {};
    // Sized for the longer IPv6 form, terminator included, so either family fits.
    char text[INET6_ADDRSTRLEN] = {};
    if (addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return text;
    } else if (addr->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(addr);
        if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return text;
    }
    // Other address families, such as link-layer entries, have no numeric text here and give an
    // empty string.
    return {};
}

}  // namespace

Device& Device::shared() {
    static auto* instance = new Device;
    return *instance;
}

// What the system says, read once: the model, the system's name and version and the machine do
// not change while the process runs, and the ad call asks for them at every load.
static const DeviceFacts& systemFacts() {
    static const DeviceFacts facts = [] {
        DeviceFacts read;
        read.model = systemModel();
        struct utsname uts {};
        const bool haveUname = ::uname(&uts) == 0;
        auto osRelease = linux_::readOsRelease();
        // A missing os-release file and a missing key both give an empty string, so the uname
        // fallbacks below cover either case.
        auto value = [&](const char* key) -> std::string {
            if (!osRelease) return {};
            auto it = osRelease->find(key);
            return it == osRelease->end() ? std::string() : it->second;
        };
        read.systemName = value("NAME");
        if (read.systemName.empty() && haveUname) read.systemName = uts.sysname;
        read.systemVersion = value("VERSION_ID");
        if (read.systemVersion.empty() && haveUname) read.systemVersion = uts.release;
        if (haveUname) read.hardwareMachine = uts.machine;
        return read;
    }();
    return facts;
}

// An empty override field counts as not set: overriding only the model leaves the other three to
// the system. The lock covers just the copy, so a slow first read of the system facts does not
// hold up the setters.
DeviceFacts Device::facts() const {
    DeviceFacts facts;
    {
        std::lock_guard lock(state().mutex);
        if (state().overrides) facts = *state().overrides;
    }
    const DeviceFacts& system = systemFacts();
    if (facts.model.empty()) facts.model = system.model;
    if (facts.systemName.empty()) facts.systemName = system.systemName;
    if (facts.systemVersion.empty()) facts.systemVersion = system.systemVersion;
    if (facts.hardwareMachine.empty()) facts.hardwareMachine = system.hardwareMachine;
    return facts;
}

std::string Device::hardwareMachine() const {
    {
        std::lock_guard lock(state().mutex);
        if (state().overrides && !state().overrides->hardwareMachine.empty())
            return state().overrides->hardwareMachine;
    }
    return systemFacts().hardwareMachine;
}

// Replaces the earlier overrides as a whole, without merging; nullopt removes them.
void Device::setOverrides(std::optional<DeviceFacts> overrides) {
    std::lock_guard lock(state().mutex);
    state().overrides = std::move(overrides);
}

std::optional<std::vector<NetworkInterfaceAddress>> Device::interfaceAddresses() const {
    {
        std::lock_guard lock(state().mutex);
        if (state().interfaces) return state().interfaces;
    }
    struct ifaddrs* list = nullptr;
    // nullopt means the enumeration failed, which callers can tell from an empty list.
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<NetworkInterfaceAddress> result;
    // There is one entry per address, not per interface, so a name can repeat: eth0 with an IPv4
    // and an IPv6 address appears at least twice.
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        NetworkInterfaceAddress item;
        item.name = entry->ifa_name ? entry->ifa_name : "";
        // An interface may have no address at all; it is still listed, with family 0 and empty
        // text.
        item.family = entry->ifa_addr ? entry->ifa_addr->sa_family : 0;
        item.address = numericAddress(entry->ifa_addr);
        result.push_back(std::move(item));
    }
    ::freeifaddrs(list);
    return result;
}

void Device::setInterfaceAddressesOverride(std::optional<std::vector<NetworkInterfaceAddress>> list) {
    std::lock_guard lock(state().mutex);
    state().interfaces = std::move(list);
}

std::string Device::defaultRouteInterface() const {
    // The qualifier selects the free function; the bare name would find this member and recurse.
    return linux_::defaultRouteInterface();
}

std::optional<std::string> infoDictionaryString(const std::string& key) {
    const nlohmann::json& info = vlm::settings().infoDictionary;
    if (!info.is_object()) return std::nullopt;
    auto it = info.find(key);
    // Values are not converted: a number stored under the key gives nullopt, as a missing key
    // does.
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace vlm::platform
