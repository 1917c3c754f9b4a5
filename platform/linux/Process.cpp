/*
 * Keeps the process id in an atomic, filled on first use and refreshed in each forked child, so
 * later look-ups need no system call.
 */
#include "platform/Process.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace vlm::platform {
namespace {

std::atomic<pid_t> gProcessId{0};

void refreshProcessId() {
    gProcessId.store(::getpid(), std::memory_order_relaxed);
}

}  // namespace

pid_t currentProcessId() {
    static const bool registered = [] {
        // The fork handler runs only in children, so this process must store its own id here.
        refreshProcessId();
        ::pthread_atfork(nullptr, nullptr, refreshProcessId);
        return true;
    }();
    (void)registered;
    return gProcessId.load(std::memory_order_relaxed);
}

}  // namespace vlm::platform
