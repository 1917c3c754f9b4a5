// Installing the WebKit platform a second time: the platform in use keeps its first options, and
// a call asking for other ones says so instead of pretending they took effect.
#include <gtest/gtest.h>

#include <string>

#include "vlm/platform/webkit/WebKitPlatform.h"

namespace {

using vlm::platform::webkit::WebKitOptions;
using vlm::platform::webkit::WebKitPlatform;

TEST(WebKitInstall, ASecondInstallWithOtherOptionsFailsAndKeepsTheFirst) {
    WebKitPlatform* platform = WebKitPlatform::current();
    ASSERT_NE(platform, nullptr);
    const WebKitOptions first = platform->options();
    // The same options again: nothing to change, and that is fine.
    EXPECT_TRUE(vlm::platform::webkit::install(first));

    struct Case {
        const char* option;
        void (*change)(WebKitOptions&);
    };
    const Case cases[] = {
        {"screenWidth", [](WebKitOptions& o) { o.screenWidth += 100; }},
        {"screenScale", [](WebKitOptions& o) { o.screenScale = 3; }},
        {"scriptTimeout", [](WebKitOptions& o) { o.scriptTimeout = vlm::platform::seconds(7); }},
        {"automation", [](WebKitOptions& o) { o.automation = !o.automation; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        WebKitOptions other = first;
        c.change(other);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(vlm::platform::webkit::install(other));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.option), std::string::npos) << said;
        EXPECT_EQ(WebKitPlatform::current(), platform);
        EXPECT_EQ(platform->options(), first);
    }
}

}  // namespace
