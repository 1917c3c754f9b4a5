#pragma once
// The standalone run loop backend: waits with ppoll(2) on an eventfd (for wake-ups from any
// thread) and the loop's fd watches. The default backend of every process; the WebKit platform
// replaces it with one that runs inside GLib's main context.

#include <atomic>

#include "vlm/platform/RunLoop.h"

namespace vlm::platform::linux_ {

class PollRunLoopBackend final : public RunLoopBackend {
  public:
    PollRunLoopBackend();
    ~PollRunLoopBackend() override;

    void attach(RunLoop& loop) override { loop_ = &loop; }
    void detach() override { loop_ = nullptr; }
    void wakeUp() override;
    void fdWatchesChanged() override {}
    void iterate(std::optional<Duration> maxWait) override;

  private:
    std::atomic<RunLoop*> loop_{nullptr};  // read by wakeUp on any thread
    int wakeFd_ = -1;
    // Rounds dispatched in a row without a ppoll (main thread only); see `iterate`.
    static constexpr int kMaxRoundsWithoutPoll = 4;
    int roundsWithoutPoll_ = 0;
};

}  // namespace vlm::platform::linux_
