/*
 * Gives UI tests a base class that resets the platform and the clock around each test, plus a
 * rectangle comparison with a tolerance. Tests move the main run loop themselves through advance()
 * and runPending().
 */
#pragma once
// A fresh headless platform under mock time for every test; whatever a test left on the loop runs
// (or is dropped) before the next one starts.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/headless/HeadlessPlatform.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/UIPlatform.h"

namespace vlm::test {

class UIFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setUIPlatform(nullptr);
        platform::RunLoop::main().setMockTime(true);
        headless_ = platform::headless::HeadlessPlatform::current();
        // A fatal failure in SetUp keeps the test body from running, so headless() can dereference
        // the pointer without a check.
        ASSERT_NE(headless_, nullptr);
    }
    void TearDown() override {
        auto& loop = platform::RunLoop::main();
        // Mock time must still be on here: the jump makes work due within the next 60 seconds run
        // at once, without waiting.
        loop.advanceBy(platform::seconds(60));
        loop.runPending();
        loop.setMockTime(false);
        platform::setUIPlatform(nullptr);
    }
    void advance(double s) { platform::RunLoop::main().advanceBy(platform::seconds(s)); }
    void runPending() { platform::RunLoop::main().runPending(); }

    platform::headless::HeadlessPlatform& headless() { return *headless_; }

  private:
    platform::headless::HeadlessPlatform* headless_ = nullptr;
};

inline void expectNear(const VLMRect& actual, const VLMRect& expected, float tolerance = 1e-3f) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << actual << " vs " << expected;
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << actual << " vs " << expected;
    EXPECT_NEAR(actual.width(), expected.width(), tolerance) << actual << " vs " << expected;
    EXPECT_NEAR(actual.height(), expected.height(), tolerance) << actual << " vs " << expected;
}

}  // namespace vlm::test
