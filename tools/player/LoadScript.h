#pragma once
// The timed actions `vlm-player load --script FILE` replays: one JSON object per line, each with
// its time "at" (seconds since the start of the run) and exactly one action:
//   {"at": s, "navigate": URL, "type": "link"|"form"|"backforward"|"reload"|"resubmit"|"other",
//    "gesture": true|false, "crossOrigin": true|false}
//                                             "gesture": the navigation comes from the user's tap
//                                             (false by default: clicks without it are refused);
//                                             "crossOrigin": a frame of another origin than the
//                                             page's sends it (false by default)
//   {"at": s, "finish": true}                 the creative's page finishes loading
//   {"at": s, "fail": CODE}                   the creative's page fails (URL error domain, CODE)
//   {"at": s, "tap": "skip"|"trigger"|"close"|"page", "x": X, "y": Y}
//                                             "page": the user touches the creative's page (at
//                                             X, Y of the page on WebKit, its centre by default;
//                                             "x" and "y" only with "page")
//   {"at": s, "rotate": 1|2|3|4}              the device turns to that orientation
//   {"at": s, "call": "removeFromSuperview"|"refresh"|"sendMessageToWebView"|"executeJavascript",
//    "arg": TEXT}                             "arg" only (and always) for the last two
//   {"at": s, "evaluate": {"match": TEXT, "result": TEXT}}
//                                             from then on the page answers statements that
//                                             contain TEXT with the result
//   {"at": s, "hide": true|false}             hides or shows the ad view
//   {"at": s, "js": TEXT}                     runs TEXT in the creative's page (WebKit only: the
//                                             headless page runs no script)
//   {"at": s, "screenshot": true}             a picture of the window (WebKit, with --screenshot)
// On WebKit (--webkit) the page is real: navigate, finish, fail and evaluate are usage errors.
// Rich media (see LoadRichMedia.h for what each does and prints):
//   {"at": s, "accelerate": [x, y, z]}        one accelerometer sample, in g
//   {"at": s, "rotation": [x, y, z]}          the gyroscope's rotation rate from then on, rad/s
//   {"at": s, "location": [lat, lon, accuracy]}  the device's location (degrees, metres)
//   {"at": s, "heading": h}                   the device's heading, 0 to 360 degrees
//   {"at": s, "calendarAccess": true|false}   whether calendar access is granted from then on
//   {"at": s, "calendarEditor": "save"|"cancel"}  answers the open event editing screen
//   {"at": s, "alert": INDEX, "text": TEXT}   taps that button of the alert on screen (a
//                                             library's alert or the page's own alert, confirm,
//                                             prompt or beforeunload), having typed TEXT into its
//                                             text field (a prompt) when "text" is given
//   {"at": s, "storeProduct": "loaded"|"failed"|"finished"}
//                                             answers the store sheet's product load, or closes
//                                             the sheet (finished)
//   {"at": s, "browser": "close"|"safari"|"back"|"forward"}
//                                             presses that item of the open in-app browser
//   {"at": s, "canOpen": true|false}          whether outside URLs can be opened from then on
//   {"at": s, "shouldHandleURL": true|false}  the host's answer to adView:shouldHandleURL: from
//                                             then on (true at the start)
// "navigate" may name the page with "in": "creative" (the default), "expanded" (the second view
// of a two-part expand) or "browser" (the in-app browser's page).
// Blank lines are skipped. "type" defaults to "other" (a navigation the page makes by itself).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vlm/platform/WebView.h"

class VLMAdView;
namespace vlm::platform {
class Button;
}

namespace player {

struct LoadAction {
    enum class Kind {
        Navigate,
        Finish,
        Fail,
        Tap,
        Rotate,
        Call,
        Evaluate,
        Hide,
        Js,
        Screenshot,
        // Rich media (LoadRichMedia.h).
        Accelerate,
        RotationRate,
        Location,
        Heading,
        CalendarAccess,
        CalendarEditor,
        Alert,
        StoreProduct,
        Browser,
        CanOpen,
        ShouldHandleURL,
    };
    // The page a navigation goes to.
    enum class Page { Creative, Expanded, Browser };
    double at = 0;
    Kind kind = Kind::Finish;
    // Navigate: the URL; Js: the script; Tap: the button; Call: the operation; Evaluate: the text to match;
    // CalendarEditor, StoreProduct, Browser: the answer or item.
    std::string text;
    // Call: the argument; Evaluate: the result.
    std::string argument;
    vlm::platform::NavigationType navigationType = vlm::platform::NavigationType::Other;
    long code = 0;               // Fail
    int orientation = 0;         // Rotate
    bool hidden = false;         // Hide
    Page page = Page::Creative;  // Navigate
    bool gesture = false;        // Navigate
    bool crossOrigin = false;    // Navigate
    // Tap "page": where, in points of the page (none: its centre).
    std::optional<double> x, y;
    // Accelerate, RotationRate, Location: the three numbers; Heading: the first.
    std::vector<double> numbers;
    // CalendarAccess, CanOpen, ShouldHandleURL.
    bool flag = false;
    int index = 0;                     // Alert
    std::optional<std::string> typed;  // Alert: what goes into its text field
};

// Reads and checks a script for a headless page, or a real one (`realPage`, WebKit); throws
// UsageError naming the file and line of the first problem.
std::vector<LoadAction> readLoadScript(const std::string& path, bool realPage = false);
// The same from text (`name` stands for the file in messages).
std::vector<LoadAction> parseLoadScript(const std::string& text, const std::string& name,
                                        bool realPage = false);

const char* navigationTypeName(vlm::platform::NavigationType type);
// The engine's account of a {"navigate": ...} action of the page itself.
vlm::platform::NavigationAction navigationActionOf(const LoadAction& action);

// Runs a {"call": ...} action on the ad view (removeFromSuperview, refresh, sendMessageToWebView,
// executeJavascript).
void performHostCall(const LoadAction& action, VLMAdView& view);
// The button a {"tap": ...} action presses on the ad view (skip, trigger or close), or null.
// "close" is the close button of whichever view of the ad shows one: the second view of a
// two-part expand while it is up, else the ad view's own.
std::shared_ptr<vlm::platform::Button> tapTarget(const LoadAction& action, VLMAdView& view);

}  // namespace player
