// The bridge between creatives and the library: the URLs creatives send, the notifications they
// become, and the JavaScript statements sent back.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMStringUtils.h"
#include "lib/mraid/VLMJavaScript.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "support/TempDir.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/NotificationCenter.h"
#include "vlm/platform/RunLoop.h"

using vlm::platform::Notification;
using vlm::platform::NotificationCenter;
using vlm::platform::NotificationObserver;
using Arguments = VLMMRAIDBridge::Arguments;

namespace {

// A bridge on its own notification centre, with every notification it can post recorded.
struct Recorder {
    // The bridge is built from this centre, so the centre has to be declared first: members are
    // initialised in declaration order.
    NotificationCenter center;
    VLMMRAIDBridge bridge{center};
    std::vector<Notification> posted;
    std::vector<NotificationObserver> observers;

    // Each callback captures `this` and appends to `posted`, so a Recorder has to stay at the
    // address where it was built; a copy's callbacks would still write into the first object.
    Recorder() {
        // Registering for every name in the list is what lets a test read an empty `posted` as
        // "nothing was sent" rather than "something was sent under another name". Passing
        // `&bridge` as the sender limits the observers to this bridge, even when others share the
        // centre.
        for (const char* name : VLMMRAIDBridge::notificationNames())
            observers.push_back(
                center.addObserver(name, &bridge, [this](const Notification& n) { posted.push_back(n); }));
    }
};

// Has both a description and a start. The calendar case further down that leaves out the
// description is refused with code 45.
const char* kValidEvent = R"({"description":"Lunch","start":1700000000})";

// Encodes a value so it can stand in a query without its own `&`, `=`, `%` or spaces being read as
// URL syntax. Letters, digits and `-._~` pass through; every other byte becomes `%` and two
// upper-case hex digits, so `{` (0x7B) becomes `%7B`. Text outside ASCII is encoded byte by byte
// from its UTF-8 form.
std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable must be unsigned: where char is signed, a byte such as 0xC3 would be
    // negative and `c >> 4` would index before the start of `kHex`.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// Table test of what processEvent returns, which error it fills and what it posts. The three are
// checked separately because they vary independently: a URL can be handled and still report an
// error, as the unknown legacy events do.
TEST(MRAIDBridgeInbound, CommandAndLegacyURLs) {
    struct Case {
        std::string url;
        bool handled;
        long code;                           // 0: no error filled
        const char* notification;            // nullptr: nothing posted
        std::optional<Arguments> arguments;  // under the command name; nullopt: no such entry
        std::optional<std::string> progress = std::nullopt;
    };
    // The JSON holds quotes, braces, colons and a comma, so it is encoded before it goes into the
    // query. The expected argument is the plain JSON, which shows the bridge decodes the value
    // before it checks and posts it.
    const std::string calendar = "vlm://createCalendarEvent?parameter=" + percentEncode(kValidEvent);
    // Several rows pin down how a query is read: a repeated key keeps its last value, `+` stays a
    // plus and is not turned into a space, a pair with a second bare `=` gives no argument, and
    // `%3D` inside a value is fine because splitting comes before decoding. Command names, event
    // names and the booleans are matched with exact case, and an extra path after the command is
    // ignored.
    const Case cases[] = {
        // Not bridge URLs.
        {"", false, 30, nullptr, std::nullopt},
        {"about:blank", false, 31, nullptr, std::nullopt},
        {"http://example.com/vlm://open?url=x", false, 31, nullptr, std::nullopt},
        {"VLM://open?url=x", false, 31, nullptr, std::nullopt},
        {"vlm://open?url=a b", false, 31, nullptr, std::nullopt},  // not a URL
        // Command form.
        {"vlm://open", false, 33, nullptr, std::nullopt},
        {"vlm://open?url=", false, 33, nullptr, std::nullopt},
        {"vlm://open?url=a%20b", true, 0, VLMMRAIDOpenNotification, Arguments{{"url", "a b"}}},
        {"vlm://open?url=a=b", false, 33, nullptr, std::nullopt},
        {"vlm://open?url=http%3A%2F%2Fx.test%2F%3Fa%3D1%26b%3D2&url=second", true, 0,
         VLMMRAIDOpenNotification, Arguments{{"url", "second"}}},
        {"vlm://open/ignored/path?url=x+y", true, 0, VLMMRAIDOpenNotification, Arguments{{"url", "x+y"}}},
        {"vlm://Open?url=x", false, 32, nullptr, std::nullopt},
        {"vlm://frobnicate", false, 32, nullptr, std::nullopt},
        {"vlm://", false, 32, nullptr, std::nullopt},
        {"vlm://close?x=1", true, 0, VLMMRAIDCloseNotification, std::nullopt},
        {"vlm://expand", true, 0, VLMMRAIDExpandNotification, Arguments{}},
        {"vlm://expand?url=http%3A%2F%2Fx.test", true, 0, VLMMRAIDExpandNotification,
         Arguments{{"url", "http://x.test"}}},
        {"vlm://resize", true, 0, VLMMRAIDResizeNotification, Arguments{}},
        {"vlm://requestScreenCapture", true, 0, VLMMRAIDRequestScreenCaptureNotification, Arguments{}},
        {"vlm://playVideo?url=v.mp4", true, 0, VLMMRAIDPlayVideoNotification, Arguments{{"url", "v.mp4"}}},
        {"vlm://playVideo", false, 21, nullptr, std::nullopt},
        {"vlm://setExpandProperties?width=320&height=480&useCustomClose=true&isModal=false", true, 0,
         VLMMRAIDSetExpandPropertiesNotification,
         Arguments{{"width", "320"}, {"height", "480"}, {"useCustomClose", "true"}, {"isModal", "false"}}},
        {"vlm://setExpandProperties?width=320&height=480&useCustomClose=TRUE&isModal=false", false, 38,
         nullptr, std::nullopt},
        {"vlm://setExpandProperties?width=320.5&height=480&useCustomClose=true&isModal=false", false, 38,
         nullptr, std::nullopt},
        {"vlm://setExpandProperties?width=320&height=480&useCustomClose=true", false, 38, nullptr,
         std::nullopt},
        {"vlm://setResizeProperties?width=300&height=250&offsetX=0&offsetY=-10&customClosePosition=top-left"
         "&allowOffscreen=false",
         true, 0, VLMMRAIDSetResizePropertiesNotification,
         Arguments{{"width", "300"},
                   {"height", "250"},
                   {"offsetX", "0"},
                   {"offsetY", "-10"},
                   {"customClosePosition", "top-left"},
                   {"allowOffscreen", "false"}}},
        {"vlm://setResizeProperties?width=300&height=250&offsetX=0&offsetY=-10&customClosePosition=left"
         "&allowOffscreen=false",
         false, 48, nullptr, std::nullopt},
        {"vlm://setResizeProperties?width=300&height=250&offsetX=+5&offsetY=0&customClosePosition=none"
         "&allowOffscreen=true",
         false, 48, nullptr, std::nullopt},
        {"vlm://useCustomClose?customClose=true", true, 0, VLMMRAIDUseCustomCloseNotification,
         Arguments{{"customClose", "true"}}},
        {"vlm://useCustomClose?customClose=yes", false, 39, nullptr, std::nullopt},
        {"vlm://setOrientationProperties?allowOrientationChange=true&forceOrientation=portrait", true, 0,
         VLMMRAIDSetOrientationPropertiesNotification,
         Arguments{{"allowOrientationChange", "true"}, {"forceOrientation", "portrait"}}},
        {"vlm://setOrientationProperties?allowOrientationChange=true&forceOrientation=upside", false, 40,
         nullptr, std::nullopt},
        {"vlm://setGPSUpdateState?enabled=true", true, 0, VLMMRAIDSetGPSUpdateStateNotification,
         Arguments{{"enabled", "true"}}},
        {"vlm://setGPSUpdateState", false, 41, nullptr, std::nullopt},
        {"vlm://setHeadingUpdateState?enabled=1", false, 42, nullptr, std::nullopt},
        {"vlm://setTiltUpdateState?enabled=False", false, 43, nullptr, std::nullopt},
        {"vlm://setShakeUpdateState?enabled=false", true, 0, VLMMRAIDSetShakeUpdateStateNotification,
         Arguments{{"enabled", "false"}}},
        {"vlm://setShakeUpdateState?enabled=", false, 44, nullptr, std::nullopt},
        {calendar, true, 0, VLMMRAIDCreateCalendarEventNotification, Arguments{{"parameter", kValidEvent}}},
        {"vlm://createCalendarEvent?parameter=" + percentEncode(R"({"start":1700000000})"), false, 45,
         nullptr, std::nullopt},
        {"vlm://createCalendarEvent?parameter=%7Bnot%20json", false, 45, nullptr, std::nullopt},
        {"vlm://createCalendarEvent", false, 45, nullptr, std::nullopt},
        {"vlm://callPixel?url=http%3A%2F%2F127.0.0.1%2Fpixel", true, 0, VLMMRAIDCallPixelNotification,
         Arguments{{"url", "http://127.0.0.1/pixel"}}},
        {"vlm://callPixel?url=%FF", false, 46, nullptr, std::nullopt},  // not UTF-8: the pair is skipped
        {"vlm://sendMessage?message=hello", true, 0, VLMMRAIDSendMessageNotification,
         Arguments{{"message", "hello"}}},
        {"vlm://sendMessage?text=hello", false, 47, nullptr, std::nullopt},
        // Legacy form: always handled.
        {"vlm:click", true, 0, VLMMRAIDLegacyWebViewClickedNotification, std::nullopt},
        {"vlm:click:extra:parts", true, 0, VLMMRAIDLegacyWebViewClickedNotification, std::nullopt},
        {"vlm:readyToDisplay", true, 0, VLMMRAIDLegacyVideoReadyToDisplayNotification, std::nullopt},
        {"vlm:close", true, 0, VLMMRAIDLegacyCloseNotification, std::nullopt},
        {"vlm:enterfullscreen", true, 0, VLMMRAIDLegacyEnterFullscreenNotification, std::nullopt},
        {"vlm:endfullscreen", true, 0, VLMMRAIDLegacyQuitFullscreenNotification, std::nullopt},
        {"vlm:error", true, 0, VLMMRAIDLegacyErrorNotification, std::nullopt},
        {"vlm:progress:75", true, 0, VLMMRAIDLegacyProgressNotification, std::nullopt, "75"},
        {"vlm:progress", true, 31, nullptr, std::nullopt},
        {"vlm:progress:1:2", true, 31, nullptr, std::nullopt},
        {"vlm:foo", true, 32, nullptr, std::nullopt},
        {"vlm:Click", true, 32, nullptr, std::nullopt},
        {"vlm:", true, 32, nullptr, std::nullopt},
        {"vlm:x", true, 32, nullptr, std::nullopt},
        {"vlm:/open?url=x", true, 32, nullptr, std::nullopt},  // one slash: legacy, event "/open?url=x"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // A new centre and bridge for each row, so `posted` starts empty and the size check below
        // counts this URL's notifications alone.
        Recorder r;
        VLMError error;
        EXPECT_EQ(r.bridge.processEvent(c.url, &error), c.handled);
        // The error starts out untouched, so code 0 in a row means that processEvent left it
        // alone.
        EXPECT_EQ(error.code(), c.code);
        if (c.code != 0) {
            EXPECT_EQ(error.domain(), kVLMDomainMRAID);
        }
        // Rows that expect no notification stop here. This also keeps URLs that do not parse, such
        // as the one with a raw space, away from the unchecked dereference of the parse result
        // below.
        if (!c.notification) {
            EXPECT_TRUE(r.posted.empty());
            continue;
        }
        // This has to be an ASSERT: with EXPECT the test would go on to call front() on an empty
        // vector.
        ASSERT_EQ(r.posted.size(), 1u);
        const Notification& n = r.posted.front();
        EXPECT_EQ(n.name, c.notification);
        EXPECT_EQ(n.sender, &r.bridge);
        // The bridge is named twice, as the sender that observers filter on and as an entry in
        // userInfo for handlers that want to call it back.
        EXPECT_EQ(n.value<VLMMRAIDBridge*>(kMRAIDBridgeInstance), &r.bridge);
        const std::string command = std::string(VLMURL::parse(c.url)->host());
        EXPECT_EQ(n.value<Arguments>(command), c.arguments);
        EXPECT_EQ(n.value<std::string>(kMRAIDBridgeProgressKey), c.progress);
        // Nothing beyond the bridge, the command's arguments and the progress text.
        EXPECT_EQ(n.userInfo.size(), 1u + (c.arguments ? 1 : 0) + (c.progress ? 1 : 0));
    }
}

// The description is compared with the key itself, so the text is expected to come back
// untranslated. Keys are not unique to a code: an empty URL (30) and playVideo without a URL (21)
// share one, as do an unknown scheme and a malformed progress event, so code and key need separate
// tables.
TEST(MRAIDBridgeInbound, ErrorDescriptionsAreTheMessageKeys) {
    struct Case {
        const char* url;
        const char* key;
    };
    const Case cases[] = {
        {"", "VLMErrorMessageEmptyURL"},
        {"about:blank", "VLMErrorMessageInvalidURL"},
        {"vlm://Open", "VLMErrorMessageMethodNotFound"},
        {"vlm://playVideo", "VLMErrorMessageEmptyURL"},
        {"vlm://open", "VLMErrorMessageOpenEmptyURL"},
        {"vlm://setExpandProperties", "VLMErrorMessageExpandInvalidParameters"},
        {"vlm://useCustomClose", "VLMErrorMessageUseCustomCloseInvalidParameters"},
        {"vlm://setOrientationProperties", "VLMErrorMessageOrientationInvalidParameters"},
        {"vlm://setGPSUpdateState", "VLMErrorMessageSetGPSUpdateStateInvalidParameters"},
        {"vlm://setHeadingUpdateState", "VLMErrorMessageSetHeadingUpdateStateInvalidParameters"},
        {"vlm://setTiltUpdateState", "VLMErrorMessageSetTiltUpdateStateInvalidParameters"},
        {"vlm://setShakeUpdateState", "VLMErrorMessageSetShakeUpdateStateInvalidParameters"},
        {"vlm://createCalendarEvent", "VLMErrorMessageCreateCalendarEventInvalidParameters"},
        {"vlm://callPixel", "VLMErrorMessageCallPixelInvalidParameters"},
        {"vlm://sendMessage", "VLMErrorMessageSendMessageInvalidParameters"},
        {"vlm://setResizeProperties", "VLMErrorMessageResizeInvalidParameters"},
        {"vlm:progress", "VLMErrorMessageInvalidURL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Recorder r;
        VLMError error;
        // The return value is left unchecked on purpose of scope: the last row is handled while
        // the others are not, and the table above already covers that difference.
        r.bridge.processEvent(c.url, &error);
        EXPECT_EQ(error.localizedDescription(), c.key);
    }
    // Without an out-error the answer is the same and nothing is written anywhere.
    Recorder r;
    // The out-error can be left out, and this failure path must then cope with having nowhere to
    // write. The next line covers the same for the legacy form, which answers true even for an
    // unknown event.
    EXPECT_FALSE(r.bridge.processEvent("vlm://open"));
    EXPECT_TRUE(r.bridge.processEvent("vlm:foo"));
}

// Both bridges post to the same centre, so the only thing keeping their notifications apart is the
// sender given when the observers were added.
TEST(MRAIDBridgeInbound, ObserversOfAnotherBridgeHearNothing) {
    Recorder r;
    VLMMRAIDBridge other(r.center);
    // Without this assertion the empty `posted` below would prove nothing, since a refused command
    // posts nothing either.
    ASSERT_TRUE(other.processEvent("vlm://resize"));
    EXPECT_TRUE(r.posted.empty());
    // Delivery is synchronous: the observer has run when processEvent returns.
    ASSERT_TRUE(r.bridge.processEvent("vlm://resize"));
    // The count is still one, not two: the other bridge's resize has not been delivered late along
    // with this one.
    EXPECT_EQ(r.posted.size(), 1u);
}

// The check looks at the characters used and does not require the text to parse as a number:
// decimal digits of any tried script and `-` pass, even in `1-2` or alone. A plus sign, a point, a
// space or ill-formed UTF-8 makes the whole text fail, and so does an empty text.
TEST(MRAIDBridgeChecks, IntegerTexts) {
    struct Case {
        const char* value;
        bool accepted;
    };
    const Case cases[] = {
        {"320", true},          {"-5", true},        {"1-2", true}, {"-", true},
        {"\u0663\u0662", true},  // Arabic-Indic digits
        {"\uFF15", true},        // full-width 5
        {"1.5", false},         {" 5", false},       {"+5", false}, {"", false},
        {"5 ", false},          {"\u00B2", false},    // superscript two is not a decimal digit
        {"\xFF", false},        {"\xC0\xB0", false},  // an overlong form of "0"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(VLMMRAIDBridge::checkValidNumberArgument("n", {{"n", c.value}}), c.accepted);
    }
    // A missing argument is refused just like an empty one, so callers need no separate test for
    // presence.
    EXPECT_FALSE(VLMMRAIDBridge::checkValidNumberArgument("n", {}));
}

// --- Outbound JavaScript -------------------------------------------------------------------------

TEST(MRAIDBridgeOutbound, Statements) {
    using B = VLMMRAIDBridge;
    // The statements are built while the table is initialised, so all builders have run before the
    // first comparison.
    struct Case {
        std::string built;
        const char* expected;
    };
    // Some rows show choices that are easy to break. State and placement values outside the known
    // ones give `unknown` instead of no statement. The error builder takes the action first but
    // writes the message first, and turns an apostrophe into `&rsquo;` so it cannot close the
    // single-quoted argument. Device orientations 1, 2, 3 and 4 map to 0, 180, 270 and 90 degrees,
    // and 5 gives -1. 123456789.f is held as 123456792 and rounds to 1.234568e+08.
    const Case cases[] = {
        {B::videoIsReadyToDisplayJavascript(), "nativeVideoReadyToDisplay()"},
        {B::videoWasClickedJavascript(), "nativeVideoClicked()"},
        {B::mraidReadyJavascriptEvent(), "mraid.fireReadyEvent()"},
        {B::mraidShakeJavascriptEvent(), "mraid.fireShakeEvent()"},
        {B::mraidStateChangeJavascriptEvent(0), "mraid.fireStateChangeEvent('unknown')"},
        {B::mraidStateChangeJavascriptEvent(VLMMRAIDStateLoading), "mraid.fireStateChangeEvent('loading')"},
        {B::mraidStateChangeJavascriptEvent(VLMMRAIDStateDefault), "mraid.fireStateChangeEvent('default')"},
        {B::mraidStateChangeJavascriptEvent(VLMMRAIDStateExpanded), "mraid.fireStateChangeEvent('expanded')"},
        {B::mraidStateChangeJavascriptEvent(VLMMRAIDStateResized), "mraid.fireStateChangeEvent('resized')"},
        {B::mraidStateChangeJavascriptEvent(VLMMRAIDStateHidden), "mraid.fireStateChangeEvent('hidden')"},
        {B::mraidStateChangeJavascriptEvent(6), "mraid.fireStateChangeEvent('unknown')"},
        {B::mraidPlacementTypeJavascriptEvent(0), "mraid.firePlacementTypeEvent('inline')"},
        {B::mraidPlacementTypeJavascriptEvent(1), "mraid.firePlacementTypeEvent('interstitial')"},
        {B::mraidPlacementTypeJavascriptEvent(-1), "mraid.firePlacementTypeEvent('unknown')"},
        {B::mraidViewableJavascriptEvent(true), "mraid.fireViewableChangeEvent(true)"},
        {B::mraidViewableJavascriptEvent(false), "mraid.fireViewableChangeEvent(false)"},
        // Single-precision values: at most seven significant digits, no trailing zeros.
        {B::mraidSizeChangeJavascriptEventWithWidth(320, 50), "mraid.fireSizeChangeEvent(320, 50)"},
        {B::mraidSizeChangeJavascriptEventWithWidth(1.0f / 3, 0.5f),
         "mraid.fireSizeChangeEvent(0.3333333, 0.5)"},
        {B::mraidPositionChangeJavascriptEventWithX(-10.25f, 1e10f),
         "mraid.firePositionChangeEvent(-10.25, 1e+10)"},
        {B::mraidMaxSizeChangeJavascriptEventWithWidth(123456789.f, 0.0001f),
         "mraid.fireMaxSizeChangeEvent(1.234568e+08, 0.0001)"},
        {B::mraidScreenSizeChangeJavascriptEventWidthWidth(1024, 768),
         "mraid.fireScreenSizeChangeEvent(1024, 768)"},
        {B::mraidScaleJavascriptEvent(2), "mraid.fireScaleEvent(2)"},
        {B::mraidScaleJavascriptEvent(1.1f), "mraid.fireScaleEvent(1.1)"},
        {B::mraidDefaultPositionChangeJavascriptEventWithX(0, 20, 320, 50),
         "mraid.fireDefaultPositionChangeEvent(0, 20, 320, 50)"},
        {B::mraidErrorJavascriptEventWithAction("resize", "can't resize"),
         "mraid.fireErrorEvent('can&rsquo;t resize', 'resize')"},
        {B::mraidOrientationChangeJavascriptEvent(90), "mraid.fireOrientationChangeEvent(90)"},
        {B::mraidOrientationChangeFromDeviceOrientationJavascriptEvent(1),
         "mraid.fireOrientationChangeEvent(0)"},
        {B::mraidOrientationChangeFromDeviceOrientationJavascriptEvent(2),
         "mraid.fireOrientationChangeEvent(180)"},
        {B::mraidOrientationChangeFromDeviceOrientationJavascriptEvent(3),
         "mraid.fireOrientationChangeEvent(270)"},
        {B::mraidOrientationChangeFromDeviceOrientationJavascriptEvent(4),
         "mraid.fireOrientationChangeEvent(90)"},
        {B::mraidOrientationChangeFromDeviceOrientationJavascriptEvent(5),
         "mraid.fireOrientationChangeEvent(-1)"},
        // Doubles: six significant digits.
        {B::mraidTiltChangeJavascriptEventWithX(0.1, -9.81, 0), "mraid.fireTiltChangeEvent(0.1, -9.81, 0)"},
        {B::mraidHeadingChangeJavascriptEvent(359.123456), "mraid.fireHeadingChangeEvent(359.123)"},
        {B::mraidLocationChangeJavascriptEventWithLatitude(48.856614, 2.3522219, 65),
         "mraid.fireLocationChangeEvent(48.8566, 2.35222, 65)"},
        {B::mraidUpdateShakePropertiesJavascriptEventWithIntensity(1.5, 0.00001),
         "mraid.fireUpdateShakePropertiesEvent(1.5, 1e-05)"},
        {B::sendMessageJavascriptEvent("hello"), "mraid.fireVLMMessageEvent(\"hello\")"},
        {B::mraidReceiveScreenCaptureEvent("iVBORw0KGgo+/="),
         "mraid.fireVLMReceiveScreenCaptureEvent(\"iVBORw0KGgo+/=\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

// One value that is not finite must empty the whole statement, even beside good ones: a maximum
// size of 320 by minus infinity gives an empty string, not a statement with one number missing.
// Printed as is, `nan` and `inf` would be undefined names in JavaScript.
TEST(MRAIDBridgeOutbound, NoStatementCarriesNaNOrInfinity) {
    using B = VLMMRAIDBridge;
    const float nanF = std::nanf("");
    // Held as a double for the builders that take doubles; narrowing it to float below keeps it
    // infinite.
    const double inf = INFINITY;
    // Covers each builder that takes measured values, with the bad value placed first, in the
    // middle or last, so a check of just one argument would be noticed.
    const std::string built[] = {
        B::mraidSizeChangeJavascriptEventWithWidth(nanF, 50),
        B::mraidPositionChangeJavascriptEventWithX(0, static_cast<float>(inf)),
        B::mraidMaxSizeChangeJavascriptEventWithWidth(320, -static_cast<float>(inf)),
        B::mraidScreenSizeChangeJavascriptEventWidthWidth(nanF, nanF),
        B::mraidScaleJavascriptEvent(nanF),
        B::mraidDefaultPositionChangeJavascriptEventWithX(0, 0, 320, nanF),
        B::mraidTiltChangeJavascriptEventWithX(0, std::nan(""), 0),
        B::mraidHeadingChangeJavascriptEvent(std::nan("")),
        B::mraidLocationChangeJavascriptEventWithLatitude(48.85, inf, 10),
        B::mraidUpdateShakePropertiesJavascriptEventWithIntensity(-inf, 0.5),
    };
    // Nothing to send: the web view evaluates no empty statement.
    for (const auto& statement : built) EXPECT_EQ(statement, "");
}

// Whole numbers take a shorter road than the general format: on either side of its limits (and
// at negative zero) the text must stay what printf writes in the C locale.
TEST(MRAIDBridgeOutbound, NumbersAreWrittenAsPrintfWritesThem) {
    // The limits follow from `%.7g`: 9999999 has seven digits and stays plain, while 10000000
    // needs eight and becomes `1e+07`. 9999999.5f cannot be held as a float and is already
    // 10000000 before it is formatted. Negative zero must keep its sign and print as `-0`, which
    // an integer conversion would lose.
    const float floats[] = {0.0f,     -0.0f,      1,           -1,    320,        9999999,   -9999999,
                            10000000, -10000000,  16777216,    0.5f,  -0.5f,      123456.7f, 9999999.5f,
                            1e-45f,   2147483648, -2147483648, 1e20f, 1234567.0f, 1.0f / 3};
    for (const float v : floats) {
        // A new zeroed buffer for each value, far longer than any `%.7g` result. The reference
        // text comes from snprintf, so this comparison relies on the process being in a numeric
        // locale that writes a point.
        std::array<char, 64> printed{};
        std::snprintf(printed.data(), printed.size(), "%.7g", static_cast<double>(v));
        EXPECT_EQ(vlm::detail::javaScriptFloatText(v), printed.data()) << printed.data();
    }
    // Here the limit is six digits, as in `%g`: 999999 stays plain, 1000000 becomes `1e+06`, and
    // 999999.5 rounds up to `1e+06` as well. At the small end 0.0001 is still written out, while
    // 0.00001 becomes `1e-05`. Sums such as 0.1 + 0.2, which is not exactly 0.3, must still print
    // as `0.3`.
    const double doubles[] = {0.0, -0.0, 1, -1, 999999, -999999, 1000000, -1000000, 999999.5, 0.7, 48.856614,
                              1e300, 5e-324, 9007199254740993.0, -1e18, 123456.25, 1e15, 4294967296,
                              // Decimals of a few places, and values just outside what they cover.
                              0.5, -0.7, 0.1, 0.3, 0.0001, -0.00015, 0.00001, 0.0000999, 2.675, 999999.4,
                              99999.95, 12345.6789, 0.1 + 0.2, 1.0 / 3, 65.5, 359.123456, -48.856614};
    for (const double v : doubles) {
        std::array<char, 64> printed{};
        std::snprintf(printed.data(), printed.size(), "%g", v);
        EXPECT_EQ(vlm::detail::javaScriptDoubleText(v), printed.data()) << printed.data();
    }
}

TEST(MRAIDBridgeOutbound, NumbersIgnoreTheProcessLocale) {
    // A locale whose decimal separator is a comma: an installed one, else one built for the test.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // Holds the locale if one has to be compiled. It is declared at test scope so that the files
    // are still there while the locale is in use.
    vlm::test::TempDir folder("vlm-locale");
    const char* oldPath = std::getenv("LOCPATH");
    // The text is copied at once because the pointer from getenv may no longer be valid after
    // setenv changes the variable.
    const std::optional<std::string> savedPath = oldPath ? std::optional<std::string>(oldPath) : std::nullopt;
    bool found = false;
    // Spellings of the encoding differ between systems, so both are tried. setlocale returns null
    // and leaves the locale as it was when a name is not installed; the first success stays active
    // for the statements built below.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            found = true;
            break;
        }
    if (!found) {
        // Compiles a German locale into the temporary folder. Its output is discarded because
        // failing is an accepted outcome: the tool or its sources may not be installed, and the
        // test then skips.
        const std::string command =
            "localedef -i de_DE -f ISO-8859-1 '" + (folder / "de_DE").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            ::setenv("LOCPATH", folder.string().c_str(), 1);
            // This can work only after LOCPATH names the temporary folder, since that is where the
            // C library then looks for `de_DE`.
            found = std::setlocale(LC_NUMERIC, "de_DE") != nullptr;
        }
    }
    // Stays an empty string when no locale was found; the skip below comes before anything reads
    // it.
    std::array<char, 32> printed{};
    if (found) std::snprintf(printed.data(), printed.size(), "%g", 1.5);
    // Both statements are built while the comma locale is active, but compared only after it has
    // been put back. 1.5 and 0.25 are chosen because each needs a decimal separator.
    const std::string scale = VLMMRAIDBridge::mraidScaleJavascriptEvent(1.5f);
    const std::string heading = VLMMRAIDBridge::mraidHeadingChangeJavascriptEvent(0.25);
    // Restored before the first assertion or skip, as either can leave the function early and
    // would otherwise pass the comma on to later tests, including those that compare against
    // snprintf.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // An unset variable and an empty one are not the same, so a LOCPATH that did not exist before
    // is removed rather than set to an empty text.
    if (savedPath)
        ::setenv("LOCPATH", savedPath->c_str(), 1);
    else
        ::unsetenv("LOCPATH");
    if (!found) GTEST_SKIP() << "no comma-decimal locale available";
    // Guards the two checks below: if the chosen locale wrote a point, they would pass without
    // proving anything.
    ASSERT_STREQ(printed.data(), "1,5");  // the locale really writes a comma
    EXPECT_EQ(scale, "mraid.fireScaleEvent(1.5)");
    EXPECT_EQ(heading, "mraid.fireHeadingChangeEvent(0.25)");
}

// Reads the body of a JavaScript string literal delimited by `quote` the way the engine would,
// or nullopt when the text would not be one literal (an unescaped delimiter or line terminator).
std::optional<std::string> decodeJavaScriptLiteral(std::string_view body, char quote) {
    // Writes a code point as one to four UTF-8 bytes, so decoded escapes can be compared with the
    // UTF-8 message they came from. For U+00E9 the two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80
    // | 0x29 = 0xA9.
    auto appendUTF8 = [](std::string& out, char32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    // Reads hex digits in either case and refuses anything else: `4A` gives 4 * 16 + 10 = 74. An
    // empty or shortened text is not refused here and simply gives a smaller number, which is why
    // the callers also check that enough characters are left.
    auto hex = [](std::string_view digits) -> std::optional<char32_t> {
        char32_t v = 0;
        for (char c : digits) {
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<char32_t>(d);
        }
        return v;
    };
    std::string out;
    // The index moves in bytes. Escapes advance it further inside the body, and each branch leaves
    // it on the last character it used, so the loop's own increment steps to the next one.
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // Only the delimiter in use ends the literal. An apostrophe inside double quotes is
        // ordinary text, so the same body can be read under either quote to see that both are
        // escaped.
        if (c == quote || c == '\n' || c == '\r') return std::nullopt;
        // Each of these separators takes three bytes in UTF-8, hence the three-byte window; near
        // the end substr just returns fewer bytes and cannot match. Older engines treat them as
        // line ends inside a literal, so they count as an error unless escaped.
        if (body.substr(i, 3) == "\u2028" || body.substr(i, 3) == "\u2029") return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character would escape the closing delimiter in the real
        // statement, leaving the literal open.
        if (++i == body.size()) return std::nullopt;
        switch (body[i]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                // The two digits name a code point, not a raw byte: `\xE9` adds the two bytes of
                // U+00E9.
                auto v = hex(body.substr(i + 1, 2));
                // The bound makes sure the second digit exists. For the body `\x4` the index is 1
                // and the size 3, so 1 + 2 >= 3 refuses it, although hex accepted the single
                // digit.
                if (!v || i + 2 >= body.size()) return std::nullopt;
                appendUTF8(out, *v);
                i += 2;
                break;
            }
            case 'u': {
                auto v = hex(body.substr(i + 1, 4));
                // Same bound for four digits: the last one sits at i + 4 and must lie inside the
                // body.
                if (!v || i + 4 >= body.size()) return std::nullopt;
                appendUTF8(out, *v);
                i += 4;
                break;
            }
            // Any other escaped character stands for itself, which covers `\"`, `\'`, `\\` and the
            // `\/` form of a slash.
            default:
                out += body[i];
        }
    }
    return out;
}

// Takes a message statement apart and returns what the creative's handler would receive. It gives
// nullopt both when the wrapping call is not the expected one and when the argument is not a
// single string literal, so one comparison catches either kind of break.
std::optional<std::string> messageOfStatement(const std::string& statement) {
    constexpr std::string_view kPrefix = "mraid.fireVLMMessageEvent(\"";
    constexpr std::string_view kSuffix = "\")";
    if (!statement.starts_with(kPrefix) || !statement.ends_with(kSuffix)) return std::nullopt;
    // Cuts away the call and both quotes. With a 27-character prefix and a 2-character suffix, the
    // 30-character statement for the message `a` leaves 30 - 27 - 2 = 1 character.
    return decodeJavaScriptLiteral(std::string_view(statement).substr(
                                       kPrefix.size(), statement.size() - kPrefix.size() - kSuffix.size()),
                                   '"');
}

// Works by round trip: escape a message, read it back as an engine would, and expect the same
// bytes. How a character is escaped is left open, except that no `</` may remain.
TEST(MRAIDBridgeOutbound, MessagesReachTheCreativeUnchanged) {
    // An array and not a pointer, because the text contains a zero byte: sizeof sees the full
    // length, while strlen would stop at the zero. The 1 taken off below is the terminator the
    // compiler adds.
    static constexpr char kControls[] = "controls \t \x01 \x7F and a zero \0 byte";
    const std::string messages[] = {
        "plain text",
        R"(she said "hi")",
        "it's",
        R"(back\slash \" \n)",
        "two\nlines\r\nand more",
        "</script><script>alert(1)</script>",
        "\");alert(document.cookie);(\"",
        "separators \u2028 and \u2029",
        std::string(kControls, sizeof kControls - 1),
        "caf\u00e9 \u6f22 \U0001F600",
    };
    for (const auto& message : messages) {
        SCOPED_TRACE(message);
        const std::string statement = VLMMRAIDBridge::sendMessageJavascriptEvent(message);
        EXPECT_EQ(messageOfStatement(statement), message);
        // An HTML parser looks for `</script` without regard to JavaScript quoting, so a message
        // holding it would end the script element if the statement were placed in a page. Breaking
        // up the `</` prevents that.
        EXPECT_EQ(statement.find("</"), std::string::npos);
        // The same text is safe between single quotes too.
        const std::string body = vlm::detail::javaScriptStringLiteralEscape(message);
        // The body is read with the other delimiter, so an escape that handled only double quotes
        // would fail here on the `it's` message.
        EXPECT_EQ(decodeJavaScriptLiteral(body, '\''), message);
    }
    // The decoder does refuse a literal that a quote would end early.
    EXPECT_EQ(messageOfStatement("mraid.fireVLMMessageEvent(\"a\"b\")"), std::nullopt);
    // Bytes that are not UTF-8 cannot travel as they are; they become U+FFFD.
    EXPECT_EQ(messageOfStatement(VLMMRAIDBridge::sendMessageJavascriptEvent("a\xFF"
                                                                            "b")),
              "a\uFFFD"
              "b");
}

// Follows one message the whole way: encoded into a command URL, decoded and posted by the bridge,
// then escaped into a statement and read back. The text combines a newline, quotes, a backslash
// and a closing tag, so a layer that decodes or escapes once too often would change it.
TEST(MRAIDBridgeOutbound, SendMessageRoundTripFromTheCommand) {
    const std::string message = "line 1\n\"quoted\" \\ </script>";
    Recorder r;
    ASSERT_TRUE(r.bridge.processEvent("vlm://sendMessage?message=" + percentEncode(message)));
    ASSERT_EQ(r.posted.size(), 1u);
    const auto arguments = r.posted.front().value<Arguments>("sendMessage");
    // The lookup gives an optional, so it has to be known to hold a value before the dereference
    // below.
    ASSERT_TRUE(arguments);
    EXPECT_EQ(messageOfStatement(VLMMRAIDBridge::sendMessageJavascriptEvent(arguments->at("message"))),
              message);
}

// --- Script activation ---------------------------------------------------------------------------

class MRAIDBridgeActivation : public ::testing::Test {
  protected:
    // The configuration, the settings and the main run loop are shared by the whole process, so
    // each is put into a known state before a test. The fixed wall time makes the stamp in script
    // URLs predictable; its half second can be held exactly, so it prints as `.500000` with no
    // rounding.
    void SetUp() override {
        using namespace std::chrono;
        VLMConfiguration::sharedInstance().resetForTesting();
        vlm::settings().bridgeScriptBaseURL.clear();
        auto& loop = vlm::platform::RunLoop::main();
        loop.setMockTime(true);
        loop.setMockWallTime(
            system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(1388534400.5))));
    }
    // Undoes the shared state again, so that tests outside this fixture see neither the script
    // host set here nor a stopped clock.
    void TearDown() override {
        VLMConfiguration::sharedInstance().resetForTesting();
        vlm::settings().bridgeScriptBaseURL.clear();
        vlm::platform::RunLoop::main().setMockTime(false);
    }
};

// A reference is the name as a complete last path segment, set off as a value by a quote,
// backtick, `=` or slash and ended by a delimiter or a query. That is why `my-mraid.js`,
// `mraid.json` and `mraid.js/other.js` do not count, nor does the name after a space in prose or
// in a title. A text that already names the bridge script counts as activated too.
TEST_F(MRAIDBridgeActivation, WhichScriptsAreActivated) {
    struct Case {
        const char* script;
        bool activated;
    };
    const Case cases[] = {
        {R"(<script src="mraid.js"></script>)", true},
        {R"(<script src="MRAID.JS"></script>)", true},
        {R"(<script src='mraid.js'></script>)", true},
        {R"(<script src=mraid.js></script>)", true},
        {R"(<script src = mraid.js ></script>)", true},
        {R"(<script src="/js/mraid.js"></script>)", true},
        {R"(<script src="https://cdn.test/sdk/mraid.js?v=2"></script>)", true},
        {R"(<script>var s = document.createElement('script'); s.src = "./mraid.js";</script>)", true},
        {"<script>s.src = `mraid.js`;</script>", true},
        // Mentions and other names are not references.
        {"<p>this ad uses mraid.js to expand</p>", false},
        {R"(<script src="my-mraid.js"></script>)", false},
        {R"(<script src="mraid.json"></script>)", false},
        {R"(<script src="mraid.js/other.js"></script>)", false},
        {R"(<a title="see mraid.js">x</a>)", false},
        {R"(<script src="ios-sdk-mraid-bridge-2.2.js?1388534400.000000"></script>)", true},
        {R"(<script src="IOS-SDK-MRAID-BRIDGE-2.2.JS"></script>)", true},
        {"<p>no script</p>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(VLMMRAIDBridge::MRAIDActivatedOnScript(c.script), c.activated);
    }
}

TEST_F(MRAIDBridgeActivation, PointsEveryReferenceAtTheStampedBridgeScript) {
    // The base ends in a slash and the script path begins with one, yet the expected URL has a
    // single slash between them: the join must drop one.
    vlm::settings().bridgeScriptBaseURL = "http://127.0.0.1:8080/";
    const std::string url =
        "\"http://127.0.0.1:8080/diff/templates/js/mobile/mraid/bridges/ios-sdk-mraid-bridge-2.2.js"
        "?1388534400.500000\"";
    // The second reference is just quoted text in a `<b>` element, and it is replaced as well.
    // Matching goes by the quoting around the name and ignores both tags and letter case.
    EXPECT_EQ(VLMMRAIDBridge::activateMRAIDOnScript(R"(<script src="mraid.js"></script><b>"Mraid.js"</b>)"),
              "<script src=" + url + "></script><b>" + url + "</b>");
    // Written between a page's head and tail as one text; a bridged text as it is; nothing else.
    EXPECT_EQ(VLMMRAIDBridge::activatedScript(R"(<script src="mraid.js"></script>)", "<p>", "</p>"),
              "<p><script src=" + url + "></script></p>");
    // Text that already names the bridge script still gets its head and tail, but nothing in it is
    // rewritten.
    EXPECT_EQ(VLMMRAIDBridge::activatedScript("x ios-sdk-mraid-bridge-2.2.js", "[", "]"),
              "[x ios-sdk-mraid-bridge-2.2.js]");
    // Nullopt tells the caller there was nothing to activate. The head and tail are not applied in
    // that case, so the caller still has to build the plain page itself.
    EXPECT_EQ(VLMMRAIDBridge::activatedScript("<p>about mraid.js</p>", "[", "]"), std::nullopt);
    // Each form keeps its quotes (or none); the whole URL of the reference is replaced.
    const std::string bare = url.substr(1, url.size() - 2);
    // Here the second reference loses its `../js/` folder and its `?v=1` query, and the third its
    // host and `#x` fragment: leaving any of these would produce a mixed URL. `bare` is the
    // expected URL without its outer double quotes, so each case can supply its own.
    EXPECT_EQ(VLMMRAIDBridge::activateMRAIDOnScript(
                  "<script src='mraid.js'></script><script src=../js/MRAID.js?v=1></script>"
                  "<script>s.src = 'https://cdn.test/mraid.js#x';</script>"),
              "<script src='" + bare + "'></script><script src=" + bare + "></script><script>s.src = '" +
                  bare + "';</script>");
}

// The one-pass preparation finds what the separate searches find: the same references in the
// same places, letters in either case, near the ends of the text and among near-misses.
TEST_F(MRAIDBridgeActivation, PreparationAgreesWithTheSeparateSearches) {
    // Computed once for all texts. The mock clock does not move by itself, so activatedScript,
    // which works out its own stamp, arrives at the same URL; with a running clock the two could
    // differ.
    const std::string url = VLMMRAIDBridge::bridgeScriptURL() + VLMMRAIDBridge::bridgeScriptStampQuery();
    // Built around places where a single scan can go wrong: a name cut off by the end of the text,
    // a repeated `m` just before a match, two references sharing a quote, and bridge names with
    // one character or the `ios-` missing.
    const char* const texts[] = {
        "",
        "m",
        "mraid",
        "'mrai",
        "'mraid.js'",
        "'MRAID.JS'",
        "'mRaId.jS'",
        "'Mmraid.js'",
        "Mm'mraid.js'",
        "'mmraid.js'",
        "x'mraid.js'mraid.js'",
        "'mraid.js",
        "'mraid.j'",
        "=mraid.js",
        "src=M'MRAID.js'Mraid'mraid.js'",
        "mraidmraid'mraid.js'MRAIDMRAID",
        "ios-sdk-mraid-bridge-2.2.j 'mraid.js'",
        "'mraid.js' IOS-SDK-MRAID-BRIDGE-2.2.JS",
        "sdk-mraid-bridge-2.2.js 'mraid.js'",
        "'mraid.js'x\"MRAID.js?v=1\"",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Stays nullopt when the text holds neither the bridge's name nor a reference, which is
        // also what the one-pass functions must return.
        std::optional<std::string> expected;
        // The bridge's name is tested first and wins over any reference. `'mraid.js'
        // IOS-SDK-MRAID-BRIDGE-2.2.JS` therefore comes back unchanged, although it does contain a
        // reference.
        if (vlm::detail::containsIgnoringCase(text, VLMMRAIDBridge::kBridgeScriptFileName))
            expected = text;
        else if (VLMMRAIDBridge::refersToMRAIDScript(text))
            expected = VLMMRAIDBridge::replacingMRAIDScriptReferences(text, url);
        EXPECT_EQ(VLMMRAIDBridge::activatedScript(text), expected);
        // The variant that is handed a finished URL must agree with the one that builds it.
        EXPECT_EQ(VLMMRAIDBridge::activatedScriptWithBridgeURL(text, url), expected);
    }
}

// Sets the two possible hosts one after the other without clearing the first, so the last step
// shows which one takes precedence.
TEST_F(MRAIDBridgeActivation, ScriptHostDefaultsToTheAdServer) {
    constexpr const char* kPath = "/diff/templates/js/mobile/mraid/bridges/ios-sdk-mraid-bridge-2.2.js";
    // Neither set: the path alone, resolved by the page against its own base.
    EXPECT_EQ(VLMMRAIDBridge::bridgeScriptURL(), kPath);
    VLMConfiguration::sharedInstance().setBaseURL("http://127.0.0.1:9000");
    EXPECT_EQ(VLMMRAIDBridge::bridgeScriptURL(), std::string("http://127.0.0.1:9000") + kPath);
    // The script setting wins over the configured server, which is still set at this point. The
    // base's own `/scripts` folder is kept and the full path follows it.
    vlm::settings().bridgeScriptBaseURL = "http://127.0.0.1:9001/scripts";
    EXPECT_EQ(VLMMRAIDBridge::bridgeScriptURL(), std::string("http://127.0.0.1:9001/scripts") + kPath);
}

TEST_F(MRAIDBridgeActivation, LeavesOtherTextsUnchanged) {
    // Stands for text that was prepared earlier and carries an older stamp. It stays byte for byte
    // the same: the stamp is not renewed, and the `mraid.js` reference beside it is left alone.
    const std::string cached = R"(<script src="ios-sdk-mraid-bridge-2.2.js?1388534400.000000"></script>)"
                               R"(<script src="mraid.js"></script>)";
    EXPECT_EQ(VLMMRAIDBridge::activateMRAIDOnScript(cached), cached);
    // The bridge's name anywhere, in any case, after references too or as the whole text.
    const std::string bridgedLater =
        R"(<script src="mraid.js"></script><script src="IOS-SDK-MRAID-BRIDGE-2.2.js"></script>)";
    // The reference comes first here, so a scan that replaced as it went would have changed the
    // text before it reached the bridge's name.
    EXPECT_EQ(VLMMRAIDBridge::activateMRAIDOnScript(bridgedLater), bridgedLater);
    EXPECT_EQ(VLMMRAIDBridge::activateMRAIDOnScript("ios-sdk-mraid-bridge-2.2.js"),
              "ios-sdk-mraid-bridge-2.2.js");
    // Without its `ios-` the name is not the bridge's, so the reference in front of it is still
    // replaced while the near-miss itself is kept.
    EXPECT_EQ(VLMMRAIDBridge::activateMRAIDOnScript("'mraid.js' sdk-mraid-bridge-2.2.js"),
              "'" + VLMMRAIDBridge::bridgeScriptURL() + VLMMRAIDBridge::bridgeScriptStampQuery() +
                  "' sdk-mraid-bridge-2.2.js");
    // Where activatedScript answers nullopt, this function returns the text it was given, so its
    // callers have no empty case to handle.
    EXPECT_EQ(VLMMRAIDBridge::activateMRAIDOnScript("<p>about mraid.js</p>"), "<p>about mraid.js</p>");
    EXPECT_EQ(VLMMRAIDBridge::activateMRAIDOnScript(""), "");
}

// The query is the wall time in seconds with six decimals, read again on each call and not kept
// from the first. Advancing by 2.25 takes 1388534400.5 to 1388534402.75, and both fractions are
// exact in binary, so the digits can be compared as text.
TEST_F(MRAIDBridgeActivation, StampFollowsTheClock) {
    EXPECT_EQ(VLMMRAIDBridge::bridgeScriptStampQuery(), "?1388534400.500000");
    vlm::platform::RunLoop::main().advanceBy(vlm::platform::seconds(2.25));
    EXPECT_EQ(VLMMRAIDBridge::bridgeScriptStampQuery(), "?1388534402.750000");
}

}  // namespace
