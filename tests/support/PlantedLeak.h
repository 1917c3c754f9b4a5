#pragma once
// For the tests that show a leak of ours is reported by LeakSanitizer on each platform's run loop,
// whatever the suppression list hides: the test runs its own binary again as a child, the child
// leaks a block from a task posted on the main run loop, and the parent reads the child's report.

#include <string>

namespace vlm::test {

// True when this binary was built with AddressSanitizer's leak checking (the asan-ubsan preset).
bool leakChecksEnabled();

// Allocates a block and drops every pointer to it. Not inlined, so its name is on the report.
void plantLeak();

// Runs this test binary again with only `testName` (a DISABLED_ test) and returns its exit status
// and everything it printed.
struct ChildRun {
    int status = -1;
    std::string out;
};
ChildRun runThisBinaryWithOnly(const std::string& testName);

}  // namespace vlm::test
