/*
 * Checks how notifications reach their observers and how long a registration lasts. Adding an
 * observer returns a handle that owns the registration: destroying, reassigning or removing the
 * handle ends it, and a moved-from handle owns nothing. A post runs the matching handlers in the
 * order they were added. The later tests change the list during delivery, let a handle outlive its
 * centre and post from several threads.
 */
#include "vlm/platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using vlm::platform::Notification;
using vlm::platform::NotificationCenter;
using vlm::platform::NotificationObserver;

namespace {

TEST(NotificationCenterTest, DeliversByNameAndSenderInRegistrationOrder) {
    NotificationCenter center;
    int senderA = 0, senderB = 0;
    std::vector<std::string> calls;
    // The handles are kept in variables on purpose, because an observer whose handle is dropped is
    // gone before the first post. A null sender here means any sender.
    auto any = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("any"); });
    auto onlyA = center.addObserver("N", &senderA, [&](const Notification&) { calls.push_back("a"); });
    auto other = center.addObserver("Other", nullptr, [&](const Notification&) { calls.push_back("other"); });
    auto anyLater = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("any2"); });

    center.post("N", &senderA);
    EXPECT_EQ(calls, (std::vector<std::string>{"any", "a", "any2"}));
    calls.clear();
    center.post("N", &senderB);
    EXPECT_EQ(calls, (std::vector<std::string>{"any", "any2"}));
    calls.clear();
    center.post("N", nullptr);  // an anonymous post reaches only observers of any sender
    EXPECT_EQ(calls, (std::vector<std::string>{"any", "any2"}));
}

TEST(NotificationCenterTest, CarriesUserInfoOfAnyType) {
    NotificationCenter center;
    std::optional<std::string> text;
    std::optional<int> number, wrongType;
    auto o = center.addObserver("N", nullptr, [&](const Notification& n) {
        text = n.value<std::string>("text");
        number = n.value<int>("number");
        // The key exists but holds a string, so asking for an int yields nothing instead of a
        // conversion.
        wrongType = n.value<int>("text");
    });
    center.post("N", nullptr, {{"text", std::string("hello")}, {"number", 42}});
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(number, 42);
    EXPECT_EQ(wrongType, std::nullopt);
}

TEST(NotificationCenterTest, HandleLifetimeControlsRegistration) {
    NotificationCenter center;
    int calls = 0;
    {
        auto o = center.addObserver("N", nullptr, [&](const Notification&) { ++calls; });
        EXPECT_TRUE(o.isRegistered());
        EXPECT_EQ(center.observerCount(), 1u);
        NotificationObserver moved = std::move(o);
        // The registration moved along with the handle, so the count stays at one and the next
        // post is delivered once.
        EXPECT_FALSE(o.isRegistered());
        EXPECT_TRUE(moved.isRegistered());
        center.post("N", nullptr);
        // Move-assigning over a live handle drops the registration it held.
        moved = center.addObserver("N", nullptr, [&](const Notification&) { calls += 10; });
        EXPECT_EQ(center.observerCount(), 1u);
        center.post("N", nullptr);
    }
    EXPECT_EQ(center.observerCount(), 0u);
    center.post("N", nullptr);
    // One call from the first handler plus 10 from its replacement; the post after the scope adds
    // nothing.
    EXPECT_EQ(calls, 11);
}

TEST(NotificationCenterTest, ChangesDuringDelivery) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // Declared before the handlers, which capture them by reference and use them only when a post
    // runs.
    NotificationObserver self, second, added;
    self = center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("self");
        self.remove();  // a handler may remove itself while it runs
        second.remove();
        // An observer added during a delivery waits for the next post. By then both earlier ones
        // are removed, so it is called alone.
        added = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("added"); });
    });
    second = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("second"); });

    center.post("N", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"self"}));  // removed: not called; added: not yet
    calls.clear();
    center.post("N", nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"added"}));
}

TEST(NotificationCenterTest, HandleOutlivingItsCentreIsHarmless) {
    NotificationObserver orphan;
    auto captured = std::make_shared<int>(1);
    std::weak_ptr<int> watch = captured;
    {
        NotificationCenter center;
        // Moving the pointer into the handler makes the handler its sole owner, so the weak
        // pointer expires exactly when the handler is destroyed.
        orphan = center.addObserver("N", nullptr, [captured = std::move(captured)](const Notification&) {});
    }
    EXPECT_FALSE(orphan.isRegistered());
    EXPECT_TRUE(watch.expired());  // the handler went with its centre, though the handle is still here
    // A new centre may take the old one's address; the orphan must not touch its observers.
    NotificationCenter next;
    auto kept = next.addObserver("N", nullptr, [](const Notification&) {});
    orphan.remove();
    EXPECT_EQ(next.observerCount(), 1u);
}

// Four threads post 500 times each, which gives the permanent observer 2000 calls; its counter is
// atomic because handlers may run on several threads at once.
TEST(NotificationCenterTest, RegistrationAndPostingFromSeveralThreads) {
    NotificationCenter center;
    std::atomic<int> delivered{0};
    auto counter = center.addObserver("N", nullptr, [&](const Notification&) { ++delivered; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // This registration ends with each pass of the loop, so the list keeps changing
                // while other threads post, and only the permanent observer remains after the
                // joins.
                auto o = center.addObserver("N", nullptr, [](const Notification&) {});
                center.post("N", nullptr);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(delivered.load(), 2000);
    EXPECT_EQ(center.observerCount(), 1u);
}

}  // namespace
