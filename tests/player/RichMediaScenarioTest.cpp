// Rich-media scenarios end to end: each is one `vlm-player load --mock-time --script` run against
// the fixture ad server (root tests/player/fixtures/richmedia) on 127.0.0.1. The headless pages
// run no script, so the creative's commands are `vlm://` navigations of the script; the lines the
// player prints are checked in order.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "FixtureAdServer.h"
#include "PlayerRun.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace {

using Json = nlohmann::json;

using vlm::test::PlayerRun;

// `event` has every member of `expected`; a member "script~" asks for a "script" that contains
// the text.
bool matches(const Json& event, const Json& expected) {
    // The comparison runs one way: extra members of `event` are ignored. A nested value, such as a
    // frame array or an error object, has to be equal as a whole, so a partial object inside
    // `expected` does not match a fuller one.
    for (const auto& [key, value] : expected.items()) {
        if (key == "script~") {
            // A missing "script" counts as no match, since the find needs a string to search. The
            // substring form is for calls whose full text a scenario doesn't want to pin down,
            // such as one with an error message inside.
            if (!event.contains("script") ||
                event["script"].get<std::string>().find(value.get<std::string>()) == std::string::npos)
                return false;
        } else if (!event.contains(key) || event[key] != value) {
            return false;
        }
    }
    return true;
}

// Every expected event appears, in this order (others may come in between).
void expectInOrder(const PlayerRun& r, const std::vector<Json>& expected) {
    // The position only moves forward through the run's events and starts again at 0 on each call,
    // so two calls on the same run check two orders that are independent of each other.
    std::size_t at = 0;
    for (const auto& want : expected) {
        while (at < r.events.size() && !matches(r.events[at], want)) ++at;
        // Running out of events means that this expectation has no match after the previous one.
        // The check stops here, because everything later in the list would fail for the same
        // reason; the whole output goes into the message to tell a missing event from a misplaced
        // one.
        if (at == r.events.size()) {
            ADD_FAILURE() << "missing, or out of order: " << want.dump() << "\n" << r.out;
            return;
        }
        // The matched event is used up, so the same expectation written twice in a row needs two
        // separate events in the output.
        ++at;
    }
}

// Looks at the whole run, from its first event to its last. The fewer members a pattern has, the
// more it forbids: {"event": "open"} bans an open of whatever URL, while adding a "url" bans just
// that one.
void expectNone(const PlayerRun& r, const std::vector<Json>& unexpected) {
    for (const auto& e : r.events)
        for (const auto& u : unexpected) EXPECT_FALSE(matches(e, u)) << "unexpected " << e.dump();
}

// The entry of the frames line for `view`, or null.
Json viewIn(const Json& frames, const std::string& view) {
    // The first entry with the name wins. A name that isn't listed gives null, which tests use to
    // check that a view is gone; indexing that null result directly yields null again, so a
    // comparison with a frame fails as a normal expectation.
    for (const auto& v : frames["views"])
        if (v["view"] == view) return v;
    return Json();
}

std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned because a negative char is undefined for isalnum and would
    // make a negative index into `hex` below. UTF-8 text is encoded byte by byte.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first, then low half: ':' is 0x3A, so 3 and 10 give "%3A".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The server is shared by the tests of the suite, while gtest builds a new fixture object, and
// with it a new temporary directory, for each test. Several runs within one test do share that
// directory, including the paths of the defaults file and the calendar directory, so state left
// there by one run is there for the next.
class RichMediaScenario : public ::testing::Test {
  protected:
    // Called by gtest once, before the first test of the suite. `server_` is set before start() is
    // tried, so the teardown has something to delete even when the start fails.
    static void SetUpTestSuite() {
        vlm::tools::FixtureAdServerOptions options;
        options.root = VLM_RICHMEDIA_FIXTURES;
        server_ = new vlm::tools::FixtureAdServer(options);
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
    }
    static void TearDownTestSuite() { delete server_; }

    // Usable only between the suite's setup and teardown, as it goes through the shared server. It
    // is constant enough to be compared with the output of a run because both sides ask the same
    // server.
    static std::string base() { return server_->baseURL(); }

    // One run of `placement` ("page-format") with the script's lines.
    PlayerRun load(const std::string& placement, const std::string& args, const std::vector<Json>& script) {
        // Splits at the first dash: "banner-1" becomes page "banner" and format "1". The dash is
        // required; without one, npos + 1 wraps to 0 and the whole text would be passed as both
        // page and format.
        const auto dash = placement.find('-');
        std::ostringstream lines;
        // One compact JSON object per line, in the order given. That order matters for lines with
        // the same time, such as the "finish" and "canOpen" lines that are both at 1 s in the
        // click cases.
        for (const auto& line : script) lines << line.dump() << "\n";
        const auto path = dir_ / "script.jsonl";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the player is started and reads the file. A second run in the same test
        // overwrites the script of the first.
        std::ofstream(path) << lines.str();
        return vlm::test::runPlayer("load --base-url " + base() + " --page " + placement.substr(0, dash) +
                                    " --format " + placement.substr(dash + 1) +
                                    " --mock-time --network wifi --defaults " +
                                    (dir_ / "defaults.plist").string() + " --calendar-dir " +
                                    (dir_ / "calendar").string() + " --script " + path.string() + " " + args);
    }

    // The nested braces are pairs that start with a string, which nlohmann::json turns into an
    // object: at(3, "alert", 1) gives {"alert":1,"at":3.0}. A value that is a list of numbers
    // stays an array.
    static Json at(double seconds, const std::string& key, const Json& value) {
        return {{"at", seconds}, {key, value}};
    }
    // The creative's command (`vlm://...`) at that time.
    static Json command(double seconds, const std::string& url) { return at(seconds, "navigate", url); }
    // The same command sent from the user's tap (clicks need one).
    static Json tapped(double seconds, const std::string& url) {
        // Everything else is the same as for a plain command, so a test can send one URL both ways
        // and see the difference that the gesture makes.
        Json line = command(seconds, url);
        line["gesture"] = true;
        return line;
    }

    // Static because gtest's suite setup and teardown are static and run outside of any fixture
    // object.
    static vlm::tools::FixtureAdServer* server_;
    // Lives as long as one test, which keeps the script, the defaults and the calendar files of
    // different tests apart.
    vlm::test::TempDir dir_;
};

vlm::tools::FixtureAdServer* RichMediaScenario::server_ = nullptr;

// The name under which the frames lines and the host's events list the banner; it has to be equal
// to the printed text, as viewIn compares whole names.
constexpr const char* kBanner = "VLMBannerView";

// --- Display states ----------------------------------------------------------------------------

TEST_F(RichMediaScenario, OnePartExpandAndCloseOfABanner) {
    // The frame is x, y, width, height. The commands come a second apart and after "finish" at 1
    // s, and the run lasts until 5 s, so the close at 3 s has time to print its events.
    const PlayerRun r = load("banner-1", "--frame 0,100,320,50 --for 5",
                             {at(1, "finish", true), command(2, "vlm://expand"), command(3, "vlm://close")});
    ASSERT_EQ(r.status, 0) << r.out;
    // The status bar goes first, so the host hears the whole screen; the page gets its size and
    // position before the state change, both ways.
    const Json full = {0, 0, 320, 480};
    // The same numbers as in --frame: closing must give back exactly the place the banner had
    // before it expanded.
    const Json place = {0, 100, 320, 50};
    expectInOrder(r, {{{"event", "adView:willExpandWithFrame:"}, {"frame", full}},
                      {{"event", "adView:didExpandWithFrame:"}, {"frame", full}},
                      {{"event", "js"}, {"script", "mraid.fireSizeChangeEvent(320, 480)"}},
                      {{"event", "js"}, {"script", "mraid.firePositionChangeEvent(0, 0)"}},
                      {{"event", "state"}, {"state", "expanded"}},
                      {{"event", "frames"}, {"state", "expanded"}},
                      {{"event", "adView:didCloseExpandWithFrame:"}, {"frame", place}},
                      {{"event", "js"}, {"script", "mraid.fireSizeChangeEvent(320, 50)"}},
                      {{"event", "js"}, {"script", "mraid.firePositionChangeEvent(0, 100)"}},
                      {{"event", "state"}, {"state", "default"}},
                      {{"event", "frames"}, {"state", "default"}}});

    // The "default" state is printed both before the expand and after the close. The first entry
    // is the starting layout, and the last one, taken further down, is the layout after the close.
    const auto before = r.frames("default").at(0);
    EXPECT_FALSE(before["statusBarHidden"]);
    EXPECT_EQ(viewIn(before, kBanner)["frame"], place);

    // Expanded: lifted over the screen, the placeholder keeps its place, the close button sits in
    // the top-left corner (the ad's skip position 0) with its image, the status bar is hidden.
    const auto expanded = r.frames("expanded").at(0);
    EXPECT_TRUE(expanded["statusBarHidden"]);
    EXPECT_EQ(viewIn(expanded, kBanner)["frame"], full);
    EXPECT_EQ(viewIn(expanded, "VLMMRAIDPlaceholderView")["frame"], place);
    const auto close = viewIn(expanded, "close");
    // `close` is const, and indexing a const null throws. Stopping here instead reports the frames
    // line in which the button is missing.
    ASSERT_TRUE(close.is_object()) << expanded.dump();
    EXPECT_EQ(close["frame"][0], 0);
    EXPECT_EQ(close["frame"][1], 0);
    EXPECT_TRUE(close["image"]);
    EXPECT_EQ(close["superview"], "VLMWebView");

    // Closed: back at its place, no placeholder, no close button, the status bar shown again.
    const auto after = r.frames("default").back();
    EXPECT_FALSE(after["statusBarHidden"]);
    // A count of one covers the placeholder and the close button together, along with anything
    // else that the expand might have left behind.
    EXPECT_EQ(after["views"].size(), 1u) << after.dump();
    EXPECT_EQ(viewIn(after, kBanner)["frame"], place);
    // The expected superview is taken from the first frames line rather than written out, so the
    // check is that the banner returns to the same parent, whichever that is.
    EXPECT_EQ(viewIn(after, kBanner)["superview"], viewIn(before, kBanner)["superview"]);
}

TEST_F(RichMediaScenario, TwoPartExpandAndItsClose) {
    // Closed by the second page itself, and by a tap on the close button the second view shows.
    for (const Json& closing : {Json{{"at", 3}, {"navigate", "vlm://close"}, {"in", "expanded"}},
                                Json{{"at", 3}, {"tap", "close"}}}) {
        // Names the way of closing in each failure, since both passes of the loop go through the
        // same checks.
        SCOPED_TRACE(closing.dump());
        // The page is on the fixture server, whose address is known only at run time. The URL is
        // then encoded because it travels as the `url` parameter of the expand command.
        const std::string second = base() + "/files/expanded.html";
        const std::vector<Json> script = {at(1, "finish", true),
                                          command(2, "vlm://expand?url=" + percentEncoded(second)), closing};
        const PlayerRun r = load("banner-1", "--frame 0,100,320,50 --for 6", script);
        ASSERT_EQ(r.status, 0) << r.out;
        // The second page comes over HTTP: the lines are still the same on every run.
        EXPECT_EQ(load("banner-1", "--frame 0,100,320,50 --for 6", script).out, r.out);
        // The second view loads its own page in front of the first, at the first's place, then
        // expands itself: the host hears the expand of the second view.
        expectInOrder(
            r,
            {{{"event", "state"}, {"state", "expanded"}},
             {{"event", "html"}, {"baseURL", base() + "/files/"}},
             {{"event", "adView:willExpandWithFrame:"}, {"view", "VLMAdView"}, {"frame", {0, 0, 320, 480}}},
             {{"event", "adView:didExpandWithFrame:"}, {"view", "VLMAdView"}},
             {{"event", "adView:didCloseExpandWithFrame:"}, {"view", kBanner}, {"frame", {0, 100, 320, 50}}},
             {{"event", "state"}, {"state", "default"}}});

        const auto expanded = r.frames("expanded");
        // Exactly one frames line has the state "expanded", although two views are involved. The
        // test has to stop here if there are none, because the next line takes the first.
        ASSERT_EQ(expanded.size(), 1u) << r.out;
        const auto shown = expanded[0];
        EXPECT_TRUE(shown["statusBarHidden"]);
        EXPECT_EQ(viewIn(shown, kBanner)["frame"], Json({0, 100, 320, 50}));  // the first stays in place
        // The placeholder stands in for a banner that was lifted from its place. Here the banner
        // doesn't move and the second view covers it, so there must be none.
        EXPECT_TRUE(viewIn(shown, "VLMMRAIDPlaceholderView").is_null());
        const auto secondView = viewIn(shown, "VLMAdView");
        EXPECT_EQ(secondView["state"], "expanded");
        EXPECT_EQ(secondView["frame"], Json({0, 0, 320, 480}));
        // There is a close button in the one-part expand too; what differs is "of", which must
        // name the second view and not the banner.
        EXPECT_EQ(viewIn(shown, "close")["of"], "VLMAdView");

        // Its close removes the second view and returns the first to "default", which stays.
        const auto closed = r.frames("default").back();
        // The status bar was hidden while the second view was shown, so its close has to bring it
        // back just as the close of a one-part expand does.
        EXPECT_FALSE(closed["statusBarHidden"]);
        EXPECT_EQ(closed["views"].size(), 1u) << closed.dump();
        // The second view goes away without the run treating the ad as closed: a "hidden" state or
        // a disappear event would tell the host that the banner itself had ended.
        expectNone(r, {{{"event", "state"}, {"state", "hidden"}}, {{"event", "adViewDidDisappear:"}}});
    }
}

TEST_F(RichMediaScenario, ResizeWithAnOffsetAndItsErrors) {
    // Valid for the first resize: 300 by 250 fits in the 320 by 480 screen, and the negative
    // offset moves the ad up by 10 points.
    const std::string properties =
        "vlm://setResizeProperties?width=300&height=250&offsetX=0&offsetY=-10&"
        "customClosePosition=top-right&allowOffscreen=false";
    // 400 is more than the 320 points of the screen, and allowOffscreen is false, so setting these
    // properties raises an error, yet a later resize still uses them in a reduced form.
    const std::string tooWide =
        "vlm://setResizeProperties?width=400&height=250&offsetX=0&offsetY=0&"
        "customClosePosition=top-right&allowOffscreen=false";
    // Fits without any change. It is set while the ad is already resized, to go from one resized
    // frame straight to another.
    const std::string smaller =
        "vlm://setResizeProperties?width=250&height=100&offsetX=0&offsetY=0&"
        "customClosePosition=top-right&allowOffscreen=false";
    const PlayerRun r =
        load("banner-1", "--frame 10,100,300,50 --for 10",
             {at(1, "finish", true), command(2, "vlm://resize"), command(3, properties),
              command(4, "vlm://resize"), command(5, "vlm://close"), command(6, "vlm://expand"),
              command(7, "vlm://resize"), command(8, "vlm://close"), command(8.5, tooWide),
              command(9, "vlm://resize"), command(9.3, smaller), command(9.6, "vlm://resize")});
    ASSERT_EQ(r.status, 0) << r.out;
    // Builds both sides of one refusal from the same code and message: element 0 is what the host
    // hears, element 1 is the error event for the page. The error object is compared as a whole,
    // so domain, code and message must all be right.
    auto resizeError = [](long code, const char* action, const char* message) {
        return std::vector<Json>{
            {{"event", "adViewDidFailToResize:error:"},
             {"error", {{"domain", "VLMDomainMRAIDResize"}, {"code", code}, {"message", message}}}},
            {{"event", "js"},
             {"script", std::string("mraid.fireErrorEvent('") + message + "', '" + action + "')"}}};
    };
    // The resize at 2 s comes before the first setResizeProperties at 3 s.
    const auto before = resizeError(50, "resize", "resize() was called before setResizeProperties()");
    // The resize at 7 s comes between the expand at 6 s and the close at 8 s. Properties have been
    // set by then, so the expanded state is the only thing left to refuse it for.
    const auto expanded = resizeError(51, "resize", "resize() was called on an expanded ad");
    const auto offscreen =
        resizeError(52, "setResizeProperties",
                    "setResizeProperties() was called with allowOffscreen to false and a width "
                    "or height greater than the one of the available space");
    // The default frame plus the offsets, with the new size: x is 10 + 0, y is 100 - 10 = 90, then
    // 300 by 250.
    const Json resized = {10, 90, 300, 250};
    // The host hears each refusal as it happens; the page its error events, in the same order.
    expectInOrder(r, {before[0],
                      {{"event", "adView:willResizeWithFrame:"}, {"frame", resized}},
                      {{"event", "adView:didResizeWithFrame:"}, {"frame", resized}},
                      {{"event", "state"}, {"state", "resized"}},
                      {{"event", "frames"}, {"state", "resized"}},
                      {{"event", "adView:didCloseResizeWithFrame:"}, {"frame", {10, 100, 300, 50}}},
                      {{"event", "state"}, {"state", "default"}},
                      {{"event", "state"}, {"state", "expanded"}},
                      expanded[0],
                      {{"event", "state"}, {"state", "default"}},
                      offscreen[0],
                      {{"event", "adView:didResizeWithFrame:"}},
                      {{"event", "state"}, {"state", "resized"}}});
    // Checked in a pass of its own, because the test fixes the order among the page's error events
    // but not how they interleave with the host's callbacks.
    expectInOrder(r, {before[1], expanded[1], offscreen[1]});

    // Resized in its own superview, the placeholder at the default place, the creative's close
    // area (no image) in the ad view's top-right corner.
    const auto frames = r.frames("resized").at(0);
    EXPECT_EQ(viewIn(frames, kBanner)["frame"], resized);
    EXPECT_EQ(viewIn(frames, "VLMMRAIDPlaceholderView")["frame"], Json({10, 100, 300, 50}));
    const auto close = viewIn(frames, "close");
    // Unlike in an expand, where the button sits in the web view, this close area is placed in the
    // ad view itself.
    EXPECT_EQ(close["superview"], kBanner);
    EXPECT_FALSE(close["image"]);
    // The right edges coincide: x plus width of the close area is 310, which is 10 + 300 for the
    // resized banner. The area's own size is left open.
    EXPECT_EQ(close["frame"][0].get<double>() + close["frame"][2].get<double>(), 310);
    EXPECT_EQ(close["frame"][1], 90);
    // A resize leaves the status bar visible; only the full-screen expand hides it.
    EXPECT_FALSE(frames["statusBarHidden"]);

    // The refused resize kept the banner expanded; the one too wide for the screen was shrunk to
    // its width, keeping its proportions, and carried out.
    EXPECT_EQ(r.named("adView:willResizeWithFrame:").size(), 3u) << r.out;
    const auto resizedLines = r.frames("resized");
    // The next check counts back from the end by two, so the list has to be long enough before it
    // is indexed.
    ASSERT_GE(resizedLines.size(), 3u) << r.out;
    // Second to last is the resize at 9 s. 400 by 250 is scaled by 320 / 400 = 0.8 to 320 by 200;
    // at full screen width the only x that fits is 0 instead of the default 10, while y stays at
    // 100.
    EXPECT_EQ(viewIn(resizedLines[resizedLines.size() - 2], kBanner)["frame"], Json({0, 100, 320, 200}))
        << r.out;
    // A resize from resized to resized is a display change too: it has its frames line.
    EXPECT_EQ(viewIn(resizedLines.back(), kBanner)["frame"], Json({10, 100, 250, 100})) << r.out;
}

TEST_F(RichMediaScenario, InterstitialExpandAddsOnlyTheCloseButtonAndCloseRemovesIt) {
    // No --for is given: the run is expected to end by itself when the interstitial closes.
    const PlayerRun r = load("interstitial-2", "--interstitial",
                             {at(1, "finish", true), command(2, "vlm://expand"), command(3, "vlm://close")});
    ASSERT_EQ(r.status, 0) << r.out;
    // An interstitial expands when its page is ready: the close button, nothing else.
    const auto shown = r.frames("default");
    // One line only: the creative's own expand at 2 s must not produce another layout in the
    // "default" state.
    ASSERT_EQ(shown.size(), 1u) << r.out;
    // The interstitial and its close button, so no placeholder.
    EXPECT_EQ(shown[0]["views"].size(), 2u) << shown[0].dump();
    EXPECT_EQ(viewIn(shown[0], "VLMInterstitialView")["frame"], Json({0, 0, 320, 480}));
    const auto close = viewIn(shown[0], "close");
    EXPECT_TRUE(close["image"]);
    // Top right (skip position 1), below the visible status bar.
    EXPECT_EQ(close["frame"][0].get<double>() + close["frame"][2].get<double>(), 320);
    EXPECT_EQ(close["frame"][1], 20);
    expectNone(r, {{{"event", "adView:willExpandWithFrame:"}}, {{"event", "state"}, {"state", "expanded"}}});

    // The close removes it, which ends the run.
    expectInOrder(r, {{{"event", "adViewDidDisappear:"}, {"view", "VLMInterstitialView"}},
                      {{"event", "state"}, {"state", "hidden"}},
                      {{"event", "frames"}, {"state", "hidden"}}});
    EXPECT_TRUE(viewIn(r.frames("hidden").at(0), "VLMInterstitialView")["superview"].is_null());
    // The last event carries the time of the close command, which shows that nothing is printed
    // after the view is gone.
    EXPECT_EQ(r.events.back()["time"], 3.0);
}

TEST_F(RichMediaScenario, ForcedLandscapeRotatesTheExpandedViewAndBack) {
    // The orientation properties are set at 2 s, before the expand at 3 s that applies them. No
    // --frame is given, so the checks below don't rely on the banner's default place.
    const PlayerRun r = load(
        "banner-1", "--for 5",
        {at(1, "finish", true),
         command(2, "vlm://setOrientationProperties?allowOrientationChange=false&forceOrientation=landscape"),
         command(3, "vlm://expand"), command(4, "vlm://close")});
    ASSERT_EQ(r.status, 0) << r.out;
    const auto expanded = r.frames("expanded").at(0);
    const auto banner = viewIn(expanded, kBanner);
    // "rotation" is printed only for a rotated view, and reading a missing member of a const
    // object is undefined, so its presence is checked first.
    ASSERT_TRUE(banner.contains("rotation")) << expanded.dump();
    // A quarter turn in radians, about -1.5708. The tolerance allows for the value having gone
    // through printed text.
    EXPECT_NEAR(banner["rotation"].get<double>(), -std::numbers::pi / 2, 1e-6);
    // The frame stays that of the portrait screen, 320 by 480; the landscape shows in the rotation
    // alone.
    EXPECT_EQ(banner["frame"], Json({0, 0, 320, 480}));
    EXPECT_FALSE(viewIn(r.frames("default").back(), kBanner).contains("rotation")) << r.out;
}

// The parts of the calendar file, read back with libical.
struct ParsedEvent {
    // Each field keeps its default when the file lacks the property, so a missing one shows up as
    // an ordinary mismatch in the test.
    std::string summary, description, location;
    icaltimetype start{}, end{};
    std::string transparency;
    int alarms = 0;
    // Seconds relative to the start of the event, negative for a reminder before it. With several
    // alarms it holds the trigger of the last one that has one, which is why the count is checked
    // as well.
    int triggerSeconds = 0;
    std::string rule;
};

// Reading the file with a separate iCalendar parser checks that it is valid for other programs,
// without depending on the order or the folding of its lines. Only the first event of the file is
// read.
ParsedEvent parseCalendarFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ParsedEvent parsed;
    icalcomponent* root = icalparser_parse_string(text.str().c_str());
    // A text that libical can't parse gives an empty result rather than a crash, and the test then
    // fails on the first field it compares.
    if (!root) return parsed;
    icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
    if (event) {
        // The strings that the getters return belong to the component tree. They are copied here,
        // since `parsed` outlives the tree.
        auto textOf = [event](icalproperty_kind kind, const char* (*get)(const icalproperty*)) {
            icalproperty* p = icalcomponent_get_first_property(event, kind);
            return p ? std::string(get(p)) : std::string();
        };
        parsed.summary = textOf(ICAL_SUMMARY_PROPERTY, icalproperty_get_summary);
        parsed.description = textOf(ICAL_DESCRIPTION_PROPERTY, icalproperty_get_description);
        parsed.location = textOf(ICAL_LOCATION_PROPERTY, icalproperty_get_location);
        parsed.start = icalcomponent_get_dtstart(event);
        parsed.end = icalcomponent_get_dtend(event);
        if (auto* p = icalcomponent_get_first_property(event, ICAL_TRANSP_PROPERTY))
            parsed.transparency = icalproperty_get_value_as_string(p);
        // libical keeps the position of this iteration in `event` itself, so the loop body must
        // not start another walk over the event's components.
        for (auto* a = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT); a;
             a = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT)) {
            ++parsed.alarms;
            if (auto* t = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY))
                parsed.triggerSeconds = icaldurationtype_as_int(icalproperty_get_trigger(t).duration);
        }
        if (auto* p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY)) {
            // The recurrence is copied into a local because the conversion to text takes a pointer
            // to it.
            struct icalrecurrencetype rule = icalproperty_get_rrule(p);
            if (const char* text = icalrecurrencetype_as_string(&rule)) parsed.rule = text;
        }
    }
    // Frees the root with everything below it, `event`, its properties and its alarms included, so
    // this has to come after the last read from them.
    icalcomponent_free(root);
    return parsed;
}

TEST_F(RichMediaScenario, ACalendarEventIsWrittenAsAnIcsFileAfterAccessAndSave) {
    // 2030-01-01 00:00 to 02:00 UTC, a reminder half an hour before, every two weeks until
    // 2030-01-31.
    const std::string event =
        R"({"description":"Launch party","summary":"Our new product","location":"Main hall",)"
        R"("start":1893456000,"end":1893463200,"reminder":-1800,"transparency":"opaque",)"
        R"("recurrence":{"frequency":"weekly","interval":2,"expires":1896048000}})";
    // The JSON is full of quotes, braces and commas, and travels as a single parameter of the
    // command.
    const std::string create = "vlm://createCalendarEvent?parameter=" + percentEncoded(event);
    // The same command is sent three times under different conditions: at 3 s access is denied, at
    // 5 s the editor opens and is cancelled at 6 s, and at 7 s it opens again and is saved at 8 s.
    // Each answer has to be set before the tap that needs it.
    const PlayerRun r =
        load("banner-1", "--for 9",
             {at(1, "finish", true), at(2, "calendarAccess", false), tapped(3, create),
              at(4, "calendarAccess", true), tapped(5, create), at(6, "calendarEditor", "cancel"),
              tapped(7, create), at(8, "calendarEditor", "save")});
    ASSERT_EQ(r.status, 0) << r.out;
    // Refused: the page hears it and nothing is shown; cancelled: nothing is written.
    expectInOrder(r, {{{"event", "js"}, {"script~", "mraid.fireErrorEvent('"}, {"time", 3.0}},
                      {{"event", "present"}, {"what", "calendar"}, {"time", 5.0}},
                      {{"event", "dismiss"}, {"what", "calendar"}},
                      {{"event", "present"}, {"what", "calendar"}, {"time", 7.0}},
                      {{"event", "calendar"}, {"time", 8.0}},
                      {{"event", "dismiss"}, {"what", "calendar"}}});
    const auto files = r.named("calendar");
    // Three attempts, one file: neither the denied access nor the cancelled editor may write one.
    ASSERT_EQ(files.size(), 1u) << r.out;
    const std::string path = files[0]["file"];
    EXPECT_EQ(std::filesystem::path(path).parent_path(), dir_ / "calendar");
    EXPECT_EQ(std::filesystem::path(path).extension(), ".ics");

    const ParsedEvent parsed = parseCalendarFile(path);
    // The names cross over: the creative's "description" becomes the SUMMARY of the calendar
    // event, its title, and the creative's "summary" becomes the DESCRIPTION below.
    EXPECT_EQ(parsed.summary, "Launch party");
    EXPECT_EQ(parsed.description, "Our new product");
    EXPECT_EQ(parsed.location, "Main hall");
    // Compared as seconds since 1970, so the check holds in whatever time zone the test runs. The
    // end is 7200 s later, two hours.
    EXPECT_EQ(icaltime_as_timet(parsed.start), 1893456000);
    EXPECT_EQ(icaltime_as_timet(parsed.end), 1893463200);
    EXPECT_EQ(parsed.transparency, "OPAQUE");
    EXPECT_EQ(parsed.alarms, 1);
    EXPECT_EQ(parsed.triggerSeconds, -1800);
    // "expires" is 1896048000, which is 2592000 s or 30 days after the start, so UNTIL is
    // 2030-01-31 at midnight UTC. The interval of 2 with a weekly frequency means every second
    // week.
    EXPECT_EQ(parsed.rule, "FREQ=WEEKLY;UNTIL=20300131T000000Z;INTERVAL=2");
}

TEST_F(RichMediaScenario, SensorFeedsFollowTheDevice) {
    // The headless page can't answer whether it has a vlm_rotationUpdate function, so the line at
    // 0 s supplies the answer before the page finishes. The feeds are enabled at 2 s, ahead of the
    // first sensor value at 2.5 s.
    const PlayerRun r =
        load("banner-1", "--for 7.5",
             {{{"at", 0}, {"evaluate", {{"match", "typeof vlm_rotationUpdate"}, {"result", "function"}}}},
              at(1, "finish", true),
              command(2, "vlm://setTiltUpdateState?enabled=true"),
              command(2, "vlm://setGPSUpdateState?enabled=true"),
              command(2, "vlm://setHeadingUpdateState?enabled=true"),
              at(2.5, "accelerate", {0.1, 0.2, -0.9}),
              at(2.5, "rotation", {0.5, 0, 0}),
              at(2.6, "location", {48.85, 2.35, 25}),
              at(2.7, "heading", 90)});
    ASSERT_EQ(r.status, 0) << r.out;
    // Rotation is first reported as zeros, before the device has given a value. Tilt and heading
    // reach the page at the very time of the reading, whereas the location read at 2.6 s waits
    // until 7.0 s, 5 s after the feed was enabled; the run has to last beyond that.
    expectInOrder(
        r, {{{"event", "js"}, {"script", "vlm_rotationUpdate(0.000000,0.000000,0.000000);"}},
            {{"event", "js"}, {"script", "mraid.fireTiltChangeEvent(0.1, 0.2, -0.9)"}, {"time", 2.5}},
            {{"event", "js"}, {"script", "vlm_rotationUpdate(0.500000,0.000000,0.000000);"}},
            {{"event", "js"}, {"script", "mraid.fireHeadingChangeEvent(90)"}, {"time", 2.7}},
            // The location goes every 5 s.
            {{"event", "js"}, {"script~", "mraid.fireLocationChangeEvent(48.85, 2.35, 25"}, {"time", 7.0}}});
    // "script" events report actions that found nothing to act on, so an empty list means that
    // each line of the script had an effect to deliver.
    EXPECT_TRUE(r.named("script").empty()) << r.out;
}

// --- Clicks --------------------------------------------------------------------------------------

struct ClickCase {
    // Shown in the failure trace, the only thing that tells the cases of the loop apart.
    const char* name;
    const char* placement;
    // Added after "--for 6 ", so every line of a case's script has to be due before 6 s.
    const char* args;
    // The script after the page has finished at 1 s (the click at 2 s).
    std::vector<Json> script;
    // In order; "{{BASE}}" in a "url" stands for the server.
    std::vector<Json> expected;
    // Patterns that must not match anywhere in the run, before the click as well as after it.
    std::vector<Json> unexpected;
};

// The 8 is the length of the marker. The search starts from the beginning after each replacement,
// so `base` must not contain the marker itself or the loop would not end.
std::string withBase(std::string text, const std::string& base) {
    for (std::size_t at; (at = text.find("{{BASE}}")) != std::string::npos;) text.replace(at, 8, base);
    return text;
}

TEST_F(RichMediaScenario, ClicksGoWhereTheyMust) {
    // The URL decodes to tel:+33123456789. The plus has to be written as %2B, since a plain one in
    // a query can be read as a space.
    const Json tel = "vlm://open?url=tel%3A%2B33123456789";
    const Json leave = {{"event", "open"}, {"url", "tel:+33123456789"}};
    // The order of the buttons gives the numbers used in the scripts: "alert" 0 presses No and 1
    // presses Yes.
    const Json phoneAlert = {{"event", "alert"}, {"title", "Call Phone Number?"}, {"buttons", {"No", "Yes"}}};
    // Fields are given in the order of ClickCase. A setting such as shouldHandleURL or canOpen is
    // placed before the tap at 2 s that consults it. The two confirmation cases differ only in the
    // button pressed, and the exit must carry the time of the answer, 3 s, not that of the tap. In
    // the store cases the item number 123456789 comes from the "id123456789" at the end of the
    // link.
    const std::vector<ClickCase> cases = {
        {"the host vetoes the ad's click: counted, nothing opens, the banner stays",
         "banner-1",
         "",
         {at(1.5, "shouldHandleURL", false), tapped(2, "vlm:click")},
         {{{"event", "adView:shouldHandleURL:"},
           {"url", "https://www.example.com/landing/banner"},
           {"answer", false}},
          {{"event", "pixel"}, {"url", "{{BASE}}/pixel/banner-click"}}},
         {{{"event", "present"}}, {{"event", "open"}}, {{"event", "adView:willPerformActionWithExit:"}}}},
        {"the ad's click opens its landing page in the browser",
         "banner-1",
         "",
         {tapped(2, "vlm:click"), at(3, "browser", "close")},
         {{{"event", "adView:shouldHandleURL:"},
           {"url", "https://www.example.com/landing/banner"},
           {"answer", true}},
          {{"event", "adView:willPerformActionWithExit:"}, {"exit", false}},
          {{"event", "adViewWillPresentModalView:"}},
          {{"event", "pixel"}, {"url", "{{BASE}}/pixel/banner-click"}},
          {{"event", "present"}, {"what", "browser"}, {"url", "https://www.example.com/landing/banner"}},
          {{"event", "adViewWillDismissModalView:"}, {"time", 3.0}},
          {{"event", "dismiss"}, {"what", "browser"}}},
         {{{"event", "open"}}}},
        {"tel: without confirmation leaves at once",
         "banner-1",
         "",
         {at(1, "canOpen", true), tapped(2, tel)},
         {{{"event", "adView:shouldHandleURL:"}, {"url", "tel:+33123456789"}},
          {{"event", "adView:willPerformActionWithExit:"}, {"exit", true}},
          {{"event", "pixel"}, {"url", "{{BASE}}/pixel/banner-click"}},
          leave},
         {{{"event", "alert"}}}},
        {"tel: with confirmation asks first and leaves on Yes",
         "confirm-1",
         "",
         {at(1, "canOpen", true), tapped(2, tel), at(3, "alert", 1)},
         {phoneAlert,
          {{"event", "adView:willPerformActionWithExit:"}, {"exit", true}, {"time", 3.0}},
          {{"event", "pixel"}, {"url", "{{BASE}}/pixel/confirm-click"}},
          leave},
         {}},
        {"tel: with confirmation stays on No",
         "confirm-1",
         "",
         {at(1, "canOpen", true), tapped(2, tel), at(3, "alert", 0)},
         {phoneAlert},
         {{{"event", "open"}}, {{"event", "adView:willPerformActionWithExit:"}}}},
        {"a store link with an identifier shows the store sheet",
         "banner-1",
         "",
         {tapped(2, "vlm://open?url=https%3A%2F%2Fitunes.apple.com%2Fapp%2Fid123456789"),
          at(3, "storeProduct", "loaded"), at(4, "storeProduct", "finished")},
         {{{"event", "present"}, {"what", "store"}, {"item", 123456789}},
          {{"event", "adViewWillPresentModalView:"}},
          {{"event", "pixel"}, {"url", "{{BASE}}/pixel/banner-click"}},
          {{"event", "adViewWillDismissModalView:"}, {"time", 4.0}},
          {{"event", "dismiss"}, {"what", "store"}}},
         {{{"event", "open"}}, {{"event", "script"}}}},
        {"a store product that fails closes the sheet and leaves for the store",
         "banner-1",
         "",
         {at(1, "canOpen", true),
          tapped(2, "vlm://open?url=https%3A%2F%2Fitunes.apple.com%2Fapp%2Fid123456789"),
          at(3, "storeProduct", "failed")},
         {{{"event", "present"}, {"what", "store"}},
          {{"event", "open"}, {"url", "https://itunes.apple.com/app/id123456789"}, {"time", 3.0}},
          {{"event", "dismiss"}, {"what", "store"}}},
         {}},
        {"the creative's open of vlm:click opens the ad's landing page",
         "banner-1",
         "",
         {tapped(2, "vlm://open?url=vlm%3Aclick")},
         {{{"event", "adView:shouldHandleURL:"}, {"url", "vlm:click"}},
          {{"event", "present"}, {"what", "browser"}, {"url", "https://www.example.com/landing/banner"}},
          {{"event", "pixel"}, {"url", "{{BASE}}/pixel/banner-click"}}},
         {}},
        {"an image creative shown in landscape goes to its landscape landing page",
         "image-1",
         "--orientation 3",
         {tapped(2, "vlm:click")},
         {{{"event", "adView:shouldHandleURL:"}, {"url", "https://www.example.com/landing/landscape"}},
          {{"event", "pixel"}, {"url", "{{BASE}}/pixel/image-click-landscape"}},
          {{"event", "present"}, {"what", "browser"}, {"url", "https://www.example.com/landing/landscape"}}},
         {{{"event", "pixel"}, {"url", "{{BASE}}/pixel/image-click"}}}},
    };
    // Each case is a separate player process against the same server, so only the files in the
    // test's directory carry over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The page's finish comes first, ahead of a case's own lines at 1 s, because the order in
        // the file is kept.
        std::vector<Json> script = {at(1, "finish", true)};
        script.insert(script.end(), c.script.begin(), c.script.end());
        const PlayerRun r = load(c.placement, std::string("--for 6 ") + c.args, script);
        ASSERT_EQ(r.status, 0) << r.out;
        // Works on a copy, so the table keeps its markers. Only "url" is resolved; a marker in
        // another member would stay as it is and match nothing.
        auto resolved = [](std::vector<Json> events) {
            for (auto& e : events)
                if (e.contains("url")) e["url"] = withBase(e["url"], base());
            return events;
        };
        expectInOrder(r, resolved(c.expected));
        // The forbidden events need resolving too: with the marker still in its URL, a pattern
        // would match nothing and the check would pass for the wrong reason. URLs are compared
        // whole, so banning the "image-click" pixel doesn't ban "image-click-landscape".
        expectNone(r, resolved(c.unexpected));
    }
}

// A creative acting on its own: refused and printed as `refused` lines, with the page's error event
// for its command; the user's touch of the page then lets one click through.
TEST_F(RichMediaScenario, WhatTheCreativeMayNotDoIsRefusedAndSaid) {
    const std::string open = "vlm://open?url=" + percentEncoded("https://www.example.com/third");
    // The same command that works in the expand test, but sent from a frame of another origin,
    // which is what the reason "frame" stands for in the expected line.
    Json foreign = command(4, "vlm://expand");
    foreign["crossOrigin"] = true;
    // The open at 2 s and the one at 3.5 s are the same command without a gesture; only the tap on
    // the page at 3 s makes the difference. The browser is closed at 3.8 s so that it isn't in the
    // way of the later commands. The last open does have a gesture, which leaves its file: scheme
    // as the reason to refuse it.
    const PlayerRun r = load("banner-1", "--for 7",
                             {at(1, "finish", true), command(2, open), at(3, "tap", "page"),
                              command(3.5, open), at(3.8, "browser", "close"), foreign,
                              tapped(5, "vlm://open?url=" + percentEncoded("file:///etc/passwd"))});
    ASSERT_EQ(r.status, 0) << r.out;
    expectInOrder(r,
                  {{{"event", "refused"}, {"action", "open"}, {"reason", "user-activation"}, {"time", 2.0}},
                   {{"event", "js"}, {"script~", "', 'open')"}, {"time", 2.0}},
                   {{"event", "present"}, {"what", "browser"}, {"time", 3.5}},
                   {{"event", "refused"}, {"action", "expand"}, {"reason", "frame"}, {"time", 4.0}},
                   {{"event", "refused"}, {"action", "open"}, {"reason", "scheme"}, {"time", 5.0}}});
    expectNone(r, {{{"event", "adView:willExpandWithFrame:"}}, {{"event", "state"}, {"state", "expanded"}}});
    // Just the browser of 3.5 s. Neither the open without a touch nor the one with the file: URL
    // shows anything.
    EXPECT_EQ(r.named("present").size(), 1u) << r.out;
    // A refused open is stopped before the host is asked, so the host hears of one URL out of
    // three.
    EXPECT_EQ(r.named("adView:shouldHandleURL:").size(), 1u) << r.out;
}

TEST_F(RichMediaScenario, TheBrowserConfirmsLinksThatLeaveOnTheFirstAndOnALaterPage) {
    const std::string first = "vlm://open?url=" + percentEncoded("https://www.example.com/first");
    // Sends a link navigation to the page inside the in-app browser rather than to the creative.
    auto inBrowser = [](double seconds, const std::string& url) {
        return Json{{"at", seconds}, {"navigate", url}, {"type", "link"}, {"in", "browser"}};
    };
    const PlayerRun r = load(
        "confirm-1", "--for 12",
        {at(1, "finish", true), at(1, "canOpen", true),
         // The first page: "No" closes the browser.
         tapped(2, first), inBrowser(3, "tel:+33123456789"), at(4, "alert", 0),
         // A later page: "No" only answers the alert, "Yes" leaves.
         tapped(5, first), inBrowser(6, "https://www.example.com/second"), inBrowser(7, "tel:+33123456789"),
         at(8, "alert", 0), inBrowser(9, "tel:+33123456789"), at(10, "alert", 1), at(11, "browser", "back")});
    ASSERT_EQ(r.status, 0) << r.out;
    const Json alert = {{"event", "alert"}, {"title", "Call Phone Number?"}, {"buttons", {"No", "Yes"}}};
    // The two alerts in a row are those of 7 s and 9 s, and no dismiss may be needed between them:
    // after "No" on a later page the browser is still there to receive the second tel: link. The
    // request at 11 s shows that it also survives the "Yes".
    expectInOrder(
        r, {{{"event", "present"}, {"what", "browser"}, {"time", 2.0}},
            alert,
            {{"event", "navigation"}, {"url", "tel:+33123456789"}, {"allowed", false}, {"in", "browser"}},
            {{"event", "dismiss"}, {"what", "browser"}},
            {{"event", "present"}, {"what", "browser"}, {"time", 5.0}},
            {{"event", "navigation"}, {"url", "https://www.example.com/second"}, {"allowed", true}},
            alert,
            alert,
            {{"event", "adView:willPerformActionWithExit:"}, {"exit", true}, {"time", 10.0}},
            {{"event", "open"}, {"url", "tel:+33123456789"}},
            // Back to the first page: the browser stayed open.
            {{"event", "request"}, {"url", "https://www.example.com/first"}, {"time", 11.0}}});
    // The one dismiss belongs to the "No" at 4 s on the first page; the second browser is still
    // open when the run ends.
    EXPECT_EQ(r.named("dismiss").size(), 1u) << r.out;
    // Of the three tel: links only the one answered with "Yes" leaves the app.
    EXPECT_EQ(r.named("open").size(), 1u) << r.out;
    EXPECT_TRUE(r.named("script").empty()) << r.out;
}

// --- The script's rich-media actions ---------------------------------------------------------

TEST_F(RichMediaScenario, BadRichMediaActionsAreUsageErrors) {
    // Each line breaks one rule: too few numbers, a wrong type, a value out of range such as a
    // latitude of 91 or a heading of 400, an unknown word, or a target that doesn't exist or
    // doesn't take that action.
    for (const char* line :
         {R"({"at": 1, "accelerate": [1, 2]})", R"({"at": 1, "rotation": "fast"})",
          R"({"at": 1, "location": [91, 0, 10]})", R"({"at": 1, "heading": 400})",
          R"({"at": 1, "calendarAccess": "yes"})", R"({"at": 1, "calendarEditor": "done"})",
          R"({"at": 1, "alert": -1})", R"({"at": 1, "storeProduct": "bought"})",
          R"({"at": 1, "browser": "reload"})", R"({"at": 1, "canOpen": 1})",
          R"({"at": 1, "navigate": "vlm://close", "in": "popup"})",
          R"({"at": 1, "finish": true, "in": "browser"})"}) {
        SCOPED_TRACE(line);
        const auto path = dir_ / "bad.jsonl";
        std::ofstream(path) << "{\"at\": 0, \"finish\": true}\n" << line << "\n";
        // Runs the command directly instead of through load(), because it needs the error text,
        // which 2>&1 merges into the output that is searched below.
        const auto run = vlm::test::runCommand(std::string(VLM_PLAYER_PATH) + " load --base-url " + base() +
                                               " --page banner --format 1 --mock-time --script " +
                                               path.string() + " 2>&1");
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_NE(run.out.find(path.string() + " line 2"), std::string::npos) << run.out;
    }
}

TEST_F(RichMediaScenario, ActionsWithNothingToActOnSayIt) {
    // All five actions are due at 2 s, when only the banner is shown. They are handled in the
    // order of the script, which the list of errors relies on.
    const PlayerRun r = load("banner-1", "--for 3",
                             {at(1, "finish", true),
                              at(2, "alert", 0),
                              at(2, "browser", "close"),
                              at(2, "storeProduct", "loaded"),
                              at(2, "calendarEditor", "save"),
                              {{"at", 2}, {"navigate", "vlm://close"}, {"in", "expanded"}}});
    // A well-formed action without a target doesn't fail the run, in contrast to a malformed line,
    // which exits with status 2.
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> errors;
    for (const auto& e : r.named("script")) errors.push_back(e["error"]);
    // Comparing the whole list also catches an extra or a repeated error, which a search for each
    // text would let through.
    EXPECT_EQ(errors, (std::vector<std::string>{"no alert", "no browser", "no store sheet",
                                                "no event editing screen", "no second view"}));
}

}  // namespace
