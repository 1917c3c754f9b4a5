// Prefetch of whole ads: the real prefetch queue caching a creative from the fixture ad server on
// 127.0.0.1 into a temporary caches folder, the stored ad read back, and its expiry. The outcome
// travels the real road: notification on a worker thread, request manager, main thread.

#include "lib/prefetch/VLMPrefetchRequestQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "FixtureAdServer.h"
#include "lib/adserver/VLMRequestManager.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/prefetch/VLMFileManager.h"
#include "platform/Reachability.h"
#include "support/DeviceFixture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/RunLoop.h"

namespace fs = std::filesystem;
using vlm::platform::RunLoop;
using vlm::test::TempDir;

namespace {

// Stores ads with the shared prefetch queue and checks three things: the files written, the
// outcome the delegate hears, and what validStoredAd() then serves from disk. The fixture gives
// each test empty cache and server folders and a running ad server; prefetch() starts one ad and
// runs the main loop until an outcome is appended to prefetched or failures. validStoredAd() also
// cleans the cache as it reads, so the order of calls and file checks matters. The queue, the
// settings and the environment are shared by the whole process, so TearDown waits for the queue
// before it restores them.
constexpr auto kBound = std::chrono::seconds(20);

class PrefetchTest : public vlm::test::DeviceFixture {
  protected:
    // The tree the ad server serves; `caches` below is where the code under test writes.
    TempDir root{"vlm-prefetch-root"};
    TempDir caches{"vlm-prefetch-caches"};
    std::unique_ptr<vlm::tools::FixtureAdServer> server;
    RunLoop& loop = RunLoop::main();
    // One instance for the whole process: it outlives each test, while the manager below is made
    // anew.
    std::shared_ptr<VLMPrefetchRequestQueue> queue = VLMPrefetchRequestQueue::sharedInstance();
    std::shared_ptr<VLMRequestManager> manager = std::make_shared<VLMRequestManager>();
    std::shared_ptr<VLMAdDownloaderDelegate> delegate = std::make_shared<VLMAdDownloaderDelegate>();
    std::vector<std::shared_ptr<VLMAd>> prefetched;
    std::vector<VLMError> failures;
    std::string savedFolderName;
    // Empty when the variable was not set, so that TearDown removes it again instead of leaving an
    // empty value.
    std::optional<std::string> savedCacheHome;

    void SetUp() override {
        DeviceFixture::SetUp();
        setNow(800000000);  // 2026
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after the setenv below.
        if (const char* previous = std::getenv("XDG_CACHE_HOME")) savedCacheHome = previous;
        ::setenv("XDG_CACHE_HOME", caches.string().c_str(), 1);
        savedFolderName = vlm::settings().applicationFolderName;
        // Becomes part of the cache path, which prefetchRoot() spells out again; the two have to
        // change together.
        vlm::settings().applicationFolderName = "vlm-prefetch-test";
        // The parent must exist first: a recursive fs::copy creates the target folder but not the
        // folders above it.
        root.mkdir("files");
        fs::copy(fs::path(VLM_ADSERVER_SAMPLE) / "files" / "offline", root / "files" / "offline",
                 fs::copy_options::recursive);
        vlm::tools::FixtureAdServerOptions options;
        options.root = root.path();
        server = std::make_unique<vlm::tools::FixtureAdServer>(options);
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        // Asks for the base URL only after start() has succeeded.
        VLMConfiguration::sharedInstance().setSiteID(1000, server->baseURL());
        delegate->adDownloaderDidFinishDownloadingAdForPrefetching = [this](const std::shared_ptr<VLMAd>& ad,
                                                                            bool forPrefetching) {
            EXPECT_TRUE(forPrefetching);
            // The tests read these vectors on the main thread without a lock, so the callback has
            // to arrive there too.
            EXPECT_TRUE(loop.isMainThread());
            prefetched.push_back(ad);
        };
        delegate->adDownloaderDidFailDownloadingAdForPrefetching = [this](bool forPrefetching,
                                                                          const VLMError& e) {
            EXPECT_TRUE(forPrefetching);
            failures.push_back(e);
        };
        manager->setDelegate(delegate);
    }
    void TearDown() override {
        // Must come first: a running operation may still be writing to the caches folder or using
        // the manager and the server taken down below.
        queue->prefetchOperationQueue().waitUntilAllOperationsAreFinished();
        manager.reset();
        // TearDown also runs after a failed SetUp, and an exception from the copy there leaves the
        // server null.
        if (server) server->stop();
        vlm::settings().applicationFolderName = savedFolderName;
        if (savedCacheHome)
            ::setenv("XDG_CACHE_HOME", savedCacheHome->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        DeviceFixture::TearDown();
    }

    fs::path prefetchRoot() const { return caches / "vlm-prefetch-test" / "Velmora"; }

    // Each call makes a new ad that still has the server's URL. This matters because a successful
    // prefetch changes the URL in the ad it was given. `expiresIn` is in seconds from the loop's
    // wall clock, with any fraction cut off, so advancing that clock can make the ad expire.
    std::shared_ptr<VLMAd> offlineAd(std::int32_t insertion = 2002, double expiresIn = 3600) {
        auto ad = std::make_shared<VLMAd>();
        vlm::detail::edit(*ad).setInsertionId(insertion);
        vlm::detail::edit(*ad).setOffline(true);
        vlm::detail::edit(*ad).setCreativeScriptURL(
            VLMURL::parse(server->baseURL() + "/files/offline/index.html"));
        vlm::detail::edit(*ad).setExpirationDate(loop.wallNow() +
                                                 std::chrono::seconds(static_cast<long>(expiresIn)));
        return ad;
    }

    // Prefetches `ad` and waits for the request manager's delegate to hear the outcome.
    void prefetch(const std::shared_ptr<VLMAd>& ad) {
        // Both vectors count, so the wait ends on success or failure and the caller checks which.
        // If it runs out, ASSERT leaves only this helper and the test goes on.
        const std::size_t before = prefetched.size() + failures.size();
        queue->startPrefetchingAd(ad, *manager);
        ASSERT_TRUE(loop.runUntil([&] { return prefetched.size() + failures.size() > before; }, kBound));
    }

    // The server's running count of file requests; tests compare two readings instead of relying
    // on a total.
    long fileRequests() const { return server->stats()["counts"]["files"]; }

    void prefetchThenShow(const std::optional<std::string>& expirationDate);

    // Gives nothing both when the plist cannot be read and when it has no insertionId. Tests that
    // need to tell these apart also check that the file exists.
    std::optional<std::int64_t> nextInsertion() const {
        auto dictionary = VLMFileManager::dictionaryFromPlistPath((prefetchRoot() / "nextAd.plist").string());
        if (!dictionary || !dictionary->contains("insertionId")) return std::nullopt;
        return dictionary->at("insertionId").integer();
    }
};

}  // namespace

TEST_F(PrefetchTest, StoresTheAdAndServesItWhileItsIndexExists) {
    auto ad = offlineAd();
    prefetch(ad);
    ASSERT_EQ(prefetched.size(), 1u) << (failures.empty() ? "" : failures[0].description());
    // The same object comes back, not a copy, and its script URL now points into the cache.
    EXPECT_EQ(prefetched[0], ad);
    // Built from the server's address, because the folder is named by the digest of the original
    // URL and the ad no longer holds that one.
    const VLMURL expectedIndex = *VLMURL::parse(server->baseURL() + "/files/offline/index.html");
    const fs::path creative =
        prefetchRoot() / "2002" / VLMConfiguration::md5HexDigest(expectedIndex.absoluteString());
    ASSERT_TRUE(ad->creativeScriptURL());
    EXPECT_EQ(ad->creativeScriptURL()->absoluteString(), "file://" + (creative / "index.html").string());
    EXPECT_TRUE(fs::is_regular_file(creative / "images" / "logo.png"));
    EXPECT_TRUE(fs::is_regular_file(prefetchRoot() / "2002" / "currentAd.vlm"));
    EXPECT_EQ(nextInsertion(), 2002);
    // The queue lets the operation go just after the request manager has heard it.
    for (int i = 0; i < 2000 && queue->pendingOperationCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(queue->pendingOperationCount(), 0u);

    // Read back from the files alone, as after a restart.
    auto stored = queue->validStoredAd();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isEqualToAd(*ad));

    // A stored ad that needs a connection is not served offline; one that does not need it is.
    vlm::detail::edit(*ad).setConnectionNeeded(true);
    // Overwrites the stored record by hand, since validStoredAd() goes by the files and not by
    // this object.
    ASSERT_TRUE(vlm::detail::archiveToFile(*ad, (prefetchRoot() / "2002" / "currentAd.vlm").string()));
    vlm::platform::Reachability::shared().setOverride(vlm::platform::NetworkStatus::NotReachable);
    EXPECT_FALSE(queue->validStoredAd());
    vlm::platform::Reachability::shared().setOverride(vlm::platform::NetworkStatus::ReachableViaWiFi);
    EXPECT_TRUE(queue->validStoredAd());

    // Without its cached index the ad is not served, but its folder stays until it expires.
    fs::remove(creative / "index.html");
    EXPECT_FALSE(queue->validStoredAd());
    EXPECT_TRUE(fs::exists(prefetchRoot() / "2002"));
}

TEST_F(PrefetchTest, RemovesExpiredAdsWithTheirFolder) {
    prefetch(offlineAd(2002, 60));
    ASSERT_EQ(prefetched.size(), 1u);
    // Shows that the ad is served within its 60 s, so the refusal after the clock moves on by 61 s
    // is due to expiry.
    ASSERT_TRUE(queue->validStoredAd());
    loop.advanceBy(vlm::platform::seconds(61));
    // This call also removes the folder, so it has to come before the file checks.
    EXPECT_FALSE(queue->validStoredAd());
    EXPECT_FALSE(fs::exists(prefetchRoot() / "2002"));
    EXPECT_TRUE(fs::exists(prefetchRoot() / "nextAd.plist"));
}

TEST_F(PrefetchTest, DoesNotDownloadAnAlreadyCachedCreativeAgain) {
    prefetch(offlineAd());
    ASSERT_EQ(prefetched.size(), 1u);
    // Taken after the first prefetch, which did fetch the files. An equal count later means that
    // the second one asked for nothing, not even the index.
    const long requests = fileRequests();
    auto again = offlineAd();
    prefetch(again);
    ASSERT_EQ(prefetched.size(), 2u);
    EXPECT_EQ(fileRequests(), requests);
    // The second ad began with the server's URL, so finding the cached copy must still rewrite it
    // and report success.
    ASSERT_TRUE(again->creativeScriptURL());
    EXPECT_TRUE(again->creativeScriptURL()->isFileURL());
    EXPECT_TRUE(VLMPrefetchOperation::adExistsAtPath(*again->creativeScriptURL()));
}

TEST_F(PrefetchTest, AnEmptyAnswerRemovesTheNextAdAndPostsNothing) {
    prefetch(offlineAd());
    ASSERT_EQ(nextInsertion(), 2002);
    // A null ad stands for an empty answer. prefetch() would not do here: no outcome follows, so
    // it would wait the full 20 s and fail.
    queue->startPrefetchingAd(nullptr, *manager);
    queue->prefetchOperationQueue().waitUntilAllOperationsAreFinished();
    // The queue is idle by now, so any notification it had posted to the main loop would be
    // delivered here.
    loop.runPending();
    EXPECT_EQ(nextInsertion(), std::nullopt);
    // The file stays but no longer names an insertion, which is why nextInsertion() is empty.
    EXPECT_TRUE(fs::exists(prefetchRoot() / "nextAd.plist"));
    EXPECT_TRUE(fs::exists(prefetchRoot() / "2002"));
    // Still the one from the first prefetch.
    EXPECT_EQ(prefetched.size(), 1u);
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(queue->validStoredAd());
}

TEST_F(PrefetchTest, AFailedCachePostsTheCacheErrorAndLeavesNoFolder) {
    auto ad = offlineAd(3003);
    // Nothing is served at this path, so fetching the index fails with the HTTP status 404, which
    // becomes the error's code.
    vlm::detail::edit(*ad).setCreativeScriptURL(
        VLMURL::parse(server->baseURL() + "/files/missing/index.html"));
    prefetch(ad);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].domain(), kVLMCacheManagementErrorDomain);
    EXPECT_EQ(failures[0].code(), 404);
    EXPECT_TRUE(prefetched.empty());
    const std::string creative = (prefetchRoot() / "3003").string();
    // Checks just the creative's own folder, not the insertion folder around it.
    EXPECT_FALSE(fs::exists(fs::path(creative) /
                            VLMConfiguration::md5HexDigest(ad->creativeScriptURL()->absoluteString())));
    EXPECT_FALSE(queue->validStoredAd());
}

TEST_F(PrefetchTest, AFailedStoreOfTheAdOrOfTheNextAdIsReported) {
    struct Case {
        const char* name;
        const char* blocked;  // a folder where the file must go, so that it cannot be written
    } cases[] = {
        {"stored ad", "2002/currentAd.vlm"},
        {"next ad", "nextAd.plist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the creative cached by the previous case as well as the folder that blocked it.
        fs::remove_all(prefetchRoot());
        // The inner folder keeps the blocking one from being empty, so it cannot simply be
        // replaced by a file.
        fs::create_directories(prefetchRoot() / c.blocked / "in-the-way");
        // The checks below expect a single outcome for this case, so those of the previous case
        // must go.
        prefetched.clear();
        failures.clear();
        prefetch(offlineAd());
        EXPECT_TRUE(prefetched.empty());
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].domain(), kVLMFileCachingErrorDomain);
        EXPECT_EQ(failures[0].code(), kVLMFileCachingWriteFailedCode);
        EXPECT_NE(failures[0].localizedDescription().find((prefetchRoot() / c.blocked).string()),
                  std::string::npos)
            << failures[0].localizedDescription();
        ASSERT_TRUE(failures[0].underlyingError());
        EXPECT_EQ(failures[0].underlyingError()->domain(), kVLMPOSIXErrorDomain);
        // "nextAd.plist" never names an ad whose record is not stored.
        EXPECT_NE(nextInsertion(), 2002);
        EXPECT_FALSE(queue->validStoredAd());
    }
}

TEST_F(PrefetchTest, RemovesWhatNoStoredRecordUses) {
    // The next ad has no expiration date: it stays while it is the next ad.
    auto first = offlineAd(2002);
    vlm::detail::edit(*first).setExpirationDate(std::nullopt);
    prefetch(first);
    ASSERT_EQ(prefetched.size(), 1u);
    const std::string digest =
        VLMConfiguration::md5HexDigest(server->baseURL() + "/files/offline/index.html");
    // Lies outside the cache and is reached only through the link 7007. The clean-up has to remove
    // the link without following it.
    TempDir elsewhere{"vlm-prefetch-elsewhere"};
    elsewhere.write("keep.txt", "not the cache's");
    // Left by earlier runs: a folder without a record, a stray file, a link, an older creative
    // and an unfinished fresh folder inside the kept insertion.
    caches.write("vlm-prefetch-test/Velmora/5005/" + digest + "/index.html", "orphan");
    caches.write("vlm-prefetch-test/Velmora/stray.txt", "stray");
    fs::create_directory_symlink(elsewhere.path(), prefetchRoot() / "7007");
    // Named like a digest but not that of the stored creative, so no record refers to it.
    caches.write("vlm-prefetch-test/Velmora/2002/0123456789abcdef0123456789abcdef/index.html", "old");
    caches.write("vlm-prefetch-test/Velmora/2002/." + digest + ".part-1/index.html", "partial");

    // Returns the stored ad and clears the leftovers in the same call.
    ASSERT_TRUE(queue->validStoredAd());
    std::set<std::string> left;
    // The iterator does not enter linked folders, and symlink_status looks at the link itself, so
    // a surviving 7007 would be listed as an entry. Empty folders are not listed.
    for (const auto& entry : fs::recursive_directory_iterator(prefetchRoot()))
        if (!fs::is_directory(entry.symlink_status()))
            left.insert(entry.path().lexically_relative(prefetchRoot()).string());
    EXPECT_EQ(left, (std::set<std::string>{
                        "nextAd.plist", "2002/currentAd.vlm", "2002/" + digest + "/index.html",
                        "2002/" + digest + "/offline.appcache", "2002/" + digest + "/style.css",
                        "2002/" + digest + "/script.js", "2002/" + digest + "/images/logo.png"}));
    EXPECT_EQ(VLMFileManager::dictionaryFromPlistPath((prefetchRoot() / "nextAd.plist").string()).has_value(),
              true);
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));

    // Once another ad is the next one, the ad without an expiration date can never be shown: it goes.
    prefetch(offlineAd(3003));
    ASSERT_EQ(prefetched.size(), 2u);
    // The clean-up happens in this call, not when the new ad is stored.
    ASSERT_TRUE(queue->validStoredAd());
    EXPECT_FALSE(fs::exists(prefetchRoot() / "2002"));
    EXPECT_TRUE(fs::exists(prefetchRoot() / "3003" / "currentAd.vlm"));
}

TEST_F(PrefetchTest, TheCleanUpLeavesAPrefetchInProgressAlone) {
    vlm::test::LoopbackServer http;
    http.onGet("/c/index.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html manifest=\"app.appcache\"></html>", "text/html");
    });
    http.onGet("/c/app.appcache", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("CACHE MANIFEST\nslow.css\n", "text/cache-manifest");
    });
    // Set on a server thread and read on the main thread.
    std::atomic<bool> slowStarted{false};
    http.onGet("/c/slow.css", [&](const httplib::Request&, httplib::Response& res) {
        slowStarted = true;
        // The empty task wakes the main loop, so that runUntil looks at slowStarted again.
        RunLoop::main().post([] {});
        http.holdUntilReleased(std::chrono::seconds(10));
        res.set_content("slow", "text/css");
    });
    auto ad = offlineAd(4004);
    vlm::detail::edit(*ad).setCreativeScriptURL(VLMURL::parse(http.url("/c/index.html")));
    // Started without prefetch(), which would block until the outcome; here the test has to act in
    // between.
    queue->startPrefetchingAd(ad, *manager);
    ASSERT_TRUE(loop.runUntil([&] { return slowStarted.load(); }, kBound));
    // No record yet, but the insertion is being stored.
    EXPECT_FALSE(queue->validStoredAd());
    // validStoredAd() has just cleaned up. Without a record this folder looks like the orphan 5005
    // of the test above, and only the running prefetch protects it.
    EXPECT_TRUE(fs::exists(prefetchRoot() / "4004"));
    http.releaseHeld();
    ASSERT_TRUE(loop.runUntil([&] { return prefetched.size() + failures.size() > 0; }, kBound));
    ASSERT_EQ(prefetched.size(), 1u) << (failures.empty() ? "" : failures[0].description());
    EXPECT_TRUE(VLMPrefetchOperation::adExistsAtPath(*prefetched[0]->creativeScriptURL()));
}

// A prefetch load of "offline-2" (its expiration date replaced by `expirationDate` when given)
// stores the next ad, and the next load shows it from the files.
void PrefetchTest::prefetchThenShow(const std::optional<std::string>& expirationDate) {
    if (expirationDate) {
        // The server replaces {{BASE}} with its own address; the date goes in as text, in Unix
        // seconds.
        root.write("ads/offline-2.json",
                   R"({"ad": {"insertionId": "2002", "scriptUrl": "{{BASE}}/files/offline/index.html",
        "isOffline": "1", "expirationDate": ")" +
                       *expirationDate + R"(", "duration": "10"}})");
    } else {
        root.mkdir("ads");
        fs::copy_file(fs::path(VLM_ADSERVER_SAMPLE) / "ads" / "offline-2.json",
                      root / "ads" / "offline-2.json");
    }
    // The order of the callbacks is part of what is checked, so all of them write to one list.
    std::vector<std::string> events;
    std::shared_ptr<VLMAd> shown;
    auto recorder = std::make_shared<VLMAdDownloaderDelegate>();
    recorder->adDownloaderDidFinishDownloadingAdForPrefetching = [&](const std::shared_ptr<VLMAd>& ad,
                                                                     bool flag) {
        events.push_back(flag ? "prefetched" : "downloaded");
        EXPECT_TRUE(ad->creativeScriptURL() && ad->creativeScriptURL()->isFileURL());
    };
    recorder->adDownloaderDidFailDownloadingAdForPrefetching = [&](bool flag, const VLMError& error) {
        events.push_back((flag ? "prefetchFailed:" : "failed:") + std::to_string(error.code()));
    };
    recorder->adDownloaderShouldDisplayAd = [&](const std::shared_ptr<VLMAd>& ad) {
        events.push_back("display");
        shown = ad;
    };
    {
        // The block ends the first manager before the second load, so the ad shown there cannot
        // come from its state.
        auto first = std::make_shared<VLMRequestManager>();
        first->setDelegate(recorder);
        first->fetchAdWithFormatId(2, "offline", false, std::nullopt, 0, true);
        // One load gives two outcomes: one for the ad to show now and one for the prefetch.
        ASSERT_TRUE(loop.runUntil([&] { return events.size() >= 2; }, kBound));
        // Nothing is stored yet, so there is no ad to show and the load fails with 7, while the
        // prefetch still succeeds.
        EXPECT_EQ(events, (std::vector<std::string>{"failed:7", "prefetched"}));
    }
    events.clear();
    auto second = std::make_shared<VLMRequestManager>();
    second->setDelegate(recorder);
    second->fetchAdWithFormatId(2, "offline", false, std::nullopt, 0, true);
    ASSERT_TRUE(loop.runUntil([&] { return events.size() >= 2; }, kBound));
    // This time the stored ad is displayed first, and the same load prefetches again.
    EXPECT_EQ(events, (std::vector<std::string>{"display", "prefetched"}));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->insertionId(), 2002);
    EXPECT_TRUE(VLMPrefetchOperation::adExistsAtPath(*shown->creativeScriptURL()));
}

TEST_F(PrefetchTest, APrefetchLoadStoresTheNextAdAndTheNextLoadShowsIt) {
    const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                             (loop.wallNow() + std::chrono::hours(1)).time_since_epoch())
                             .count();
    prefetchThenShow(std::to_string(expires));
}

// Expiration dates past 2069, where stored dates used to end: the sample's 2100-01-01, and 2500,
// which the ad holds as the latest date it can (in 2262).
TEST_F(PrefetchTest, TheSampleAdExpiringIn2100IsStoredAndShown) {
    // Without a date the sample's own file is used unchanged.
    prefetchThenShow(std::nullopt);
    auto stored = queue->validStoredAd();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->expirationDate());
    // 4102444800 is 2100-01-01 00:00 UTC in Unix seconds, so the date must come back exact to the
    // second.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(stored->expirationDate()->time_since_epoch())
                  .count(),
              4102444800);
}

TEST_F(PrefetchTest, AnAdExpiringIn2500IsStoredAndShown) {
    // 2500-01-01 00:00 UTC in Unix seconds, beyond what 64-bit nanoseconds since 1970 can hold.
    prefetchThenShow("16725225600");
    auto stored = queue->validStoredAd();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->expirationDate());
    // 200 years of 365 days from the test's 2026 end around 2226, below the limit in 2262. A date
    // that had overflowed into the past would fail here.
    EXPECT_GT(*stored->expirationDate(), loop.wallNow() + std::chrono::hours(24 * 365 * 200));
}
