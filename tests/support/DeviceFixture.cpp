/*
 * Puts the library's process-wide singletons into one known state for each test and clears them
 * again afterwards. SetUp and TearDown share a single reset routine, so leftovers from tests
 * outside the fixture are cleared too. SetUp then layers mock time, Wi-Fi reachability, device
 * facts, a language and an app name on top. The other methods change single settings during a
 * test; the reset also drops the identifier provider and the user agent.
 */
#include "support/DeviceFixture.h"

#include "lib/adserver/VLMURLManager.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/mediation/VLMMediationUtils.h"
#include "platform/AdvertisingIdentifier.h"
#include "platform/ClassRegistry.h"
#include "platform/Reachability.h"
#include "platform/headless/HeadlessPlatform.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/Device.h"
#include "vlm/platform/RunLoop.h"

namespace vlm::test {

namespace {
void resetSharedState() {
    using namespace vlm::platform;
    VLMConfiguration::sharedInstance().resetForTesting();
    VLMMediationUtils::resetRegistryForTesting();
    for (const auto& name : ClassRegistry::shared().registeredNames())
        ClassRegistry::shared().unregisterClass(name);
    setAdvertisingIdentifierProvider({});
    Reachability::shared().setOverride(std::nullopt);
    Device::shared().setOverrides(std::nullopt);
    Device::shared().setInterfaceAddressesOverride(std::nullopt);
    vlm::settings().preferredLanguages.clear();
    vlm::settings().infoDictionary.erase("CFBundleDisplayName");
    if (auto* headless = headless::HeadlessPlatform::current()) headless->setUserAgent(std::nullopt);
    // Pending work runs before mock time is switched off, so callbacks left over from one test
    // don't run inside the next.
    RunLoop::main().runPending();
    RunLoop::main().setMockTime(false);
}
}  // namespace

void DeviceFixture::SetUp() {
    using namespace vlm::platform;
    resetSharedState();
    RunLoop::main().setMockTime(true);
    Reachability::shared().setOverride(NetworkStatus::ReachableViaWiFi);
    DeviceFacts facts;
    facts.model = "iPhone Simulator";
    facts.systemVersion = "7.0";
    facts.hardwareMachine = "iPhone5,2";
    Device::shared().setOverrides(facts);
    vlm::settings().preferredLanguages = {"fr"};
    vlm::settings().infoDictionary["CFBundleDisplayName"] = "My App";
}

void DeviceFixture::TearDown() {
    resetSharedState();
}

void DeviceFixture::setNow(double secondsSinceReferenceDate) {
    vlm::platform::RunLoop::main().setMockWallTime(
        vlm::detail::dateFromSecondsSinceReferenceDate(secondsSinceReferenceDate));
}

void DeviceFixture::setAdvertisingIdentifier(std::optional<std::string> identifier, bool trackingEnabled) {
    // No identifier means no provider at all, rather than a provider that returns an empty
    // identifier.
    if (!identifier) {
        vlm::platform::setAdvertisingIdentifierProvider({});
        return;
    }
    vlm::platform::AdvertisingIdentifierInfo info{*identifier, trackingEnabled};
    // The lambda holds its own copy of info, so the provider stays usable after this call returns.
    vlm::platform::setAdvertisingIdentifierProvider([info] { return info; });
}

void DeviceFixture::setUserAgent(std::optional<std::string> userAgent) {
    if (auto* headless = vlm::platform::headless::HeadlessPlatform::current())
        headless->setUserAgent(userAgent);
}

}  // namespace vlm::test
