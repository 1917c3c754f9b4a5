/*
 * Tells whether AddressSanitizer is compiled in, leaks a block on request, and reruns the current
 * executable through the shell to capture one test's output.
 */
#include "support/PlantedLeak.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "support/RunCommand.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VLM_TEST_HAS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro under -fsanitize=address; if both checks hold, the identical redefinition
// is legal.
#define VLM_TEST_HAS_ASAN 1
#endif

namespace vlm::test {

bool leakChecksEnabled() {
#ifdef VLM_TEST_HAS_ASAN
    return true;
#else
    return false;
#endif
}

namespace {
// Written through, so the allocation cannot be optimised away; cleared, so nothing points at it.
char* volatile lastPlanted = nullptr;
}  // namespace

__attribute__((noinline)) void plantLeak() {
    char* block = new char[4321];
    std::memset(block, 0x5a, 4321);
    lastPlanted = block;
    lastPlanted = nullptr;
}

ChildRun runThisBinaryWithOnly(const std::string& testName) {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // On failure the caller gets status -1 and empty output.
    if (n <= 0) return {};
    // readlink adds no terminating null, so n gives the length. LeakSanitizer reports on standard
    // error, hence 2>&1.
    const auto run = runCommand("'" + std::string(self, static_cast<std::size_t>(n)) + "' --gtest_filter='" +
                                testName + "' --gtest_also_run_disabled_tests 2>&1");
    return {run.status, run.out};
}

}  // namespace vlm::test
