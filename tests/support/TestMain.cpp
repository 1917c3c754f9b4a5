// The main of every test binary: binds the main run loop to the test thread and turns failures of
// the library's assertion facility into test failures instead of aborts.
#include <gtest/gtest.h>

#include "platform/Assert.h"
#include "platform/RunLoop.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vlm::platform::RunLoop::main();
    vlm::platform::setAssertionHandler([](const char* file, int line, const char* function, const std::string& msg) {
        ADD_FAILURE_AT(file, line) << "assertion failed in " << function << ": " << msg;
    });
    return RUN_ALL_TESTS();
}
