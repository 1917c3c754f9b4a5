#pragma once
// The main run loop inside GLib's default main context, so that WebKit's own events, our tasks
// and timers, and libcurl's sockets share one loop.
//
// Our work is one custom GSource attached to the default context. It is ready only when a task
// or timer of ours is due (or a watched fd is ready); otherwise its prepare hands GLib the time to
// our next timer. (A source that is always ready would starve WebKit's sources: pages would never
// load.) The fd watches are unix-fd tags on the same source, re-synced whenever the set changes.
// While the loop's dispatch is suspended (a nested wait such as a synchronous script evaluation)
// the source is never ready and its fd tags watch no events, so nothing of ours runs and the
// nested wait does not spin.
//
// `iterate` runs one iteration of the default context (a bounded wait uses a one-shot GLib
// timeout), so RunLoop::run, runUntil and runPending work unchanged; a host may equally run
// gtk_main() or a GMainLoop of the default context instead.
//
// Installed by the WebKit platform on the main thread, which must be the thread that iterates the
// default main context. `wakeUp` may be called from any thread.

#include <vector>

#include "vlm/platform/RunLoop.h"

typedef struct _GSource GSource;

namespace vlm::platform::webkit {

class GLibRunLoopBackend final : public RunLoopBackend {
  public:
    GLibRunLoopBackend() = default;
    ~GLibRunLoopBackend() override;

    void attach(RunLoop& loop) override;
    void detach() override;
    void wakeUp() override;
    void fdWatchesChanged() override;
    void iterate(std::optional<Duration> maxWait) override;

  private:
    struct Source;
    struct Tag {
        int fd;
        short events;
        void* tag;
    };
    friend struct GLibSourceFuncs;
    // Sets the events of every fd tag: the watched ones, or none while dispatch is suspended.
    void applyFdEvents(bool suspended);

    RunLoop* loop_ = nullptr;
    Source* source_ = nullptr;
    std::vector<Tag> tags_;
    bool fdsPaused_ = false;
};

}  // namespace vlm::platform::webkit
