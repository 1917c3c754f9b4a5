#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vlm/platform/RunLoop.h"

using namespace vlm::platform;

namespace {
// The loop is shared by all tests, so TearDown runs what is still queued while the mock clock is
// on and only then returns to real time, leaving neither work nor clock mode to the next test.
struct MockTime : ::testing::Test {
    RunLoop& loop = RunLoop::main();
    void SetUp() override { loop.setMockTime(true); }
    void TearDown() override {
        loop.runPending();
        loop.setMockTime(false);
    }
};
}  // namespace

TEST_F(MockTime, PostedTaskRunsAfterTheCurrentHandler) {
    std::vector<int> order;
    // A post made inside a handler is queued, not run in place, so 1 is recorded before 2. Both
    // tasks still run within the single runPending call below.
    loop.post([&] {
        loop.post([&] { order.push_back(2); });
        order.push_back(1);
    });
    EXPECT_TRUE(order.empty());
    loop.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(MockTime, TimersFireInOrderAsTheClockAdvances) {
    std::vector<int> order;
    Timer late = loop.scheduleTimer(seconds(10), [&] { order.push_back(10); });
    Timer early = loop.scheduleTimer(seconds(0.2), [&] { order.push_back(1); });
    Timer repeating = loop.scheduleRepeatingTimer(seconds(4), [&] { order.push_back(4); });
    // By 9.9 s the 0.2 s timer has fired once and the repeating one at 4 and 8 s. The last 0.1 s
    // reaches exactly 10 s, which must already count as due.
    loop.advanceBy(seconds(9.9));
    EXPECT_EQ(order, (std::vector<int>{1, 4, 4}));
    loop.advanceBy(seconds(0.1));
    EXPECT_EQ(order, (std::vector<int>{1, 4, 4, 10}));
    EXPECT_FALSE(late.isValid());
    EXPECT_TRUE(repeating.isValid());
}

TEST_F(MockTime, DestroyingOrCancellingATimerStopsIt) {
    int fired = 0;
    {
        Timer t = loop.scheduleTimer(seconds(1), [&] { ++fired; });
    }
    Timer kept = loop.scheduleRepeatingTimer(seconds(1), [&] { ++fired; });
    loop.advanceBy(seconds(1));
    kept.cancel();
    loop.advanceBy(seconds(5));
    // The one firing is kept's at 1 s. t would have been due at the same instant but ended with
    // its block, and the cancel came before kept's next turn at 2 s.
    EXPECT_EQ(fired, 1);
}

TEST_F(MockTime, WeakTargetsThatAreGoneDoNothing) {
    int calls = 0;
    auto target = std::make_shared<int>(7);
    // The loop holds only a weak reference and looks for the target when the work comes up, so
    // queued work neither keeps the target alive nor runs on a destroyed one.
    loop.post(std::weak_ptr<int>(target), [&](int& v) { calls += v; });
    Timer t = loop.scheduleTimer(seconds(1), std::weak_ptr<int>(target), [&](int& v) { calls += v; });
    target.reset();
    loop.advanceBy(seconds(2));
    EXPECT_EQ(calls, 0);
}

namespace {
// The loop on the real clock (the default); tests wait on conditions with a bound, never sleep.
struct RealTime : ::testing::Test {
    RunLoop& loop = RunLoop::main();
    // Limits a failing test only; a passing one goes on as soon as its condition holds.
    static constexpr auto kBound = std::chrono::seconds(10);
    void TearDown() override { loop.runPending(); }
};

// Owns both descriptors. They are non-blocking so that drain stops when the pipe is empty instead
// of waiting, and if pipe2 fails both stay at -1, which the destructor skips.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        closeWrite();
        if (read >= 0) ::close(read);
    }
    // ASSERT_EQ needs a function that returns void. On failure it leaves only this function, and
    // the calling test goes on.
    void put(char c) { ASSERT_EQ(::write(write, &c, 1), 1); }
    void closeWrite() {
        if (write >= 0) ::close(write);
        // Marks the end as closed, so the destructor does not close the number again after it may
        // have been given to another file.
        write = -1;
    }
    std::string drain() {
        std::string out;
        char buf[64];
        ssize_t n;
        while ((n = ::read(read, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
};
}  // namespace

TEST_F(RealTime, PostsFromWorkerThreadsKeepTheirOrderPerThread) {
    constexpr int kThreads = 4, kPosts = 2000;
    // Needs no lock: every task that touches it runs on the main thread, and the outer vector is
    // sized here and never grows.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> total{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                loop.post([&, t, i] {
                    EXPECT_TRUE(loop.isMainThread());
                    seen[t].push_back(i);
                    ++total;
                });
        });
    // A total of 8000 proves that every post has been made and run, so the joins that follow have
    // nothing left to wait for.
    EXPECT_TRUE(loop.runUntil([&] { return total == kThreads * kPosts; }, kBound));
    for (auto& w : workers) w.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPosts));
        EXPECT_TRUE(std::is_sorted(seen[t].begin(), seen[t].end())) << "thread " << t;
    }
}

TEST_F(RealTime, PostAndWaitFromAWorkerReturnsAfterTheTaskRanOnTheMainThread) {
    // Only this flag is read by one thread while another may be writing it. value and ranOnMain
    // are plain because the return of postAndWait and the join put their writes before the reads.
    std::atomic<bool> returned{false};
    bool ranOnMain = false;
    int value = 0;
    std::thread worker([&] {
        loop.postAndWait([&] {
            ranOnMain = loop.isMainThread();
            value = 42;
        });
        EXPECT_EQ(value, 42) << "the task has run when postAndWait returns";
        returned = true;
        loop.post([] {});  // wake the loop so it sees the flag
    });
    EXPECT_TRUE(loop.runUntil([&] { return returned.load(); }, kBound));
    worker.join();
    EXPECT_TRUE(ranOnMain);

    // On the main thread it runs at once.
    bool inline_ = false;
    // Queueing and waiting here would never return, since the waiting thread is the only one that
    // could run the task.
    loop.postAndWait([&] { inline_ = true; });
    EXPECT_TRUE(inline_);
}

TEST_F(RealTime, FdWatchesReportReadinessAndCanBePausedAndStopped) {
    Pipe pipe;
    ASSERT_GE(pipe.read, 0);
    std::string received;
    std::vector<short> reported;
    FdWatch watch = loop.watchFd(pipe.read, FdReadable, [&](short revents) {
        reported.push_back(revents);
        // Reading the byte is what ends the readiness; a descriptor with unread data stays
        // readable.
        received += pipe.drain();
    });
    std::thread writer([&] { pipe.put('a'); });
    EXPECT_TRUE(loop.runUntil([&] { return received == "a"; }, kBound));
    writer.join();

    watch.setEvents(0);  // paused: ready data is not reported
    pipe.put('b');
    loop.runPending();
    EXPECT_EQ(received, "a");
    // The unread b stayed in the pipe during the pause, so it is reported now without a new write.
    watch.setEvents(FdReadable);
    EXPECT_TRUE(loop.runUntil([&] { return received == "ab"; }, kBound));

    reported.clear();
    pipe.closeWrite();  // the other end goes: hang-up is reported even though not asked for
    EXPECT_TRUE(loop.runUntil([&] { return !reported.empty(); }, kBound));
    EXPECT_TRUE(reported.back() & FdHangUp);

    // The hang-up condition does not go away while the read end is open, so the empty list below
    // shows that the cancel worked and not that there was nothing to report.
    watch.cancel();
    EXPECT_FALSE(watch.isValid());
    reported.clear();
    loop.runPending();
    EXPECT_TRUE(reported.empty());
}

TEST_F(RealTime, AWatchCallbackMayStopItsOwnAndOtherWatchesOnTheSameFd) {
    Pipe pipe;
    int first = 0, second = 0;
    FdWatch a, b;
    a = loop.watchFd(pipe.read, FdReadable, [&](short) {
        ++first;
        // Both watches are ready for the same byte, so b's turn may already be pending when this
        // runs. Cancelling has to hold back that call as well, and the callback has to be able to
        // finish after its own watch is gone.
        a.cancel();
        b.cancel();
    });
    b = loop.watchFd(pipe.read, FdReadable, [&](short) { ++second; });
    pipe.put('x');
    EXPECT_TRUE(loop.runUntil([&] { return first == 1; }, kBound));
    // x was never read, so the descriptor is still readable and either watch would be called again
    // here if it were still registered.
    loop.runPending();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(RealTime, RunUntilReturnsFalseAtItsBound) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(loop.runUntil([] { return false; }, std::chrono::milliseconds(30)));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(30));
    // Far above 30 ms so that a busy machine does not fail the test.
    EXPECT_LT(took, std::chrono::seconds(5));
    // With no time at all, true is still expected, so the condition has to be checked before the
    // bound.
    EXPECT_TRUE(loop.runUntil([] { return true; }, Duration::zero()));
}

TEST_F(MockTime, NothingRunsWhileDispatchIsSuspendedAndEverythingRunsAfter) {
    Pipe pipe;
    std::vector<std::string> ran;
    FdWatch watch = loop.watchFd(pipe.read, FdReadable, [&](short) {
        pipe.drain();
        ran.push_back("fd");
    });
    Timer timer = loop.scheduleTimer(seconds(1), [&] { ran.push_back("timer"); });
    {
        // Suspends dispatch for as long as this object lives, so the end of the block is what
        // resumes it.
        RunLoop::DispatchSuspension suspension(loop);
        EXPECT_TRUE(loop.isDispatchSuspended());
        loop.post([&] { ran.push_back("task"); });
        pipe.put('x');
        loop.runPending();
        loop.advanceBy(seconds(2));  // the clock moves; the timer waits for the suspension to end
        // Tries the remaining ways in as well: dispatch and dispatchFd run handlers when called
        // directly and have to respect the suspension just as runPending and advanceBy do.
        loop.dispatch();
        loop.dispatchFd(pipe.read, FdReadable);
        EXPECT_TRUE(ran.empty());
        // A task is queued and the timer is overdue, yet no time is given, since a caller that
        // sleeps for this long would wake for work that may not run.
        EXPECT_FALSE(loop.timeToNextWork().has_value());
    }
    EXPECT_FALSE(loop.isDispatchSuspended());
    loop.runPending();
    // Sorted because the order among the three kinds of work is not what this test settles.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"fd", "task", "timer"}));
}

TEST_F(MockTime, ATimerHandlerMayCancelItselfOrAnotherTimerDueAtTheSameInstant) {
    std::vector<std::string> ran;
    Timer first, second, repeating;
    first = loop.scheduleTimer(seconds(1), [&] {
        ran.push_back("first");
        second.cancel();
        first.cancel();  // itself, while running
    });
    second = loop.scheduleTimer(seconds(1), [&] { ran.push_back("second"); });
    repeating = loop.scheduleRepeatingTimer(seconds(1), [&] {
        ran.push_back("repeating");
        repeating = Timer();  // replacing the handle stops it
    });
    // All three are due at 1 s and run in the order they were scheduled, so first cancels second
    // before its turn. Left alone, repeating would have fired five times by 5 s.
    loop.advanceBy(seconds(5));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "repeating"}));
    EXPECT_FALSE(second.isValid());
    EXPECT_FALSE(repeating.isValid());

    // A handler that reschedules its own handle gets the new timer, not the old one again.
    int count = 0;
    Timer again;
    // A named std::function, because the handler has to pass itself to the next scheduleTimer. It
    // assigns to again while the old timer is still firing, so ending that timer afterwards must
    // not cancel the new one. The firings come at 1, 2 and 3 s, and the third schedules nothing.
    std::function<void()> fire = [&] {
        if (++count < 3) again = loop.scheduleTimer(seconds(1), fire);
    };
    again = loop.scheduleTimer(seconds(1), fire);
    loop.advanceBy(seconds(10));
    EXPECT_EQ(count, 3);
}

TEST_F(MockTime, RealClockTimersKeepRealTimeUnderMockTime) {
    int real = 0, mock = 0;
    Timer realTimer = loop.scheduleTimer(
        std::chrono::milliseconds(20), [&] { ++real; }, TimerClock::Real);
    Timer mockTimer = loop.scheduleTimer(std::chrono::milliseconds(20), [&] { ++mock; });
    Timer farReal = loop.scheduleTimer(
        seconds(60), [&] { ++real; }, TimerClock::Real);
    // Advancing the mock clock does not bring real timers forward...
    loop.advanceBy(seconds(120));
    EXPECT_EQ(mock, 1);
    // 120 s on the mock clock is twice the 60 s of this timer, so it would have fired if it
    // followed that clock.
    EXPECT_TRUE(farReal.isValid());
    // ...and the real one fires by itself, with the mock clock standing still.
    const auto frozen = loop.now();
    // The single count can come only from the 20 ms timer, as 60 s lies well past the 10 s bound.
    EXPECT_TRUE(loop.runUntil([&] { return real == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(loop.now(), frozen);
    EXPECT_EQ(mock, 1);
}

TEST_F(MockTime, TasksLeftInABatchWhenAHandlerSuspendsDispatchRunLaterInOrder) {
    std::vector<std::string> ran;
    std::optional<RunLoop::DispatchSuspension> suspension;
    loop.post([&] {
        ran.push_back("a");
        suspension.emplace(loop);  // as a nested wait would, in the middle of the batch
    });
    loop.post([&] { ran.push_back("b"); });
    loop.post([&] { ran.push_back("c"); });
    loop.runPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
    loop.post([&] { ran.push_back("d"); });
    suspension.reset();
    loop.runPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
    // The loop's buffers are reused afterwards: nothing of that batch runs again.
    loop.post([&] { ran.push_back("e"); });
    loop.runPending();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(RealTime, ATaskThatKeepsPostingItselfDoesNotStarveFdWatches) {
    Pipe pipe;
    bool read = false;
    FdWatch watch = loop.watchFd(pipe.read, FdReadable, [&](short) {
        pipe.drain();
        read = true;
    });
    bool stop = false;
    int rounds = 0;
    std::function<void()> again = [&] {
        ++rounds;
        if (!stop) loop.post(again);
    };
    loop.post(again);
    pipe.put('x');
    EXPECT_TRUE(loop.runUntil([&] { return read; }, kBound));
    EXPECT_LT(rounds, 100);
    stop = true;
    loop.runPending();
}

// Posted callables are kept inside the queue's entries when small and on the heap when not; the
// queue's storage moves them as it grows. Whatever the size, each runs once, in order, and what it
// captured is released as soon as it has run.
TEST_F(MockTime, PostedCallablesOfEverySizeRunOnceInOrderAndReleaseTheirCaptures) {
    auto token = std::make_shared<int>(0);
    std::vector<int> order;
    std::array<char, 200> big{};
    big[199] = 7;
    constexpr int kEach = 40;  // enough posts that the queue's storage is moved more than once
    for (int i = 0; i < kEach; ++i) {
        loop.post([&order, token, i] { order.push_back(4 * i); });                          // small: inline
        loop.post([&order, token, big, i] { order.push_back(4 * i + 1 + big[199] - 7); });  // heap
        loop.post([&order, owned = std::make_unique<int>(4 * i + 2), token] { order.push_back(*owned); });
        loop.post(Task([&order, token, i] { order.push_back(4 * i + 3); }));  // a std::function
    }
    EXPECT_EQ(token.use_count(), 1 + 4 * kEach);
    loop.runPending();
    ASSERT_EQ(order.size(), static_cast<std::size_t>(4 * kEach));
    for (int i = 0; i < 4 * kEach; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(token.use_count(), 1);

    // A capture's destructor may post: its task runs in a later round, not lost.
    struct PostsWhenDestroyed {
        RunLoop* loop;
        std::vector<int>* order;
        PostsWhenDestroyed(RunLoop& l, std::vector<int>& o) : loop(&l), order(&o) {}
        PostsWhenDestroyed(PostsWhenDestroyed&& other) noexcept
            : loop(std::exchange(other.loop, nullptr)), order(other.order) {}
        ~PostsWhenDestroyed() {
            if (loop) loop->post([o = order] { o->push_back(-1); });
        }
    };
    order.clear();
    loop.post([guard = PostsWhenDestroyed(loop, order), &order] { order.push_back(1); });
    loop.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, -1}));
}

// Many timers at scattered times, some cancelled before they fire and some by another timer's
// handler, some repeating: the scheduled set is kept as a heap whose entries know their places, and
// a removal from its middle must leave the order of every other timer intact.
TEST_F(MockTime, ManyTimersFireInTimeThenCreationOrderWhateverIsCancelledAmongThem) {
    constexpr int kTimers = 300;
    std::vector<Timer> timers(kTimers);
    std::vector<std::pair<int, int>> expected;  // (delay in ms, index) of what must fire
    std::vector<std::pair<int, int>> fired;
    std::vector<bool> cancelled(kTimers, false);
    auto delayOf = [](int i) { return (i * 7919) % 97 * 10; };  // scattered, with ties
    for (int i = 0; i < kTimers; ++i) {
        const int delay = delayOf(i);
        timers[i] = loop.scheduleTimer(std::chrono::milliseconds(delay), [&, i, delay] {
            fired.emplace_back(delay, i);
            // Every seventh one cancels a later-created timer due at the same time or later.
            if (i % 7 == 0)
                for (int j = i + 1; j < kTimers; ++j)
                    if (!cancelled[j] && delayOf(j) >= delay) {
                        cancelled[j] = true;
                        timers[j].cancel();
                        break;
                    }
        });
    }
    for (int i = 2; i < kTimers; i += 3) {
        cancelled[i] = true;
        timers[i].cancel();
    }
    int repeats = 0;
    Timer repeating = loop.scheduleRepeatingTimer(std::chrono::milliseconds(100), [&] { ++repeats; });
    loop.advanceBy(std::chrono::milliseconds(1000));
    for (int i = 0; i < kTimers; ++i)
        if (!cancelled[i]) expected.emplace_back(delayOf(i), i);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(repeats, 10);
    for (int i = 0; i < kTimers; ++i) EXPECT_FALSE(timers[i].isValid()) << i;
    EXPECT_FALSE(loop.nextTimerFireDate() == std::nullopt);  // the repeating one
    repeating.cancel();
    EXPECT_EQ(loop.nextTimerFireDate(), std::nullopt);
}
