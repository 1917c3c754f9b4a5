#include <gtest/gtest.h>

#include <sys/socket.h>

#include "lib/core/VLMConfiguration.h"
#include "platform/AdvertisingIdentifier.h"
#include "platform/headless/HeadlessPlatform.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/Device.h"

namespace {

using vlm::platform::NetworkInterfaceAddress;

constexpr const char* kIdentifier = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
constexpr const char* kZeroIdentifier = "00000000-0000-0000-0000-000000000000";
// MD5 of zero bytes of input. It is also the expected user ID when hashing is on but no usable
// identifier exists.
constexpr const char* kEmptyMD5 = "d41d8cd98f00b204e9800998ecf8427e";

class VLMConfigurationTest : public ::testing::Test {
  protected:
    // The settings are copied before anything else runs, so TearDown can put back exactly what was
    // there even when a test edits the interface name or the info dictionary.
    void SetUp() override {
        savedSettings_ = vlm::settings();
        reset();
    }
    void TearDown() override {
        reset();
        vlm::settings() = savedSettings_;
    }
    // Also called in the middle of tests to start a new scenario. It does not touch
    // vlm::settings() or serviceCalls_, so a test that needs those cleared has to do it itself.
    static void reset() {
        VLMConfiguration::sharedInstance().resetForTesting();
        vlm::platform::setAdvertisingIdentifierProvider({});
        vlm::platform::Device::shared().setOverrides(std::nullopt);
        vlm::platform::Device::shared().setInterfaceAddressesOverride(std::nullopt);
        // The platform pointer can be null, and the check lets the tests that need no user agent
        // run without a headless platform.
        if (auto* headless = vlm::platform::headless::HeadlessPlatform::current())
            headless->setUserAgent(std::nullopt);
    }
    // Installs a service answering `identifier`, counting how often it is asked.
    void setIdentifier(std::string identifier) {
        // The lambda holds a copy of the identifier but a bare pointer to the fixture. The
        // provider must therefore be removed before the fixture is destroyed, which the reset in
        // TearDown does.
        vlm::platform::setAdvertisingIdentifierProvider([this, identifier] {
            ++serviceCalls_;
            // The second field is false just for the all-zero identifier, which is how these tests
            // imitate limited tracking.
            return vlm::platform::AdvertisingIdentifierInfo{identifier, identifier != kZeroIdentifier};
        });
    }

    VLMConfiguration& config_ = VLMConfiguration::sharedInstance();
    // GoogleTest builds a new fixture object for each test, so the count starts at 0 without any
    // help from SetUp.
    int serviceCalls_ = 0;
    vlm::Settings savedSettings_;
};

TEST_F(VLMConfigurationTest, SharedInstanceIsOneObjectWithZeroedState) {
    EXPECT_EQ(&VLMConfiguration::sharedInstance(), &config_);
    EXPECT_EQ(config_.siteID(), 0);
    EXPECT_FALSE(config_.baseURL());
    EXPECT_FALSE(config_.isInTestMode());
    EXPECT_FALSE(config_.isLoggingEnabled());
    EXPECT_FALSE(config_.isIdentifierHashingEnabled());
    EXPECT_FALSE(config_.masterURLTimestamp());
    EXPECT_EQ(config_.locationCoordinate(), (VLMLocationCoordinate2D{0, 0}));
    EXPECT_EQ(config_.locationAccuracy(), 0);
    EXPECT_EQ(config_.locationHeading(), 0);
}

TEST_F(VLMConfigurationTest, StoresHostValues) {
    config_.setSiteID(1000, std::string("http://127.0.0.1:8080"));
    EXPECT_EQ(config_.siteID(), 1000);
    EXPECT_EQ(config_.baseURL(), "http://127.0.0.1:8080");
    config_.setBaseURL(config_.baseURL());  // the stored value itself: nothing changes
    EXPECT_EQ(config_.baseURL(), "http://127.0.0.1:8080");
    config_.setBaseURL(std::string("http://127.0.0.1:9090"));
    EXPECT_EQ(config_.baseURL(), "http://127.0.0.1:9090");
    config_.setBaseURL(std::nullopt);
    EXPECT_FALSE(config_.baseURL());

    config_.enableTestMode();
    EXPECT_TRUE(config_.isInTestMode());
    config_.setTestModeEnabled(false);
    EXPECT_FALSE(config_.isInTestMode());
    // The second call replaces the first value, and the text comes back unchanged, with its
    // trailing slash.
    config_.setMasterURLTimestamp(std::string("410227200/"));
    config_.setMasterURLTimestamp(std::string("410227201/"));
    EXPECT_EQ(config_.masterURLTimestamp(), "410227201/");

    // A negative accuracy is stored as given, neither clamped nor rejected.
    config_.setCoordinate({48.8566, 2.3522}, -1.0);
    config_.setHeading(90);
    EXPECT_EQ(config_.locationCoordinate(), (VLMLocationCoordinate2D{48.8566, 2.3522}));
    EXPECT_EQ(config_.locationAccuracy(), -1.0);
    EXPECT_EQ(config_.locationHeading(), 90);

    VLMLocation fix{{1.5, -2.5}, 65};
    config_.setLocation(&fix);
    EXPECT_EQ(config_.locationCoordinate(), (VLMLocationCoordinate2D{1.5, -2.5}));
    EXPECT_EQ(config_.locationAccuracy(), 65);
    // A null location is valid input: it sets both coordinate and accuracy back to zero, wiping
    // the 1.5, -2.5 and 65 stored just above.
    config_.setLocation(nullptr);
    EXPECT_EQ(config_.locationCoordinate(), (VLMLocationCoordinate2D{0, 0}));
    EXPECT_EQ(config_.locationAccuracy(), 0);
}

TEST_F(VLMConfigurationTest, UIDFromTheAdvertisingIdentifier) {
    // With hashing off, a missing or all-zero identifier yields no user ID. With hashing on, both
    // yield the digest of empty input instead, so a hashed ID is present in all three hashed rows.
    struct Case {
        const char* name;
        std::optional<std::string> identifier;  // nullopt: no service
        bool hashing;
        std::optional<std::string> uid;
    } cases[] = {
        {"no service", std::nullopt, false, std::nullopt},
        {"no service, hashed", std::nullopt, true, kEmptyMD5},
        {"limited tracking", kZeroIdentifier, false, std::nullopt},
        {"limited tracking, hashed", kZeroIdentifier, true, kEmptyMD5},
        {"identifier", kIdentifier, false, kIdentifier},
        {"identifier, hashed", kIdentifier, true, "79439184c658a856ac644d76c5b015e6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the ID cached by an earlier row, or its hashing switch, would leak into the
        // next one.
        reset();
        if (c.identifier) setIdentifier(*c.identifier);
        if (c.hashing) config_.enableIdentifierHashing();
        EXPECT_EQ(config_.UID(), c.uid);
        // The repeated read must give the same answer whether the first one filled the cache or
        // found nothing.
        EXPECT_EQ(config_.UID(), c.uid);
    }
}

TEST_F(VLMConfigurationTest, UIDIsCachedUntilResetAndAbsentOneIsAskedAgain) {
    // No provider is installed yet, so this read finds nothing, and that empty result must not be
    // remembered.
    EXPECT_FALSE(config_.UID());
    setIdentifier(kIdentifier);  // the service appears later: the next call finds it
    EXPECT_EQ(config_.UID(), kIdentifier);
    EXPECT_EQ(config_.UID(), kIdentifier);
    EXPECT_EQ(serviceCalls_, 1);

    config_.resetUID();
    EXPECT_EQ(config_.UID(), kIdentifier);
    // Two calls in total: one for the first successful read and one after resetUID dropped the
    // cached value.
    EXPECT_EQ(serviceCalls_, 2);

    // Each switch of hashing forgets the cached value; twice in a row gives the same digest.
    config_.enableIdentifierHashing();
    EXPECT_EQ(config_.UID(), "79439184c658a856ac644d76c5b015e6");
    config_.enableIdentifierHashing();
    EXPECT_EQ(config_.UID(), "79439184c658a856ac644d76c5b015e6");
    // Both enable calls cleared the cache, although hashing was already on at the second, so each
    // following read asked the service once more: 2 + 2 = 4.
    EXPECT_EQ(serviceCalls_, 4);
    config_.disableIdentifierHashing();
    EXPECT_EQ(config_.UID(), kIdentifier);

    reset();
    // The counter belongs to the fixture and still holds the calls made above, so it is zeroed by
    // hand before the next count.
    serviceCalls_ = 0;
    setIdentifier(kZeroIdentifier);
    EXPECT_FALSE(config_.UID());
    EXPECT_FALSE(config_.UID());
    EXPECT_EQ(serviceCalls_, 2);  // limited tracking is never cached
}

TEST_F(VLMConfigurationTest, MD5HexDigest) {
    EXPECT_EQ(VLMConfiguration::md5HexDigest(std::string("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(VLMConfiguration::md5HexDigest(std::string()), kEmptyMD5);
    EXPECT_EQ(VLMConfiguration::md5HexDigest(std::nullopt), kEmptyMD5);
    // The explicit length of 5 keeps the embedded zero byte and what follows it. Built from the
    // bare literal, the string would stop after "ab" and the digest would not cover all the bytes.
    EXPECT_EQ(VLMConfiguration::md5HexDigest(std::string("ab\0cd", 5)), "187ef4436122d1cc2f40dc2b92f0eba0");
}

TEST_F(VLMConfigurationTest, UserAgentFromTheEngineElseBuilt) {
    auto* headless = vlm::platform::headless::HeadlessPlatform::current();
    ASSERT_NE(headless, nullptr);
    // An engine string is returned untouched even when it is empty; only nullopt leads to a built
    // one. Building drops the repeated " Simulator" suffix and turns dots in the version into
    // underscores, so "iPad Simulator Simulator" with 6.1.3 becomes iPad and 6_1_3.
    struct Case {
        std::optional<std::string> engine;
        const char* model;
        const char* version;
        const char* userAgent;
    } cases[] = {
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "iPhone", "7.0",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15"},
        {"", "iPhone", "7.0", ""},
        {std::nullopt, "iPhone Simulator", "6.1", "Mozilla/5.0 (iPhone; U; CPU OS 6_1 like Mac OS X; en-us)"},
        {std::nullopt, "iPad Simulator Simulator", "6.1.3",
         "Mozilla/5.0 (iPad; U; CPU OS 6_1_3 like Mac OS X; en-us)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userAgent);
        headless->setUserAgent(c.engine);
        vlm::platform::DeviceFacts facts;
        facts.model = c.model;
        facts.systemVersion = c.version;
        vlm::platform::Device::shared().setOverrides(facts);
        EXPECT_EQ(VLMConfiguration::userAgent(), c.userAgent);
    }
}

TEST_F(VLMConfigurationTest, IPAddressOfTheReportedInterface) {
    const NetworkInterfaceAddress lo{"lo", AF_INET, "127.0.0.1"};
    const NetworkInterfaceAddress v6{"en0", AF_INET6, "fe80::1"};
    const NetworkInterfaceAddress v4{"en0", AF_INET, "192.168.1.20"};
    const NetworkInterfaceAddress v4b{"en0", AF_INET, "10.0.0.7"};
    const NetworkInterfaceAddress other{"en1", AF_INET, "172.16.0.2"};
    // Only IPv4 entries whose name equals the reported interface count, and a later match replaces
    // an earlier one. In the second row both en0 IPv4 entries match, so the second is returned
    // although en1 stands between them. With no match the result is the literal text "error".
    struct Case {
        const char* name;
        std::vector<NetworkInterfaceAddress> list;
        const char* address;
    } cases[] = {
        {"loopback, IPv6 and IPv4", {lo, v6, v4}, "192.168.1.20"},
        {"last IPv4 entry wins", {v4, other, v4b, v6}, "10.0.0.7"},
        {"IPv6 only", {lo, v6, other}, "error"},
        {"empty list", {}, "error"},
    };
    vlm::settings().reportedInterfaceName = "en0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlm::platform::Device::shared().setInterfaceAddressesOverride(c.list);
        EXPECT_EQ(VLMConfiguration::IPAddress(), c.address);
    }
}

TEST_F(VLMConfigurationTest, IPAddressDefaultsToTheDefaultRouteInterface) {
    // An empty name means that the interface of the default route is used instead.
    vlm::settings().reportedInterfaceName.clear();
    const std::string routeInterface = vlm::platform::Device::shared().defaultRouteInterface();
    vlm::platform::Device::shared().setInterfaceAddressesOverride(
        std::vector<NetworkInterfaceAddress>{{routeInterface, AF_INET, "192.0.2.9"}});
    // The route interface comes from the machine running the test. If it has none, the name is
    // empty and the answer must be "error", even though the planted list holds an entry with that
    // same empty name.
    EXPECT_EQ(VLMConfiguration::IPAddress(), routeInterface.empty() ? "error" : "192.0.2.9");
}

TEST_F(VLMConfigurationTest, AppNameAndArchitecture) {
    // This is a reference to the live settings, so each edit below is visible to the next appName
    // call.
    auto& info = vlm::settings().infoDictionary;
    info = {{"CFBundleName", "demo"}, {"CFBundleDisplayName", "My App"}};
    EXPECT_EQ(VLMConfiguration::appName(), "My App");
    info.erase("CFBundleDisplayName");
    // CFBundleDisplayName takes precedence, and CFBundleName is used once it is gone. With neither
    // key there is no name at all.
    EXPECT_EQ(VLMConfiguration::appName(), "demo");
    info = nlohmann::json::object();
    EXPECT_FALSE(VLMConfiguration::appName());

    vlm::platform::DeviceFacts facts;
    facts.hardwareMachine = "iPhone5,2";
    vlm::platform::Device::shared().setOverrides(facts);
    EXPECT_EQ(VLMConfiguration::architecture(), "iPhone5,2");
}

}  // namespace
