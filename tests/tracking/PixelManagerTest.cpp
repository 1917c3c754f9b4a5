// The count pixel manager against a loopback server: delivery rules, the pending list and its
// retries, and the list kept in the user defaults.

#include "lib/tracking/VLMPixelManager.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lib/adserver/VLMAd.h"
#include "lib/core/VLMLogger.h"
#include "platform/Files.h"
#include "platform/Http.h"
#include "platform/PropertyList.h"
#include "platform/Reachability.h"
#include "platform/UserDefaults.h"
#include "support/DeviceFixture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "vlm/platform/RunLoop.h"

using vlm::platform::NetworkStatus;
using vlm::platform::PropertyList;
using vlm::platform::Reachability;
using vlm::platform::RunLoop;
using vlm::platform::UserDefaults;
using Entry = VLMPixelManager::RetryEntry;
using Outcome = VLMPixelManager::Outcome;

// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the same
// global namespace as VLMPixelManager. Inside the unnamed namespace below it would not be found,
// and a failed comparison of two lists would not show the URLs and counts in this form.
void PrintTo(const VLMPixelManager::RetryEntry& e, std::ostream* os) {
    *os << "(" << e.URL << ", " << e.remainingRetries << ")";
}

namespace {

// The longest that one wait on the main loop may take. Waits end as soon as their condition holds,
// so a passing test does not spend this time; a wait that reaches it gives false, which the tests
// turn into a failure.
constexpr auto kBound = std::chrono::seconds(10);
// Written out here instead of being taken from pendingListKey(): if the manager's key changes, a
// test fails, where otherwise both sides would move together and lists stored under the old key
// would be lost unnoticed.
const std::string kStoredKey = "irrrn;:.s@^m::h:v///h;mofglMS2ja368_4.4.1";

// Text that does not parse records a failure but does not stop the test; the caller goes on with a
// default-constructed VLMURL.
VLMURL url(const std::string& text) {
    auto parsed = VLMURL::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(VLMURL());
}

// A test fires pixels at the server, runs the main loop until the observer has put the outcomes
// into events, and then compares the manager's lists in memory with the list in the file. The
// manager is a shared instance, so each test gets its own defaults file and ends with a reset.
class PixelManagerTest : public vlm::test::DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        setUserAgent("PixelTest/1.0");
        openDefaults();
        VLMPixelManager::setOutcomeObserver(
            [this](const VLMPixelManager::OutcomeEvent& e) { events.push_back(e); });
        server.onGet("/ok", [](const auto&, auto& res) { res.status = 200; });
        server.onGet("/nocontent", [](const auto&, auto& res) { res.status = 204; });
        server.onGet("/moved", [this](const auto&, auto& res) {
            res.status = 302;
            res.set_header("Location", server.url("/ok"));
        });
        server.onGet("/found",
                     [](const auto&, auto& res) { res.status = 302; });  // no Location: not followed
        server.onGet("/fail", [](const auto&, auto& res) { res.status = 500; });
        server.onGet("/missing", [](const auto&, auto& res) { res.status = 404; });
    }
    void TearDown() override {
        // Open requests have to end before the reset: their answers would otherwise arrive later,
        // while the observer set in SetUp still points at this fixture and its events.
        RunLoop::main().runUntil([] { return vlm::platform::activeConnectionCount() == 0; }, kBound);
        VLMPixelManager::resetForTesting();
        DeviceFixture::TearDown();
    }

    // A fresh UserDefaults on the same file, and a manager that reads its list from it.
    void openDefaults() {
        defaults = std::make_shared<UserDefaults>((dir / "user-defaults.plist").string());
        VLMPixelManager::setUserDefaults(defaults);
    }
    void clearStoredList() {
        manager().flushPendingList();  // or it would store its list again when it is replaced
        defaults->removeObject(kStoredKey);
        // The removal has to be in the file before openDefaults() reads it again. A failed ASSERT
        // here leaves only this helper, so the calling test would go on with the old manager.
        ASSERT_TRUE(defaults->synchronize());
        openDefaults();
    }
    // Ask for the manager at each use rather than keeping the reference: openDefaults() puts
    // another one in place, and a reference taken earlier would not lead to it.
    VLMPixelManager& manager() { return VLMPixelManager::sharedInstance(); }

    // The pending list as the file holds it once the manager has stored its changes.
    std::vector<Entry> storedList() {
        manager().flushPendingList();
        return fileList();
    }
    // The pending list as the file holds it now (read through a separate instance).
    std::vector<Entry> fileList() {
        UserDefaults reader((dir / "user-defaults.plist").string());
        std::vector<Entry> list;
        auto value = reader.object(kStoredKey);
        // A missing key and a value that is not an array both read as an empty list, so an
        // expected empty list does not tell which of the two the file holds.
        if (!value || !value->array()) return list;
        for (const auto& item : *value->array()) {
            const auto* u = item.find("CountPixelURLKey");
            const auto* n = item.find("CountPixelRemainingRetriesKey");
            // A part that is missing or of the wrong type becomes "?" or -99. The damaged entry
            // thus stays in the list and makes the comparison fail, where skipping it would hide
            // the damage.
            list.push_back(
                Entry{u && u->string() ? *u->string() : "?", n && n->integer() ? *n->integer() : -99});
        }
        return list;
    }

    // Runs the main loop until the file holds `expected` (stored by the writer thread).
    bool waitForFileList(const std::vector<Entry>& expected) {
        // The store happens off the loop: a tick keeps the loop checking.
        auto tick = RunLoop::main().scheduleRepeatingTimer(
            std::chrono::milliseconds(1), [] {}, vlm::platform::TimerClock::Real);
        // The file is read anew at each check, because the writer thread tells the loop nothing
        // when it is done.
        return RunLoop::main().runUntil([&] { return fileList() == expected; }, kBound);
    }
    // The count covers everything in events since it was last cleared, not just what is new. A
    // test that waits for a second answer therefore asks for 2, or adds 1 to the size it noted
    // before.
    bool waitForEvents(std::size_t count) {
        return RunLoop::main().runUntil([&] { return events.size() >= count; }, kBound);
    }
    // Only the reported network state changes; the loopback server stays reachable. A request
    // count of zero while offline thus shows that the manager held the pixel back, not that the
    // connection failed.
    void setOnline(bool online) {
        Reachability::shared().setOverride(online ? NetworkStatus::ReachableViaWiFi
                                                  : NetworkStatus::NotReachable);
    }

    // Declared first and so destroyed last: the defaults below keep their file in this folder.
    vlm::test::TempDir dir;
    vlm::test::LoopbackServer server;
    std::shared_ptr<UserDefaults> defaults;
    std::vector<VLMPixelManager::OutcomeEvent> events;
};

TEST_F(PixelManagerTest, StoredKeyIsTheVersionedKey) {
    EXPECT_EQ(VLMPixelManager::pendingListKey(), kStoredKey);
}

TEST_F(PixelManagerTest, OfflinePixelIsStoredWithFiveAttemptsAndNotSent) {
    setOnline(false);
    const std::string pixel = server.url("/ok?id=1");
    // No attempt is made offline, so none is spent and the entry keeps all five. A pixel that was
    // sent and failed is stored with 4 instead.
    manager().callCountPixelURL(url(pixel));
    manager().callCountPixelURL(std::nullopt);  // nothing to count

    const std::vector<Entry> expected{{pixel, 5}};
    EXPECT_EQ(manager().pendingCountPixelURLs(), expected);
    EXPECT_EQ(storedList(), expected);
    // Gives a request that was queued by mistake the chance to start before the server's count is
    // read.
    RunLoop::main().runPending();
    EXPECT_EQ(server.requestCount(), 0u);
    // Putting a pixel aside counts as an outcome too, so the first call reports one event. The
    // call without a URL reports none.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].outcome, Outcome::Pending);
}

TEST_F(PixelManagerTest, AnswerDecidesDeliveryOrRetry) {
    // A port where nothing listens: a connection failure other than an unknown host.
    std::string refused;
    {
        vlm::test::LoopbackServer gone;
        refused = gone.url("/ok");
    }
    struct Case {
        std::string url;
        Outcome outcome;
        int status;
        std::vector<Entry> pending;
    };
    // Status 0 means that no HTTP answer came. A 302 that leads nowhere still counts as delivered,
    // while 404 and 500 are failures: the first of five attempts is spent and 4 are stored. The
    // last host lies under .invalid, a domain reserved so that it does not resolve; an unknown
    // host drops the pixel at once instead of keeping it for a retry.
    const Case cases[] = {
        {server.url("/ok"), Outcome::Delivered, 200, {}},
        {server.url("/nocontent"), Outcome::Delivered, 204, {}},
        {server.url("/moved"), Outcome::Delivered, 200, {}},  // followed to /ok
        {server.url("/found"), Outcome::Delivered, 302, {}},
        {server.url("/fail"), Outcome::Pending, 500, {{server.url("/fail"), 4}}},
        {server.url("/missing"), Outcome::Pending, 404, {{server.url("/missing"), 4}}},
        {refused, Outcome::Pending, 0, {{refused, 4}}},
        {"http://pixel.vlm-test.invalid/p", Outcome::Dropped, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        events.clear();
        // Each case starts from an empty list and a new manager; otherwise the entry left by /fail
        // would still be pending when /missing is checked.
        clearStoredList();

        manager().callCountPixelURL(url(c.url));
        EXPECT_TRUE(manager().pendingCountPixelURLs().empty());  // nothing stored before the answer
        ASSERT_TRUE(waitForEvents(1));
        EXPECT_EQ(events[0].outcome, c.outcome);
        EXPECT_EQ(events[0].statusCode, c.status);
        EXPECT_EQ(manager().pendingCountPixelURLs(), c.pending);
        EXPECT_EQ(storedList(), c.pending);
        EXPECT_TRUE(manager().inProgressCountPixelURLs().empty());
    }
}

TEST_F(PixelManagerTest, URLWithoutTextIsNoPixel) {
    std::vector<std::string> fired;
    VLMPixelManager::setFireObserver([&](const std::string& u) { fired.push_back(u); });
    for (bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        setOnline(online);
        manager().callCountPixelURL(url(""));  // what an ad's "countclickurl": "" gives
        manager().callCountPixelURL(url(""), std::vector<VLMURL>{url("")});
        RunLoop::main().runPending();
        EXPECT_TRUE(manager().pendingCountPixelURLs().empty());
        EXPECT_TRUE(manager().inProgressCountPixelURLs().empty());
        EXPECT_EQ(storedList(), std::vector<Entry>{});
    }
    RunLoop::main().runPending();
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

// What the file holds when a request reaches the server and when "pending" is told: a process
// killed at any moment finds every pixel that has no outcome yet in the file at its next start.
TEST_F(PixelManagerTest, PixelIsOnDiskWhileItIsSentAndUntilItsOutcome) {
    std::mutex seenLock;
    std::vector<std::vector<Entry>> onDiskAtRequest;
    std::atomic<int> calls{0};
    server.onGet("/durable", [&](const auto&, auto& res) {
        auto list = fileList();  // the server's own thread reads the file as it is now
        std::lock_guard lock(seenLock);
        onDiskAtRequest.push_back(std::move(list));
        res.status = calls++ == 0 ? 500 : 204;
    });
    std::vector<std::vector<Entry>> onDiskAtPending;
    VLMPixelManager::setOutcomeObserver([&](const VLMPixelManager::OutcomeEvent& e) {
        events.push_back(e);
        if (e.outcome == Outcome::Pending) onDiskAtPending.push_back(fileList());
    });
    const std::string pixel = server.url("/durable");

    manager().callCountPixelURL(url(pixel));  // first attempt: fails
    ASSERT_TRUE(waitForEvents(1));
    manager().restartPendingURLs();  // second attempt: delivered
    ASSERT_TRUE(waitForEvents(2));
    ASSERT_TRUE(waitForFileList({}));

    std::lock_guard lock(seenLock);
    EXPECT_EQ(onDiskAtRequest,
              (std::vector<std::vector<Entry>>{{{pixel, 4}}, {{pixel, 3}}}));  // the count a failure leaves
    EXPECT_EQ(onDiskAtPending, (std::vector<std::vector<Entry>>{{{pixel, 4}}}));
    EXPECT_EQ(events[0].outcome, Outcome::Pending);
    EXPECT_EQ(events[1].outcome, Outcome::Delivered);

    // Offline, "pending" is told once the pixel is in the file too.
    setOnline(false);
    const std::string offline = server.url("/ok?offline");
    manager().callCountPixelURL(url(offline));
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(onDiskAtPending.back(), (std::vector<Entry>{{offline, 5}}));
}

TEST_F(PixelManagerTest, EqualPixelsAreEachStoredSentAndCounted) {
    // The same impression counted twice while offline is two pixels at the next start.
    setOnline(false);
    const std::string pixel = server.url("/ok?imp=1");
    manager().callCountPixelURL(url(pixel));
    manager().callCountPixelURL(url(pixel));
    EXPECT_EQ(storedList(), (std::vector<Entry>{{pixel, 5}, {pixel, 5}}));

    openDefaults();
    setOnline(true);
    events.clear();
    manager().restartPendingURLs();
    EXPECT_EQ(manager().inProgressCountPixelURLs(), (std::vector<Entry>{{pixel, 4}, {pixel, 4}}));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events[0].outcome, Outcome::Delivered);
    EXPECT_EQ(events[1].outcome, Outcome::Delivered);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(storedList(), std::vector<Entry>{});

    // Two equal pixels that fail each come back, each with its own count.
    const std::string failing = server.url("/fail?imp=2");
    manager().callCountPixelURL(url(failing));
    manager().callCountPixelURL(url(failing));
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(storedList(), (std::vector<Entry>{{failing, 4}, {failing, 4}}));
    manager().restartPendingURLs();
    ASSERT_TRUE(waitForEvents(6));
    EXPECT_EQ(storedList(), (std::vector<Entry>{{failing, 3}, {failing, 3}}));
}

TEST_F(PixelManagerTest, RequestIgnoresCachesAndCarriesTheUserAgent) {
    manager().callCountPixelURL(url(server.url("/ok?x=1")));
    ASSERT_TRUE(waitForEvents(1));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/ok?x=1");
    EXPECT_EQ(requests[0].header("User-Agent"), "PixelTest/1.0");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
}

TEST_F(PixelManagerTest, FailingPixelGetsFiveAttemptsInAll) {
    const std::string pixel = server.url("/fail");
    manager().callCountPixelURL(url(pixel));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(manager().pendingCountPixelURLs(), (std::vector<Entry>{{pixel, 4}}));

    for (int remaining = 3; remaining >= 0; --remaining) {
        SCOPED_TRACE(remaining);
        const std::size_t before = events.size();
        manager().restartPendingURLs();
        EXPECT_TRUE(manager().pendingCountPixelURLs().empty());
        // While it is sent again, the file keeps it with the count a failure leaves.
        EXPECT_EQ(storedList(), (std::vector<Entry>{{pixel, remaining}}));
        EXPECT_EQ(manager().inProgressCountPixelURLs(), (std::vector<Entry>{{pixel, remaining}}));
        ASSERT_TRUE(waitForEvents(before + 1));
        const std::vector<Entry> expected =
            remaining >= 1 ? std::vector<Entry>{{pixel, remaining}} : std::vector<Entry>{};
        EXPECT_EQ(manager().pendingCountPixelURLs(), expected);
        EXPECT_EQ(storedList(), expected);
        EXPECT_EQ(events.back().outcome, remaining >= 1 ? Outcome::Pending : Outcome::Dropped);
        EXPECT_TRUE(manager().inProgressCountPixelURLs().empty());
    }
    EXPECT_EQ(server.requestCount(), 5u);

    manager().restartPendingURLs();
    RunLoop::main().runPending();
    EXPECT_EQ(server.requestCount(), 5u);
}

TEST_F(PixelManagerTest, RetryThatSucceedsLeavesNoTrace) {
    std::atomic<int> calls{0};
    // The first request gets 503 and later ones 200. The counter is atomic because the handler
    // runs on a thread of the server, not on the test's.
    server.onGet("/flaky", [&](const auto&, auto& res) { res.status = calls++ == 0 ? 503 : 200; });
    const std::string pixel = server.url("/flaky");
    manager().callCountPixelURL(url(pixel));
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(storedList(), (std::vector<Entry>{{pixel, 4}}));

    manager().restartPendingURLs();
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events[1].outcome, Outcome::Delivered);
    EXPECT_TRUE(manager().pendingCountPixelURLs().empty());
    EXPECT_TRUE(manager().inProgressCountPixelURLs().empty());
    EXPECT_EQ(storedList(), std::vector<Entry>{});
}

TEST_F(PixelManagerTest, RestartDoesNothingOffline) {
    setOnline(false);
    manager().callCountPixelURL(url(server.url("/ok")));
    // Offline, a restart must not touch the list: the entry stays pending instead of moving to the
    // requests in progress, where it would cost an attempt.
    manager().restartPendingURLs();
    EXPECT_EQ(manager().pendingCountPixelURLs().size(), 1u);
    EXPECT_TRUE(manager().inProgressCountPixelURLs().empty());
}

TEST_F(PixelManagerTest, PendingListSurvivesReopeningTheDefaults) {
    setOnline(false);
    const std::string first = server.url("/ok?n=1");
    const std::string second = server.url("/ok?n=2");
    manager().callCountPixelURL(url(first));
    manager().callCountPixelURL(url(second));

    // Nothing flushes the list before this line and the loop has not run since the two calls, so
    // the entries reach the file only because the old manager stores them when it is replaced.
    openDefaults();  // a new launch: new defaults object on the same file, new manager
    EXPECT_EQ(manager().pendingCountPixelURLs(), (std::vector<Entry>{{first, 5}, {second, 5}}));

    setOnline(true);
    events.clear();
    manager().restartPendingURLs();
    // Taken from the end of the list, each with one attempt spent.
    EXPECT_EQ(manager().inProgressCountPixelURLs(), (std::vector<Entry>{{second, 4}, {first, 4}}));
    // The two requests run side by side and either may be answered first, so the checks below ask
    // for the same outcome from both.
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events[0].outcome, Outcome::Delivered);
    EXPECT_EQ(events[1].outcome, Outcome::Delivered);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_TRUE(manager().inProgressCountPixelURLs().empty());
    EXPECT_EQ(storedList(), std::vector<Entry>{});
}

TEST_F(PixelManagerTest, DamagedAndSpentStoredEntries) {
    const std::string good = server.url("/ok?good");
    const std::string spent = server.url("/ok?spent");
    PropertyList::Array stored;
    // A null argument leaves its key out altogether, which is how the entry without a URL is made.
    auto entry = [](PropertyList urlValue, PropertyList countValue) {
        PropertyList item;
        if (!urlValue.isNull()) item["CountPixelURLKey"] = urlValue;
        if (!countValue.isNull()) item["CountPixelRemainingRetriesKey"] = countValue;
        return item;
    };
    stored.push_back(entry(good, 2));
    stored.push_back(entry(42, 3));                        // URL of the wrong type
    stored.push_back(entry(server.url("/ok?s"), "five"));  // count of the wrong type
    stored.push_back(entry(nullptr, 3));                   // no URL
    stored.push_back(PropertyList("not a dictionary"));
    stored.push_back(entry(spent, 0));
    // The count does not fit into 32 bits. Cutting it off would leave the low half, which is 0;
    // the expected list below asks for the smallest 32-bit value instead, so the count has to be
    // clamped.
    stored.push_back(entry(server.url("/ok?neg"), std::numeric_limits<std::int64_t>::min()));
    defaults->setObject(kStoredKey, PropertyList(stored));
    ASSERT_TRUE(defaults->synchronize());
    openDefaults();

    EXPECT_EQ(manager().pendingCountPixelURLs(),
              (std::vector<Entry>{
                  {good, 2}, {spent, 0}, {server.url("/ok?neg"), std::numeric_limits<std::int32_t>::min()}}));
    manager().restartPendingURLs();
    // The spent entries leave pending and are never sent.
    EXPECT_TRUE(manager().pendingCountPixelURLs().empty());
    // Of the three entries that were read, only the one with 2 retries is sent, with 1 left. Those
    // at 0 and below have no attempt to spend.
    EXPECT_EQ(manager().inProgressCountPixelURLs(), (std::vector<Entry>{{good, 1}}));
    // Events are no measure here, since dropped entries report one as well. Waiting until no
    // connection is open also lets a request sent by mistake reach the server before its requests
    // are counted.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            return manager().inProgressCountPixelURLs().empty() &&
                   vlm::platform::activeConnectionCount() == 0;
        },
        kBound));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/ok?good");
}

TEST_F(PixelManagerTest, SpentEntryDoesNotCostALaterPixelItsAttempts) {
    const std::string pixel = server.url("/fail");
    defaults->setObject(kStoredKey, PropertyList(PropertyList::Array{[&] {
                            PropertyList item;
                            item["CountPixelURLKey"] = pixel;
                            item["CountPixelRemainingRetriesKey"] = 0;
                            return item;
                        }()}));
    ASSERT_TRUE(defaults->synchronize());
    openDefaults();
    manager().restartPendingURLs();
    // The spent entry must not linger here. It has the same URL as the pixel fired next, whose
    // failure could otherwise be charged to an entry with nothing left and be dropped instead of
    // stored with 4.
    EXPECT_TRUE(manager().inProgressCountPixelURLs().empty());

    // A new firing of the same URL that fails is a first attempt: four retries left.
    manager().callCountPixelURL(url(pixel));
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events[0].outcome, Outcome::Dropped);  // the spent entry
    EXPECT_EQ(events[1].outcome, Outcome::Pending);
    EXPECT_EQ(storedList(), (std::vector<Entry>{{pixel, 4}}));
}

TEST_F(PixelManagerTest, FailedAnswerCutShortIsStoredOnce) {
    server.onGet("/cut", [](const auto&, auto& res) {
        res.status = 500;
        res.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("0123456789", 10);
            return false;  // closes the connection before the announced length
        });
    });
    const std::string pixel = server.url("/cut");
    manager().callCountPixelURL(url(pixel));
    ASSERT_TRUE(RunLoop::main().runUntil([] { return vlm::platform::activeConnectionCount() == 0; }, kBound));
    ASSERT_TRUE(waitForEvents(1));
    RunLoop::main().runPending();
    EXPECT_EQ(storedList(), (std::vector<Entry>{{pixel, 4}}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].statusCode, 500);
}

// Counts the writes of one file: each write ends by renaming a finished temporary file over it.
class FileWrites {
  public:
    // The watch is on the folder, not on the file: a rename puts a new file under the name, while
    // a watch on the old file would stay with that one. It also works before the file exists. Only
    // renames that happen after construction are seen, so create the object before the first
    // change.
    explicit FileWrites(const std::filesystem::path& file)
        : name_(file.filename().string()), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO), 0);
    }
    ~FileWrites() { ::close(fd_); }
    // The object owns its descriptor; a copy would close it a second time.
    FileWrites(const FileWrites&) = delete;
    FileWrites& operator=(const FileWrites&) = delete;

    // Writes since the last call.
    int take() {
        // The records are read in place through inotify_event pointers, so the buffer needs that
        // type's alignment.
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        // The descriptor does not block, so once the queue is empty read() fails instead of
        // waiting and the loop ends. What has been read is gone, which is why the next call starts
        // from zero.
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // The folder's other files raise events too; only those bearing the watched name
                // count. A record with len 0 carries no name.
                if (event->len && name_ == event->name) ++count;
                // Records differ in size: the name follows the fixed part, and len includes its
                // padding, so this step lands on the next record.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

  private:
    std::string name_;
    int fd_;
};

TEST_F(PixelManagerTest, ChangesOfOneRoundAreStoredOnceAfterIt) {
    setOnline(false);
    FileWrites writes(dir / "user-defaults.plist");
    std::vector<Entry> expected;
    for (int i = 0; i < 50; ++i) {
        const std::string pixel = server.url("/ok?n=" + std::to_string(i));
        manager().callCountPixelURL(url(pixel));
        expected.push_back({pixel, 5});
    }
    EXPECT_EQ(fileList(), std::vector<Entry>{});  // nothing written during the round
    ASSERT_TRUE(waitForFileList(expected));
    manager().flushPendingList();  // nothing left to write
    // Fifty changes, one write: a store for each change would show up here as more than one
    // rename.
    EXPECT_EQ(writes.take(), 1);

    // A change made on another thread is stored after the main loop's next round as well.
    const std::string fromWorker = server.url("/ok?worker");
    std::thread worker([&] { VLMPixelManager::sharedInstance().addPendingPixelURL(fromWorker); });
    worker.join();
    // The call on the worker adds the URL directly to the pending list, with the 4 retries of a
    // pixel whose first attempt has failed, not the 5 of one held back offline.
    expected.push_back({fromWorker, 4});
    ASSERT_TRUE(waitForFileList(expected));
    EXPECT_EQ(writes.take(), 1);

    openDefaults();  // the next launch reads what was stored
    EXPECT_EQ(manager().pendingCountPixelURLs(), expected);
}

TEST_F(PixelManagerTest, ABurstOfPixelsGoesOutAFewRequestsAtATimeAndEveryOneIsSent) {
    // More pixels than request slots, a third of them failing: every ending (delivered or back to
    // pending) frees the slot for the next one, so none is left waiting.
    constexpr int kPixels = 300;
    std::size_t mostInFlight = 0;
    VLMPixelManager::setOutcomeObserver([&](const VLMPixelManager::OutcomeEvent& e) {
        events.push_back(e);
        mostInFlight = std::max(mostInFlight, vlm::platform::activeConnectionCount());
    });
    std::vector<Entry> failed;
    for (int i = 0; i < kPixels; ++i) {
        const std::string pixel = server.url((i % 3 == 0 ? "/fail?n=" : "/ok?n=") + std::to_string(i));
        manager().callCountPixelURL(url(pixel));
        if (i % 3 == 0) failed.push_back({pixel, 4});
    }
    EXPECT_TRUE(manager().hasPixelsAwaitingSend());
    ASSERT_TRUE(waitForEvents(kPixels));
    EXPECT_FALSE(manager().hasPixelsAwaitingSend());
    EXPECT_LE(mostInFlight, VLMPixelManager::kPixelsInFlight);
    EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(kPixels));
    EXPECT_EQ(manager().pendingCountPixelURLs().size(), failed.size());

    manager().restartPendingURLs();
    ASSERT_TRUE(waitForEvents(kPixels + failed.size()));
    EXPECT_EQ(server.requestCount(), kPixels + failed.size());
    for (auto& entry : failed) entry.remainingRetries = 3;
    auto pending = manager().pendingCountPixelURLs();
    std::sort(pending.begin(), pending.end(), [](const Entry& a, const Entry& b) { return a.URL < b.URL; });
    std::sort(failed.begin(), failed.end(), [](const Entry& a, const Entry& b) { return a.URL < b.URL; });
    EXPECT_EQ(pending, failed);
}

TEST_F(PixelManagerTest, FlushAndNormalExitStoreTheListAtOnce) {
    setOnline(false);
    FileWrites writes(dir / "user-defaults.plist");
    const std::string pixel = server.url("/ok?flush");
    manager().callCountPixelURL(url(pixel));
    manager().flushPendingList();
    EXPECT_EQ(fileList(), (std::vector<Entry>{{pixel, 5}}));
    RunLoop::main().runPending();  // the round's store finds nothing left to write
    manager().flushPendingList();
    EXPECT_EQ(writes.take(), 1);

#if defined(__SANITIZE_ADDRESS__)
    // The rest forks a child of this many-threaded process; the sanitizer's allocator is not
    // fork-safe (its exit-time leak check in the child can wait forever for a lock another thread
    // held at the fork), so under ASan this part runs only in the other builds.
    GTEST_SKIP() << "the exit part needs a fork-safe allocator";
#endif
    // A process that exits normally before its loop has ended the round keeps its last change.
    const std::string atExit = server.url("/ok?exit");
    EXPECT_EXIT(
        {
            manager().callCountPixelURL(url(atExit));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(fileList(), (std::vector<Entry>{{pixel, 5}, {atExit, 5}}));
}

TEST_F(PixelManagerTest, StoredValueOfAnotherKindGivesAnEmptyList) {
    // Here the whole value has the wrong type, not a single entry, so nothing can be kept; reading
    // it must give an empty list and not fail.
    defaults->setObject(kStoredKey, PropertyList("garbage"));
    ASSERT_TRUE(defaults->synchronize());
    openDefaults();
    EXPECT_TRUE(manager().pendingCountPixelURLs().empty());
}

TEST_F(PixelManagerTest, DamagedDefaultsFileIsToldAndKept) {
    const std::string path = (dir / "user-defaults.plist").string();
    manager().flushPendingList();
    dir.write("user-defaults.plist", "<plist><array><dict><key>CountPixelURLKey</key>");  // cut short
    std::vector<std::string> lines;
    auto previous = VLMLogger::setSink([&](const std::string& line) { lines.push_back(line); });
    openDefaults();
    EXPECT_TRUE(manager().pendingCountPixelURLs().empty());
    VLMLogger::setSink(previous);

    // Logging is off: the line is written all the same, naming both files.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("VLM Error : "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(path + " cannot be read"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("kept as " + path + ".damaged"), std::string::npos) << lines[0];
    EXPECT_EQ(vlm::platform::readFile(path + ".damaged"), "<plist><array><dict><key>CountPixelURLKey</key>");

    // New pixels are stored in a fresh file.
    setOnline(false);
    manager().callCountPixelURL(url(server.url("/ok?after")));
    EXPECT_EQ(storedList(), (std::vector<Entry>{{server.url("/ok?after"), 5}}));
}

VLMAd impressionAd(std::optional<VLMURL> imp, std::optional<VLMURL> impLandscape,
                   std::optional<std::vector<VLMURL>> agencyPortrait,
                   std::optional<std::vector<VLMURL>> agencyLandscape) {
    VLMAd ad;
    vlm::detail::edit(ad).setImpPixel(std::move(imp));
    vlm::detail::edit(ad).setImpLandscapePixel(std::move(impLandscape));
    vlm::detail::edit(ad).setAgencyPortraitPixels(std::move(agencyPortrait));
    vlm::detail::edit(ad).setAgencyLandscapePixels(std::move(agencyLandscape));
    return ad;
}

TEST_F(PixelManagerTest, ImpressionPixelsFollowTheOrientation) {
    setOnline(false);  // fired pixels land in the pending list, in firing order
    const VLMURL p = url("http://127.0.0.1:9/p"), l = url("http://127.0.0.1:9/l");
    const std::vector<VLMURL> ap{url("http://127.0.0.1:9/ap1"), url("http://127.0.0.1:9/ap2")};
    const std::vector<VLMURL> al{url("http://127.0.0.1:9/al1")};
    struct Case {
        const char* name;
        VLMAd ad;
        int orientation;
        std::vector<std::string> fired;
    };
    // Orientations 3 and 4 are landscape here, but they select the landscape set only if the ad
    // has a landscape pixel that is not empty. Otherwise the portrait pixel and the portrait
    // agency pixels are used together: with orientation 4 and no landscape pixel, /p, /ap1 and
    // /ap2 fire and /al1 does not. The ad's own pixel comes before those of the agency.
    const Case cases[] = {
        {"landscape pixel, orientation 4", impressionAd(p, l, ap, al), 4, {"/l", "/al1"}},
        {"landscape pixel, orientation 3", impressionAd(p, l, ap, al), 3, {"/l", "/al1"}},
        {"landscape pixel, orientation 1", impressionAd(p, l, ap, al), 1, {"/p", "/ap1", "/ap2"}},
        {"landscape display without landscape pixel",
         impressionAd(p, std::nullopt, ap, al),
         4,
         {"/p", "/ap1", "/ap2"}},
        {"empty landscape pixel", impressionAd(p, VLMURL(), std::nullopt, al), 3, {"/p"}},
        {"agency pixels only",
         impressionAd(std::nullopt, std::nullopt, ap, std::nullopt),
         2,
         {"/ap1", "/ap2"}},
        {"nothing to count", impressionAd(VLMURL(), std::nullopt, std::vector<VLMURL>{}, al), 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearStoredList();
        manager().ad(c.ad, c.orientation);
        std::vector<std::string> fired;
        for (const auto& e : manager().pendingCountPixelURLs()) fired.push_back(url(e.URL).path());
        EXPECT_EQ(fired, c.fired);
    }
}

TEST_F(PixelManagerTest, PixelFiredOnAWorkerThreadIsSentFromTheMainLoop) {
    const std::string pixel = server.url("/ok?worker");
    std::thread worker([&] { VLMPixelManager::sharedInstance().callCountPixelURL(url(pixel)); });
    worker.join();
    // The worker has ended and the loop has not run until now, so the request is delivered by this
    // wait on the main thread.
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(events[0].outcome, Outcome::Delivered);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(CountPixelConnectionTest, RunsWithoutADelegate) {
    vlm::test::LoopbackServer server;
    server.onGet("/report", [](const auto&, auto& res) { res.status = 200; });
    vlm::platform::HttpRequest request;
    request.url = server.url("/report?m=1");
    auto connection = VLMCountPixelNSURLConnection::start(request);
    EXPECT_EQ(connection->URL(), server.url("/report?m=1"));
    // A weak pointer watches without owning. It expires only when the last owner has let go, so
    // the wait below fails if the finished connection still holds itself; the request count then
    // shows that dropping the caller's reference did not cancel it.
    std::weak_ptr<VLMCountPixelNSURLConnection> watch = connection;
    connection.reset();  // keeps itself alive until it ends, then goes
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return watch.expired(); }, kBound));
    EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace

TEST(RetryListTest, FindsTheFirstEntryOfAURLBeforeAndAfterItsIndexIsBuilt) {
    VLMRetryList list;
    list.push_back(1, {"a", 5});
    list.push_back(2, {"b", 5});
    list.push_back(3, {"a", 4}, true);
    ASSERT_NE(list.find("a"), nullptr);  // the first lookup builds the index
    EXPECT_EQ(list.find("a")->id, 1u);
    list.push_back(4, {"a", 3});  // entries added later are indexed as they come
    list.push_back(5, {"c", 2});
    ASSERT_TRUE(list.erase(1));
    EXPECT_EQ(list.find("a")->id, 3u);
    VLMRetryList::Item taken;
    ASSERT_TRUE(list.take(3, &taken));
    EXPECT_EQ(taken.entry, (Entry{"a", 4}));
    EXPECT_FALSE(list.anyAwaitingSend());
    EXPECT_EQ(list.find("a")->id, 4u);
    EXPECT_EQ(list.find("c")->id, 5u);
    ASSERT_TRUE(list.erase(4));
    EXPECT_EQ(list.find("a"), nullptr);
    EXPECT_FALSE(list.erase(4));
    EXPECT_EQ(list.entries(), (std::vector<Entry>{{"b", 5}, {"c", 2}}));
}
