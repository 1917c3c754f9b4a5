#include "vlm/platform/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <vector>

#include "platform/Assert.h"
#include "platform/linux/PollRunLoopBackend.h"

namespace vlm::platform {
namespace detail {

struct TimerState {
    class RunLoopCore* core = nullptr;
    TimerClock clock = TimerClock::Loop;
    TimePoint fire;
    Duration interval{};
    bool repeats = false;
    bool active = true;
    std::uint64_t seq = 0;
    // Where the timer sits in its clock's heap; kNotQueued while it is out (running, or gone).
    static constexpr std::size_t kNotQueued = static_cast<std::size_t>(-1);
    std::size_t heapIndex = kNotQueued;
    PostedTask task;
};

// The scheduled timers of one clock, earliest first (ties in creation order): a binary heap in a
// vector whose storage stays, each timer knowing its place, so scheduling, cancelling and firing
// cost no allocation of their own (a timer is one block: its state with the task inside).
class TimerHeap {
  public:
    bool empty() const { return heap_.empty(); }
    const std::shared_ptr<TimerState>& top() const { return heap_.front(); }

    void push(std::shared_ptr<TimerState> t) {
        t->heapIndex = heap_.size();
        heap_.push_back(std::move(t));
        siftUp(heap_.size() - 1);
    }
    // Takes `t` out (no-op when it is not in).
    void remove(TimerState& t) {
        const std::size_t i = t.heapIndex;
        if (i >= heap_.size() || heap_[i].get() != &t) return;
        t.heapIndex = TimerState::kNotQueued;
        const std::size_t last = heap_.size() - 1;
        if (i != last) {
            heap_[i] = std::move(heap_[last]);
            heap_[i]->heapIndex = i;
        }
        heap_.pop_back();
        if (i < heap_.size()) {
            siftUp(i);
            siftDown(heap_[i]->heapIndex);
        }
    }
    // Moves every timer by `shift` (the order stays).
    void shiftAll(Duration shift) {
        for (auto& t : heap_) t->fire += shift;
    }

  private:
    static bool before(const TimerState& a, const TimerState& b) {
        return a.fire < b.fire || (a.fire == b.fire && a.seq < b.seq);
    }
    void place(std::size_t i, std::shared_ptr<TimerState> t) {
        t->heapIndex = i;
        heap_[i] = std::move(t);
    }
    void siftUp(std::size_t i) {
        std::shared_ptr<TimerState> t = std::move(heap_[i]);
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (!before(*t, *heap_[parent])) break;
            place(i, std::move(heap_[parent]));
            i = parent;
        }
        place(i, std::move(t));
    }
    void siftDown(std::size_t i) {
        std::shared_ptr<TimerState> t = std::move(heap_[i]);
        const std::size_t n = heap_.size();
        for (;;) {
            std::size_t child = 2 * i + 1;
            if (child >= n) break;
            if (child + 1 < n && before(*heap_[child + 1], *heap_[child])) ++child;
            if (!before(*heap_[child], *t)) break;
            place(i, std::move(heap_[child]));
            i = child;
        }
        place(i, std::move(t));
    }

    std::vector<std::shared_ptr<TimerState>> heap_;
};

struct FdWatchState {
    class RunLoopCore* core = nullptr;
    int fd = -1;
    short events = 0;
    bool active = true;
    std::function<void(short)> onReady;
};

// The loop's state. Tasks are guarded by a mutex (posts come from any thread); timers and fd
// watches are main-thread only.
class RunLoopCore {
  public:
    std::mutex taskMutex;
    // Posted tasks, in order. `dispatch` swaps the list for `batchSpare` (kept empty with its
    // storage), so posting and dispatching reuse the same two buffers and allocate nothing once
    // they have grown to the usual batch.
    std::vector<PostedTask> tasks;
    std::vector<PostedTask> batchSpare;
    std::atomic<bool> tasksWaiting{false};  // !tasks.empty(), kept under taskMutex

    TimerHeap loopTimers;
    TimerHeap realTimers;
    std::uint64_t nextSeq = 0;

    std::vector<std::shared_ptr<FdWatchState>> fdWatches;

    std::atomic<bool> mock{false};
    std::atomic<std::int64_t> mockNowNs{0};
    std::atomic<std::int64_t> mockWallBaseNs{0};
    std::atomic<std::int64_t> mockBaseNs{0};

    TimePoint loopNow() const {
        if (mock.load()) return TimePoint(Duration(mockNowNs.load()));
        return std::chrono::steady_clock::now();
    }
    TimePoint clockNow(TimerClock c) const {
        return c == TimerClock::Loop ? loopNow() : std::chrono::steady_clock::now();
    }
    TimerHeap& heapFor(TimerClock c) { return c == TimerClock::Loop ? loopTimers : realTimers; }

    void insert(std::shared_ptr<TimerState> t) {
        t->seq = nextSeq++;
        auto& heap = heapFor(t->clock);
        heap.push(std::move(t));
    }
    void remove(TimerState& t) { heapFor(t.clock).remove(t); }

    // Whether tasks are waiting, without the lock: `tasksWaiting` changes only under it, and a post
    // from another thread that this read misses also wakes the backend, which asks again.
    bool hasTasks() const { return tasksWaiting.load(std::memory_order_acquire); }
};

}  // namespace detail

// --- Timer -------------------------------------------------------------------------------------

Timer::Timer(Timer&& other) noexcept : state_(std::move(other.state_)) {}
Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}
Timer::~Timer() {
    cancel();
}

void Timer::cancel() {
    if (!state_) return;
    if (state_->active) {
        state_->active = false;
        state_->core->remove(*state_);
    }
    // Drop the task now: it may hold the last reference to the timer's owner.
    state_->task.reset();
    state_.reset();
}

bool Timer::isValid() const {
    return state_ && state_->active;
}

std::optional<TimePoint> Timer::fireDate() const {
    if (!isValid()) return std::nullopt;
    return state_->fire;
}

// --- FdWatch -----------------------------------------------------------------------------------

FdWatch::FdWatch(FdWatch&& other) noexcept : state_(std::move(other.state_)) {}
FdWatch& FdWatch::operator=(FdWatch&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}
FdWatch::~FdWatch() {
    cancel();
}

void FdWatch::cancel() {
    if (!state_) return;
    if (state_->active) {
        state_->active = false;
        auto& watches = state_->core->fdWatches;
        watches.erase(std::remove(watches.begin(), watches.end(), state_), watches.end());
        RunLoop::main().backend().fdWatchesChanged();
    }
    state_.reset();
}

bool FdWatch::isValid() const {
    return state_ && state_->active;
}

void FdWatch::setEvents(short events) {
    if (!isValid() || state_->events == events) return;
    state_->events = events;
    RunLoop::main().backend().fdWatchesChanged();
}

// --- RunLoop -----------------------------------------------------------------------------------

namespace {
// The main loop's thread, once the loop exists: the library checks its thread at nearly every
// call, and this answers without going through `RunLoop::main()`.
std::atomic<std::thread::id> gMainThread{};
}  // namespace

RunLoop& RunLoop::main() {
    // Never destroyed: timers and watches held by other process-wide objects may outlive main().
    static RunLoop* loop = new RunLoop();
    return *loop;
}

RunLoop::RunLoop() : mainThread_(std::this_thread::get_id()), core_(std::make_unique<detail::RunLoopCore>()) {
    gMainThread.store(mainThread_, std::memory_order_relaxed);
    backend_ = std::make_unique<linux_::PollRunLoopBackend>();
    backend_->attach(*this);
}

RunLoop::~RunLoop() {
    if (backend_) backend_->detach();
}

void assertMainThread(const char* function) {
    if (std::this_thread::get_id() == gMainThread.load(std::memory_order_relaxed)) return;
    VLM_ASSERT(RunLoop::main().isMainThread(), std::string(function) + " must be called on the main thread");
}

void RunLoop::post(Task task) {
    postTask(detail::PostedTask(std::move(task)));
}

void RunLoop::postTask(detail::PostedTask task) {
    // The wake-up happens under the task lock so that `setBackend`, which swaps the backend under
    // the same lock, never destroys a backend a worker is still waking.
    std::lock_guard lock(core_->taskMutex);
    core_->tasks.push_back(std::move(task));
    core_->tasksWaiting.store(true, std::memory_order_release);
    backend_->wakeUp();
}

void RunLoop::postAndWait(Task task) {
    if (isMainThread()) {
        task();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    post([&] {
        task();
        done.set_value();
    });
    future.wait();
}

Timer RunLoop::makeTimer(Duration delay, Duration interval, bool repeats, detail::PostedTask task,
                         TimerClock clock) {
    auto& core = *core_;
    auto state = std::make_shared<detail::TimerState>();
    state->core = &core;
    state->clock = clock;
    state->fire = core.clockNow(clock) + std::max(delay, Duration::zero());
    state->interval = interval;
    state->repeats = repeats;
    state->task = std::move(task);
    core.insert(state);
    backend_->wakeUp();
    return Timer(state);
}

Timer RunLoop::scheduleTimer(Duration delay, Task task, TimerClock clock) {
    return scheduleTask(delay, false, detail::PostedTask(std::move(task)), clock);
}

Timer RunLoop::scheduleRepeatingTimer(Duration interval, Task task, TimerClock clock) {
    return scheduleTask(interval, true, detail::PostedTask(std::move(task)), clock);
}

Timer RunLoop::scheduleTask(Duration delay, bool repeats, detail::PostedTask task, TimerClock clock) {
    assertMainThread(__PRETTY_FUNCTION__);
    if (!repeats) return makeTimer(delay, {}, false, std::move(task), clock);
    // A zero interval would spin; the platform's timers clamp it to a tenth of a millisecond.
    const Duration interval = std::max(delay, Duration(std::chrono::microseconds(100)));
    return makeTimer(interval, interval, true, std::move(task), clock);
}

FdWatch RunLoop::watchFd(int fd, short events, std::function<void(short)> onReady) {
    assertMainThread(__PRETTY_FUNCTION__);
    auto state = std::make_shared<detail::FdWatchState>();
    state->core = core_.get();
    state->fd = fd;
    state->events = events;
    state->onReady = std::move(onReady);
    core_->fdWatches.push_back(state);
    backend_->fdWatchesChanged();
    return FdWatch(state);
}

TimePoint RunLoop::now() const {
    return core_->loopNow();
}

WallTime RunLoop::wallNow() const {
    if (!core_->mock.load()) return std::chrono::system_clock::now();
    const auto sinceBase = std::chrono::nanoseconds(core_->mockNowNs.load() - core_->mockBaseNs.load());
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::nanoseconds(core_->mockWallBaseNs.load()) + sinceBase));
}

void RunLoop::setMockTime(bool enabled) {
    assertMainThread(__PRETTY_FUNCTION__);
    if (enabled == core_->mock.load()) return;
    const auto steadyNow = std::chrono::steady_clock::now();
    if (enabled) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(steadyNow.time_since_epoch()).count();
        core_->mockNowNs = ns;
        core_->mockBaseNs = ns;
        core_->mockWallBaseNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
        core_->mock = true;
    } else {
        // Back to real time: loop timers keep their remaining delay.
        const auto shift = steadyNow - core_->loopNow();
        core_->mock = false;
        core_->loopTimers.shiftAll(shift);
    }
    backend_->wakeUp();
}

bool RunLoop::isMockTime() const {
    return core_->mock.load();
}

void RunLoop::setMockWallTime(WallTime wall) {
    VLM_ASSERT(isMockTime(), "setMockWallTime needs mock time");
    core_->mockWallBaseNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
    core_->mockBaseNs = core_->mockNowNs.load();
}

void RunLoop::advanceBy(Duration d) {
    assertMainThread(__PRETTY_FUNCTION__);
    VLM_ASSERT(isMockTime(), "advanceBy needs mock time");
    const auto target = core_->loopNow() + std::max(d, Duration::zero());
    runPending();
    // While dispatch is suspended nothing can fire: the clock just moves, and the timers that fell
    // due fire once the suspension ends (looping on them here would never end).
    while (!isDispatchSuspended()) {
        auto& timers = core_->loopTimers;
        if (timers.empty() || timers.top()->fire > target) break;
        const auto due = timers.top()->fire;
        if (due > core_->loopNow())
            core_->mockNowNs =
                std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
        runPending();
    }
    core_->mockNowNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(target.time_since_epoch()).count();
    runPending();
}

std::optional<TimePoint> RunLoop::nextTimerFireDate() const {
    assertMainThread(__PRETTY_FUNCTION__);
    if (core_->loopTimers.empty()) return std::nullopt;
    return core_->loopTimers.top()->fire;
}

void RunLoop::run() {
    assertMainThread(__PRETTY_FUNCTION__);
    quit_ = false;
    while (!quit_) backend_->iterate(std::nullopt);
    quit_ = false;
}

void RunLoop::quit() {
    quit_ = true;
    backend_->wakeUp();
}

bool RunLoop::runUntil(const std::function<bool()>& done, Duration timeout) {
    assertMainThread(__PRETTY_FUNCTION__);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= Duration::zero()) return done();
        backend_->iterate(left);
    }
    return true;
}

void RunLoop::runPending() {
    assertMainThread(__PRETTY_FUNCTION__);
    // Ready fds first (without waiting), then everything that is due; repeat while handlers keep
    // posting so that a test sees the state after every consequence of what is due now.
    for (int round = 0; round < 1000; ++round) {
        backend_->iterate(Duration::zero());
        const auto next = timeToNextWork();
        if (!next || *next > Duration::zero()) break;
    }
}

void RunLoop::setBackend(std::unique_ptr<RunLoopBackend> backend) {
    assertMainThread(__PRETTY_FUNCTION__);
    std::unique_ptr<RunLoopBackend> previous;
    {
        std::lock_guard lock(core_->taskMutex);
        previous = std::move(backend_);
        backend_ = std::move(backend);
    }
    if (previous) previous->detach();
    backend_->attach(*this);
    backend_->fdWatchesChanged();
    backend_->wakeUp();
}

RunLoopBackend& RunLoop::backend() {
    return *backend_;
}

std::optional<Duration> RunLoop::timeToNextWork() const {
    if (suspended_ > 0) return std::nullopt;
    if (core_->hasTasks()) return Duration::zero();
    std::optional<Duration> best;
    auto consider = [&](const detail::TimerHeap& timers, TimerClock clock) {
        if (timers.empty()) return;
        const auto wait = std::max(Duration::zero(), timers.top()->fire - core_->clockNow(clock));
        if (!best || wait < *best) best = wait;
    };
    if (!core_->mock.load()) consider(core_->loopTimers, TimerClock::Loop);
    consider(core_->realTimers, TimerClock::Real);
    return best;
}

namespace {

// Runs the timers that are due now, earliest first. Each is taken out before it runs, so a handler
// may cancel or create timers freely; the timers due at the start are the ones run (a timer made or
// rescheduled meanwhile has a later sequence number and waits for the next call), and those not yet
// run stay scheduled, where a handler that runs the loop itself finds them. Stops as soon as a
// handler suspends dispatch.
[[gnu::noinline]] void runDueTimersNow(detail::RunLoopCore& core, const int& suspended,
                                       std::uint64_t& dispatchCount) {
    // The real clock is read once for both heaps.
    std::optional<TimePoint> steadyNow;
    for (auto clock : {TimerClock::Loop, TimerClock::Real}) {
        auto& timers = core.heapFor(clock);
        if (timers.empty()) continue;
        TimePoint now;
        if (clock == TimerClock::Loop && core.mock.load()) {
            now = core.loopNow();
        } else {
            if (!steadyNow) steadyNow = std::chrono::steady_clock::now();
            now = *steadyNow;
        }
        const std::uint64_t seqLimit = core.nextSeq;
        while (!timers.empty() && suspended == 0) {
            const auto& top = timers.top();
            if (top->fire > now || top->seq >= seqLimit) break;
            std::shared_ptr<detail::TimerState> t = top;
            timers.remove(*t);
            // The handler runs from a local: it may cancel (and clear) its own timer meanwhile.
            detail::PostedTask task = std::move(t->task);
            if (t->repeats) {
                do t->fire += t->interval;
                while (t->fire <= now);
                core.insert(t);
            } else {
                t->active = false;
            }
            ++dispatchCount;
            task();
            // Still scheduled and not given a new task: the handler goes back for the next firing.
            if (t->repeats && t->active && !t->task) t->task = std::move(task);
        }
        if (suspended > 0) return;
    }
}

// Called after every fd callback and between the tasks of a batch, where nothing is due nearly
// always: one look at the earliest timer of each clock decides whether the full pass runs.
inline void runDueTimers(detail::RunLoopCore& core, const int& suspended, std::uint64_t& dispatchCount) {
    const bool loopEmpty = core.loopTimers.empty(), realEmpty = core.realTimers.empty();
    if (loopEmpty && realEmpty) return;
    const bool mock = core.mock.load();
    TimePoint steadyNow{};
    if (!realEmpty || !mock) steadyNow = std::chrono::steady_clock::now();
    const bool loopDue = !loopEmpty && core.loopTimers.top()->fire <= (mock ? core.loopNow() : steadyNow);
    const bool realDue = !realEmpty && core.realTimers.top()->fire <= steadyNow;
    if (loopDue || realDue) runDueTimersNow(core, suspended, dispatchCount);
}

}  // namespace

void RunLoop::dispatch() {
    if (suspended_ > 0) return;
    // Tasks posted so far, in order; tasks they post wait for the next round. The batch takes the
    // spare's storage; a nested dispatch (a handler running the loop) finds the spare empty and
    // grows its own.
    std::vector<detail::PostedTask> batch = std::move(core_->batchSpare);
    batch.clear();
    {
        std::lock_guard lock(core_->taskMutex);
        batch.swap(core_->tasks);
        core_->tasksWaiting.store(false, std::memory_order_release);
    }
    std::size_t next = 0;
    while (next < batch.size()) {
        if (suspended_ > 0) {
            // A handler started a nested wait that suspended us: put the rest back, in order.
            std::lock_guard lock(core_->taskMutex);
            core_->tasks.insert(core_->tasks.begin(), std::make_move_iterator(batch.begin() + next),
                                std::make_move_iterator(batch.end()));
            core_->tasksWaiting.store(!core_->tasks.empty(), std::memory_order_release);
            break;
        }
        // Run in place (the batch is ours alone), then destroyed at once: it may hold the last
        // reference to something whose destructor must not wait for the end of the batch.
        detail::PostedTask& task = batch[next++];
        ++dispatchCount_;
        task();
        task.reset();
        // On the real clock a due timer does not wait behind a long batch of tasks. (Under mock
        // time nothing falls due while a batch runs, and the order stays tasks, then timers.)
        if (next < batch.size() && !core_->mock.load()) runDueTimers(*core_, suspended_, dispatchCount_);
    }
    // The moved-from tasks are destroyed here, before the storage goes back to the spare.
    // A burst (thousands of posts from workers) does not keep its storage for the life of the process.
    batch.clear();
    constexpr std::size_t kKeptCapacity = 256;
    if (batch.capacity() <= kKeptCapacity && batch.capacity() > core_->batchSpare.capacity())
        core_->batchSpare = std::move(batch);
    if (suspended_ > 0) return;

    runDueTimers(*core_, suspended_, dispatchCount_);
}

void RunLoop::forEachFdWatch(const std::function<void(int, short)>& fn) const {
    for (const auto& w : core_->fdWatches)
        if (w->active) fn(w->fd, w->events);
}

void RunLoop::dispatchFd(int fd, short revents) {
    if (suspended_ > 0) return;
    // The watches on this fd (usually one), taken first: a callback may add or remove watches.
    std::shared_ptr<detail::FdWatchState> first;
    std::vector<std::shared_ptr<detail::FdWatchState>> more;
    for (const auto& w : core_->fdWatches) {
        if (w->fd != fd) continue;
        if (!first)
            first = w;
        else
            more.push_back(w);
    }
    auto run = [&](const std::shared_ptr<detail::FdWatchState>& w) {
        if (!w || !w->active || suspended_ > 0) return;
        const short relevant = revents & (w->events | FdError | FdHangUp);
        if (!relevant) return;
        ++dispatchCount_;
        w->onReady(relevant);  // the state (and its callback) stays alive through `w`
    };
    run(first);
    for (const auto& w : more) run(w);
    // Timers that fell due meanwhile run before the next fd: with many ready fds they would
    // otherwise wait for all of them. Posted tasks wait for the end of the round, as before.
    runDueTimers(*core_, suspended_, dispatchCount_);
}

RunLoop::DispatchSuspension::DispatchSuspension(RunLoop& loop) : loop_(loop) {
    ++loop_.suspended_;
}
RunLoop::DispatchSuspension::~DispatchSuspension() {
    if (--loop_.suspended_ == 0) loop_.backend_->wakeUp();
}

}  // namespace vlm::platform
