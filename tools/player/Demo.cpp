// vlm-player demo: a tour of the library on the WebKit platform. It starts the fixture ad server
// (what vlm-adserver runs) on 127.0.0.1 with the sample root, then plays one placement after the
// other, each in a `vlm-player load --webkit` of its own: an image banner, an HTML banner, an
// MRAID banner that expands and closes, the same banner resized and closed, an interstitial with
// its skip button that goes after its duration, and a toaster opened from its trigger. Every event
// is printed as one timeline line (time since the start, the step, the event), and each step's
// screenshots go to a folder of the run's own, named at the start and at the end.
//
// Exit status 0 when every step showed its ad and did what the tour expects of it, 1 otherwise.

#include "Demo.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Display.h"
#include "FixtureAdServer.h"
#include "Options.h"

// Handed to posix_spawn so that each step's player inherits this process's environment, including
// a DISPLAY that ensureDisplay() has set.
extern char** environ;

namespace player {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

#ifdef VLM_PLAYER_SAMPLE_ROOT
constexpr const char* kSampleRoot = VLM_PLAYER_SAMPLE_ROOT;
#else
// With no sample root built in, runDemo() refuses to start unless --root is given.
constexpr const char* kSampleRoot = "";
#endif

// One placement of the tour: what to load, for how long, what to do to it meanwhile and which
// events prove that it worked. play() turns the fields into the command line of a player.
struct Step {
    std::string name;  // also the screenshot folder's
    std::string label;
    std::string page;
    std::string format;
    bool interstitial = false;
    // Passed as --for. It has to exceed the last "at" of the script, with time left for the events
    // which that action causes.
    double seconds = 4;
    // One object per line: "at" is the time in seconds, and the other key is the action. Empty
    // means that no --script is passed.
    std::string script;  // JSON lines
    // Events the step must show (every step also needs adViewDidLoad:).
    std::vector<std::string> expected;
};

// The steps in playing order. The times leave room between actions: in the expand step the ad
// opens at 1.5, closes at 3 and the run lasts 5 seconds, so both expected events can arrive. The
// interstitial has no closing action in its script, so its 11 seconds must outlast the ad for
// adViewDidDisappear: to be seen.
std::vector<Step> tour() {
    // Kept as plain JavaScript and turned into a quoted JSON string by dump() below, which does
    // any escaping. The closing 'resize' is the value the script evaluates to, a label for the
    // result.
    const std::string resize =
        R"(mraid.setResizeProperties({width: 320, height: 150, offsetX: 0, offsetY: 0}); mraid.resize(); 'resize')";
    return {
        {"01-image-banner",
         "image banner",
         "image",
         "1",
         false,
         3,
         "{\"at\": 2, \"screenshot\": true}\n",
         {}},
        {"02-html-banner", "HTML banner", "html", "1", false, 3, "{\"at\": 2, \"screenshot\": true}\n", {}},
        {"03-mraid-expand",
         "MRAID expand",
         "mraid",
         "1",
         false,
         5,
         "{\"at\": 1.5, \"js\": \"mraid.expand(); 'expand'\"}\n{\"at\": 3, \"js\": \"mraid.close(); "
         "'close'\"}\n",
         {"adView:didExpandWithFrame:", "adView:didCloseExpandWithFrame:"}},
        {"04-mraid-resize",
         "MRAID resize",
         "mraid",
         "1",
         false,
         5,
         "{\"at\": 1.5, \"js\": " + Json(resize).dump() +
             "}\n{\"at\": 3, \"js\": \"mraid.close(); 'close'\"}\n",
         {"adView:didResizeWithFrame:", "adView:didCloseResizeWithFrame:"}},
        {"05-interstitial",
         "interstitial",
         "interstitial",
         "2",
         true,
         11,
         "{\"at\": 3, \"screenshot\": true}\n",
         {"adViewDidDisappear:"}},
        {"06-toaster",
         "toaster",
         "toaster",
         "1",
         false,
         5,
         "{\"at\": 1.5, \"screenshot\": true}\n{\"at\": 2, \"tap\": \"trigger\"}\n{\"at\": 3.5, "
         "\"screenshot\": true}\n",
         {}},
    };
}

std::string timeText(double seconds) {
    // Padded to seven characters before the "s" so that the columns line up: 1.5 gives two spaces
    // and "1.500s".
    char text[32];
    std::snprintf(text, sizeof text, "%7.3fs", seconds);
    return text;
}

std::string frameText(const Json& frame) {
    // A frame is x, y, width, height: [0, 20, 320, 50] becomes "(0, 20) 320x50". Anything that is
    // not an array of four is shown as raw JSON instead.
    if (!frame.is_array() || frame.size() != 4) return frame.dump();
    char text[96];
    std::snprintf(text, sizeof text, "(%g, %g) %gx%g", frame[0].get<double>(), frame[1].get<double>(),
                  frame[2].get<double>(), frame[3].get<double>());
    return text;
}

// One event of a step's player as a short, readable text.
std::string describe(const Json& e) {
    // Fields that are absent fall back to an empty string, so an event of an unfamiliar kind still
    // prints its name, with its frame or error if it has one.
    const std::string event = e.value("event", "");
    std::string text = event;
    if (e.contains("frame")) text += " " + frameText(e["frame"]);
    if (e.contains("error")) text += " error: " + e["error"].dump();
    if (event == "pixel" || event == "open") text += " " + e.value("url", "");
    if (event == "present" || event == "dismiss") {
        text += " " + e.value("what", "");
        if (e.contains("url")) text += " " + e.value("url", "");
    }
    if (event == "frames") {
        text += " state " + e.value("state", "");
        // The first entry of "views" is taken as the ad view; further entries are not printed.
        if (e.contains("views") && !e["views"].empty())
            text += ", ad view at " + frameText(e["views"][0]["frame"]);
    }
    // The bare file name is enough, since the screenshot folder is printed at the start. play()
    // passes on just those screenshot events that carry an error.
    if (event == "screenshot" && e.contains("file"))
        text += " " + fs::path(e.value("file", "")).filename().string();
    if (event == "script" && e.contains("result")) text += " " + e.value("result", "");
    return text;
}

std::string selfPath() {
    std::error_code error;
    // The link names the running binary itself, so the steps use this same build whatever the
    // command was typed as and whatever PATH holds.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("cannot find the player's own binary: " + error.message());
    return self.string();
}

// Runs one step's player, printing its events on the timeline as they come; true when the step
// did what the tour expects.
bool play(const Step& step, const std::string& player, const std::string& baseURL, const fs::path& folder,
          std::chrono::steady_clock::time_point start) {
    const fs::path shots = folder / step.name;
    // All steps share one defaults file in the run's folder, so stored state carries over from
    // step to step but stays apart from the user's own.
    std::vector<std::string> args = {player,
                                     "load",
                                     "--webkit",
                                     "--base-url",
                                     baseURL,
                                     "--page",
                                     step.page,
                                     "--format",
                                     step.format,
                                     "--for",
                                     std::to_string(step.seconds),
                                     "--screenshot",
                                     shots.string(),
                                     "--defaults",
                                     (folder / "defaults.plist").string()};
    if (step.interstitial) args.push_back("--interstitial");
    if (!step.script.empty()) {
        const fs::path script = folder / (step.name + ".jsonl");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the player that reads it is started.
        std::ofstream(script) << step.script;
        args.push_back("--script");
        args.push_back(script.string());
    }
    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Performed in the child in the order added: standard output becomes the pipe first, and then
    // both original descriptors can be closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // Standard error goes to a log per step, emptied at each run, which keeps it out of the
    // timeline; the verdict names it when the step fails.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder / (step.name + ".log")).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // Returns the error number directly instead of setting errno, and takes the path as given
    // without searching PATH.
    const int spawned = posix_spawn(&pid, player.c_str(), &actions, nullptr, argv.data(), environ);
    // The close that follows matters as well: while this process held the write end, the reading
    // loop would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + player);
    }

    // A player counts time from its own start. Adding the moment of its launch puts its events on
    // the tour's clock: launched at 12.4, an event at 1.5 prints as 13.900s.
    const double offset = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::set<std::string> seen;
    FILE* in = ::fdopen(fds[0], "r");
    char* line = nullptr;
    size_t capacity = 0;
    // getline allocates the buffer and enlarges it as needed, so one buffer serves all lines. The
    // loop ends when the write end is closed, normally as the player exits.
    while (::getline(&line, &capacity, in) > 0) {
        // Parsed without exceptions: a line that is not a JSON object is skipped and does not end
        // the tour.
        const Json e = Json::parse(line, nullptr, false);
        if (e.is_discarded() || !e.is_object()) continue;
        // Recorded before the screenshot filter below, so even an event that is not printed can
        // satisfy an expectation.
        seen.insert(e.value("event", ""));
        // The pictures are in the step's folder; a failed one is worth a line.
        if (e.value("event", "") == "screenshot" && !e.contains("error")) continue;
        const double t = offset + (e.contains("time") ? e["time"].get<double>() : 0.0);
        std::printf("%s  %-14s %s\n", timeText(t).c_str(), step.label.c_str(), describe(e).c_str());
        std::fflush(stdout);
    }
    std::free(line);
    // Also closes the pipe's read end. The child is waited for after its output is drained, since
    // waiting first could block both sides once the pipe is full.
    std::fclose(in);
    int status = 0;
    ::waitpid(pid, &status, 0);

    // A player that was ended by a signal fails here too, because WIFEXITED is then false.
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && seen.count("adViewDidLoad:");
    std::vector<std::string> missing;
    // Presence is what counts: neither the order of the events nor how often they came is checked.
    for (const auto& want : step.expected)
        if (!seen.count(want)) missing.push_back(want);
    ok = ok && missing.empty();
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A step can fail with no event named, when the player loaded its ad but exited with a nonzero
    // status. With one missing it reads like "FAILED (no adViewDidDisappear:), see" and the log's
    // path.
    std::string verdict = ok ? "done" : "FAILED";
    if (!seen.count("adViewDidLoad:")) verdict += " (no adViewDidLoad:)";
    for (const auto& m : missing) verdict += " (no " + m + ")";
    if (!ok) verdict += ", see " + (folder / (step.name + ".log")).string();
    std::printf("%s  %-14s %s\n", timeText(now).c_str(), step.label.c_str(), verdict.c_str());
    std::fflush(stdout);
    return ok;
}

fs::path makeFolder(const std::optional<std::string>& given) {
    if (given) {
        // An existing folder is accepted and its other contents are left alone.
        fs::create_directories(*given);
        return fs::absolute(*given);
    }
    // Must be a writable array: mkdtemp replaces the six X characters in place and creates the
    // folder under that unique name.
    char name[] = "/tmp/vlm-demo-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("cannot make a folder for the screenshots");
    return name;
}

}  // namespace

int runDemo(const std::vector<std::string>& args) {
    std::string root = kSampleRoot;
    std::optional<std::string> screenshots;
    Options options;
    options.value("--root", "the ad server's root folder (default: the project's sample root)",
                  [&root](const std::string& v) { root = v; });
    options.value("--screenshots", "folder for the screenshots (default: a new /tmp/vlm-demo-XXXXXX)",
                  [&screenshots](const std::string& v) { screenshots = v; });
    options.parse(args);
    // Tested before a display, folder or server is set up, so a wrong root costs nothing to undo.
    if (root.empty() || !fs::is_directory(fs::path(root) / "ads"))
        throw UsageError("no ad server root: give --root DIR (a folder with ads/ and files/)");

    const auto start = std::chrono::steady_clock::now();
    auto line = [&start](const std::string& who, const std::string& what) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s  %-14s %s\n", timeText(t).c_str(), who.c_str(), what.c_str());
        std::fflush(stdout);
    };

    std::string error;
    // Has to come before the first step, because the players learn of the display through the
    // environment they inherit.
    if (!ensureDisplay(error)) throw std::runtime_error(error);
    const fs::path folder = makeFolder(screenshots);
    line("demo", "screenshots in " + folder.string());

    vlm::tools::FixtureAdServerOptions serverOptions;
    serverOptions.root = root;
    // The root's own bridge script when it has one, else the project's.
    if (!fs::is_regular_file(fs::path(root) / "files" / "ios-sdk-mraid-bridge-2.2.js")) {
#ifdef VLM_PLAYER_SOURCE_BRIDGE_SCRIPT
        // The script in the source tree is taken if it is there; otherwise the installed path is
        // used as it stands, without a check that the file exists.
        if (fs::is_regular_file(VLM_PLAYER_SOURCE_BRIDGE_SCRIPT))
            serverOptions.bridgeScript = VLM_PLAYER_SOURCE_BRIDGE_SCRIPT;
#endif
#ifdef VLM_PLAYER_INSTALLED_BRIDGE_SCRIPT
        if (serverOptions.bridgeScript.empty())
            serverOptions.bridgeScript = VLM_PLAYER_INSTALLED_BRIDGE_SCRIPT;
#endif
    }
    vlm::tools::FixtureAdServer server(serverOptions);
    if (!server.start(error)) throw std::runtime_error("the ad server could not start: " + error);
    line("adserver", "vlm-adserver root " + root + " on " + server.baseURL());

    const std::string player = selfPath();
    int failed = 0;
    // The steps run one at a time. A failed one is counted and the tour goes on, whereas a player
    // that cannot be started throws and ends it.
    for (const Step& step : tour()) failed += play(step, player, server.baseURL(), folder, start) ? 0 : 1;
    server.stop();
    line("demo", (failed == 0 ? std::string("done") : std::to_string(failed) + " step(s) failed") +
                     "; screenshots in " + folder.string());
    return failed == 0 ? 0 : 1;
}

}  // namespace player
