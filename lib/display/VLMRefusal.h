#pragma once
// What a creative asked for and did not get: a click without the user's tap, a landing page of a
// scheme the destination does not take, a command from a frame that is not the creative's own.
//
// The ad view controller refuses such a request before anything of it happens (no click pixel, no
// host call, nothing opened), writes a debug line, sends the page an MRAID error event when the
// request was an MRAID command of the page itself, and tells the process-wide refusal observer, so
// tools that check creatives (vlm-player's `refused` lines, its audit) see every refusal whatever
// the host's delegate answers.
//
// The rules:
//   - User activation. Opening the in-app browser or the store sheet, leaving the application and
//     every navigation that counts as a click need the user: the navigation that asks for it comes
//     from a user gesture (the engine says so), or the user touched that ad view's page within the
//     last kUserActivationWindow seconds and that touch has not been used for a click yet. One
//     touch, one click, as browsers let one tap open one window.
//   - Schemes. The in-app browser loads only http and https. Outside the application only the
//     schemes an ad may hand to the device's own applications are opened: http, https, tel, sms,
//     mailto, map and the store's itms-apps form. Everything else (file:, javascript:, data:,
//     about:, ssh:, the library's own vlm:, ...) is refused.
//   - Frames. "vlm:" commands are taken only from the creative's own document and frames of its
//     origin (the engine establishes the sender, platform/WebView.h).
//
// Main thread only.

#include <functional>
#include <string>

class VLMAdView;

namespace vlm::detail {

// How long a touch of the page lets the creative act on the user's behalf, in seconds. The
// transient activation of the browsers (a popup may open within 5 s of a tap) is the model.
inline constexpr double kUserActivationWindow = 5.0;

struct VLMRefusal {
    enum class Reason {
        NoUserActivation,  // no user gesture and no recent touch of the page
        Scheme,            // the URL's scheme is not one the destination takes
        Frame,             // a "vlm:" command from a frame that is not the creative's own
    };
    Reason reason = Reason::NoUserActivation;
    // What was refused: the MRAID command ("open", "playVideo", "createCalendarEvent", "expand",
    // ...), "click" for the ad's own click (a link, a page navigating itself away, the legacy
    // click event), "browser" or "openURL" for a landing page refused by its destination.
    std::string action;
    // The URL concerned: the landing page, or the command's URL.
    std::string url;
    // One sentence for people (also the MRAID error event's message).
    std::string message;
};

// "user-activation", "scheme" or "frame".
const char* refusalReasonName(VLMRefusal::Reason reason);

// Told of every refusal, with the ad view concerned (null when it is gone). One observer for the
// process; an empty function removes it.
using VLMRefusalObserver = std::function<void(const VLMAdView* view, const VLMRefusal& refusal)>;
void setRefusalObserver(VLMRefusalObserver observer);
const VLMRefusalObserver& refusalObserver();

// Writes the debug line of a refusal and tells the observer.
void reportRefusal(const VLMAdView* view, const VLMRefusal& refusal);

// The scheme rules above, on a URL's text (the scheme compared without regard to case).
bool isInAppBrowserScheme(const std::string& url);
bool isOutsideOpenableScheme(const std::string& url);
// What the in-app browser's page may load: its own document only over http or https; its frames
// also the about:, data: and blob: documents web pages make for themselves (never a local file).
bool isInAppBrowserLoad(const std::string& url, bool mainDocument);

}  // namespace vlm::detail
