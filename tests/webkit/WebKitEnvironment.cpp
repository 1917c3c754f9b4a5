// Installs the WebKit platform once for the whole test binary, on the main thread, before the
// first test. Without a display every test fails with the reason.
#include <gtest/gtest.h>

#include "vlm/platform/webkit/WebKitPlatform.h"

namespace {

class WebKitEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Automation: a test that opens a URL outside must not start the desktop's browser.
        vlm::platform::webkit::WebKitOptions options;
        options.automation = true;
        ASSERT_TRUE(vlm::platform::webkit::install(options))
            << "the WebKit tests need a display: run them under xvfb-run -a";
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WebKitEnvironment);

}  // namespace
