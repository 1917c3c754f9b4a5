// vlm-player load as a user runs it: a host on the headless platform against the fixture ad server
// (its sample root) on 127.0.0.1, under mock time, so the printed lines are the same on every run.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "FixtureAdServer.h"
#include "PlayerRun.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace {

using LoadRun = vlm::test::PlayerRun;

LoadRun load(const std::string& args) {
    return vlm::test::runPlayer("load " + args);
}

class LoadCommand : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vlm::tools::FixtureAdServerOptions options;
        options.root = VLM_ADSERVER_SAMPLE;
        server_ = new vlm::tools::FixtureAdServer(options);
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
    }
    static void TearDownTestSuite() { delete server_; }
    void SetUp() override { server_->resetStats(); }

    // Every run keeps its pending pixels in a file of its own and runs under mock time.
    std::string placement(const std::string& page, const std::string& format) {
        return "--base-url " + server_->baseURL() + " --page " + page + " --format " + format +
               " --mock-time --defaults " + (dir_ / "defaults.plist").string();
    }
    std::string writeScript(const std::string& lines) {
        const auto path = dir_ / "script.jsonl";
        std::ofstream(path) << lines;
        return " --script " + path.string();
    }

    static vlm::tools::FixtureAdServer* server_;
    vlm::test::TempDir dir_;
};

vlm::tools::FixtureAdServer* LoadCommand::server_ = nullptr;

TEST_F(LoadCommand, AnHtmlBannerIsDownloadedLoadedAndShown) {
    const LoadRun r = load(placement("html", "1") + " --for 5");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto downloaded = r.named("adView:didDownloadAd:");
    ASSERT_EQ(downloaded.size(), 1u) << r.out;
    EXPECT_EQ(downloaded[0]["ad"], 1002);
    EXPECT_EQ(downloaded[0]["view"], "VLMBannerView");
    ASSERT_EQ(r.named("adViewDidLoad:").size(), 1u) << r.out;
    EXPECT_LT(r.indexOf("adView:didDownloadAd:"), r.indexOf("adViewDidLoad:"));
    EXPECT_TRUE(r.named("adView:didFailToLoadWithError:").empty()) << r.out;

    // The creative's HTML went into the page, and the page heard from the library.
    const auto html = r.named("html");
    ASSERT_FALSE(html.empty()) << r.out;
    EXPECT_GT(html[0]["bytes"].get<int>(), 300);
    EXPECT_FALSE(r.named("js").empty());
    // The impression pixel is fired when the banner is shown, and reaches the server.
    const auto pixels = r.named("pixel");
    ASSERT_EQ(pixels.size(), 1u) << r.out;
    EXPECT_EQ(pixels[0]["url"], server_->baseURL() + "/pixel/html-impression");
    EXPECT_GT(r.indexOf("pixel"), r.indexOf("adView:didDownloadAd:"));
    EXPECT_EQ(server_->stats()["counts"]["pixels"]["html-impression"], 1);

    // Nothing fails or goes while the banner stays, and the run ends at its bound.
    EXPECT_TRUE(r.named("adViewDidDisappear:").empty());
    EXPECT_LE(r.events.back()["time"].get<double>(), 5.0);
}

TEST_F(LoadCommand, ABannerRefreshesOnlyWhileItIsVisible) {
    auto downloadTimes = [](const LoadRun& r) {
        std::vector<double> times;
        for (const auto& e : r.named("adView:didDownloadAd:")) times.push_back(e["time"]);
        return times;
    };
    LoadRun r = load(placement("html", "1") + " --refresh 20 --for 45");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(downloadTimes(r), (std::vector<double>{0, 20, 40})) << r.out;
    EXPECT_EQ(r.named("adViewDidLoad:").size(), 3u) << r.out;

    // Hidden from 10 s to 30 s: the tick at 20 s does nothing, the one at 40 s reloads. (The
    // script plays the page and never finishes it: the first load times out, so the ad failed.)
    r = load(placement("html", "1") + " --refresh 20 --for 45" +
             writeScript("{\"at\": 10, \"hide\": true}\n{\"at\": 30, \"hide\": false}\n"));
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(downloadTimes(r), (std::vector<double>{0, 40})) << r.out;
}

TEST_F(LoadCommand, AnInterstitialGoesAfterItsDurationTheSameWayEveryRun) {
    const std::string args = placement("interstitial", "2") + " --interstitial --loader 2";
    const LoadRun r = load(args);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.named("adView:didDownloadAd:").at(0)["ad"], 2001) << r.out;
    ASSERT_EQ(r.named("adViewDidLoad:").size(), 1u) << r.out;
    const auto gone = r.named("adViewDidDisappear:");
    ASSERT_EQ(gone.size(), 1u) << r.out;
    // Duration 8 s and the 0.4 s margin, on the mock clock.
    EXPECT_DOUBLE_EQ(gone[0]["time"].get<double>(), 8.4);
    EXPECT_EQ(gone[0]["view"], "VLMInterstitialView");

    // Mock time moves only while nothing else is under way: a second run prints the same lines.
    const LoadRun again = load(args);
    EXPECT_EQ(again.out, r.out);
}

TEST_F(LoadCommand, FailuresReachTheDelegate) {
    // No ad: the interstitial fails and removes itself, which ends the run at once; the ad
    // failed, so the status is 1.
    LoadRun r = load(placement("notfound", "1") + " --interstitial");
    ASSERT_EQ(r.status, 1) << r.out;
    auto failed = r.named("adView:didFailToLoadWithError:");
    ASSERT_EQ(failed.size(), 1u) << r.out;
    EXPECT_EQ(failed[0]["error"]["domain"], "VLMDomainError");
    EXPECT_EQ(failed[0]["error"]["code"], 1);
    EXPECT_EQ(r.named("adViewDidDisappear:").size(), 1u) << r.out;

    // A creative that says it announces its own readiness and never does: the loading time-out
    // (10 s after the page finished) fails the banner.
    r = load(placement("mraid", "1") + " --for 30" +
             writeScript(R"({"at": 0, "evaluate": {"match": "vlmSupportsReadyToDisplay", "result": "true"}}
{"at": 0.5, "finish": true}
)"));
    ASSERT_EQ(r.status, 1) << r.out;
    failed = r.named("adView:didFailToLoadWithError:");
    ASSERT_EQ(failed.size(), 1u) << r.out;
    EXPECT_EQ(failed[0]["error"]["code"], 5);
    EXPECT_DOUBLE_EQ(failed[0]["time"].get<double>(), 10.5);
    EXPECT_TRUE(r.named("adViewDidLoad:").empty()) << r.out;
}

TEST_F(LoadCommand, AScriptPlaysThePageAndTheHost) {
    const LoadRun r = load(placement("mraid", "1") + writeScript(R"({"at": 1, "finish": true}
{"at": 2, "navigate": "https://www.example.com/landing/rich-media", "type": "link", "gesture": true}
{"at": 3, "tap": "close"}
{"at": 4, "call": "sendMessageToWebView", "arg": "hello"}

{"at": 5, "call": "removeFromSuperview"}
)"));
    ASSERT_EQ(r.status, 0) << r.out;
    // The page finished only when the script said so; then the MRAID states went by.
    const auto loaded = r.named("adViewDidLoad:");
    ASSERT_EQ(loaded.size(), 1u) << r.out;
    EXPECT_DOUBLE_EQ(loaded[0]["time"].get<double>(), 1.0);
    std::vector<std::string> states;
    for (const auto& e : r.named("state")) states.push_back(e["state"]);
    EXPECT_EQ(states, (std::vector<std::string>{"loading", "default"})) << r.out;

    // The link is a click: the host is asked about its URL.
    const auto asked = r.named("adView:shouldHandleURL:");
    ASSERT_FALSE(asked.empty()) << r.out;
    for (const auto& e : asked) {
        EXPECT_EQ(e["url"], "https://www.example.com/landing/rich-media");
        EXPECT_DOUBLE_EQ(e["time"].get<double>(), 2.0);
    }
    const auto navigation = r.named("navigation").at(0);
    EXPECT_EQ(navigation["type"], "link");
    EXPECT_EQ(navigation["allowed"], false);  // a click is the library's, not the page's

    const auto tap = r.named("tap").at(0);
    EXPECT_EQ(tap["button"], "close");
    EXPECT_EQ(tap["error"], "no close button");

    bool messageSent = false;
    for (const auto& e : r.named("js"))
        messageSent |=
            e["time"] == 4.0 && e["script"].get<std::string>().find("\"hello\"") != std::string::npos;
    EXPECT_TRUE(messageSent) << r.out;

    // The banner left at once (no adViewDidDisappear for a banner) and that ended the run.
    EXPECT_TRUE(r.named("adViewDidDisappear:").empty());
    EXPECT_DOUBLE_EQ(r.events.back()["time"].get<double>(), 5.0);
}

TEST_F(LoadCommand, BadOptionsAndScriptsExitWithStatusTwo) {
    const std::string base = placement("html", "1");
    for (const char* args :
         {"--bogus", "--interstitial --refresh 30", "--banner --interstitial", "--hide-status-bar",
          "--loader 7", "--screen 320", "--frame 1,2,3", "--frame 0,0,320,0", "--orientation 5", "--for -1",
          "--timeout soon", "--script /nonexistent/s.jsonl"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(load(base + " " + args).status, 2);
    }
    for (const char* line :
         {"{\"at\": 1}", "{\"finish\": true}", "{\"at\": 1, \"tap\": \"menu\"}", "{\"at\": 1, \"rotate\": 7}",
          "{\"at\": 1, \"call\": \"executeJavascript\"}", "{\"at\": 1, \"finish\": true, \"hide\": true}",
          "{\"at\": -1, \"finish\": true}", "{\"at\": 1, \"navigate\": \"http://x\", \"type\": \"drag\"}",
          "{\"at\": 1, \"tap\": \"skip\", \"text\": \"Ann\"}", "{\"at\": 1, \"alert\": 1, \"text\": 2}",
          "{\"at\": 1, \"navigate\": \"http://x\", \"gesture\": 1}",
          "{\"at\": 1, \"finish\": true, \"gesture\": true}", "{\"at\": 1, \"tap\": \"close\", \"x\": 3}",
          "{\"at\": 1, \"tap\": \"page\", \"y\": \"top\"}", "not json"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(load(base + writeScript(std::string(line) + "\n")).status, 2);
    }
}

}  // namespace
