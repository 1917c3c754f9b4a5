// The request manager against the fixture ad server over real HTTP on 127.0.0.1, with the
// complete-call timer under mock time.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FixtureAdServer.h"
#include "lib/adserver/VLMPrefetchQueueInterface.h"
#include "lib/adserver/VLMRequestManager.h"
#include "lib/core/VLMConfiguration.h"
#include "platform/Http.h"
#include "support/DeviceFixture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/NotificationCenter.h"
#include "vlm/platform/RunLoop.h"

using vlm::platform::RunLoop;

namespace {

constexpr auto kBound = std::chrono::seconds(10);
// How long a test waits to be sure a cancelled call stays silent (real time, only for absence).
constexpr auto kQuiet = std::chrono::milliseconds(600);

const char* kPremium = R"({"ad": {"insertionId": "%ID%", "creativeurl": "http://127.0.0.1/x.png",
    "portraitWidth": "320", "portraitHeight": "50", "isOffline": "%OFF%"}})";

std::string premium(int insertionId, bool offline = false) {
    std::string s = kPremium;
    // The counts 4 and 5 are the lengths of %ID% and %OFF%; a renamed marker needs its count
    // changed too, or part of it stays in the JSON. premium(7, true) ends up with insertionId "7"
    // and isOffline "1".
    s.replace(s.find("%ID%"), 4, std::to_string(insertionId));
    s.replace(s.find("%OFF%"), 5, offline ? "1" : "0");
    return s;
}

const char* kEntries = R"([{"sdkId": 100, "placementConfig": {"APID": "1"}, "impUrl": "http://127.0.0.1/i"},
                           {"sdkId": 200, "placementConfig": {"appID": "2"}}])";

// Every delegate call, in order.
struct Events {
    struct Event {
        std::string name;
        bool prefetch = false;
        std::shared_ptr<VLMAd> ad;
        VLMAd::MediationAdList mediation;
        std::optional<VLMError> error;
    };
    std::vector<Event> list;
    std::shared_ptr<VLMAdDownloaderDelegate> delegate = std::make_shared<VLMAdDownloaderDelegate>();

    // The callbacks capture this, so the object must stay at one address and outlive the delegate
    // calls that can still come. The fixture holds it as a member, and TearDown drains the loop
    // while it still exists.
    Events() {
        delegate->adDownloaderDidFinishDownloadingAdForPrefetching = [this](const std::shared_ptr<VLMAd>& ad,
                                                                            bool p) {
            list.push_back({"finish", p, ad, {}, std::nullopt});
        };
        delegate->adDownloaderDidFinishDownloadingMediationAdsWithPremiumAd =
            [this](const VLMAd::MediationAdList& m, const std::shared_ptr<VLMAd>& ad) {
                // This callback has no prefetch argument, so false here says nothing about the
                // call: a mediation answer to a prefetch load is recorded with false as well.
                list.push_back({"mediation", false, ad, m, std::nullopt});
            };
        delegate->adDownloaderDidFailDownloadingAdForPrefetching = [this](bool p, const VLMError& e) {
            list.push_back({"fail", p, nullptr, {}, e});
        };
        delegate->adDownloaderShouldDisplayAd = [this](const std::shared_ptr<VLMAd>& ad) {
            list.push_back({"display", false, ad, {}, std::nullopt});
        };
    }
};

// A prefetch queue for the tests: hands out `stored` and records the hand-offs.
struct RecordingQueue : VLMPrefetchQueueInterface {
    // Null by default, which makes a prefetch load report error 7 before its own answer arrives.
    // Tests that want a stored ad shown set it before the fetch.
    std::shared_ptr<VLMAd> stored;
    std::vector<std::shared_ptr<VLMAd>> handedOver;
    int removed = 0;
    // Hands the ad out whatever its expiration date, so an expired ad is noticed on the manager's
    // side and not by this queue.
    std::shared_ptr<VLMAd> validStoredAd() override { return stored; }
    void startPrefetchingAd(const std::shared_ptr<VLMAd>& ad, VLMRequestManager&) override {
        handedOver.push_back(ad);
    }
    void removeNotificationsObserverForAdRequestManager(VLMRequestManager&) override { ++removed; }
};

class RequestManagerTest : public vlm::test::DeviceFixture {
  protected:
    vlm::test::TempDir root{"vlm-reqman"};
    std::unique_ptr<vlm::tools::FixtureAdServer> server;
    RunLoop& loop = RunLoop::main();
    Events events;
    std::shared_ptr<RecordingQueue> queue = std::make_shared<RecordingQueue>();

    void SetUp() override {
        DeviceFixture::SetUp();
        root.mkdir("ads");
        root.mkdir("files");
        vlm::tools::FixtureAdServerOptions options;
        options.root = root.path();
        server = std::make_unique<vlm::tools::FixtureAdServer>(options);
        std::string error;
        // A failed start ends SetUp here and the test body is skipped, but googletest still runs
        // TearDown; server is already set by then, so the stop() there has an object to work on.
        ASSERT_TRUE(server->start(error)) << error;
        VLMConfiguration::sharedInstance().setSiteID(1000, server->baseURL());
        VLMPrefetchQueueInterface::setShared(queue);
    }
    void TearDown() override {
        // The order matters: the server stops first so that it sends no new answers, then the
        // shared queue is cleared, and the loop runs what is left while events and queue still
        // exist. Callbacks left on the process-wide main loop would otherwise reach into a
        // destroyed fixture.
        server->stop();
        VLMPrefetchQueueInterface::setShared(nullptr);
        loop.runPending();
        DeviceFixture::TearDown();
    }

    // The placement is the page and the format joined by a hyphen, so fetching page "image" with
    // format 1 reads ads/image-1.json. The meta file steers the HTTP side, such as status or
    // delay_ms; with an empty meta none is written.
    void answer(const std::string& placement, const std::string& body, const std::string& meta = {}) {
        root.write("ads/" + placement + ".json", body);
        if (!meta.empty()) root.write("ads/" + placement + ".meta.json", meta);
    }
    long long adCalls() const { return server->stats()["counts"]["adCalls"].get<long long>(); }

    std::shared_ptr<VLMRequestManager> manager() {
        auto m = std::make_shared<VLMRequestManager>();
        m->setDelegate(events.delegate);
        return m;
    }
    // Fetches page-format and runs the loop until the delegate has heard something.
    void fetch(VLMRequestManager& m, const std::string& page, int format, float timeout = -1,
               bool prefetch = false) {
        // Waits for one event more than there was before, not for the end of the load. A prefetch
        // load with nothing stored reports error 7 during the call itself, so fetch() returns at
        // that point and the caller must wait again for the network answer.
        const auto before = events.list.size();
        m.fetchAdWithFormatId(format, page, true, std::nullopt, timeout, prefetch);
        EXPECT_TRUE(loop.runUntil([&] { return events.list.size() > before; }, kBound));
    }
};

TEST_F(RequestManagerTest, PremiumAnswerReachesTheDelegateAndLeavesTheTimerRunning) {
    answer("image-1", premium(1001));
    auto m = manager();
    fetch(*m, "image", 1);
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0].name, "finish");
    EXPECT_FALSE(events.list[0].prefetch);
    ASSERT_TRUE(events.list[0].ad);
    EXPECT_EQ(events.list[0].ad->insertionId(), 1001);
    EXPECT_EQ(m->ad(), events.list[0].ad);
    // The timer spans the whole load: the controller ends it once the creative has loaded.
    EXPECT_TRUE(m->hasCompleteCallTimer());
    // The test takes the controller's part here. The answer does not stop the timer, so whoever
    // uses the manager has to do this or receive error 5 later.
    m->resetCompleteCallTimer();
    EXPECT_FALSE(m->hasCompleteCallTimer());

    const auto stats = server->stats();
    ASSERT_EQ(stats["requests"].size(), 1u);
    const auto& request = stats["requests"][0];
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"].get<std::string>().rfind("/call2/pubmj/1000/image/1/M/", 0), 0u);
    EXPECT_NE(request["body"].get<std::string>().find("\"prefetch\":false"), std::string::npos);
}

TEST_F(RequestManagerTest, MediationAnswers) {
    // substr(7, size - 8) cuts the ad object out of premium(): 7 characters for the opening brace,
    // "ad", colon and space, and 1 for the closing brace. The object is then set beside the
    // entries, so the answer has both keys at the top level.
    answer("both-1", std::string(R"({"mediationAds": )") + kEntries + R"(, "ad": )" +
                         premium(1004).substr(7, premium(1004).size() - 8) + "}");
    answer("only-1", std::string(R"({"mediationAds": )") + kEntries + "}");
    auto m = manager();

    fetch(*m, "both", 1);
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0].name, "mediation");
    ASSERT_EQ(events.list[0].mediation.size(), 2u);
    EXPECT_EQ(events.list[0].mediation[0]->SDKID(), 100u);
    EXPECT_EQ(events.list[0].mediation[1]->SDKID(), 200u);
    ASSERT_TRUE(events.list[0].ad);
    EXPECT_EQ(events.list[0].ad->insertionId(), 1004);

    // Without a premium ad the fallback is the otherwise empty record carrying the entries; a
    // prefetch call answered this way is still a mediation answer.
    fetch(*m, "only", 1, -1, true);
    ASSERT_EQ(events.list.size(), 2u);  // error 7: nothing stored
    EXPECT_EQ(events.list[1].name, "fail");
    EXPECT_EQ(events.list[1].error->code(), 7);
    loop.runUntil([&] { return events.list.size() > 2; }, kBound);
    ASSERT_EQ(events.list.size(), 3u);
    EXPECT_EQ(events.list[2].name, "mediation");
    ASSERT_TRUE(events.list[2].ad);
    EXPECT_EQ(events.list[2].ad->insertionId(), 0);
    ASSERT_TRUE(events.list[2].ad->mediationAds());
    EXPECT_EQ(events.list[2].ad->mediationAds()->size(), 2u);
    EXPECT_EQ(events.list[2].mediation.size(), 2u);
}

TEST_F(RequestManagerTest, UnusableAnswersGiveTheEnvelopeErrors) {
    struct Case {
        std::string page, body, meta;
        long code;
        bool endsTimer = true;  // an envelope failure ends the load; a wrong "ad" beside entries does not
    };
    // Three groups: 1 for an answer with no content or a 404 status, 3 for content that is not a
    // JSON object or has an "ad" of the wrong type beside entries, 2 for an object without a
    // usable ad. A body of spaces counts as empty and gives 1, yet a lone line feed gives 3.
    const std::vector<Case> cases = {
        {"empty", "", "", 1},
        {"blank", "   ", "", 1},
        {"notfound", "ignored", R"({"status": 404, "body": ""})", 1},
        {"linefeed", "\n", "", 3},
        {"html", "<html><body>Server error</body></html>", "", 3},
        {"array", "[]", "", 3},
        {"noad", "{}", "", 2},
        {"adstring", R"({"ad": "none"})", "", 2},
        {"mediationadstring", std::string(R"({"mediationAds": )") + kEntries + R"(, "ad": "x"})", "", 3,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        answer(c.page + "-1", c.body, c.meta);
        events.list.clear();
        auto m = manager();
        fetch(*m, c.page, 1);
        ASSERT_EQ(events.list.size(), 1u);
        EXPECT_EQ(events.list[0].name, "fail");
        EXPECT_FALSE(events.list[0].prefetch);
        EXPECT_EQ(events.list[0].error->domain(), kVLMDomainError);
        EXPECT_EQ(events.list[0].error->code(), c.code);
        EXPECT_EQ(m->hasCompleteCallTimer(), !c.endsTimer);
    }
    const auto last = events.list[0].error->localizedDescription();
    EXPECT_EQ(last.rfind("An error occured when parsing JSON ad content. Content: {", 0), 0u) << last;
}

TEST_F(RequestManagerTest, LargeAnswersAreCappedAndQuotedShort) {
    // Not JSON, 50 kB: the error quotes the start of it only.
    const std::string page = "<html>" + std::string(50000, 'x') + "</html>";
    answer("huge-1", page);
    auto m = manager();
    fetch(*m, "huge", 1);
    ASSERT_EQ(events.list.size(), 1u);
    ASSERT_TRUE(events.list[0].error);
    EXPECT_EQ(events.list[0].error->code(), 3);
    const std::string text = events.list[0].error->localizedDescription();
    EXPECT_TRUE(text.starts_with("An error occured when parsing JSON ad content. Content: <html>xxx"))
        << text;
    // The count is the size of the whole answer, not of the quoted part: 6 + 50000 + 7 = 50013
    // bytes.
    EXPECT_TRUE(text.ends_with("... (" + std::to_string(page.size()) + " bytes in all)")) << text;
    EXPECT_LT(text.size(), 400u);

    // Beyond the setting, an answer is not read on: the call fails naming the limit.
    const std::size_t previous = vlm::settings().maxAdAnswerBytes;
    // The settings are shared by the whole process. The old limit is put back right after the
    // fetch and before the next ASSERT, which would leave the test on failure and keep 10000 in
    // force for later tests.
    vlm::settings().maxAdAnswerBytes = 10000;
    // Well-formed JSON of more than 20000 bytes, so the failure comes from the limit of 10000 and
    // not from parsing.
    answer("big-1", R"({"ad": {"insertionId": "1", "creativetype": "1", "creativeScript": ")" +
                        std::string(20000, 'a') + R"("}})");
    events.list.clear();
    m = manager();
    fetch(*m, "big", 1);
    vlm::settings().maxAdAnswerBytes = previous;
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0].name, "fail");
    ASSERT_TRUE(events.list[0].error);
    EXPECT_EQ(events.list[0].error->domain(), kVLMURLErrorDomain);
    EXPECT_EQ(events.list[0].error->code(), VLMURLErrorDataLengthExceedsMaximum);
    EXPECT_EQ(events.list[0].error->localizedDescription(),
              "The answer is larger than the limit of 10000 bytes.");
}

TEST_F(RequestManagerTest, MissingParametersAreCheckedInOrderWithoutACall) {
    struct Case {
        int site, format;
        std::optional<std::string> page;
        bool prefetch;
        std::string message;
    };
    // The row with all three missing expects pageId, so the page is tested before the site and the
    // format. An absent page and an empty one are treated alike, and the prefetch flag of the call
    // is passed on in the failure.
    const std::vector<Case> cases = {
        {0, 1, "p", false, "Missing parameter: siteId"},
        {1000, 0, "p", false, "Missing parameter: formatId"},
        {1000, 1, "", false, "Missing parameter: pageId"},
        {1000, 1, std::nullopt, false, "Missing parameter: pageId"},
        {0, 0, "", false, "Missing parameter: pageId"},
        {0, 1, "p", true, "Missing parameter: siteId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        VLMConfiguration::sharedInstance().setSiteID(c.site, server->baseURL());
        events.list.clear();
        auto m = manager();
        m->fetchAdWithFormatId(c.format, c.page, true, std::nullopt, -1, c.prefetch);
        // Read without running the loop: the failure is delivered inside fetchAdWithFormatId.
        // back() takes the last event, so the check does not depend on how many come before it.
        const auto& failure = events.list.back();
        EXPECT_EQ(failure.name, "fail");
        EXPECT_EQ(failure.prefetch, c.prefetch);
        EXPECT_EQ(failure.error->code(), 6);
        EXPECT_EQ(failure.error->localizedDescription(), c.message);
        EXPECT_FALSE(m->hasCompleteCallTimer());
    }
    loop.runPending();
    EXPECT_EQ(adCalls(), 0);
}

TEST_F(RequestManagerTest, CompleteCallTimeoutEndsAHangingCallAndSilencesItsLateAnswer) {
    // -1 stands for the default of 10 seconds. It is a marker and not a rule for negative values:
    // -2 comes back unchanged.
    EXPECT_EQ(VLMRequestManager::defineTimeout(-1), 10.0);
    EXPECT_EQ(VLMRequestManager::defineTimeout(0.5), 0.5);
    EXPECT_EQ(VLMRequestManager::defineTimeout(-2), -2.0);

    answer("slow-1", premium(1001), R"({"delay_ms": 300})");
    struct Case {
        float timeout;
        double fires;  // seconds; 0: no timer
    };
    for (const Case c : {Case{-1, 10.0}, Case{0.5f, 0.5}}) {
        SCOPED_TRACE(c.timeout);
        events.list.clear();
        server->resetStats();
        auto m = manager();
        m->fetchAdWithFormatId(1, "slow", true, std::nullopt, c.timeout, false);
        // The server holds the answer; mock time passes while the call hangs.
        ASSERT_TRUE(loop.runUntil([&] { return adCalls() == 1; }, kBound));
        // Stops one millisecond short of the time-out, at 9999 ms in the first pass and 499 ms in
        // the second; the next millisecond must then fire the timer. The wait above makes sure
        // that the call is already at the server, so a hanging call is what gets ended.
        loop.advanceBy(
            std::chrono::duration_cast<vlm::platform::Duration>(std::chrono::duration<double>(c.fires)) -
            std::chrono::milliseconds(1));
        EXPECT_TRUE(events.list.empty());
        loop.advanceBy(std::chrono::milliseconds(1));
        ASSERT_EQ(events.list.size(), 1u);
        EXPECT_EQ(events.list[0].error->code(), 5);
        EXPECT_EQ(events.list[0].error->localizedDescription(), "Loading timeout");
        EXPECT_EQ(m->adURLConnection(), nullptr);
        // The answer the server sends late is never reported.
        loop.runUntil([] { return false; }, kQuiet);
        // kQuiet is 600 ms of real time, twice the server's delay of 300 ms, so the answer would
        // have come in by now.
        EXPECT_EQ(events.list.size(), 1u);
    }

    // A time-out of 0 runs no timer: the late answer is delivered.
    events.list.clear();
    auto m = manager();
    m->fetchAdWithFormatId(1, "slow", true, std::nullopt, 0, false);
    EXPECT_FALSE(m->hasCompleteCallTimer());
    // Mock time does not speed up the server, whose delay is real, so the list is still empty
    // after this hour; a running timer would have filled it with error 5.
    loop.advanceBy(std::chrono::hours(1));
    EXPECT_TRUE(events.list.empty());
    ASSERT_TRUE(loop.runUntil([&] { return !events.list.empty(); }, kBound));
    EXPECT_EQ(events.list[0].name, "finish");
}

TEST_F(RequestManagerTest, ASecondFetchReplacesTheFirst) {
    answer("slow-1", premium(1), R"({"delay_ms": 300})");
    answer("fast-1", premium(2));
    auto m = manager();
    m->fetchAdWithFormatId(1, "slow", true, std::nullopt, 5, false);
    ASSERT_TRUE(loop.runUntil([&] { return adCalls() == 1; }, kBound));
    fetch(*m, "fast", 1, 5);
    loop.runUntil([] { return false; }, kQuiet);
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0].ad->insertionId(), 2);
    // One timer for the load, the second call's.
    loop.advanceBy(std::chrono::seconds(6));
    // The 5 second timer outlived the delivered ad, as nobody reset it, and fires once. A timer
    // left over from the first call would have made a third event.
    ASSERT_EQ(events.list.size(), 2u);
    EXPECT_EQ(events.list[1].error->code(), 5);
}

TEST_F(RequestManagerTest, ConnectionFailures) {
    VLMConfiguration::sharedInstance().setSiteID(
        1000, "http://127.0.0.1:" + std::to_string(vlm::test::closedLoopbackPort()));
    auto m = manager();
    fetch(*m, "image", 1);
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0].name, "fail");
    EXPECT_EQ(events.list[0].error->domain(), kVLMURLErrorDomain);
    EXPECT_FALSE(m->hasCompleteCallTimer());

    // A failing prefetch call reports nothing beyond the start's error 7, and ends its timer.
    events.list.clear();
    m->fetchAdWithFormatId(1, "image", true, std::nullopt, -1, true);
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0].error->code(), 7);
    // The failure is silent, so the end of the timer is the sign to wait for. The 20 seconds
    // afterwards go past the default of 10 and show that it was ended, not merely late.
    ASSERT_TRUE(loop.runUntil([&] { return !m->hasCompleteCallTimer(); }, kBound));
    loop.advanceBy(std::chrono::seconds(20));
    EXPECT_EQ(events.list.size(), 1u);
}

TEST_F(RequestManagerTest, PrefetchLoadShowsTheStoredAdUntilItExpires) {
    answer("next-1", premium(7, true));
    auto stored = std::make_shared<VLMAd>();
    vlm::detail::edit(*stored).setInsertionId(6);
    // The date is taken from the loop's clock, which the test moves itself, so the ad stays valid
    // through the first half however long the server takes.
    vlm::detail::edit(*stored).setExpirationDate(loop.wallNow() + std::chrono::seconds(1));
    queue->stored = stored;

    auto m = manager();
    m->fetchAdWithFormatId(1, "next", true, std::nullopt, -1, true);
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0].name, "display");
    EXPECT_EQ(events.list[0].ad, stored);
    // The call for the next ad goes on: the offline ad is handed to the queue, nothing reported yet.
    ASSERT_TRUE(loop.runUntil([&] { return queue->handedOver.size() == 1; }, kBound));
    ASSERT_TRUE(queue->handedOver[0]);
    EXPECT_EQ(queue->handedOver[0]->insertionId(), 7);
    EXPECT_EQ(events.list.size(), 1u);
    EXPECT_NE(server->stats()["requests"][0]["body"].get<std::string>().find("\"prefetch\":true"),
              std::string::npos);

    // The queue reports the cached creative from its own thread, for its operation only.
    int operation = 0, other = 0;
    // The address of operation is what matters, not its value: the manager listens for
    // notifications posted with that address as sender, and the ad given here is the one it later
    // reports. other is a second address that must be ignored.
    m->observePrefetchOperation(&operation, queue->handedOver[0]);
    auto& center = vlm::platform::NotificationCenter::defaultCenter();
    // The thread is joined before the check, so the post has surely taken place. The loop has not
    // run yet, but the count of exactly 2 further down is taken after it has, and covers this post
    // too.
    std::thread([&] { center.post(kVLMPrefetchDidFinishPrefetchingAdNotification, &other); }).join();
    EXPECT_EQ(events.list.size(), 1u);
    std::thread worker([&] { center.post(kVLMPrefetchDidFinishPrefetchingAdNotification, &operation); });
    EXPECT_TRUE(loop.runUntil([&] { return events.list.size() == 2; }, kBound));
    worker.join();
    ASSERT_EQ(events.list.size(), 2u);
    EXPECT_EQ(events.list[1].name, "finish");
    EXPECT_TRUE(events.list[1].prefetch);
    EXPECT_EQ(events.list[1].ad, queue->handedOver[0]);
    EXPECT_FALSE(m->hasCompleteCallTimer());

    // One second later the stored ad has expired: error 7 (flag false), and the call still goes out.
    loop.advanceBy(std::chrono::seconds(1));
    server->resetStats();
    // No new operation is registered for this second load; the manager goes on listening for the
    // first one, which the failing post below relies on.
    m->fetchAdWithFormatId(1, "next", true, std::nullopt, -1, true);
    ASSERT_EQ(events.list.size(), 3u);
    EXPECT_EQ(events.list[2].error->code(), 7);
    EXPECT_FALSE(events.list[2].prefetch);
    EXPECT_EQ(events.list[2].error->localizedDescription(), "Offline ad has expired, cache has been deleted");
    ASSERT_TRUE(loop.runUntil([&] { return queue->handedOver.size() == 2; }, kBound));
    EXPECT_EQ(adCalls(), 1);

    // A failed caching reports the queue's error with flag true.
    std::thread failing([&] {
        center.post(kVLMPrefetchDidFailPrefetchingAdNotification, &operation,
                    {{kVLMPrefetchingErrorKey, std::any(VLMError(kVLMDomainError, 8, "cache"))}});
    });
    EXPECT_TRUE(loop.runUntil([&] { return events.list.size() == 4; }, kBound));
    failing.join();
    ASSERT_EQ(events.list.size(), 4u);
    EXPECT_EQ(events.list[3].name, "fail");
    EXPECT_TRUE(events.list[3].prefetch);
    EXPECT_EQ(events.list[3].error->code(), 8);
}

TEST_F(RequestManagerTest, PrefetchAnswersThatStoreNothing) {
    answer("online-1", premium(8, false));
    answer("empty-1", "");
    auto m = manager();

    // An ad that cannot be shown offline: error 9, flag true, nothing handed over.
    fetch(*m, "online", 1, -1, true);  // error 7 first
    EXPECT_TRUE(loop.runUntil([&] { return events.list.size() == 2; }, kBound));
    ASSERT_EQ(events.list.size(), 2u);
    EXPECT_EQ(events.list[1].error->code(), 9);
    EXPECT_TRUE(events.list[1].prefetch);
    EXPECT_EQ(events.list[1].error->localizedDescription().rfind("Invalid offline ad. Content: {", 0), 0u);
    EXPECT_TRUE(queue->handedOver.empty());
    // Ends the first load's timer, so the time-out below can come only from the second load.
    m->resetCompleteCallTimer();

    // An empty answer clears the stored next ad; the load ends when the timer fires.
    events.list.clear();
    m->fetchAdWithFormatId(1, "empty", true, std::nullopt, -1, true);
    ASSERT_TRUE(loop.runUntil([&] { return queue->handedOver.size() == 1; }, kBound));
    EXPECT_EQ(queue->handedOver[0], nullptr);
    EXPECT_EQ(events.list.size(), 1u);  // error 7 only
    loop.advanceBy(std::chrono::seconds(10));
    ASSERT_EQ(events.list.size(), 2u);
    EXPECT_EQ(events.list[1].error->code(), 5);
    EXPECT_TRUE(events.list[1].prefetch);
}

TEST_F(RequestManagerTest, APrefetchCallKeepsItsManagerAliveUntilItEnds) {
    answer("next-1", premium(9, true));
    auto m = manager();
    std::weak_ptr<VLMRequestManager> weak = m;
    m->fetchAdWithFormatId(1, "next", true, std::nullopt, -1, true);
    m.reset();
    // The test has given up its reference, so the running call must hold another one.
    ASSERT_FALSE(weak.expired());
    ASSERT_TRUE(loop.runUntil([&] { return queue->handedOver.size() == 1; }, kBound));
    // The hand-over can happen inside a callback that still holds the manager; running what is
    // pending lets that reference go before the check.
    loop.runPending();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(queue->removed, 1);

    // A manager let go during an ordinary call simply goes: its answer reaches nobody.
    events.list.clear();
    auto n = manager();
    n->fetchAdWithFormatId(1, "next", true, std::nullopt, -1, false);
    n.reset();
    loop.runUntil([] { return false; }, kQuiet);
    EXPECT_TRUE(events.list.empty());
}

}  // namespace
