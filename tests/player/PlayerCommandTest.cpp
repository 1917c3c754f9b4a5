// vlm-player as a user runs it: the command line in, the printed JSON and exit status out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <thread>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "lib/core/VLMLibraryVersion.h"

namespace {

using PlayerRun = vlm::test::CommandRun;

// The arguments go through a shell, so a test can quote values or add redirections of its own.
// Standard error is merged into `out`, which lets tests check error messages, but `out` may then
// hold lines that are not JSON.
PlayerRun player(const std::string& args) {
    return vlm::test::runCommand(std::string(VLM_PLAYER_PATH) + " " + args + " 2>&1");
}

// The single quotes are for the shell: without them the semicolon in the target would end the
// command. The fixed --now and --ad-id keep the printed URL the same on every run.
const char* kWorkedExample =
    "adcall --base-url http://ads.example.test --site 1000 --page 2000 --format 3000 --master "
    "--target 'age=30;gender=m' --ad-id AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE --lat 48.8566 --lon 2.3522 "
    "--network wifi --language fr --model 'iPhone Simulator' --system-version 7.0 --hardware iPhone5,2 "
    "--app-name 'My App' --mediation-sdks 100,200 --now 410227200";

TEST(PlayerAdCall, PrintsTheWorkedExample) {
    const PlayerRun r = player(kWorkedExample);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto call = nlohmann::json::parse(r.out);
    // The path is built from the options in order: site 1000, page 2000, format 3000, M for
    // --master, the --now value, the target and the identifier. The user agent comes last with its
    // spaces escaped but its slash kept, so "Mozilla/5.0" spans two path segments. Its 7_0 follows
    // from --system-version 7.0, while --language fr leaves its en-us alone.
    EXPECT_EQ(call["url"],
              "http://ads.example.test/call2/pubmj/1000/2000/3000/M/410227200/age=30;gender=m/"
              "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE/Mozilla/"
              "5.0%20(iPhone;%20U;%20CPU%20OS%207_0%20like%20Mac%20OS%20X;"
              "%20en-us)/");
    EXPECT_EQ(call["method"], "POST");
    EXPECT_EQ(call["headers"],
              nlohmann::json::parse(
                  R"J({"User-Agent": "Mozilla/5.0 (iPhone; U; CPU OS 7_0 like Mac OS X; en-us)"})J"));
    const std::string body = call["body"];
    // The prefix is 12 characters long, which is where the 12 in substr comes from. Asserting it
    // first keeps the parse below from starting in the wrong place.
    ASSERT_EQ(body.rfind("jsonMessage=", 0), 0u);
    // Both sides are parsed before comparing, so key order and spacing do not matter, but an extra
    // or missing key fails the test.
    EXPECT_EQ(nlohmann::json::parse(body.substr(12)), nlohmann::json::parse(R"({
        "latitude": "48.8566", "longitude": "2.3522", "connexion": "wifi", "tracking": true,
        "language": "fr", "version": "4.4.1", "rev": "unknownrevision", "platform": "iPhone5,2",
        "prefetch": false, "appname": "My App", "mediationsdks": [100, 200]})"));
}

TEST(PlayerAdCall, DeviceOptions) {
    const PlayerRun r = player(
        "adcall --base-url http://h --page p --format 7 --ad-id AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE "
        "--no-tracking "
        "--hashing --network none --prefetch --user-agent 'Engine/2' --now 0");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto call = nlohmann::json::parse(r.out);
    // Limited tracking yields the all-zero identifier, dropped; hashing sends the digest of "".
    EXPECT_EQ(call["url"], "http://h/call2/pubmj/1000/p/7/S/0//d41d8cd98f00b204e9800998ecf8427e/Engine/2/");
    const auto body = nlohmann::json::parse(std::string(call["body"]).substr(12));
    EXPECT_EQ(body["tracking"], false);
    EXPECT_EQ(body["prefetch"], true);
    // With --network none the key is left out altogether, not sent with an empty or "none" value.
    EXPECT_FALSE(body.contains("connexion"));
}

TEST(PlayerAdCall, BadOptionsExitWithStatusTwo) {
    // In order: a site that is not a number, an unknown network, an unknown option, an option
    // without its value, an unknown command, no command at all, and a list with an empty item.
    for (const char* args : {"adcall --site x", "adcall --network dsl", "adcall --bogus", "adcall --page",
                             "frobnicate", "", "adcall --mediation-sdks 1,,2"}) {
        SCOPED_TRACE(args);
        const PlayerRun r = player(args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("vlm-player: "), std::string::npos) << r.out;
    }
}

TEST(PlayerHelp, EveryCommandListsItsOwnOptionsWithinOneHundredColumns) {
    // Each command with an option only it has.
    const struct {
        const char* command;
        const char* option;
    } cases[] = {{"adcall", "--mediation-sdks"}, {"fetch", "--timeout"},    {"load", "--frame"},
                 {"audit", "--frame"},           {"demo", "--screenshots"}, {"cache", "--cache-dir"},
                 {"bridge", "--offline"},        {"pixel", "--defaults"},   {"pixels", "--restart"}};
    // Measures each line without its newline, in bytes; a character outside ASCII would count more
    // than once.
    auto checkWidth = [](const std::string& text) {
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 100u) << text.substr(start, end - start);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        for (const std::string& args : {"help " + std::string(c.command), std::string(c.command) + " --help",
                                        std::string(c.command) + " -h"}) {
            SCOPED_TRACE(args);
            const PlayerRun r = player(args);
            EXPECT_EQ(r.status, 0) << r.out;
            // Searching backwards from position 0 can match only at the start, so this means
            // "begins with".
            EXPECT_EQ(r.out.rfind("usage: vlm-player " + std::string(c.command), 0), 0u) << r.out;
            // The inner search finds the options heading and the outer one looks for an option
            // line from there on. The newline that ends the heading can also begin the first
            // option line. If the heading is missing, the outer search starts at npos and finds
            // nothing, so the check still fails.
            EXPECT_NE(r.out.find("\n  --", r.out.find("\noptions:\n")), std::string::npos) << r.out;
            // The spaces on both sides make the whole option name match, not just the beginning of
            // a longer one.
            EXPECT_NE(r.out.find(std::string("  ") + c.option + " "), std::string::npos) << r.out;
            checkWidth(r.out);
        }
    }
    // --help wins over the rest of the line, and does no work: no pixel is fired here.
    const PlayerRun fired = player("pixel http://127.0.0.1:1/p --help");
    EXPECT_EQ(fired.status, 0);
    EXPECT_EQ(fired.out.find("\"outcome\""), std::string::npos) << fired.out;

    const PlayerRun general = player("help");
    EXPECT_EQ(general.status, 0);
    for (const auto& c : cases)
        EXPECT_NE(general.out.find(std::string("\n  ") + c.command + " "), std::string::npos);
    checkWidth(general.out);

    // Asking for help does not excuse an unknown command, two topics at once, or an extra argument
    // after --version.
    for (const char* bad : {"help frobnicate", "frobnicate --help", "help load audit", "--version 2"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(player(bad).status, 2);
    }
}

TEST(PlayerHelp, VersionIsTheLibrarys) {
    const PlayerRun r = player("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("vlm-player ") + vlm::detail::kLibraryVersion + "\n");
}

// Keeps the lines that begin with a brace and skips the rest, such as messages from standard
// error. A kept line that does not parse throws and fails the test. Only lines ended by a newline
// are looked at.
std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        if (line.rfind("{", 0) == 0) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

TEST(PlayerPixels, OutcomesAndThePendingListPersistBetweenRuns) {
    vlm::test::LoopbackServer server;
    server.onGet("/ok", [](const auto&, auto& res) { res.status = 204; });
    server.onGet("/broken", [](const auto&, auto& res) { res.status = 500; });
    vlm::test::TempDir dir;
    // Each player call here is a separate process; this file is what carries the pending list from
    // one to the next, so every call must name it.
    const std::string defaults = " --defaults " + (dir / "defaults.plist").string();

    PlayerRun r = player("pixel " + server.url("/ok") + " " + server.url("/broken") +
                         " http://pixel.invalid/p" + defaults);
    ASSERT_EQ(r.status, 0) << r.out;
    auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Keyed by URL, so the checks do not depend on the order in which the outcomes are printed.
    std::map<std::string, std::string> outcomes;
    for (const auto& l : lines) outcomes[l["url"]] = l["outcome"];
    EXPECT_EQ(outcomes[server.url("/ok")], "delivered");
    EXPECT_EQ(outcomes[server.url("/broken")], "pending");
    EXPECT_EQ(outcomes["http://pixel.invalid/p"], "dropped");

    r = player("pixel --offline " + server.url("/ok") + defaults);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(jsonLines(r.out).at(0)["outcome"], "pending");

    r = player("pixels --list" + defaults);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto firstOpen = r.out.find('[');
    ASSERT_NE(firstOpen, std::string::npos) << r.out;
    // The broken pixel has used one attempt and stands at 4. The one fired with --offline was
    // never sent and still has all 5.
    EXPECT_EQ(nlohmann::json::parse(r.out.substr(firstOpen)), nlohmann::json::parse(R"([
        {"url": ")" + server.url("/broken") + R"(", "remainingRetries": 4},
        {"url": ")" + server.url("/ok") + R"(", "remainingRetries": 5}])"));

    // A restart delivers the one and keeps the other with one attempt fewer.
    r = player("pixels --restart" + defaults);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(jsonLines(r.out).size(), 2u) << r.out;
    r = player("pixels --list" + defaults);
    EXPECT_EQ(
        nlohmann::json::parse(r.out.substr(r.out.find('['))),
        nlohmann::json::parse(R"([{"url": ")" + server.url("/broken") + R"(", "remainingRetries": 3}])"));

    for (const char* bad : {"pixel", "pixels", "pixels --list --restart", "pixel --defaults"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(player(bad).status, 2);
    }
}

// The process ends (kill -9) while its retries are on the wire: every pixel is still pending at
// the next start, its interrupted attempt counted.
TEST(PlayerPixels, ARestartKilledMidwayLosesNoPixel) {
    vlm::test::LoopbackServer server;
    // The hold of 20 s outlasts the 10 s the test waits below, so no pixel can be answered before
    // the process is killed.
    server.onGet("/held", [&](const auto&, auto& res) {
        server.holdUntilReleased(std::chrono::seconds(20));
        res.status = 204;
    });
    vlm::test::TempDir dir;
    const std::string defaults = " --defaults " + (dir / "defaults.plist").string();
    std::string urls;
    for (int i = 0; i < 20; ++i) urls += " " + server.url("/held?id=" + std::to_string(i));
    ASSERT_EQ(player("pixel --offline" + urls + defaults).status, 0);

    // The player runs in the background with its output discarded, so the only thing printed is
    // its process id from the echo. The redirection that player() appends lands on the echo, not
    // on the player.
    const auto started = player("pixels --restart" + defaults + " >/dev/null 2>&1 & echo $!");
    const pid_t pid = static_cast<pid_t>(std::stol(started.out));
    // Once the first retry has reached the server, none can have an outcome: they are all held.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.requestCount() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(server.requestCount(), 0u);
    // SIGKILL cannot be caught, so nothing can be saved on the way out: whatever the next run
    // lists was already in the file.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Lets the held handlers return now instead of waiting out their 20 s.
    server.releaseHeld();

    const PlayerRun r = player("pixels --list" + defaults);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto list = nlohmann::json::parse(r.out.substr(r.out.find('[')));
    ASSERT_EQ(list.size(), 20u) << r.out;
    // Queued offline at 5, each pixel must now stand at 4. The wait above saw only the first
    // request arrive, so the attempt has to be on record for all twenty, including any whose
    // request had not yet reached the server.
    for (const auto& entry : list) EXPECT_EQ(entry["remainingRetries"], 4) << entry;
}

TEST(PlayerFetch, PrintsEachDelegateCallAsOneLine) {
    vlm::test::LoopbackServer server;
    // The path must match the call exactly: site 1000 and S when neither is given, time 0, an
    // empty target, and "(null)" where the identifier goes when there is no --ad-id.
    server.on("POST", "/call2/pubmj/1000/banner/1/S/0//(null)/Engine/", [](const auto&, auto& res) {
        res.set_content(
            R"({"ad": {"insertionId": "42", "creativetype": "0", "creativeurl": "http://127.0.0.1/a.png",
            "portraitWidth": "320", "portraitHeight": "50", "bgcolor": "0b3d91",
            "agencyPortraitImpressionPixels": "http://127.0.0.1/p1,http://127.0.0.1/p2"}})",
            "application/json");
    });
    const std::string device = " --base-url " + server.baseURL() + " --user-agent Engine --now 0 --format 1";

    PlayerRun r = player("fetch --page banner" + device);
    ASSERT_EQ(r.status, 0) << r.out;
    auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["event"], "adDownloaderDidFinishDownloadingAd:forPrefetching:");
    EXPECT_EQ(lines[0]["prefetch"], false);
    const auto& ad = lines[0]["ad"];
    // The answer gives its numbers as strings; the printed ad has them converted, the width and
    // height joined into one array, and the comma-separated pixels split into a list.
    EXPECT_EQ(ad["insertionId"], 42);
    EXPECT_EQ(ad["creativeURL"], "http://127.0.0.1/a.png");
    EXPECT_EQ(ad["portraitSize"], nlohmann::json::array({320, 50}));
    EXPECT_EQ(ad["backgroundColor"], "0b3d91");
    EXPECT_EQ(ad["agencyPortraitPixels"],
              nlohmann::json::array({"http://127.0.0.1/p1", "http://127.0.0.1/p2"}));
    // The answer sets only seven fields, so the count shows that unset ones are printed too.
    // Adding or removing a printed key means changing this number.
    EXPECT_EQ(ad.size(), 45u);

    // No answer for this placement: the server's 404 with an empty body is error 1, and the
    // ad failed (status 1).
    r = player("fetch --page other" + device);
    ASSERT_EQ(r.status, 1) << r.out;
    lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["event"], "adDownloaderDidFailDownloadingAdForPrefetching:error:");
    EXPECT_EQ(lines[0]["error"]["domain"], "VLMDomainError");
    EXPECT_EQ(lines[0]["error"]["code"], 1);

    // A malformed option gives status 2, apart from the 1 of an ad that failed.
    EXPECT_EQ(player("fetch --timeout soon" + device).status, 2);

    // An answer that is not UTF-8 (nor JSON) is error 3, printed as JSON like any other.
    server.on("POST", "/call2/pubmj/1000/latin1/1/S/0//(null)/Engine/",
              [](const auto&, auto& res) { res.set_content("caf\xe9 cr\xe8me", "text/plain"); });
    r = player("fetch --page latin1" + device);
    ASSERT_EQ(r.status, 1) << r.out;  // the ad failed
    // The JSON parser rejects invalid UTF-8, so getting a line back also shows that the answer's
    // raw bytes were not copied into the output.
    lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["error"]["code"], 3);

    // An unreachable server: the error line, a plain message, and status 1.
    r = player("fetch --page banner --base-url http://127.0.0.1:" +
               std::to_string(vlm::test::closedLoopbackPort()));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("could not be reached: Could not connect to the server."), std::string::npos)
        << r.out;
}

}  // namespace
