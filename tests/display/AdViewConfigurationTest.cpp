/*
 * Checks that the static setters of VLMAdView end up in the shared VLMConfiguration, and when the
 * deprecated ones log a warning. The fixture diverts VLMLogger into a vector so the tests can read
 * what was logged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "support/DeviceFixture.h"
#include "vlm/VLMAdView.h"

namespace {

class AdViewConfiguration : public vlm::test::DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        // The sink captures this fixture, so TearDown has to put the former one back before the
        // fixture is destroyed.
        previous_ = VLMLogger::setSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        VLMLogger::setSink(previous_);
        DeviceFixture::TearDown();
    }
    std::vector<std::string> lines;
    VLMConfiguration& config = VLMConfiguration::sharedInstance();

  private:
    VLMLogger::Sink previous_;
};

TEST_F(AdViewConfiguration, ForwardsToTheConfiguration) {
    VLMAdView::setSiteID(42, "http://ads.test");
    VLMAdView::setCoordinate({1.5, 2.5});
    EXPECT_EQ(config.siteID(), 42);
    EXPECT_EQ(config.baseURL(), "http://ads.test");
    // Setting a coordinate without an accuracy stores -1.
    EXPECT_EQ(config.locationAccuracy(), -1.0);
    VLMAdView::setCoordinate({3, 4}, 12);
    EXPECT_EQ(config.locationCoordinate(), (VLMLocationCoordinate2D{3, 4}));
    EXPECT_EQ(config.locationAccuracy(), 12);
    VLMAdView::setHeading(90);
    EXPECT_EQ(config.locationHeading(), 90);
    VLMAdView::setTestModeEnabled(true);
    EXPECT_TRUE(config.isInTestMode());
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST_F(AdViewConfiguration, DeprecatedCallsWarnOnlyWhenLoggingWasAlreadyOn) {
    // Logging is still off when this call decides whether to warn, so its own warning is not
    // printed; the same call further down does print one.
    VLMAdView::enableLogging();
    EXPECT_TRUE(config.isLoggingEnabled());
    EXPECT_TRUE(lines.empty());

    VLMAdView::enableTestMode();
    // Asserted before indexing, as reading past the end of a vector is undefined.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "\n-------------\nVLM Warning : The enableTestMode method is deprecated. You should use the "
              "setTestModeEnabled: method instead.\n-------------\n");
    EXPECT_TRUE(config.isInTestMode());

    VLMAdView::enableLogging();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(
        lines[1].find("The enableLogging method is deprecated. You should use the setLoggingEnabled: method"),
        std::string::npos);
}
#pragma GCC diagnostic pop

}  // namespace
