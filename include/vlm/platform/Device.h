#pragma once

#include "vlm/VLMExport.h"

// Facts about the device: model, system version, hardware model identifier, the network interface
// list and the application's information. Read from the system each time they are asked for
// (`uname`, DMI, /etc/os-release, getifaddrs); each can be fixed by the host or a test. Any thread.

#include <optional>
#include <string>
#include <vector>

namespace vlm::platform {

// The platform's device orientations (UIDeviceOrientation). The device's current orientation is
// UI state, kept by the UI platform (see CurrentDevice in platform/Application.h).
enum DeviceOrientation : int {
    DeviceOrientationUnknown = 0,
    DeviceOrientationPortrait = 1,
    DeviceOrientationPortraitUpsideDown = 2,
    DeviceOrientationLandscapeLeft = 3,
    DeviceOrientationLandscapeRight = 4,
    DeviceOrientationFaceUp = 5,
    DeviceOrientationFaceDown = 6,
};
inline bool isValidInterfaceOrientation(int deviceOrientation) {
    return deviceOrientation >= DeviceOrientationPortrait &&
           deviceOrientation <= DeviceOrientationLandscapeRight;
}

struct VLM_EXPORT NetworkInterfaceAddress {
    std::string name;     // interface name, for example "eth0"
    int family = 0;       // AF_INET, AF_INET6, ...
    std::string address;  // numeric text (dotted quad for AF_INET), empty when the entry has none
};

struct VLM_EXPORT DeviceFacts {
    std::string model;            // the device's model name: DMI product name, else "Linux"
    std::string systemName;       // /etc/os-release NAME, else uname sysname
    std::string systemVersion;    // /etc/os-release VERSION_ID, else uname release
    std::string hardwareMachine;  // the hardware model identifier: uname machine ("x86_64")
};

class VLM_EXPORT Device {
  public:
    static Device& shared();

    // The facts now: each field from its override when set, else read from the system.
    DeviceFacts facts() const;
    // facts().hardwareMachine alone, without reading the other facts (asked at every ad call).
    std::string hardwareMachine() const;
    // Fields left empty in `overrides` are read from the system. nullopt clears every override.
    void setOverrides(std::optional<DeviceFacts> overrides);

    // The interface list (getifaddrs), or nullopt when listing fails. A fixed list replaces it.
    std::optional<std::vector<NetworkInterfaceAddress>> interfaceAddresses() const;
    void setInterfaceAddressesOverride(std::optional<std::vector<NetworkInterfaceAddress>> list);

    // The name of the interface of the default route, or empty (from /proc/net/route).
    std::string defaultRouteInterface() const;
};

// The host's information dictionary value for `key` when it is a string.
VLM_EXPORT std::optional<std::string> infoDictionaryString(const std::string& key);

}  // namespace vlm::platform
