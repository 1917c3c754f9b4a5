// vlm-player's prefetch, creative cache and mediation doubles end to end: the player runs as a
// process against the fixture ad server on 127.0.0.1 (a copy of the sample root with a few
// creatives of its own), under mock time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FixtureAdServer.h"
#include "PlayerRun.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using vlm::test::PlayerRun;

// Unlike the helpers that merge standard error, `runPlayer` drops it and hands back the output
// already split into events.
PlayerRun player(const std::string& args) {
    return vlm::test::runPlayer(args);
}

// The parent folders come first because `ofstream` does not create them. The temporary stream
// closes at the end of its statement, so the file is complete when the function returns.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Every regular file under `folder`, relative to it.
std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> files;
    // A folder that was removed or not yet made counts as empty; the iterator below would throw on
    // it.
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).generic_string());
    // Directory iteration has no fixed order, and callers compare the result with a sorted list.
    std::sort(files.begin(), files.end());
    return files;
}

// Kept in sorted order, to match both `filesUnder` and the `files` member the player prints.
const std::vector<std::string> kOfflineCreativeFiles = {"images/logo.png", "index.html", "offline.appcache",
                                                        "script.js", "style.css"};

// The server and its root live for the whole suite, while `dir_` is new for each test. A test
// therefore starts with no cache and no defaults, and its runs pass state to one another through
// `dir_`.
class PrefetchCommand : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = new vlm::test::TempDir;
        const fs::path root = root_->path();
        // Copied so that the ads written below do not end up in the sample folder itself.
        fs::copy(VLM_ADSERVER_SAMPLE, root, fs::copy_options::recursive);
        // An offline ad whose manifest leads out of the creative's folder.
        write(root / "ads/offline-escape-2.json",
              R"({"ad": {"insertionId": "2003", "scriptUrl": "{{BASE}}/files/escape/index.html",
                  "isOffline": "1", "expirationDate": "2840140800", "portraitWidth": "320",
                  "portraitHeight": "480", "duration": "10"}})");
        write(root / "files/escape/index.html", "<html manifest=\"escape.appcache\"><body>x</body></html>");
        // This line is what the escape tests depend on: three steps up from `files/escape` lead
        // past the creative's folder, and storing has to fail with code 15.
        write(root / "files/escape/escape.appcache", "CACHE MANIFEST\n# v1\n../../../outside.txt\n");

        // An ad whose script is a local file outside the prefetch folder.
        write(root / "ads/localfile-1.json",
              R"({"ad": {"insertionId": "1009", "creativetype": "3", "scriptUrl": "file://)" +
                  (root / "files/offline/index.html").string() +
                  R"(", "portraitWidth": "320", "portraitHeight": "50"}})");

        vlm::tools::FixtureAdServerOptions options;
        options.root = root;
        server_ = new vlm::tools::FixtureAdServer(options);
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
    }
    static void TearDownTestSuite() {
        // The server goes before the folder it serves from.
        delete server_;
        delete root_;
    }
    // The counts are absolute, so a test that runs the player several times also resets them
    // between its runs.
    void SetUp() override { server_->resetStats(); }

    // Every run built here names the same defaults file and cache folder, which is how a later run
    // in a test finds what an earlier one stored. Callers append further options, starting with a
    // space.
    std::string load(const std::string& page, const std::string& format) const {
        return "load --base-url " + server_->baseURL() + " --page " + page + " --format " + format +
               " --mock-time --defaults " + (dir_ / "defaults.plist").string() + " --cache-dir " +
               cacheDir().string();
    }
    // A folder of its own beside `defaults.plist`, so that listing the cache does not list the
    // defaults.
    fs::path cacheDir() const { return dir_ / "caches"; }
    std::string url(const std::string& path) const { return server_->baseURL() + path; }
    static Json counts() { return server_->stats()["counts"]; }
    static std::size_t requestCount() { return server_->stats()["requests"].size(); }

    static vlm::test::TempDir* root_;
    static vlm::tools::FixtureAdServer* server_;
    vlm::test::TempDir dir_;
};

vlm::test::TempDir* PrefetchCommand::root_ = nullptr;
vlm::tools::FixtureAdServer* PrefetchCommand::server_ = nullptr;

TEST_F(PrefetchCommand, AnInterstitialPrefetchedInOneRunIsShownOfflineInTheNext) {
    // Run 1: nothing stored yet; the interstitial fails at once and the prefetch stores the next ad.
    PlayerRun r = player(load("offline", "2") + " --interstitial --prefetch");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto failed = r.named("adView:didFailToLoadWithError:");
    ASSERT_EQ(failed.size(), 1u) << r.out;
    EXPECT_EQ(failed[0]["error"]["code"], 7);
    const auto prefetch = r.named("prefetch");
    ASSERT_EQ(prefetch.size(), 1u) << r.out;
    EXPECT_EQ(prefetch[0]["outcome"], "cached");
    EXPECT_EQ(prefetch[0]["ad"], 2002);
    EXPECT_EQ(prefetch[0]["files"], Json(kOfflineCreativeFiles));
    const fs::path folder = prefetch[0]["folder"].get<std::string>();
    EXPECT_EQ(folder.string().rfind(cacheDir().string() + "/", 0), 0u) << folder;
    EXPECT_EQ(filesUnder(folder), kOfflineCreativeFiles);
    ASSERT_EQ(r.named("adViewDidPrefetch:").size(), 1u) << r.out;
    EXPECT_LT(r.indexOf("prefetch"), r.indexOf("adViewDidPrefetch:"));
    EXPECT_EQ(counts()["adCalls"], 1);
    EXPECT_EQ(counts()["files"], 5);

    // Run 2, offline: the stored ad is shown from its folder and nothing goes out.
    server_->resetStats();
    r = player(load("offline", "2") + " --interstitial --prefetch --offline");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto html = r.named("html");
    ASSERT_EQ(html.size(), 1u) << r.out;
    // Shown under the sealed scheme with its folder as its origin, never as a file:// page.
    const std::string base = html[0]["baseURL"];
    EXPECT_EQ(base.rfind("vlm-creative://", 0), 0u) << base;
    EXPECT_EQ(base.back(), '/') << base;
    ASSERT_EQ(r.named("adViewDidLoad:").size(), 1u) << r.out;
    EXPECT_TRUE(r.named("adView:didFailToLoadWithError:").empty()) << r.out;
    EXPECT_TRUE(r.named("prefetch").empty()) << r.out;
    EXPECT_EQ(r.named("pixel").size(), 1u) << r.out;  // fired, kept pending: the network is down
    EXPECT_EQ(requestCount(), 0u) << server_->stats().dump();

    // Run 3, online again: the stored ad is shown first, the same creative is not fetched again,
    // and the pixel kept offline goes out.
    server_->resetStats();
    r = player(load("offline", "2") + " --interstitial --prefetch");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_LT(r.indexOf("adViewDidLoad:"), r.indexOf("prefetch")) << r.out;
    ASSERT_EQ(r.named("prefetch").size(), 1u) << r.out;
    EXPECT_EQ(r.named("prefetch")[0]["outcome"], "cached");
    EXPECT_EQ(counts()["files"], 0);
    EXPECT_EQ(counts()["pixels"]["offline-impression"], 2);
}

TEST_F(PrefetchCommand, APrefetchThatCannotBeStoredIsReportedAndLeavesNothing) {
    // Nothing to show now and nothing stored for later: the ad failed.
    const PlayerRun r = player(load("offline-escape", "2") + " --interstitial --prefetch");
    ASSERT_EQ(r.status, 1) << r.out;
    const auto prefetch = r.named("prefetch");
    ASSERT_EQ(prefetch.size(), 1u) << r.out;
    EXPECT_EQ(prefetch[0]["outcome"], "failed");
    EXPECT_EQ(prefetch[0]["ad"], 2003);
    EXPECT_EQ(prefetch[0]["error"]["domain"], "VLMCacheManagementError");
    EXPECT_EQ(prefetch[0]["error"]["code"], 15);
    EXPECT_EQ(prefetch[0]["files"], Json::array());
    EXPECT_FALSE(fs::exists(prefetch[0]["folder"].get<std::string>()));
    const auto reported = r.named("adView:didFailToPrefetchWithError:");
    ASSERT_EQ(reported.size(), 1u) << r.out;
    EXPECT_EQ(reported[0]["error"]["code"], 15);
    for (const auto& file : filesUnder(cacheDir()))
        EXPECT_EQ(file.find("outside"), std::string::npos) << file;
}

TEST_F(PrefetchCommand, OnlyStoredCreativesAreReadFromDisk) {
    const PlayerRun r = player(load("localfile", "1") + " --for 5");
    ASSERT_EQ(r.status, 1) << r.out;
    const auto failed = r.named("adView:didFailToLoadWithError:");
    ASSERT_EQ(failed.size(), 1u) << r.out;
    EXPECT_EQ(failed[0]["error"]["code"], -1002);
    EXPECT_TRUE(r.named("html").empty()) << r.out;
    EXPECT_TRUE(r.named("adViewDidLoad:").empty()) << r.out;
}

TEST_F(PrefetchCommand, CacheStoresOneCreativeOrPrintsTheError) {
    PlayerRun r = player("cache " + url("/files/offline/index.html") + " --cache-dir " + cacheDir().string());
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.events.size(), 1u) << r.out;
    const Json& stored = r.events[0];
    EXPECT_EQ(stored["outcome"], "cached");
    EXPECT_EQ(stored["files"], Json(kOfflineCreativeFiles));
    // Taken as a copy: `stored` refers into `r`, which the loop below assigns anew, while `folder`
    // is needed again after it.
    const fs::path folder = stored["folder"].get<std::string>();
    EXPECT_EQ(filesUnder(folder), kOfflineCreativeFiles);
    EXPECT_EQ(stored["index"], "file://" + folder.string() + "/index.html");
    // The stored index no longer names its manifest.
    std::ifstream index(folder / "index.html");
    const std::string text((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("manifest="), std::string::npos) << text;

    // `options` is appended to the command. The codes have several sources: 12 and 15 are the
    // cache's own, 404 is the HTTP status, and -1009 is Foundation's code for no connection.
    struct Case {
        std::string path;
        std::string options;
        long code;  // of VLMCacheManagementError
    } cases[] = {
        {"/files/escape/index.html", "", 15},  // a manifest line leading out of the folder
        {"/files/missing/index.html", "", 404},
        {"/files/mraid-banner/index.html", "", 12},  // no manifest named
        // Offline, into a folder of its own (a failure removes the creative's folder).
        {"/files/offline/index.html", " --offline --cache-dir " + (dir_ / "offline").string(), -1009},
    };
    for (const auto& c : cases) {
        // `c.options` comes last so that a second `--cache-dir` takes the place of the first.
        // Otherwise the offline failure would remove the good creative that is checked after the
        // loop.
        r = player("cache " + url(c.path) + " --cache-dir " + cacheDir().string() + c.options);
        // `cache` exits with 1 when storing fails, while `load` exits with 0 after a failed
        // prefetch and reports it as an event.
        EXPECT_EQ(r.status, 1) << c.path << ": " << r.out;
        ASSERT_EQ(r.events.size(), 1u) << c.path << ": " << r.out;
        EXPECT_EQ(r.events[0]["outcome"], "failed") << c.path;
        EXPECT_EQ(r.events[0]["error"]["domain"], "VLMCacheManagementError") << c.path;
        EXPECT_EQ(r.events[0]["error"]["code"], c.code) << c.path;
        EXPECT_FALSE(fs::exists(r.events[0]["folder"].get<std::string>())) << c.path;
    }
    // The good creative is still stored, and nothing was written outside a creative's folder.
    EXPECT_EQ(filesUnder(folder), kOfflineCreativeFiles);
    for (const auto& file : filesUnder(dir_.path()))
        EXPECT_EQ(file.find("outside"), std::string::npos) << file;

    // A scheme the command does not take is a usage error, status 2, and not a failed download
    // with status 1.
    EXPECT_EQ(player("cache ftp://127.0.0.1/index.html").status, 2);
    EXPECT_EQ(player("cache").status, 2);
}

TEST_F(PrefetchCommand, AMediationAnswerPlaysThroughTheNetworkDoubles) {
    auto calls = [](const PlayerRun& r) {
        std::vector<std::string> found;
        for (const auto& e : r.named("network")) {
            const std::string call = e["call"];
            if (call == "banner.loadBanner" || call == "adView.getAd")
                found.push_back(e["network"].get<std::string>() + ":" + call);
        }
        return found;
    };
    // InMobi comes first in the answer and has no ad; Millennial Media delivers a banner.
    PlayerRun r = player(load("mediation-only", "1") +
                         " --for 5 --mediation-double InMobi:fail --mediation-double MMSDK:banner");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(calls(r), (std::vector<std::string>{"InMobi:banner.loadBanner", "MMSDK:adView.getAd"}))
        << r.out;
    ASSERT_EQ(r.named("adViewDidLoad:").size(), 1u) << r.out;
    EXPECT_TRUE(r.named("adView:didFailToLoadWithError:").empty()) << r.out;
    const auto pixels = r.named("pixel");
    ASSERT_EQ(pixels.size(), 1u) << r.out;
    EXPECT_EQ(pixels[0]["url"], url("/pixel/mediation-millennial-impression"));

    // Neither network has an ad and there is no premium ad: the load fails, no pixel is fired.
    r = player(load("mediation-only", "1") +
               " --for 5 --mediation-double InMobi:fail --mediation-double MMSDK:fail");
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(calls(r), (std::vector<std::string>{"InMobi:banner.loadBanner", "MMSDK:adView.getAd"}))
        << r.out;
    const auto failed = r.named("adView:didFailToLoadWithError:");
    ASSERT_EQ(failed.size(), 1u) << r.out;
    EXPECT_EQ(failed[0]["error"]["code"], 1);
    EXPECT_TRUE(r.named("adViewDidLoad:").empty()) << r.out;
    EXPECT_TRUE(r.named("pixel").empty()) << r.out;

    EXPECT_EQ(player(load("mediation-only", "1") + " --mediation-double Nobody:fill").status, 2);
    EXPECT_EQ(player(load("mediation-only", "1") + " --mediation-double InMobi:sometimes").status, 2);
}

}  // namespace
