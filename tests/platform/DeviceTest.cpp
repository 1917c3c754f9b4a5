/*
 * Checks what the device reports about itself: system facts, the parsed os-release text, network
 * interfaces and strings from the info dictionary. Facts and interfaces come from the running
 * system until an override is set on the shared Device object, and an override of facts replaces
 * only the fields it fills in. The overrides outlast a single test, so the fixture clears them.
 */
#include "vlm/platform/Device.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cctype>

#include "platform/linux/OsRelease.h"
#include "vlm/VLMSettings.h"

using namespace vlm::platform;

namespace {

class DeviceTest : public ::testing::Test {
  protected:
    // Runs even when an assertion ended the test early, so a fixed model or address list cannot
    // leak into the next one.
    void TearDown() override {
        Device::shared().setOverrides(std::nullopt);
        Device::shared().setInterfaceAddressesOverride(std::nullopt);
    }
};

TEST_F(DeviceTest, FactsComeFromTheSystemUnlessOverridden) {
    struct utsname uts {};
    ASSERT_EQ(::uname(&uts), 0);
    const DeviceFacts system = Device::shared().facts();
    EXPECT_FALSE(system.model.empty());
    EXPECT_FALSE(system.systemName.empty());
    EXPECT_FALSE(system.systemVersion.empty());
    EXPECT_EQ(system.hardwareMachine, uts.machine);
    // A trailing newline in the model would show up here. The cast is needed because isspace is
    // undefined for negative char values.
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(system.model.back()))) << system.model;

    DeviceFacts fixed;
    fixed.model = "Kiosk";
    fixed.systemVersion = "6.1.3";
    Device::shared().setOverrides(fixed);
    const DeviceFacts mixed = Device::shared().facts();
    EXPECT_EQ(mixed.model, "Kiosk");
    EXPECT_EQ(mixed.systemVersion, "6.1.3");
    EXPECT_EQ(mixed.systemName, system.systemName);  // left empty: still the system's
    EXPECT_EQ(mixed.hardwareMachine, system.hardwareMachine);

    Device::shared().setOverrides(std::nullopt);
    EXPECT_EQ(Device::shared().facts().model, system.model);
}

TEST_F(DeviceTest, OsReleaseParsing) {
    auto values = linux_::parseOsRelease(
        "# comment\n"
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "NAME=\"Debian GNU/Linux\"\n"
        "VERSION_ID=\"12\"\n"
        "ID=debian\n"
        "QUOTED='single quoted'\n"
        "ESCAPED=\"say \\\"hi\\\" \\$x\"\n"
        "BROKEN=\"no end\n"
        "not an assignment\n"
        "BAD KEY=1\n"
        "\n");
    EXPECT_EQ(values["NAME"], "Debian GNU/Linux");
    EXPECT_EQ(values["VERSION_ID"], "12");
    EXPECT_EQ(values["ID"], "debian");
    EXPECT_EQ(values["QUOTED"], "single quoted");
    EXPECT_EQ(values["ESCAPED"], "say \"hi\" $x");
    EXPECT_EQ(values.count("BROKEN"), 0u);
    // The six are the five looked up above and PRETTY_NAME. The comment, the blank line, the
    // unclosed quote, the line without "=" and the key with a space are each skipped without
    // ending the parse.
    EXPECT_EQ(values.size(), 6u);
}

TEST_F(DeviceTest, InterfaceListFromTheSystemOrTheOverride) {
    auto system = Device::shared().interfaceAddresses();
    ASSERT_TRUE(system);
    bool loopback = false;
    for (const auto& entry : *system) {
        // The other interfaces depend on the machine, so only the IPv4 loopback address is
        // required.
        if (entry.family == AF_INET && entry.address == "127.0.0.1") {
            loopback = true;
            in_addr parsed{};
            EXPECT_EQ(::inet_pton(AF_INET, entry.address.c_str(), &parsed), 1);
        }
    }
    EXPECT_TRUE(loopback);

    std::vector<NetworkInterfaceAddress> fixed = {
        {"lo0", AF_INET, "127.0.0.1"}, {"en0", AF_INET6, "fe80::1"}, {"en0", AF_INET, "192.168.1.20"}};
    Device::shared().setInterfaceAddressesOverride(fixed);
    auto listed = Device::shared().interfaceAddresses();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[2].address, "192.168.1.20");
}

TEST_F(DeviceTest, InfoDictionaryStrings) {
    auto& info = vlm::settings().infoDictionary;
    const auto saved = info;
    info["CFBundleDisplayName"] = "Display";
    info["UIViewControllerBasedStatusBarAppearance"] = false;
    EXPECT_EQ(infoDictionaryString("CFBundleDisplayName"), "Display");
    // A value of another type gives no string; false is not turned into "false".
    EXPECT_EQ(infoDictionaryString("UIViewControllerBasedStatusBarAppearance"), std::nullopt);
    EXPECT_EQ(infoDictionaryString("Missing"), std::nullopt);
    // The dictionary belongs to the process-wide settings, so it is put back by hand.
    info = saved;
}

}  // namespace
