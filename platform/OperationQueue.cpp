/*
 * Runs queued operations on detached worker threads that share one reference-counted state with
 * the queue object. Adding an operation lists it as unfinished, queues it and starts a worker if
 * too few are idle; a worker takes the oldest one, runs it unlocked, unlists it and reports the
 * new count. One mutex guards the shared state, and count observers are called from a snapshot
 * after it is released. The same condition variable signals a finished operation and a departing
 * worker, which is what the two blocking calls wait for.
 */
#include "platform/OperationQueue.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vlm::platform {

// --- Operation ----------------------------------------------------------------------------------

void Operation::start() {
    // An operation cancelled while queued still ends as finished, so it leaves the queue like the
    // others, but it never shows as executing.
    if (isCancelled()) {
        setFinished(true);
        return;
    }
    setExecuting(true);
    main();
    setExecuting(false);
    setFinished(true);
}

// --- Observations -------------------------------------------------------------------------------

struct OperationCountObservation::State {
    std::function<void(std::size_t)> observer;
    // Atomic because `remove()` clears it without the queue's lock, while a worker may be reading
    // it.
    std::atomic<bool> registered{true};
};

OperationCountObservation::OperationCountObservation(OperationCountObservation&& other) noexcept
    : state_(std::move(other.state_)) {}

OperationCountObservation& OperationCountObservation::operator=(OperationCountObservation&& other) noexcept {
    if (this != &other) {
        // Without this the old observer would stay registered with no handle left to unregister
        // it.
        remove();
        state_ = std::move(other.state_);
    }
    return *this;
}

OperationCountObservation::~OperationCountObservation() {
    remove();
}

void OperationCountObservation::remove() {
    // Only the flag changes here, so the handle needs no pointer to its queue; the queue drops the
    // entry the next time it collects its live observers.
    if (state_) state_->registered.store(false);
    state_.reset();
}

bool OperationCountObservation::isRegistered() const {
    return state_ && state_->registered.load();
}

// --- Queue --------------------------------------------------------------------------------------

struct OperationQueue::Impl {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Operation>> pending;
    // Every operation not finished yet (queued and running), in the order added, and where each
    // one is in that list: adding and removing stay constant-time however many are queued.
    std::list<std::shared_ptr<Operation>> operations;
    // The raw keys stay valid because the list owns each operation, and list iterators survive
    // insertions and removals elsewhere in the list.
    std::unordered_map<const Operation*, std::list<std::shared_ptr<Operation>>::iterator> positions;
    std::vector<std::thread::id> workers;
    // Workers inside an operation. Each is also in `workers`, so `workers.size() - running` is the
    // idle count and cannot wrap below zero.
    std::size_t running = 0;
    int maxConcurrent = kDefaultMaxConcurrentOperationCount;
    std::vector<std::shared_ptr<OperationCountObservation::State>> observers;

    std::size_t limit() const {
        return static_cast<std::size_t>(maxConcurrent > 0 ? maxConcurrent
                                                          : defaultMaxConcurrentOperationCount());
    }

    // Under the lock: the observers still registered (dropping the others).
    std::vector<std::shared_ptr<OperationCountObservation::State>> liveObservers() {
        std::erase_if(observers, [](const auto& s) { return !s->registered.load(); });
        return observers;
    }

    static void notify(const std::vector<std::shared_ptr<OperationCountObservation::State>>& observers,
                       std::size_t count) {
        // The flag is checked again because an observer may have been removed since the snapshot,
        // even by an observer called earlier in this loop.
        for (const auto& state : observers)
            if (state->registered.load() && state->observer) state->observer(count);
    }

    // Under the lock: starts workers while queued operations outnumber the idle workers.
    static void spawnWorkersIfNeeded(const std::shared_ptr<Impl>& self) {
        // A new worker counts as idle until it takes an operation. With a limit of 4, no workers
        // and 3 pending, the loop starts three and stops at 3 > 3; with 2 workers both running and
        // 1 pending, 1 > 0 starts a third.
        while (self->workers.size() < self->limit() &&
               self->pending.size() > self->workers.size() - self->running) {
            // The new thread blocks on the mutex the caller holds, so its id is listed before it
            // can look for work or unlist itself.
            std::thread thread([self] { workerLoop(self); });
            self->workers.push_back(thread.get_id());
            // Workers keep the state alive themselves; the queue waits for them through `changed`.
            thread.detach();
        }
    }

    static void workerLoop(const std::shared_ptr<Impl>& self) {
        for (;;) {
            std::shared_ptr<Operation> operation;
            {
                std::unique_lock lock(self->mutex);
                // Finding nothing and leaving the list happen under one lock: an adding thread
                // sees this worker either still idle, and it will find the operation, or gone, and
                // starts another.
                if (self->pending.empty()) {
                    std::erase(self->workers, std::this_thread::get_id());
                    self->changed.notify_all();
                    return;
                }
                operation = std::move(self->pending.front());
                self->pending.pop_front();
                ++self->running;
            }
            operation->start();
            std::size_t count = 0;
            std::vector<std::shared_ptr<OperationCountObservation::State>> observers;
            {
                std::unique_lock lock(self->mutex);
                --self->running;
                if (const auto it = self->positions.find(operation.get()); it != self->positions.end()) {
                    // `operation` still holds a reference, so this erase does not run the
                    // operation's destructor under the lock.
                    self->operations.erase(it->second);
                    self->positions.erase(it);
                }
                count = self->operations.size();
                observers = self->liveObservers();
                // Waiters may wake before the observers below have been told of the new count.
                self->changed.notify_all();
            }
            // The operation may hold the last reference to something whose destruction touches
            // this queue: let it go before the observers run, outside the lock.
            operation.reset();
            notify(observers, count);
        }
    }
};

OperationQueue::OperationQueue() : impl_(std::make_shared<Impl>()) {}

OperationQueue::~OperationQueue() {
    // From one of our own workers the remaining operations go on without the queue object; from
    // anywhere else wait for them, so nothing runs on after its owner is gone.
    if (isCurrentThreadAWorker()) return;
    std::unique_lock lock(impl_->mutex);
    // Waits for the workers rather than the operations, so observer calls have also ended. A
    // worker leaves only when nothing is pending, so no workers means no work left.
    impl_->changed.wait(lock, [&] { return impl_->workers.empty(); });
}

int OperationQueue::defaultMaxConcurrentOperationCount() {
    const unsigned processors = std::thread::hardware_concurrency();
    // `hardware_concurrency()` may return 0 when the number is unknown, which gives 2 here; 16
    // processors give 8.
    return static_cast<int>(std::clamp(processors, 2u, 8u));
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    std::unique_lock lock(impl_->mutex);
    impl_->maxConcurrent = count > 0 ? count : kDefaultMaxConcurrentOperationCount;
    // A raised limit takes effect at once for operations already waiting.
    Impl::spawnWorkersIfNeeded(impl_);
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::unique_lock lock(impl_->mutex);
    return impl_->maxConcurrent;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    std::size_t count = 0;
    std::vector<std::shared_ptr<OperationCountObservation::State>> observers;
    {
        std::unique_lock lock(impl_->mutex);
        // An operation that is still unfinished here is not queued twice, and observers hear
        // nothing.
        if (impl_->positions.contains(operation.get())) return;
        impl_->positions.emplace(operation.get(),
                                 impl_->operations.insert(impl_->operations.end(), operation));
        // Moved last, since the index and the list above still need the pointer.
        impl_->pending.push_back(std::move(operation));
        count = impl_->operations.size();
        observers = impl_->liveObservers();
        Impl::spawnWorkersIfNeeded(impl_);
    }
    Impl::notify(observers, count);
}

void OperationQueue::addOperation(std::function<void()> block) {
    addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::unique_lock lock(impl_->mutex);
    return {impl_->operations.begin(), impl_->operations.end()};
}

std::size_t OperationQueue::operationCount() const {
    std::unique_lock lock(impl_->mutex);
    return impl_->operations.size();
}

void OperationQueue::cancelAllOperations() {
    // Works on a copy, outside the lock. Cancelled operations stay counted until a worker takes
    // each one and its `start()` returns.
    for (const auto& operation : operations()) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(impl_->mutex);
    // A running operation stays listed until its `start()` returns, so waiting from inside one
    // would wait for itself.
    impl_->changed.wait(lock, [&] { return impl_->operations.empty(); });
}

OperationCountObservation OperationQueue::observeOperationCount(std::function<void(std::size_t)> observer) {
    auto state = std::make_shared<OperationCountObservation::State>();
    state->observer = std::move(observer);
    std::unique_lock lock(impl_->mutex);
    // The observer is not called with the current count; its first call comes with the next
    // change.
    impl_->observers.push_back(state);
    return OperationCountObservation(std::move(state));
}

std::size_t OperationQueue::workerCount() const {
    std::unique_lock lock(impl_->mutex);
    return impl_->workers.size();
}

bool OperationQueue::isCurrentThreadAWorker() const {
    // Takes the non-recursive mutex itself, so callers must not hold it; the destructor asks
    // before it locks.
    std::unique_lock lock(impl_->mutex);
    const auto& w = impl_->workers;
    return std::find(w.begin(), w.end(), std::this_thread::get_id()) != w.end();
}

// --- Thread names -------------------------------------------------------------------------------

namespace {
thread_local std::string tCurrentThreadName;
}

void setCurrentThreadName(const std::string& name) {
    // The full name is kept per thread because the system's copy is cut short.
    tCurrentThreadName = name;
    // The system keeps 15 bytes and a terminator.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::string currentThreadName() {
    if (!tCurrentThreadName.empty()) return tCurrentThreadName;
    char buffer[32] = {};
    // A failed lookup gives an empty name.
    if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

}  // namespace vlm::platform
