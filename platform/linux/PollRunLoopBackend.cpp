#include "platform/linux/PollRunLoopBackend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace vlm::platform::linux_ {

PollRunLoopBackend::PollRunLoopBackend() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PollRunLoopBackend::~PollRunLoopBackend() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void PollRunLoopBackend::wakeUp() {
    // Only the main thread waits in ppoll, and `iterate` works out what is due before it waits: a
    // wake-up from the main thread itself has nobody to wake (and would cost two system calls).
    if (RunLoop* loop = loop_.load(); loop && loop->isMainThread()) return;
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can go wrong here.
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void PollRunLoopBackend::iterate(std::optional<Duration> maxWait) {
    RunLoop* loop = loop_.load();
    if (!loop) return;
    std::optional<Duration> wait = loop->timeToNextWork();
    if (maxWait && (!wait || *maxWait < *wait)) wait = maxWait;

    // Work is due now and the last round looked at the fds: run it without asking the kernel, which
    // would only say that nothing is ready yet (one system call per task round saved). The fds are
    // still looked at every few rounds, so a chain of tasks that keep posting cannot starve them;
    // a wake-up left in the eventfd keeps it readable until the next look. `runPending` (a zero
    // `maxWait`) always looks: it promises to handle what is ready now, fds included.
    const bool workDue = wait && *wait <= Duration::zero();
    if (workDue && (!maxWait || *maxWait > Duration::zero()) && roundsWithoutPoll_ < kMaxRoundsWithoutPoll &&
        !loop->isDispatchSuspended()) {
        ++roundsWithoutPoll_;
        loop->dispatch();
        return;
    }
    roundsWithoutPoll_ = 0;

    // The vector's storage is kept from one iteration to the next (main thread only). It is ours
    // while we run: a handler that iterates the loop itself finds the spare empty and makes its
    // own, and a handler may even destroy this backend.
    static std::vector<pollfd> spare;
    std::vector<pollfd> fds = std::move(spare);
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    if (!loop->isDispatchSuspended())
        loop->forEachFdWatch([&](int fd, short events) {
            if (events) fds.push_back({fd, events, 0});
        });

    timespec ts{};
    timespec* tsp = nullptr;
    if (wait) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(*wait, Duration::zero())).count();
        ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        tsp = &ts;
    }
    const int n = ::ppoll(fds.data(), fds.size(), tsp, nullptr);
    if (n < 0 && errno != EINTR) return;

    if (fds[0].revents & POLLIN) {
        std::uint64_t value;
        [[maybe_unused]] auto r = ::read(wakeFd_, &value, sizeof value);
    }
    if (n > 0)
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents) loop->dispatchFd(fds[i].fd, fds[i].revents);
    spare = std::move(fds);
    // Only `loop` from here on: a handler may have replaced (and destroyed) this backend.
    loop->dispatch();
}

}  // namespace vlm::platform::linux_
