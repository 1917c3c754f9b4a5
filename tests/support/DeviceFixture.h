#pragma once
// A test fixture that puts the library's shared state (configuration, simulated device, identifier
// service, reachability, mediation registry, clock) into a known state before each test and back
// afterwards. The device defaults to the one of the ad call's worked example.

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vlm::test {

class DeviceFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Sets the loop's mock clock to this many seconds after 2001-01-01 00:00:00 UTC.
    void setNow(double secondsSinceReferenceDate);
    void setAdvertisingIdentifier(std::optional<std::string> identifier, bool trackingEnabled = true);
    void setUserAgent(std::optional<std::string> userAgent);
};

}  // namespace vlm::test
