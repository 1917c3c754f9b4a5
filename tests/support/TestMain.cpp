// The main of every test binary: binds the main run loop to the test thread, turns failures of the
// library's assertion facility into test failures instead of aborts, and gives the process its own
// XDG folders, so that nothing a test stores (user defaults, the creative cache, calendar files)
// lands in the home folder of whoever runs the suite. A test that needs other folders sets the
// variables itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Assert.h"
#include "vlm/platform/RunLoop.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    // A death test's child runs this main again: it keeps the folders of its parent.
    std::string scratch = (std::filesystem::temp_directory_path() / "vlm-tests-XXXXXX").string();
    const bool haveScratch = !std::getenv("VLM_TESTS_SCRATCH") && ::mkdtemp(scratch.data()) != nullptr;
    if (haveScratch) {
        ::setenv("VLM_TESTS_SCRATCH", scratch.c_str(), 1);
        for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const std::string folder = scratch + "/" + (name + 4);
            std::filesystem::create_directories(folder);
            ::setenv(name, folder.c_str(), 1);
        }
    }

    vlm::platform::RunLoop::main();
    vlm::platform::setAssertionHandler(
        [](const char* file, int line, const char* function, const std::string& msg) {
            ADD_FAILURE_AT(file, line) << "assertion failed in " << function << ": " << msg;
        });
    const int result = RUN_ALL_TESTS();

    if (haveScratch) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
    return result;
}
