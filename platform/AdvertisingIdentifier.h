#pragma once
// The advertising identifier service. Supplied by the host (absent by default): the host installs a
// provider that gives the identifier and the user's tracking choice. Any thread.

#include <functional>
#include <optional>
#include <string>

namespace vlm::platform {

struct AdvertisingIdentifierInfo {
    // Canonical UUID text, 36 characters, upper-case hexadecimal in 8-4-4-4-12 groups. The service
    // answers "00000000-0000-0000-0000-000000000000" when the user limits ad tracking.
    std::string identifier;
    bool trackingEnabled = false;
};

using AdvertisingIdentifierProvider = std::function<AdvertisingIdentifierInfo()>;

// Installs the service (an empty provider removes it).
void setAdvertisingIdentifierProvider(AdvertisingIdentifierProvider provider);
// True when a service is installed.
bool isAdvertisingIdentifierServiceAvailable();
// The service's answer now, or nullopt when there is no service.
std::optional<AdvertisingIdentifierInfo> advertisingIdentifier();

}  // namespace vlm::platform
