#pragma once
// The calling process, for code that must tell a forked child from its parent (a log line's head,
// a socket the parent owns).

#include <sys/types.h>

namespace vlm::platform {

// The process id, as getpid() gives it, without a system call after the first: it is read once
// and again in every child made by fork(2), whose atfork handler refreshes it before the child
// runs any code of ours. (A child made with a raw clone or vfork runs no handlers; neither runs
// library code before it execs.) Any thread.
pid_t currentProcessId();

}  // namespace vlm::platform
