// Installs the WebKit platform once for the whole test binary, on the main thread, before the
// first test. Without a display every test fails with the reason.
#include <gtest/gtest.h>

#include "platform/webkit/WebKitPlatform.h"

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

// Under LeakSanitizer: GTK, fontconfig, D-Bus and the engine keep process-lifetime caches that
// they never free. Their allocations are ignored; ours are still reported. GLib is built without
// frame pointers, so a block from g_malloc shows no caller at all (gtk_init's own are such) and
// cannot be told apart: those are ignored too.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:gtk_init_check\n"
           "leak:libglib-2.0.so\n";
}
