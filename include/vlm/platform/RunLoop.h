#pragma once

#include "vlm/VLMExport.h"

// The main run loop: posted tasks, one-shot and repeating timers, file-descriptor watches, posts
// from worker threads, and the two clocks (real and mock time).
//
// One process-wide loop, `RunLoop::main()`, bound to the thread that first asks for it (the main
// thread). Everything except `post`, `postAndWait`, `now`, `wallNow` and `isMainThread` is main
// thread only. How the loop waits for work is a backend: the default one polls (standalone hosts,
// tests); the WebKit platform swaps in one that runs inside GLib's default main context.
//
// Ordering: a posted task never runs inside the call that posted it; it runs after the current
// handler returns, in posting order. Timers due at the same instant fire in creation order.
//
// Mock time: `setMockTime(true)` freezes the loop clock; `advanceBy(d)` moves it forward, firing
// the timers that fall due in order (and running the tasks they post before the next timer), with
// no real waiting. Timers created with `TimerClock::Real` (the HTTP layer's own time-outs) keep
// real time in both modes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace vlm::platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Task = std::function<void()>;

// Seconds as a double, the unit the library's timing rules are written in.
constexpr Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

enum class TimerClock { Loop, Real };

namespace detail {
struct TimerState;
struct FdWatchState;
class RunLoopCore;

// A task on the loop's queue: a move-only callable, kept inside the object when it is small (the
// usual posted lambda: a weak or shared target and a few captures, or a `Task`), else on the heap.
// A std::function keeps on the heap any lambda that holds a smart pointer, so posting through this
// type saves an allocation per post. Used by `RunLoop::post`; not meant for hosts.
class PostedTask {
  public:
    static constexpr std::size_t kInlineSize = 48;

    PostedTask() noexcept = default;
    template <class F, class D = std::decay_t<F>,
              class = std::enable_if_t<!std::is_same_v<D, PostedTask> && std::is_invocable_v<D&>>>
    explicit PostedTask(F&& f) {
        if constexpr (fitsInline<D>()) {
            ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
            ops_ = &kInlineOps<D>;
        } else {
            ::new (static_cast<void*>(storage_)) D*(new D(std::forward<F>(f)));
            ops_ = &kHeapOps<D>;
        }
    }
    PostedTask(PostedTask&& other) noexcept { takeFrom(other); }
    PostedTask& operator=(PostedTask&& other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    PostedTask(const PostedTask&) = delete;
    PostedTask& operator=(const PostedTask&) = delete;
    ~PostedTask() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }
    // Runs the callable; an empty task does nothing.
    void operator()() {
        if (ops_) ops_->invoke(storage_);
    }
    // Destroys the callable (what it captured goes now). The task is empty before the captures'
    // destructors run, as they may post or run code of their own.
    void reset() noexcept {
        if (const Ops* ops = std::exchange(ops_, nullptr)) ops->destroy(storage_);
    }

  private:
    struct Ops {
        void (*invoke)(void* storage);
        // Move-constructs the callable at `to` and destroys the one at `from`.
        void (*relocate)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };
    template <class D>
    static constexpr bool fitsInline() {
        return sizeof(D) <= kInlineSize && alignof(D) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<D>;
    }
    template <class D>
    static constexpr Ops kInlineOps = {[](void* s) { (*static_cast<D*>(s))(); },
                                       [](void* from, void* to) noexcept {
                                           D* f = static_cast<D*>(from);
                                           ::new (to) D(std::move(*f));
                                           f->~D();
                                       },
                                       [](void* s) noexcept { static_cast<D*>(s)->~D(); }};
    template <class D>
    static constexpr Ops kHeapOps = {
        [](void* s) { (**static_cast<D**>(s))(); },
        [](void* from, void* to) noexcept { ::new (to) D*(*static_cast<D**>(from)); },
        [](void* s) noexcept { delete *static_cast<D**>(s); }};

    void takeFrom(PostedTask& other) noexcept {
        if (!other.ops_) return;
        other.ops_->relocate(other.storage_, storage_);
        ops_ = std::exchange(other.ops_, nullptr);
    }

    alignas(std::max_align_t) unsigned char storage_[kInlineSize];
    const Ops* ops_ = nullptr;
};
}  // namespace detail

// A scheduled timer. RAII: destroying or reassigning the handle cancels the timer. Main thread.
class VLM_EXPORT Timer {
  public:
    Timer() = default;
    Timer(Timer&& other) noexcept;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Stops the timer; its task will not run again. Safe on an empty or already fired handle.
    void cancel();
    // True while the timer is scheduled (a one-shot timer stops being valid once it has fired).
    bool isValid() const;
    explicit operator bool() const { return isValid(); }
    // When it fires next, on the loop clock (`RunLoop::now`).
    std::optional<TimePoint> fireDate() const;

  private:
    friend class RunLoop;
    explicit Timer(std::shared_ptr<detail::TimerState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::TimerState> state_;
};

// Poll events for `RunLoop::watchFd` (same values as poll(2)).
enum FdEvents : short { FdReadable = 0x001, FdWritable = 0x004, FdError = 0x008, FdHangUp = 0x010 };

// A watch on a file descriptor. RAII: destroying the handle stops the watch. Main thread.
class VLM_EXPORT FdWatch {
  public:
    FdWatch() = default;
    FdWatch(FdWatch&& other) noexcept;
    FdWatch& operator=(FdWatch&& other) noexcept;
    FdWatch(const FdWatch&) = delete;
    FdWatch& operator=(const FdWatch&) = delete;
    ~FdWatch();

    void cancel();
    bool isValid() const;
    // Changes the events watched for (0 pauses the watch).
    void setEvents(short events);

  private:
    friend class RunLoop;
    explicit FdWatch(std::shared_ptr<detail::FdWatchState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::FdWatchState> state_;
};

class RunLoop;

// How the loop waits for work and gets woken. Implemented by the poll backend (platform/linux) and
// the GLib backend (platform/webkit). The backend asks the loop what is due (`RunLoop::timeToNextWork`),
// waits at most that long (and on the fds of `RunLoop::forEachFdWatch`), then calls `dispatch`.
class VLM_EXPORT RunLoopBackend {
  public:
    virtual ~RunLoopBackend() = default;
    // Called once when the backend is installed, on the main thread.
    virtual void attach(RunLoop& loop) = 0;
    // Called when the backend is replaced or the loop goes away.
    virtual void detach() {}
    // Any thread: a task was posted or a timer was added; a waiting `iterate` must return soon.
    virtual void wakeUp() = 0;
    // Main thread: the set of fd watches or their events changed.
    virtual void fdWatchesChanged() = 0;
    // Main thread: wait for work (up to `maxWait`; nullopt waits until woken) then dispatch it.
    // Returns after one round of dispatch or when the wait ended without work.
    virtual void iterate(std::optional<Duration> maxWait) = 0;
};

class VLM_EXPORT RunLoop {
  public:
    // The process-wide main loop. The first call binds it to the calling thread.
    static RunLoop& main();

    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // --- Threads ---------------------------------------------------------------------------
    bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }
    std::thread::id mainThreadId() const { return mainThread_; }

    // --- Tasks -----------------------------------------------------------------------------
    // Any thread. The task runs on the main thread after the current handler returns.
    void post(Task task);
    // The same for any callable (a lambda needs not be copyable); a small one is queued without
    // an allocation of its own.
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task> &&
                                                std::is_invocable_v<std::decay_t<F>&>>>
    void post(F&& fn) {
        postTask(detail::PostedTask(std::forward<F>(fn)));
    }

    // Any thread. Runs `fn(target)` later unless the target is gone by then.
    template <class T, class F>
    void post(const std::weak_ptr<T>& target, F fn) {
        post([target, fn = std::move(fn)]() mutable {
            if (auto locked = target.lock()) fn(*locked);
        });
    }

    // Worker threads: runs the task on the main thread and returns when it has run. On the main
    // thread the task runs at once. The main loop must be running (or the caller deadlocks).
    void postAndWait(Task task);

    // --- Timers ----------------------------------------------------------------------------
    // Main thread. A one-shot timer fires once after `delay`; a repeating one every `interval`,
    // first after one interval, keeping its schedule (late firings are not made up).
    Timer scheduleTimer(Duration delay, Task task, TimerClock clock = TimerClock::Loop);
    Timer scheduleRepeatingTimer(Duration interval, Task task, TimerClock clock = TimerClock::Loop);

    // The same for any callable (a lambda needs not be copyable); a small one is kept inside the
    // timer's own block.
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task> &&
                                                std::is_invocable_v<std::decay_t<F>&>>>
    Timer scheduleTimer(Duration delay, F&& fn, TimerClock clock = TimerClock::Loop) {
        return scheduleTask(delay, false, detail::PostedTask(std::forward<F>(fn)), clock);
    }
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task> &&
                                                std::is_invocable_v<std::decay_t<F>&>>>
    Timer scheduleRepeatingTimer(Duration interval, F&& fn, TimerClock clock = TimerClock::Loop) {
        return scheduleTask(interval, true, detail::PostedTask(std::forward<F>(fn)), clock);
    }

    template <class T, class F>
    Timer scheduleTimer(Duration delay, const std::weak_ptr<T>& target, F fn) {
        return scheduleTimer(delay, [target, fn = std::move(fn)]() mutable {
            if (auto locked = target.lock()) fn(*locked);
        });
    }
    template <class T, class F>
    Timer scheduleRepeatingTimer(Duration interval, const std::weak_ptr<T>& target, F fn) {
        return scheduleRepeatingTimer(interval, [target, fn = std::move(fn)]() mutable {
            if (auto locked = target.lock()) fn(*locked);
        });
    }

    // --- File descriptors ------------------------------------------------------------------
    // Main thread. Calls `onReady(revents)` on the main thread whenever one of `events` is ready.
    FdWatch watchFd(int fd, short events, std::function<void(short revents)> onReady);

    // --- Clocks ----------------------------------------------------------------------------
    // The loop clock (monotonic; frozen under mock time). Any thread.
    TimePoint now() const;
    // The wall clock (for dates and the ad call's timestamp); under mock time it moves with the
    // loop clock from the wall time set by `setMockWallTime`. Any thread.
    WallTime wallNow() const;

    void setMockTime(bool enabled);
    bool isMockTime() const;
    // Mock time only: the wall time that corresponds to the current loop time.
    void setMockWallTime(WallTime wall);
    // Mock time only: moves the loop clock forward by `d`, firing every loop-clock timer due on
    // the way in order, and running pending tasks after each one.
    void advanceBy(Duration d);
    // When the earliest loop-clock timer is due (on the loop clock), or nullopt when there is none.
    // Lets a mock-time driver advance exactly to the next timer. Main thread.
    std::optional<TimePoint> nextTimerFireDate() const;

    // --- Running ---------------------------------------------------------------------------
    // Runs until `quit()`.
    void run();
    void quit();
    // Runs until `done()` is true or `timeout` of real time has passed; returns `done()`.
    bool runUntil(const std::function<bool()>& done, Duration timeout);
    // Runs every task and due timer that is ready now, without waiting.
    void runPending();

    // --- Backend interface -----------------------------------------------------------------
    void setBackend(std::unique_ptr<RunLoopBackend> backend);
    RunLoopBackend& backend();
    // How long the backend may wait before work is due: zero when tasks are ready, nullopt when
    // nothing is scheduled. Always nullopt while dispatch is suspended.
    std::optional<Duration> timeToNextWork() const;
    // Runs the tasks that are ready and the timers that are due. Does nothing while suspended.
    void dispatch();
    // Calls `fn(fd, events)` for every active watch.
    void forEachFdWatch(const std::function<void(int fd, short events)>& fn) const;
    // The backend reports that `fd` is ready with `revents`. Ignored while suspended.
    void dispatchFd(int fd, short revents);

    // While a `DispatchSuspension` lives, our tasks, timers and fd watches do not run (used by a
    // nested wait, for example a synchronous script evaluation inside the web engine).
    class DispatchSuspension {
      public:
        explicit DispatchSuspension(RunLoop& loop);
        ~DispatchSuspension();
        DispatchSuspension(const DispatchSuspension&) = delete;
        DispatchSuspension& operator=(const DispatchSuspension&) = delete;

      private:
        RunLoop& loop_;
    };
    bool isDispatchSuspended() const { return suspended_ > 0; }

    // Counts handlers run (tasks, timers, fd callbacks); lets tests and benchmarks observe progress.
    std::uint64_t dispatchCount() const { return dispatchCount_; }

  private:
    RunLoop();
    ~RunLoop();
    friend class Timer;
    friend class FdWatch;
    Timer scheduleTask(Duration delay, bool repeats, detail::PostedTask task, TimerClock clock);
    Timer makeTimer(Duration delay, Duration interval, bool repeats, detail::PostedTask task,
                    TimerClock clock);
    void postTask(detail::PostedTask task);

    std::thread::id mainThread_;
    std::unique_ptr<detail::RunLoopCore> core_;
    std::unique_ptr<RunLoopBackend> backend_;
    int suspended_ = 0;
    bool quit_ = false;
    std::uint64_t dispatchCount_ = 0;
};

// Asserts (through the assertion facility) that the caller is on the main thread.
VLM_EXPORT void assertMainThread(const char* function);

}  // namespace vlm::platform
