/*
 * Passes assertion failures to one replaceable process-wide handler, or prints them and aborts
 * when none is installed.
 */
#include "platform/Assert.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vlm::platform {
namespace {
std::mutex gMutex;
AssertionHandler& handlerSlot() {
    static AssertionHandler handler;
    return handler;
}
}  // namespace

AssertionHandler setAssertionHandler(AssertionHandler handler) {
    std::lock_guard lock(gMutex);
    auto previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

void assertionFailure(const char* file, int line, const char* function, const std::string& message) {
    AssertionHandler handler;
    {
        std::lock_guard lock(gMutex);
        // Copied so that the handler runs with the mutex free: it may call setAssertionHandler, or
        // fail an assertion itself, without deadlocking.
        handler = handlerSlot();
    }
    if (handler) {
        handler(file, line, function, message);
        // When the handler returns, execution continues after the failed VLM_ASSERT.
        return;
    }
    std::fprintf(stderr, "vlm: assertion failed: %s\n  in %s (%s:%d)\n", message.c_str(), function, file,
                 line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace vlm::platform
