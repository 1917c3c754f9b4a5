// A leak of ours in a task run by the WebKit platform's loop is reported, with the suppression list
// every test uses in force. The loop is a GLib source in the default main context, so GLib's frames
// are below the task on the allocation's stack: a list that hid every stack through GLib would hide
// this one.
#include <gtest/gtest.h>

#include "support/PlantedLeak.h"
#include "vlm/platform/RunLoop.h"

using vlm::platform::RunLoop;

TEST(PlantedLeak, DISABLED_LeaksInAPostedTask) {
    bool ran = false;
    RunLoop::main().post([&ran] {
        vlm::test::plantLeak();
        ran = true;
    });
    ASSERT_TRUE(RunLoop::main().runUntil([&ran] { return ran; }, std::chrono::seconds(10)));
}

TEST(PlantedLeak, ALeakInAPostedTaskIsReported) {
    if (!vlm::test::leakChecksEnabled()) GTEST_SKIP() << "built without LeakSanitizer (./dev asan has it)";
    const auto child = vlm::test::runThisBinaryWithOnly("PlantedLeak.DISABLED_LeaksInAPostedTask");
    EXPECT_NE(child.status, 0) << child.out;
    EXPECT_NE(child.out.find("LeakSanitizer: detected memory leaks"), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("plantLeak"), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("4321 byte(s)"), std::string::npos) << child.out;
}
