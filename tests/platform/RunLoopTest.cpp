#include <gtest/gtest.h>

#include <vector>

#include "platform/RunLoop.h"

using namespace vlm::platform;

namespace {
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
    EXPECT_EQ(fired, 1);
}

TEST_F(MockTime, WeakTargetsThatAreGoneDoNothing) {
    int calls = 0;
    auto target = std::make_shared<int>(7);
    loop.post(std::weak_ptr<int>(target), [&](int& v) { calls += v; });
    Timer t = loop.scheduleTimer(seconds(1), std::weak_ptr<int>(target), [&](int& v) { calls += v; });
    target.reset();
    loop.advanceBy(seconds(2));
    EXPECT_EQ(calls, 0);
}
