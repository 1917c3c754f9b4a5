#pragma once

#include "vlm/VLMExport.h"

// The one assertion facility for programming errors (a call on the wrong thread, a missing
// required argument). Failures go to the installed handler; the default handler writes the failure
// to standard error and aborts. Tests install a handler that records instead. Any thread.

#include <functional>
#include <string>

namespace vlm::platform {

using AssertionHandler =
    std::function<void(const char* file, int line, const char* function, const std::string& message)>;

// Installs `handler` (an empty one restores the default) and returns the previous one.
VLM_EXPORT AssertionHandler setAssertionHandler(AssertionHandler handler);

VLM_EXPORT void assertionFailure(const char* file, int line, const char* function,
                                 const std::string& message);

}  // namespace vlm::platform

#define VLM_ASSERT(condition, message)                                                             \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::vlm::platform::assertionFailure(__FILE__, __LINE__, __PRETTY_FUNCTION__, (message)); \
    } while (0)
