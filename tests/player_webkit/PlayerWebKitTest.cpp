// vlm-player load --webkit as a user runs it: real pages in WebKitGTK, the window drawn to PNG at
// each delegate call, MRAID commands coming from the creatives' own scripts through the bridge.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FixtureAdServer.h"
#include "PlayerRun.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace {

using Json = nlohmann::json;
using vlm::test::PlayerRun;

// The window's pictures are at the player's default scale, 2 pixels per point.
constexpr int kScale = 2;

// Google Test builds a new fixture object for each test, so dir_ and scripts_ start afresh every
// time, while the static server_ is started once and shared. A test must therefore not count on
// the server having seen only its own requests.
class PlayerOnWebKit : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vlm::tools::FixtureAdServerOptions options;
        options.root = VLM_PLAYER_WEBKIT_FIXTURES;
        options.bridgeScript = VLM_BRIDGE_SCRIPT;
        server_ = new vlm::tools::FixtureAdServer(options);
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
    }
    static void TearDownTestSuite() { delete server_; }

    // Keeps the player's defaults file inside the test's temporary folder: two loads in one test
    // use the same file, and another test does not see it. The parts are joined by spaces without
    // quoting, so a page name must be a plain word.
    std::string placement(const std::string& page) {
        return "--base-url " + server_->baseURL() + " --page " + page + " --format 1 --defaults " +
               (dir_.path() / "defaults.plist").string();
    }
    std::string shots() const { return (dir_.path() / "shots").string(); }
    // Returns the option with a leading space, ready to be appended to other arguments. The
    // counter gives each call its own file, so a test may prepare several scripts before running
    // any.
    std::string writeScript(const std::string& lines) {
        const auto path = dir_.path() / ("script-" + std::to_string(++scripts_) + ".jsonl");
        // The stream is a temporary, closed at the end of this statement, so the lines are on disk
        // before a player is started with them.
        std::ofstream(path) << lines;
        return " --script " + path.string();
    }
    PlayerRun load(const std::string& args) { return vlm::test::runPlayer("load --webkit " + args); }

    static vlm::tools::FixtureAdServer* server_;
    vlm::test::TempDir dir_;
    int scripts_ = 0;
};

vlm::tools::FixtureAdServer* PlayerOnWebKit::server_ = nullptr;

// The screenshot printed right after the first `event` line, or "".
std::string screenshotAfter(const PlayerRun& r, const std::string& event) {
    // A missing event (-1) and an event that is the last line both give an empty name; the second
    // check keeps at + 1 inside the list.
    const int at = r.indexOf(event);
    if (at < 0 || at + 1 >= static_cast<int>(r.events.size())) return {};
    const Json& next = r.events[at + 1];
    return next.value("event", "") == "screenshot" ? next.value("file", "") : std::string();
}

// The colour (0xRRGGBB) at a point of a PNG of the window, or -1 when it cannot be read.
long colourAt(const std::string& png, int xPoints, int yPoints) {
    // On a missing or damaged file cairo returns a surface in an error state, not null, so the
    // status can be read below and the surface is destroyed on both paths.
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    long colour = -1;
    const int x = xPoints * kScale, y = yPoints * kScale;
    // Only the upper edges are checked, so callers pass points that are zero or more. The point
    // (160, 300) becomes the pixel (320, 600), which needs a picture at least 321 by 601 pixels.
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_INVALID &&
        x < cairo_image_surface_get_width(surface) && y < cairo_image_surface_get_height(surface)) {
        // cairo asks for a flush before the pixel memory is read directly.
        cairo_surface_flush(surface);
        // The stride counts bytes and may include padding at the end of a row, so the row is found
        // in bytes and only then read as 32-bit pixels.
        const unsigned char* row = cairo_image_surface_get_data(surface) +
                                   static_cast<std::size_t>(y) * cairo_image_surface_get_stride(surface);
        // The mask drops the top byte, which is alpha or unused, so that the value compares with
        // 0xRRGGBB and stays apart from the -1 for an unreadable picture.
        colour = static_cast<long>(reinterpret_cast<const std::uint32_t*>(row)[x] & 0xffffff);
    }
    cairo_surface_destroy(surface);
    return colour;
}

// Whether some pixel of the rectangle (points) of a PNG of the window is close to `expected`.
bool regionHas(const std::string& png, int x0, int y0, int x1, int y1, long expected) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    bool found = false;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        for (int y = y0 * kScale; !found && y <= y1 * kScale && y < h; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                cairo_image_surface_get_data(surface) +
                static_cast<std::size_t>(y) * cairo_image_surface_get_stride(surface));
            for (int x = x0 * kScale; !found && x <= x1 * kScale && x < w; ++x) {
                const long c = static_cast<long>(row[x] & 0xffffff);
                bool close = true;
                for (int shift : {0, 8, 16})
                    close = close && std::abs(((c >> shift) & 0xff) - ((expected >> shift) & 0xff)) <= 40;
                found = close;
            }
        }
    }
    cairo_surface_destroy(surface);
    return found;
}

// Close enough to be the same colour once drawn (scaling and compositing may move a channel).
bool near(long colour, long expected) {
    // Needed because -1 has all bits set: each channel would read as 0xff and an unreadable
    // picture would pass for white.
    if (colour < 0) return false;
    // Compares blue, green and red separately, each allowed to differ by up to 8. Against
    // 0x12ab34, 0x1aab34 still matches (0x1a - 0x12 = 8) and 0x1bab34 does not.
    for (int shift : {0, 8, 16})
        if (std::abs(((colour >> shift) & 0xff) - ((expected >> shift) & 0xff)) > 8) return false;
    return true;
}

std::string colourText(long colour) {
    char text[32];
    std::snprintf(text, sizeof text, "#%06lx", colour);
    return text;
}

TEST_F(PlayerOnWebKit, BannersLoadAndTheirPagesAreDrawnInsideTheBannerFrame) {
    struct Case {
        const char* page;
        long colour;
        const char* frame;  // --frame, or "" for the default place
        int insideX, insideY, outsideX, outsideY;
    };
    // By default the banner lies just below the 20-point status bar (20 to 70), never under it;
    // --frame puts it anywhere in the root view.
    for (const Case& c : {Case{"html", 0x12ab34, "", 5, 65, 5, 10}, Case{"image", 0xe11d48, "", 5, 65, 5, 10},
                          Case{"html", 0x12ab34, "30,300,260,50", 40, 340, 5, 35}}) {
        SCOPED_TRACE(std::string(c.page) + " " + c.frame);
        std::filesystem::remove_all(shots());
        const std::string frame = *c.frame ? std::string(" --frame ") + c.frame : std::string();
        const PlayerRun r = load(placement(c.page) + frame + " --for 2 --screenshot " + shots());
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_GE(r.indexOf("adViewDidLoad:"), 0) << r.out;
        EXPECT_EQ(r.named("adView:didFailToLoadWithError:").size(), 0u) << r.out;
        // The order and the cause are in the name; the last picture is the end of the run (the
        // engine paints after it tells the load finished, so an image may not be drawn yet at
        // adViewDidLoad:).
        const std::string loaded = screenshotAfter(r, "adViewDidLoad:");
        EXPECT_NE(loaded.find("adViewDidLoad.png"), std::string::npos) << r.out;
        EXPECT_TRUE(std::filesystem::is_regular_file(loaded)) << loaded;
        const std::string png = r.named("screenshot").back().value("file", "");
        ASSERT_NE(png.find("-end.png"), std::string::npos) << r.out;
        // Inside the banner, and not outside it.
        const long inside = colourAt(png, c.insideX, c.insideY);
        EXPECT_TRUE(near(inside, c.colour)) << colourText(inside);
        const long outside = colourAt(png, c.outsideX, c.outsideY);
        EXPECT_FALSE(near(outside, c.colour)) << colourText(outside);
        EXPECT_FALSE(near(colourAt(png, 160, 200), c.colour));
    }
}

TEST_F(PlayerOnWebKit, AnMraidExpandAndCloseFromTheCreativesScript) {
    const PlayerRun r = load(placement("expand") + " --for 4 --screenshot " + shots());
    ASSERT_EQ(r.status, 0) << r.out;
    const int loaded = r.indexOf("adViewDidLoad:");
    const int will = r.indexOf("adView:willExpandWithFrame:");
    const int did = r.indexOf("adView:didExpandWithFrame:");
    const int closed = r.indexOf("adView:didCloseExpandWithFrame:");
    ASSERT_TRUE(loaded >= 0 && loaded < will && will < did && did < closed) << r.out;
    EXPECT_EQ(r.events[did]["frame"], Json::parse("[0, 0, 320, 480]"));
    EXPECT_EQ(r.events[closed]["frame"], Json::parse("[0, 20, 320, 50]"));

    const auto expanded = r.frames("expanded");
    ASSERT_EQ(expanded.size(), 1u) << r.out;
    EXPECT_EQ(expanded[0]["views"][0]["frame"], Json::parse("[0, 0, 320, 480]"));
    EXPECT_TRUE(expanded[0]["statusBarHidden"].get<bool>());
    bool closeButton = false;
    for (const auto& v : expanded[0]["views"]) closeButton |= v["view"] == "close";
    EXPECT_TRUE(closeButton) << expanded[0];
    // Before the expand and after the close, the banner's own frame, below the status bar.
    const auto banner = r.frames("default");
    ASSERT_EQ(banner.size(), 2u) << r.out;
    EXPECT_EQ(banner.back()["views"][0]["frame"], Json::parse("[0, 20, 320, 50]"));

    // Expanded, the page fills the screen.
    const std::string png = screenshotAfter(r, "adView:didExpandWithFrame:");
    const long middle = colourAt(png, 160, 300);
    EXPECT_TRUE(near(middle, 0x2563eb)) << png << " " << colourText(middle);
}

TEST_F(PlayerOnWebKit, AnMraidResizeAndCloseFromTheCreativesScript) {
    const PlayerRun r = load(placement("resize") + " --for 4");
    ASSERT_EQ(r.status, 0) << r.out;
    const int will = r.indexOf("adView:willResizeWithFrame:");
    const int did = r.indexOf("adView:didResizeWithFrame:");
    const int closed = r.indexOf("adView:didCloseResizeWithFrame:");
    ASSERT_TRUE(will >= 0 && will < did && did < closed) << r.out;
    EXPECT_EQ(r.events[did]["frame"], Json::parse("[0, 20, 320, 150]"));
    EXPECT_EQ(r.events[closed]["frame"], Json::parse("[0, 20, 320, 50]"));
    EXPECT_TRUE(r.named("adViewDidFailToResize:error:").empty()) << r.out;
    const auto resized = r.frames("resized");
    ASSERT_EQ(resized.size(), 1u) << r.out;
    EXPECT_EQ(resized[0]["views"][0]["frame"], Json::parse("[0, 20, 320, 150]"));
    EXPECT_FALSE(resized[0]["statusBarHidden"].get<bool>());
    EXPECT_EQ(r.frames("default").back()["views"][0]["frame"], Json::parse("[0, 20, 320, 50]"));
}

TEST_F(PlayerOnWebKit, AClickInThePageOpensTheInAppBrowser) {
    const PlayerRun r =
        load(placement("html") + " --for 4.5 --screenshot " + shots() +
             writeScript("{\"at\": 2.4, \"tap\": \"page\"}\n"
                         "{\"at\": 2.5, \"js\": \"document.getElementById('cta').click(); 'clicked'\"}\n"
                         "{\"at\": 3.2, \"screenshot\": true}\n"
                         "{\"at\": 3.5, \"browser\": \"close\"}\n"));
    ASSERT_EQ(r.status, 0) << r.out;
    // Every control of the browser can be seen: the close cross (top left of the top bar) and
    // "Safari" (right of the bottom bar) in the tint, on light bars.
    std::string shown;
    for (const auto& shot : r.named("screenshot"))
        if (shot.value("file", "").find("-script.png") != std::string::npos) shown = shot["file"];
    ASSERT_FALSE(shown.empty()) << r.out;
    constexpr long kTint = 0x007aff;
    EXPECT_TRUE(regionHas(shown, 8, 27, 38, 57, kTint)) << shown;
    EXPECT_TRUE(regionHas(shown, 252, 440, 312, 476, kTint)) << shown;
    EXPECT_TRUE(near(colourAt(shown, 160, 30), 0xf7f7f7)) << colourText(colourAt(shown, 160, 30));
    const auto script = r.named("script");
    ASSERT_EQ(script.size(), 1u) << r.out;
    EXPECT_EQ(script[0]["result"], "clicked");
    const auto present = r.named("present");
    ASSERT_EQ(present.size(), 1u) << r.out;
    EXPECT_EQ(present[0]["what"], "browser");
    EXPECT_EQ(present[0]["url"], server_->baseURL() + "/files/landing.html");
    EXPECT_LT(r.indexOf("adViewWillPresentModalView:"), r.indexOf("present"));
    // The browser's close item takes it away again.
    EXPECT_GT(r.indexOf("dismiss"), r.indexOf("present")) << r.out;
    EXPECT_GE(r.indexOf("adViewWillDismissModalView:"), 0) << r.out;
}

TEST_F(PlayerOnWebKit, APagesOwnDialogsAreAlertLinesTheScriptAnswers) {
    const PlayerRun r = load(placement("dialog") + " --for 3.5 --screenshot " + shots() +
                             writeScript("{\"at\": 1, \"alert\": 1, \"text\": \"Ann\"}\n"
                                         "{\"at\": 1.5, \"js\": \"document.title\"}\n"
                                         "{\"at\": 2, \"alert\": 1}\n"
                                         "{\"at\": 2.5, \"js\": \"document.title\"}\n"));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto alerts = r.named("alert");
    ASSERT_EQ(alerts.size(), 2u) << r.out;
    // Titled with the page's origin: an HTML creative's base, the library's creative base URL.
    EXPECT_EQ(alerts[0]["title"], "http://creatives.velmora.invalid");
    EXPECT_EQ(alerts[0]["message"], "Your name?");
    EXPECT_EQ(alerts[0]["textField"], "guest");
    EXPECT_EQ(alerts[0]["buttons"], Json::parse(R"(["Cancel", "OK"])"));
    EXPECT_EQ(alerts[1]["message"], "Open the offer, Ann?");
    EXPECT_FALSE(alerts[1].contains("textField"));
    // While the confirmation waits, the page is stopped: the statement gives "" at once, and the
    // run keeps its own time (the statement is printed well within the 2 s statement time-out of
    // the confirmation's showing; measured from it, as a slow start, under a sanitizer say, moves
    // the whole run).
    const auto script = r.named("script");
    ASSERT_EQ(script.size(), 2u) << r.out;
    EXPECT_EQ(script[0]["result"], "");
    EXPECT_LT(script[0]["time"].get<double>(), alerts[1]["time"].get<double>() + 1.0) << r.out;
    EXPECT_EQ(script[1]["result"], "Ann");
    const std::string png = r.named("screenshot").back().value("file", "");
    const long confirmed = colourAt(png, 5, 45);
    EXPECT_TRUE(near(confirmed, 0x16a34a)) << colourText(confirmed);
}

TEST_F(PlayerOnWebKit, WhatOnlyTheHeadlessPageOrOnlyTheRealOneDoesIsAUsageError) {
    struct Case {
        const char* name;
        std::string args;
    };
    const std::string base = placement("html") + " --for 1";
    // The writeScript calls run while this table is being built, so every script file exists,
    // under its own name, before the first command starts.
    const Case cases[] = {
        {"mock time", "load --webkit --mock-time " + base},
        {"--now", "load --webkit --now 700000000 " + base},
        {"screenshots headless", "load --screenshot " + shots() + " " + base},
        {"navigate on webkit",
         "load --webkit " + base + writeScript("{\"at\": 1, \"navigate\": \"http://127.0.0.1/\"}\n")},
        {"finish on webkit", "load --webkit " + base + writeScript("{\"at\": 1, \"finish\": true}\n")},
        {"evaluate on webkit",
         "load --webkit " + base +
             writeScript("{\"at\": 1, \"evaluate\": {\"match\": \"a\", \"result\": \"b\"}}\n")},
        {"js headless", "load " + base + writeScript("{\"at\": 1, \"js\": \"1\"}\n")},
    };
    for (const Case& c : cases) {
        // Bypasses load(), which would add --webkit to the headless cases as well. The redirection
        // brings the error stream into run.out, where the message is looked for.
        const vlm::test::CommandRun run =
            vlm::test::runCommand(std::string(VLM_PLAYER_PATH) + " " + c.args + " 2>&1");
        EXPECT_EQ(run.status, 2) << c.name << ": " << run.out;
        EXPECT_NE(run.out.find("vlm-player: "), std::string::npos) << c.name << ": " << run.out;
    }
}

// "vlm-player: no display: started Xvfb on :N (pid P)" → N, or -1.
int ownDisplayNumber(const std::string& text) {
    // atoi stops at the first character that is not a digit, so ":99 (pid 12)" gives 99.
    const std::string marker = "started Xvfb on :";
    const auto at = text.find(marker);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + marker.size());
}

TEST_F(PlayerOnWebKit, WithoutADisplayThePlayerStartsItsOwnXvfbAndStopsIt) {
    const std::string player = std::string(VLM_PLAYER_PATH) + " load --webkit " + placement("html");
    // Ends by itself.
    {
        // Both variables are removed, since either could lead the player to a display that is
        // already running.
        const auto run =
            vlm::test::runCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + player + " --for 1 2>&1");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("adViewDidLoad:"), std::string::npos) << run.out;
        const int display = ownDisplayNumber(run.out);
        // Has to stop the test when no number was found: a lock file name made from -1 would not
        // exist, and the next check would pass for nothing.
        ASSERT_GE(display, 0) << run.out;
        // An X server holds this lock file while it runs and removes it on a clean exit, so its
        // absence shows that the server was stopped.
        EXPECT_FALSE(std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock"));
    }
    // Ended by SIGTERM once the banner is shown: the server goes with it.
    {
        const std::string out = (dir_.path() / "out").string();
        // Starts the player in the background and looks for the banner up to 300 times, 0.1
        // seconds apart, so about 30 seconds; --for 60 is longer, so the run does not end by
        // itself first. If the banner does not come, the signal is still sent and the
        // adViewDidLoad: check fails. env replaces itself with the player, so $! is the player's
        // own process.
        const auto run = vlm::test::runCommand(
            "env -u DISPLAY -u WAYLAND_DISPLAY " + player + " --for 60 >" + out + " 2>&1 & pid=$!; " +
            "for i in $(seq 300); do grep -q adViewDidLoad " + out + " && break; sleep 0.1; done; " +
            "kill -TERM $pid; wait $pid; echo status=$?; cat " + out);
        // The shell reports a process ended by a signal as 128 plus the signal's number, and
        // SIGTERM is 15.
        EXPECT_NE(run.out.find("status=143"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("adViewDidLoad:"), std::string::npos) << run.out;
        const int display = ownDisplayNumber(run.out);
        ASSERT_GE(display, 0) << run.out;
        EXPECT_FALSE(std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock"));
    }
}

}  // namespace

namespace {

TEST(PlayerDemo, PlaysTheTourAndLeavesScreenshotsOfEveryStep) {
    vlm::test::TempDir dir;
    const std::string folder = (dir.path() / "demo").string();
    const auto run =
        vlm::test::runCommand(std::string(VLM_PLAYER_PATH) + " demo --screenshots " + folder + " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    // One line per event: time, step, event.
    for (const char* line : {"image banner   adViewDidLoad:", "HTML banner    adViewDidLoad:",
                             "MRAID expand   adView:didExpandWithFrame: (0, 0) 320x480",
                             "MRAID expand   adView:didCloseExpandWithFrame: (0, 20) 320x50",
                             "MRAID resize   adView:didResizeWithFrame: (0, 20) 320x150",
                             "interstitial   adViewDidDisappear:", "toaster        adViewDidLoad:"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    EXPECT_EQ(run.out.find("FAILED"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("screenshots in " + folder), std::string::npos) << run.out;
    for (const char* step : {"01-image-banner", "02-html-banner", "03-mraid-expand", "04-mraid-resize",
                             "05-interstitial", "06-toaster"}) {
        int pictures = 0;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder) / step))
            pictures += entry.path().extension() == ".png" ? 1 : 0;
        EXPECT_GE(pictures, 3) << step;
    }
}

}  // namespace
