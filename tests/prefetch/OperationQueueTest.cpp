// The operation queues that run the cache's and the prefetch's background work.

#include "platform/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace vlm::platform;

namespace {

// A gate that operations wait at (with a bound) until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void wait() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    }
    bool waitForWaiting(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

}  // namespace

TEST(OperationQueueTest, RunsAtMostTheLimitAtOnceAndReportsTheCountReachingZero) {
    Gate gate;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<int> done{0};
    std::mutex countsMutex;
    std::condition_variable countsChanged;
    std::vector<std::size_t> counts;
    bool zeroOnWorker = false;
    // Declared after what the observer touches: destroying the queue waits for its workers, whose
    // last observer calls may come after the count has reached zero elsewhere.
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(2);
    auto observation = queue.observeOperationCount([&](std::size_t count) {
        const bool onWorker = queue.isCurrentThreadAWorker();
        std::lock_guard lock(countsMutex);
        counts.push_back(count);
        if (count == 0) zeroOnWorker = onWorker;
        countsChanged.notify_all();
    });
    for (int i = 0; i < 6; ++i) {
        queue.addOperation([&] {
            const int now = ++running;
            for (int m = maxRunning.load(); now > m && !maxRunning.compare_exchange_weak(m, now);) {
            }
            gate.wait();
            --running;
            ++done;
        });
    }
    ASSERT_TRUE(gate.waitForWaiting(2));
    EXPECT_EQ(queue.operationCount(), 6u);
    EXPECT_LE(queue.workerCount(), 2u);
    gate.release();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(done.load(), 6);
    EXPECT_EQ(maxRunning.load(), 2);
    EXPECT_EQ(queue.operationCount(), 0u);
    // The last observer call runs on the worker just after the count is updated.
    std::unique_lock lock(countsMutex);
    EXPECT_TRUE(countsChanged.wait_for(lock, std::chrono::seconds(10), [&] { return zeroOnWorker; }));
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 1u);  // the first addition
}

TEST(OperationQueueTest, CancelledOperationsEndWithoutRunning) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    std::atomic<int> ran{0};
    queue.addOperation([&] {
        gate.wait();
        ++ran;
    });
    ASSERT_TRUE(gate.waitForWaiting(1));
    auto queued = std::make_shared<BlockOperation>([&] { ran += 100; });
    queue.addOperation(queued);
    queue.cancelAllOperations();
    gate.release();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 1);  // the running one finished its work; the queued one never started it
    EXPECT_TRUE(queued->isCancelled());
    EXPECT_TRUE(queued->isFinished());
}

TEST(OperationQueueTest, AQueueReleasedByItsOwnOperationLetsItFinish) {
    auto queue = std::make_shared<OperationQueue>();
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::condition_variable changed;
    queue->addOperation([&, holder = queue]() mutable {
        queue.reset();
        holder.reset();  // the last owner goes on the queue's own worker
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return finished.load(); }));
}

TEST(OperationQueueTest, NamesThreadsBeyondTheSystemLimit) {
    std::string seen;
    std::thread([&] {
        setCurrentThreadName("VLM_PrefetchOperationThread");
        seen = currentThreadName();
    }).join();
    EXPECT_EQ(seen, "VLM_PrefetchOperationThread");
}
