#include "lib/core/VLMConfiguration.h"

#include <sys/socket.h>  // AF_INET

#include <string_view>

#include "platform/AdvertisingIdentifier.h"
#include "platform/Digest.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/Device.h"
#include "vlm/platform/UIPlatform.h"

namespace {

constexpr const char* kLimitedTrackingIdentifier = "00000000-0000-0000-0000-000000000000";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

}  // namespace

VLMConfiguration& VLMConfiguration::sharedInstance() {
    // Created once under the initialisation lock of a function-local static and never destroyed,
    // so objects that log while the process exits still find it.
    static VLMConfiguration* instance = new VLMConfiguration();
    return *instance;
}

void VLMConfiguration::setSiteID(int siteID, const std::optional<std::string>& baseURL) {
    siteID_ = siteID;
    setBaseURL(baseURL);
}

// Strings are values here: storing an equal text again is the same as keeping it.
void VLMConfiguration::setBaseURL(const std::optional<std::string>& baseURL) {
    if (&baseURL == &baseURL_) return;
    baseURL_ = baseURL;
}

// The advertising identifier, cached; the all-zero identifier of limited tracking counts as none.
// With hashing on, the cached value is the MD5 of the identifier (of the empty text when there is
// none), so it is always present. An absent identifier is not cached and is asked for again.
std::optional<std::string> VLMConfiguration::UID() {
    if (cachedUID_) return cachedUID_;
    if (auto info = vlm::platform::advertisingIdentifier()) {
        if (info->identifier != kLimitedTrackingIdentifier) cachedUID_ = info->identifier;
    }
    if (hashing_) cachedUID_ = md5HexDigest(cachedUID_);
    return cachedUID_;
}

void VLMConfiguration::enableIdentifierHashing() {
    resetUID();
    hashing_ = true;
}

void VLMConfiguration::disableIdentifierHashing() {
    resetUID();
    hashing_ = false;
}

void VLMConfiguration::setCoordinate(VLMLocationCoordinate2D coordinate, double accuracy) {
    coordinate_ = coordinate;
    accuracy_ = accuracy;
}

void VLMConfiguration::setLocation(const VLMLocation* location) {
    if (location == nullptr) {
        setCoordinate({0, 0}, 0);
        return;
    }
    setCoordinate(location->coordinate, location->horizontalAccuracy);
}

std::optional<std::string> VLMConfiguration::appName() {
    // Made once: every ad call asks.
    static const std::string kDisplayName = "CFBundleDisplayName";
    static const std::string kName = "CFBundleName";
    if (auto name = vlm::platform::infoDictionaryString(kDisplayName)) return name;
    return vlm::platform::infoDictionaryString(kName);
}

std::string VLMConfiguration::architecture() {
    return vlm::platform::Device::shared().hardwareMachine();
}

std::string VLMConfiguration::userAgent() {
    if (auto engineAgent = vlm::platform::ui().userAgent()) return *engineAgent;
    const vlm::platform::DeviceFacts facts = vlm::platform::Device::shared().facts();
    std::string model = facts.model;
    replaceAll(model, " Simulator", "");
    std::string version = facts.systemVersion;
    replaceAll(version, ".", "_");
    // Written into one buffer: the ad call asks for it at every call.
    constexpr std::string_view kStart = "Mozilla/5.0 (";
    constexpr std::string_view kMiddle = "; U; CPU OS ";
    constexpr std::string_view kEnd = " like Mac OS X; en-us)";
    std::string agent;
    agent.reserve(kStart.size() + model.size() + kMiddle.size() + version.size() + kEnd.size());
    agent.append(kStart).append(model).append(kMiddle).append(version).append(kEnd);
    return agent;
}

// The IPv4 address of the reported interface (a setting, else the interface of the default route);
// the last IPv4 entry of that name wins, as the interface list may hold several.
std::string VLMConfiguration::IPAddress() {
    std::string result = "error";
    const auto& device = vlm::platform::Device::shared();
    std::string interfaceName = vlm::settings().reportedInterfaceName;
    if (interfaceName.empty()) interfaceName = device.defaultRouteInterface();
    const auto list = device.interfaceAddresses();
    if (!list || interfaceName.empty()) return result;
    for (const auto& entry : *list) {
        if (entry.family == AF_INET && entry.name == interfaceName && !entry.address.empty())
            result = entry.address;
    }
    return result;
}

std::string VLMConfiguration::md5HexDigest(const std::optional<std::string>& text) {
    std::string_view bytes = text ? std::string_view(*text) : std::string_view();
    // The digest covers the text up to its first zero byte, as a C string would be read.
    bytes = bytes.substr(0, bytes.find('\0'));
    const auto digest = vlm::platform::md5(bytes);
    std::string hex(32, '\0');
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return hex;
}

void VLMConfiguration::resetForTesting() {
    siteID_ = 0;
    baseURL_.reset();
    testMode_ = false;
    logging_ = false;
    hashing_ = false;
    masterTimestamp_.reset();
    cachedUID_.reset();
    coordinate_ = {};
    accuracy_ = 0;
    heading_ = 0;
}
