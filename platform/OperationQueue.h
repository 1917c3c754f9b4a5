#pragma once
// Operation queues for background work: a small pool of worker threads that runs queued
// operations, at most `maxConcurrentOperationCount` at once, in the order they were added, with an
// observable operation count.
//
// Operations are synchronous: a worker calls `start()`, and the operation counts as finished when
// `start()` returns. The default `start()` runs `main()` unless the operation was cancelled first.
// Cancelling only sets a flag: a running operation looks at `isCancelled()` when it wants to stop.
//
// Workers are started on demand and end when nothing is left to run. The operation count is the
// number of operations added and not yet finished (queued and running). Count observers are
// called on the thread that changed the count: the adding thread after `addOperation`, the
// worker after an operation finished; they are called outside the queue's lock, so they may add
// operations, cancel, or remove their own observation. Calls from different workers are not
// ordered among themselves (a worker may report 1 after another has reported 0), so an observer
// reads the count it is given, not the order of the calls.
//
// Destroying a queue from any thread but its own workers waits for the operations still in it
// (cancel them first to make that quick). Destroyed from one of its own workers (an operation or
// observer that releases the last owner), the queue lets its workers finish the remaining
// operations on their own. Every operation is thread-safe.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vlm::platform {

class Operation : public std::enable_shared_from_this<Operation> {
  public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Called by the queue's worker. The default marks the operation executing, runs `main()`
    // unless cancelled, and marks it finished.
    virtual void start();
    // The work. The default does nothing.
    virtual void main() {}

    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const { return executing_.load(); }
    bool isFinished() const { return finished_.load(); }

  protected:
    void setExecuting(bool executing) { executing_.store(executing); }
    void setFinished(bool finished) { finished_.store(finished); }

  private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
};

// An operation that runs a function.
class BlockOperation : public Operation {
  public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
    void main() override {
        if (block_) block_();
    }

  private:
    std::function<void()> block_;
};

class OperationQueue;

// A registration of an operation-count observer. RAII: destroying it (or `remove()`) unregisters
// the observer. A call that a worker has already begun may still run after `remove()` returns on
// another thread, so an observer reaches its owner through a weak reference (or outlives the
// queue). Movable.
class OperationCountObservation {
  public:
    OperationCountObservation() = default;
    OperationCountObservation(OperationCountObservation&& other) noexcept;
    OperationCountObservation& operator=(OperationCountObservation&& other) noexcept;
    OperationCountObservation(const OperationCountObservation&) = delete;
    OperationCountObservation& operator=(const OperationCountObservation&) = delete;
    ~OperationCountObservation();

    void remove();
    bool isRegistered() const;

  private:
    friend class OperationQueue;
    struct State;
    explicit OperationCountObservation(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class OperationQueue {
  public:
    // The platform's default width: as many operations as the machine has processors (at least
    // two, at most eight).
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;

    OperationQueue();
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // The default-width limit in operations.
    static int defaultMaxConcurrentOperationCount();

    // kDefaultMaxConcurrentOperationCount, or a limit of 1 or more.
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    // Queues the operation (an operation belongs to one queue, once).
    void addOperation(std::shared_ptr<Operation> operation);
    // Queues a BlockOperation running `block`.
    void addOperation(std::function<void()> block);

    // The operations not finished yet, in the order they were added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;

    // Cancels every operation in the queue (queued ones then end without running their work).
    void cancelAllOperations();
    // Blocks until the queue holds no operation. Not from one of the queue's own workers.
    void waitUntilAllOperationsAreFinished();

    // Calls `observer(count)` after every change of the operation count, with the new count.
    [[nodiscard]] OperationCountObservation observeOperationCount(std::function<void(std::size_t)> observer);

    // Worker threads running now (for tests).
    std::size_t workerCount() const;

    // True on one of this queue's worker threads.
    bool isCurrentThreadAWorker() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Names the calling thread. The system keeps at most 15 bytes of it; `currentThreadName()` gives
// the whole name.
void setCurrentThreadName(const std::string& name);
// The name given with setCurrentThreadName on this thread, else the system's name of the thread.
std::string currentThreadName();

}  // namespace vlm::platform
