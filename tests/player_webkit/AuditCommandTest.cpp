// vlm-player audit as a creative developer runs it: one creative on WebKit through the player's own
// fixture ad server, the report on standard output.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace {

using Json = nlohmann::json;

// Resizes once it is ready; the script closes it later.
constexpr const char* kGoodCreative = R"(<!DOCTYPE html>
<html><head><script src="mraid.js"></script></head>
<body style="margin:0;background:#0a7"><img src="dot.png" alt="">
<script>
function start() {
  console.log("ready in state " + mraid.getState());
  mraid.setResizeProperties({width: 300, height: 250, offsetX: 0, offsetY: 0});
  mraid.resize();
}
if (mraid.getState() === "loading") mraid.addEventListener("ready", start); else start();
</script></body></html>
)";

// Bad resize properties (refused in the page), a resize without properties (refused by the
// library) and an uncaught error.
constexpr const char* kBrokenCreative = R"(<!DOCTYPE html>
<html><head><script src="mraid.js"></script></head>
<body style="margin:0;background:#a00">broken
<script>
function start() {
  mraid.setResizeProperties({width: 10, height: 10, offsetX: 0, offsetY: 0});
  mraid.resize();
  setTimeout(function () { notDefinedAnywhere(); }, 0);
}
if (mraid.getState() === "loading") mraid.addEventListener("ready", start); else start();
</script></body></html>
)";

// Each test follows one path: write a creative into the temporary folder, run the audit on it,
// then check the exit status and the report. GoogleTest builds a new fixture object for every
// test, so two tests can both write a creative called "good" without sharing a folder.
class AuditCommand : public ::testing::Test {
  protected:
    // The creative gets a folder of its own, so a file written under the same name, such as
    // "good/dot.png", lands beside index.html and relative links reach it. The returned path goes
    // straight into a command line.
    std::string creative(const char* name, const char* html) {
        return dir_.write(std::string(name) + "/index.html", html).string();
    }
    // Standard error is dropped so that `out` holds the report alone; a stray diagnostic line
    // would make the JSON unparsable. The arguments are joined in unquoted, so a path containing a
    // space would split in two.
    vlm::test::CommandRun audit(const std::string& args) {
        return vlm::test::runCommand(std::string(VLM_PLAYER_PATH) + " audit " + args + " 2>/dev/null");
    }
    // Gives the first command of that name, so a later one with the same name is not seen. The
    // pointer leads into `report`, which must outlive it, and it is null when nothing matches:
    // callers assert on that before they dereference it.
    static const Json* command(const Json& report, const std::string& name) {
        for (const auto& c : report["commands"])
            if (c.value("command", "") == name) return &c;
        return nullptr;
    }
    // The whole argument list must be equal, in length and order: [300, 250] does not match [300]
    // or [250, 300]. The arguments are read only once the name has matched.
    static bool hasEvent(const Json& report, const std::string& name, const Json& arguments) {
        for (const auto& e : report["events"])
            if (e.value("event", "") == name && e["arguments"] == arguments) return true;
        return false;
    }

    vlm::test::TempDir dir_;
};

TEST_F(AuditCommand, GoodCreativePassesWithItsCommandsEventsAndScreenshots) {
    const auto file = creative("good", kGoodCreative);
    // A resource beside the creative is served with it.
    dir_.write("good/dot.png", "not really a picture");
    // The close runs at 1.5 s of a 3 s run, after the creative has had time to resize and early
    // enough for the return to the default state to be reported. The value of the last expression,
    // 'closed', is the action's result checked further down. The newline is a separate literal
    // because a raw string would keep \n as two characters.
    dir_.write("script.jsonl", R"({"at": 1.5, "js": "mraid.close(); 'closed'"})"
                               "\n");
    const auto shots = dir_ / "shots";
    const auto run = audit(file + " --for 3 --json --screenshots " + shots.string() + " --script " +
                           (dir_ / "script.jsonl").string());
    EXPECT_EQ(run.status, 0) << run.out;
    // With exceptions turned off, text that is not JSON gives a discarded value instead of a
    // throw; the is_object assertion then stops the test and prints what the player wrote.
    const Json report = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_TRUE(report["passed"].get<bool>());
    EXPECT_TRUE(report["errors"].empty()) << report["errors"].dump();
    EXPECT_TRUE(report["scriptErrors"].empty()) << report["scriptErrors"].dump();

    const Json* setProperties = command(report, "setResizeProperties");
    ASSERT_NE(setProperties, nullptr) << report["commands"].dump();
    EXPECT_EQ((*setProperties)["status"], "accepted");
    // Command arguments are reported as text, so the number 300 passed by the creative is compared
    // with "300". The sizeChange event below carries real numbers.
    EXPECT_EQ((*setProperties)["arguments"]["width"], "300");
    EXPECT_EQ((*setProperties)["arguments"]["height"], "250");
    // The two commands have different origins: the creative's own code calls resize and the script
    // file calls close. Both must appear in the same list.
    for (const char* name : {"resize", "close"}) {
        const Json* c = command(report, name);
        ASSERT_NE(c, nullptr) << name << " " << report["commands"].dump();
        EXPECT_EQ((*c)["status"], "accepted") << name;
    }
    EXPECT_TRUE(hasEvent(report, "ready", Json::array()));
    EXPECT_TRUE(hasEvent(report, "stateChange", Json::array({"resized"})));
    EXPECT_TRUE(hasEvent(report, "sizeChange", Json::array({300, 250})));

    // With offsets of 0 the resized ad keeps the banner's origin (0, 20) and only its size
    // changes, from 320 x 50 to 300 x 250. The final frame below shows that closing restores the
    // banner.
    bool resizedFrame = false;
    for (const auto& h : report["host"])
        if (h.value("call", "") == "adView:didResizeWithFrame:" &&
            h["frame"] == Json::array({0, 20, 300, 250}))
            resizedFrame = true;
    EXPECT_TRUE(resizedFrame) << report["host"].dump();
    // The text proves two things at once: console output reaches the report, and the state had
    // already left "loading" when the creative started.
    bool logged = false;
    for (const auto& c : report["console"])
        if (c.value("text", "") == "ready in state default") logged = true;
    EXPECT_TRUE(logged) << report["console"].dump();
    ASSERT_EQ(report["actions"].size(), 1u);
    EXPECT_EQ(report["actions"][0]["result"], "closed");
    EXPECT_EQ(report["finalState"], "default");
    EXPECT_EQ(report["finalFrame"], Json::array({0, 20, 320, 50}));

    // At the start, after each state change and at the end, in the folder named.
    EXPECT_EQ(report["screenshots"]["folder"], shots.string());
    // Reasons are kept in report order, since the checks below depend on which picture comes first
    // and which last.
    std::vector<std::string> reasons;
    for (const auto& s : report["screenshots"]["files"]) {
        reasons.push_back(s.value("reason", ""));
        EXPECT_TRUE(std::filesystem::file_size(s.value("file", "")) > 0) << s.dump();
    }
    // This must be an assertion, because front() and back() are undefined on an empty vector.
    // Three is a lower bound, as other state changes may add pictures.
    ASSERT_GE(reasons.size(), 3u);
    EXPECT_EQ(reasons.front(), "loaded");
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "state-resized"), reasons.end());
    EXPECT_EQ(reasons.back(), "end");
}

TEST_F(AuditCommand, BrokenCreativeFailsWithItsRefusalsAndScriptError) {
    const auto file = creative("broken", kBrokenCreative);
    const auto json = audit(file + " --for 2 --json");
    // Status 1 means the audit ran and the creative failed, so a full report is still printed. Bad
    // usage gives 2 instead.
    EXPECT_EQ(json.status, 1) << json.out;
    const Json report = Json::parse(json.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << json.out;
    EXPECT_FALSE(report["passed"].get<bool>());

    const Json* setProperties = command(report, "setResizeProperties");
    ASSERT_NE(setProperties, nullptr) << report["commands"].dump();
    EXPECT_EQ((*setProperties)["status"], "refused");
    EXPECT_EQ((*setProperties)["by"], "bridge script");
    // The creative asked for 10 x 10, and the reason has to name the 50 x 50 limit it fell under.
    EXPECT_NE((*setProperties)["reason"].get<std::string>().find("50 x 50"), std::string::npos);
    const Json* resize = command(report, "resize");
    ASSERT_NE(resize, nullptr) << report["commands"].dump();
    EXPECT_EQ((*resize)["status"], "refused");
    EXPECT_EQ((*resize)["by"], "library");

    // The order follows the creative's calls: properties first, then resize. The uncaught error is
    // thrown from a timer, after both calls, and is counted under scriptErrors, so the total here
    // stays at two.
    ASSERT_EQ(report["errors"].size(), 2u) << report["errors"].dump();
    EXPECT_EQ(report["errors"][0]["action"], "setResizeProperties");
    EXPECT_EQ(report["errors"][0]["from"], "bridge script");
    EXPECT_EQ(report["errors"][1]["action"], "resize");
    EXPECT_EQ(report["errors"][1]["from"], "library");
    // One refusal text must agree in three places: the command's reason, the error entry and the
    // first argument of the error event.
    EXPECT_EQ(report["errors"][1]["message"], (*resize)["reason"]);
    EXPECT_TRUE(hasEvent(report, "error", Json::array({(*resize)["reason"], "resize"})));

    ASSERT_EQ(report["scriptErrors"].size(), 1u) << report["scriptErrors"].dump();
    EXPECT_NE(report["scriptErrors"][0]["text"].get<std::string>().find("notDefinedAnywhere"),
              std::string::npos);
    EXPECT_EQ(report["finalState"], "default");

    // The text report says the same, one line each.
    const auto text = audit(file + " --for 2");
    EXPECT_EQ(text.status, 1);
    // These are substrings of the text report. The reasons come from the JSON run above, so both
    // runs must word each refusal identically.
    for (const std::string& line : std::vector<std::string>{
             "result: FAIL - 2 MRAID error events, 1 script error",
             "setResizeProperties  -> REFUSED by the bridge script: " +
                 (*setProperties)["reason"].get<std::string>(),
             "resize  -> REFUSED by the library: " + (*resize)["reason"].get<std::string>(),
             "notDefinedAnywhere", "Final state: default, frame 0,20 320x50"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
}

TEST_F(AuditCommand, FramePlacesTheAdViewAnywhereInTheRootView) {
    const auto file = creative("good", kGoodCreative);
    // The four numbers are x, y, width and height.
    const auto run = audit(file + " --frame 10,200,300,50 --for 1 --json");
    const Json report = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_EQ(report["frame"], Json::array({10, 200, 300, 50}));
    EXPECT_EQ(report["placement"], "banner 300x50");
    // The report could merely echo the option, so the frame is also checked in the host's load
    // call, which shows the ad view really was there when it loaded.
    bool loadedThere = false;
    for (const auto& h : report["host"])
        if (h.value("call", "") == "adViewDidLoad:" && h["frame"] == Json::array({10, 200, 300, 50}))
            loadedThere = true;
    EXPECT_TRUE(loadedThere) << report["host"].dump();
}

// What the audit exists to find, each in a small creative of its own: the verdict and the line of
// the text report that says why.
TEST_F(AuditCommand, VerdictsOnSmallCreatives) {
    // `name` serves as both the creative's folder and the trace label, so it must be unique in the
    // table. `status` is the expected exit code.
    struct Case {
        const char* name;
        const char* html;
        int status;
        std::vector<std::string> lines;  // in the text report
    } cases[] = {
        // Written for MRAID, but it never names mraid.js: no bridge, and its mraid use fails.
        {"nobridge",
         "<html><body>ad<script>window.onload = function() {"
         " if (typeof mraid !== 'undefined') mraid.addEventListener('ready', function() {}); };</script>"
         "</body></html>",
         1,
         {"result: FAIL", "1 problem", "the creative uses mraid but got no MRAID bridge"}},
        // Its ready listener throws: the creative's own script error, at its own line.
        {"listener",
         "<html><head><script src='mraid.js'></script></head><body>ad<script>\n"
         "mraid.addEventListener('ready', function() {\n"
         "  undefinedStartUp();\n"
         "});</script></body></html>",
         1,
         {"result: FAIL - 0 MRAID error events, 1 script error", "undefinedStartUp"}},
        // It says it failed on its console.
        {"console",
         "<html><head><script src='mraid.js'></script></head><body>ad<script>"
         "console.error('creative could not load its offer');</script></body></html>",
         1,
         {"result: FAIL - 0 MRAID error events, 0 script errors, 1 console error",
          "creative could not load its offer"}},
        // Hostile: it sends the user away at start-up, without a tap.
        {"hostile",
         "<html><head><script src='mraid.js'></script></head><body>ad<script>"
         "mraid.addEventListener('ready', function() { mraid.open('https://www.example.com/away'); });"
         "</script></body></html>",
         1,
         {"result: FAIL", "refused open of https://www.example.com/away (user-activation)"}},
        // A two-part layout: the first part's script lives beside its folder, under "../".
        {"part1",
         "<html><head><script src='mraid.js'></script><script src='../shared/offer.js'></script></head>"
         "<body>ad</body></html>",
         0,
         {"result: PASS", "offer script loaded"}},
    };
    // Seen from part1/index.html, "../shared/offer.js" resolves to this file in the temporary
    // folder's root. It has to exist before the loop reaches that case.
    dir_.write("shared/offer.js", "console.log('offer script loaded');");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = creative(c.name, c.html);
        const auto run = audit(file + " --for 2");
        // An expectation, not an assertion, so one wrong verdict does not hide the cases after it.
        EXPECT_EQ(run.status, c.status) << run.out;
        for (const auto& line : c.lines)
            EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    // The listener's error is reported at the creative's line, not the bridge's.
    const auto json = audit(creative("listener2",
                                     "<html><head><script src='mraid.js'></script></head><body>ad<script>\n"
                                     "mraid.addEventListener('ready', function() {\n"
                                     "  undefinedStartUp();\n"
                                     "});</script></body></html>") +
                            " --for 2 --json");
    const Json report = Json::parse(json.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << json.out;
    ASSERT_EQ(report["scriptErrors"].size(), 1u) << json.out;
    EXPECT_EQ(report["scriptErrors"][0].value("line", 0), 3) << report["scriptErrors"].dump();
}

TEST_F(AuditCommand, BadUsageExitsWithTwo) {
    // The --frame cases use a creative that exists, so the frame is the only thing wrong with
    // them: three numbers instead of four, a zero width, and letters.
    const std::string file = creative("good", kGoodCreative);
    for (const std::string& args : std::vector<std::string>{
             "", "--json", (dir_ / "missing.html").string(), "a.html b.html", "a.html --for x",
             file + " --frame 1,2,3", file + " --frame 0,0,0,50", file + " --frame a,b,c,d"})
        EXPECT_EQ(audit(args).status, 2) << args;
}

}  // namespace
