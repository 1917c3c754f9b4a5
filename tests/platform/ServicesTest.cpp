// The small process-wide services: advertising identifier slot, class registry, localisation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/AdvertisingIdentifier.h"
#include "platform/ClassRegistry.h"
#include "platform/Files.h"
#include "support/TempDir.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/Localization.h"

using namespace vlm::platform;

namespace {

// The provider slot is shared by the whole process, so the test expects it empty at the start and
// empties it again at the end.
TEST(AdvertisingIdentifierTest, ProviderSlot) {
    EXPECT_FALSE(isAdvertisingIdentifierServiceAvailable());
    EXPECT_EQ(advertisingIdentifier(), std::nullopt);
    int asked = 0;
    // The provider refers to the local counter, so it must be removed before this test returns.
    setAdvertisingIdentifierProvider([&] {
        ++asked;
        return AdvertisingIdentifierInfo{"1E2DFA89-496A-47FD-9941-DF1FC4E6484A", true};
    });
    EXPECT_TRUE(isAdvertisingIdentifierServiceAvailable());
    auto info = advertisingIdentifier();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier, "1E2DFA89-496A-47FD-9941-DF1FC4E6484A");
    EXPECT_TRUE(info->trackingEnabled);
    EXPECT_EQ(asked, 1);  // asked at each call, never cached
    advertisingIdentifier();
    EXPECT_EQ(asked, 2);
    setAdvertisingIdentifierProvider({});
    EXPECT_FALSE(isAdvertisingIdentifierServiceAvailable());
}

// The value tells which factory made an object: 3 from the first one, 4 from its replacement.
struct Adapter : RuntimeObject {
    int value = 3;
};

TEST(ClassRegistryTest, RegisterCreateReplaceAndRemove) {
    // The registry is one shared object. Names left behind here would break the emptiness check at
    // the end of the concurrent test.
    auto& registry = ClassRegistry::shared();
    registry.registerClass("IMBanner");  // presence only
    registry.registerClass("Adapter", [] { return std::make_shared<Adapter>(); });
    EXPECT_TRUE(registry.isRegistered("IMBanner"));
    // A name registered without a factory gives null just like an unknown name; only isRegistered
    // tells the two apart.
    EXPECT_EQ(registry.create("IMBanner"), nullptr);
    auto made = std::dynamic_pointer_cast<Adapter>(registry.create("Adapter"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->value, 3);
    EXPECT_EQ(registry.create("Unknown"), nullptr);
    // The names come back in alphabetical order, not in the order of registration, which was
    // IMBanner first.
    EXPECT_EQ(registry.registeredNames(), (std::vector<std::string>{"Adapter", "IMBanner"}));

    registry.registerClass("Adapter", [] {
        auto a = std::make_shared<Adapter>();
        a->value = 4;
        return a;
    });
    EXPECT_EQ(std::dynamic_pointer_cast<Adapter>(registry.create("Adapter"))->value, 4);

    // A factory may use the registry itself.
    registry.registerClass("Outer", [&registry] { return registry.create("Adapter"); });
    EXPECT_NE(registry.create("Outer"), nullptr);

    for (const char* name : {"IMBanner", "Adapter", "Outer"}) registry.unregisterClass(name);
    // Removing an unknown name does nothing.
    registry.unregisterClass("never registered");
    EXPECT_FALSE(registry.isRegistered("Adapter"));
    EXPECT_TRUE(registry.registeredNames().empty());
}

TEST(ClassRegistryTest, ConcurrentUse) {
    auto& registry = ClassRegistry::shared();
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread works on a name of its own, so no other thread can remove it between
        // registering and creating. Each create must therefore succeed, giving 4 * 300 = 1200. The
        // index is captured by value because the loop goes on changing it.
        threads.emplace_back([&, t] {
            const std::string name = "C" + std::to_string(t);
            for (int i = 0; i < 300; ++i) {
                registry.registerClass(name, [] { return std::make_shared<Adapter>(); });
                if (registry.create(name)) ++made;
                registry.unregisterClass(name);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(made.load(), 1200);
    EXPECT_TRUE(registry.registeredNames().empty());
}

class LocalizationTest : public ::testing::Test {
  protected:
    // The settings are process-wide; clearing the path makes later tests look for the default
    // bundle again.
    void TearDown() override { vlm::settings().bundlePath.clear(); }
};

TEST_F(LocalizationTest, BuildTreeBundleBesideTheExecutable) {
    auto bundle = resourceBundlePath();
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->ends_with("/bin/vlm.bundle")) << *bundle;
    EXPECT_TRUE(fileExists(*bundle + "/locale/en/LC_MESSAGES/vlm.mo"));
    EXPECT_EQ(bundleResourcePath("locale/en/LC_MESSAGES/vlm.mo"), *bundle + "/locale/en/LC_MESSAGES/vlm.mo");
    EXPECT_EQ(bundleResourcePath("images/missing.png"), std::nullopt);
    // This path leads back to a file that exists in the bundle, yet it is refused because it
    // climbs out with "..".
    EXPECT_EQ(bundleResourcePath("../vlm.bundle/locale/en/LC_MESSAGES/vlm.mo"), std::nullopt);
    EXPECT_EQ(bundleResourcePath("/etc/passwd"), std::nullopt);
}

TEST_F(LocalizationTest, TextsFallBackOnTheirKeys) {
    EXPECT_EQ(localizedString("Open Maps?"), "Open Maps?");
    EXPECT_EQ(localizedString("No such text"), "No such text");
    // In a gettext catalogue the entry for the empty text holds the header, so a plain lookup of
    // "" would return that.
    EXPECT_EQ(localizedString(""), "");  // not the catalogue's header

    vlm::test::TempDir dir;
    vlm::settings().bundlePath = dir.string();  // a bundle without catalogue
    EXPECT_EQ(resourceBundlePath(), dir.string());
    EXPECT_EQ(localizedString("Open Maps?"), "Open Maps?");
}

}  // namespace
