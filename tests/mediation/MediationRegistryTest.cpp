/*
 * Checks the table that maps a network id to its signature and adapter class names, and how the
 * class registry decides which ids count as available. Only the signature class matters for
 * availability; the adapter class may be absent. Tests change both the table and the registry, so
 * each relies on starting with just the built-in ids 100 and 200 and neither of their classes
 * present.
 */
#include <gtest/gtest.h>

#include "lib/mediation/VLMMediationUtils.h"
#include "platform/ClassRegistry.h"
#include "support/DeviceFixture.h"

using vlm::platform::ClassRegistry;

namespace {

using MediationRegistry = vlm::test::DeviceFixture;

TEST_F(MediationRegistry, BuiltInEntries) {
    const auto sdks = VLMMediationUtils::supportedMediationSDKs();
    ASSERT_EQ(sdks.size(), 2u);
    EXPECT_EQ(sdks.at(100), VLMMediationSDKInfo("MMSDK", "VLMMillennialAdapter"));
    EXPECT_EQ(sdks.at(200), VLMMediationSDKInfo("InMobi", "VLMInMobiAdapter"));
    EXPECT_EQ(VLMMediationUtils::mediationSDKAdapterClassNameForSDK(200), "VLMInMobiAdapter");
    // An unknown id gives no value, not an empty name.
    EXPECT_EQ(VLMMediationUtils::mediationSDKAdapterClassNameForSDK(999), std::nullopt);
}

TEST_F(MediationRegistry, AvailabilityFollowsTheClassesPresent) {
    EXPECT_TRUE(VLMMediationUtils::availableMediationSDKs().empty());
    EXPECT_FALSE(VLMMediationUtils::isThirdPartySDKAvailable(200));

    ClassRegistry::shared().registerClass("InMobi");
    EXPECT_TRUE(VLMMediationUtils::isThirdPartySDKAvailable(200));
    EXPECT_FALSE(VLMMediationUtils::isThirdPartySDKAvailable(100));
    EXPECT_EQ(VLMMediationUtils::availableMediationSDKs(), (std::vector<unsigned>{200}));

    // Two ids sharing a signature class are each listed once.
    ClassRegistry::shared().registerClass("MMSDK");
    // "OtherAdapter" is never registered, yet 300 is listed, because its signature "InMobi" is
    // present.
    VLMMediationUtils::registerMediationSDK(300, "InMobi", "OtherAdapter");
    EXPECT_EQ(VLMMediationUtils::availableMediationSDKs(), (std::vector<unsigned>{100, 200, 300}));

    // A missing name and an empty name both count as not available; 400 below fails earlier,
    // having no table entry at all.
    EXPECT_FALSE(VLMMediationUtils::isClassAvailable(std::nullopt));
    EXPECT_FALSE(VLMMediationUtils::isClassAvailable(""));
    EXPECT_FALSE(VLMMediationUtils::isThirdPartySDKAvailable(400));
}

TEST_F(MediationRegistry, RegisterReplacesAndUnregisterRemoves) {
    // Registering an id already in the table overwrites both of its names.
    VLMMediationUtils::registerMediationSDK(100, "OtherSDK", "OtherAdapter");
    EXPECT_EQ(VLMMediationUtils::supportedMediationSDKs().at(100),
              VLMMediationSDKInfo("OtherSDK", "OtherAdapter"));
    VLMMediationUtils::unregisterMediationSDK(100);
    VLMMediationUtils::unregisterMediationSDK(100);  // absent: nothing happens
    EXPECT_EQ(VLMMediationUtils::supportedMediationSDKs().count(100), 0u);
}

// Two missing names are equal, but a missing name differs from an empty one. Both names take part:
// "a","b" and "a","c" are unequal.
TEST(MediationSDKInfo, EqualityByNames) {
    EXPECT_TRUE(VLMMediationSDKInfo("a", "b").isEqualToSDKInfo(VLMMediationSDKInfo("a", "b")));
    EXPECT_FALSE(VLMMediationSDKInfo("a", "b").isEqualToSDKInfo(VLMMediationSDKInfo("a", "c")));
    EXPECT_TRUE(VLMMediationSDKInfo().isEqualToSDKInfo(VLMMediationSDKInfo(std::nullopt, std::nullopt)));
    EXPECT_FALSE(VLMMediationSDKInfo("a", std::nullopt).isEqualToSDKInfo(VLMMediationSDKInfo("a", "")));
}

}  // namespace
