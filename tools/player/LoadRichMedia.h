#pragma once
// The rich-media side of `vlm-player load`: the script actions that play the user and the device
// around a rich-media creative, and the lines that show what the library did outside the page.
//
// Actions (LoadScript.h gives their syntax):
//   accelerate      one accelerometer sample handed to the library at once (nothing when the
//                   library does not listen to the accelerometer: a "script" error line)
//   rotation        the gyroscope's rotation rate, read by the library at its own interval
//   location        the device's location (VLMConfiguration), accuracy in metres
//   heading         the device's heading (VLMConfiguration)
//   calendarAccess  whether the calendar grants access to the requests from then on
//   calendarEditor  saves or cancels the event editing screen on screen
//   alert           taps the button at INDEX of the alert on screen
//   storeProduct    the store sheet's product loads or fails, or the user closes the sheet
//   browser         presses close, Safari, back or forward in the in-app browser on screen
//   canOpen         whether the application can open outside URLs (every scheme) from then on;
//                   at the start only http and https can be opened
//   shouldHandleURL the host delegate's answer to adView:shouldHandleURL: from then on
//   navigate with "in": "expanded" or "browser" plays the second view's or the browser's page.
// An action that finds nothing to act on prints {"event": "script", "error": TEXT}.
//
// Lines:
//   {"event": "alert", "title", "message", "buttons"}     an alert was shown (title and message
//                                                          null when it has none), the library's
//                                                          or a page's own (alert, confirm,
//                                                          prompt, beforeunload; titled with the
//                                                          page's origin); "textField" holds a
//                                                          prompt's first text
//   {"event": "open", "url"}                               the application was left for `url`
//                                                          ("opened": false when nothing could
//                                                          open it)
//   {"event": "present", "what": "browser"|"store"|"calendar"|"other"}
//   {"event": "dismiss", "what": ...}                      a modal screen was presented / went
//                                                          (a browser with its "url", a store
//                                                          sheet with the "item" it loads)
//   {"event": "calendar", "file"}                          an event was saved as that .ics file
//   {"event": "frames", "state", "statusBarHidden", "views": [...]}
//       after each change of the display (the MRAID state of the ad or its second view, the
//       close button, the placeholder, or the ad view's place): "state" is the ad's MRAID state;
//       each view is {"view": class, "frame": [x, y, w, h] in the window, "superview": class or
//       null, "rotation": radians (when rotated)} for the ad view, the placeholder
//       ("VLMMRAIDPlaceholderView"), the second view of a two-part expand (with its "state") and
//       each close button shown ("view": "close", with "of": the ad view's class and "image":
//       whether it shows the close image).
// The frames line is printed once the library has finished what it was doing (no task ready and
// no HTTP exchange under way), so the same run prints the same frames lines however fast the ad
// server answers; the other lines as soon as the player sees them (before the next event).

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "LoadPage.h"
#include "LoadScript.h"
#include "Options.h"
#include "platform/headless/HeadlessPlatform.h"
#include "vlm/VLMAdView.h"
#include "vlm/VLMAdViewDelegate.h"
#include "vlm/platform/ui/ViewController.h"

namespace player {

struct RichMediaOptions {
    std::optional<std::string> calendarDir;
};

// --calendar-dir.
void addRichMediaOptions(Options& options, RichMediaOptions& o);

class LoadRichMedia {
  public:
    // `app` is the platform's application values (the headless or the WebKit platform's).
    LoadRichMedia(vlm::platform::headless::HeadlessApplication& app, LoadLog& log, LoadPage& page,
                  std::shared_ptr<vlm::platform::ViewController> host, const RichMediaOptions& options);
    ~LoadRichMedia();
    LoadRichMedia(const LoadRichMedia&) = delete;
    LoadRichMedia& operator=(const LoadRichMedia&) = delete;

    void setAdView(std::weak_ptr<VLMAdView> view) { view_ = std::move(view); }
    // Makes the delegate's adView:shouldHandleURL: answer what the script says (printed as
    // before, with the answer given).
    void takeOverShouldHandleURL(VLMAdViewDelegate& delegate);

    // Carries out a rich-media action (and a navigation of another page than the creative's);
    // false for any other action.
    bool perform(const LoadAction& action);
    // Prints what happened since the last call; `settled` (nothing is under way in the loop)
    // also prints the frames after a display change.
    void catchUp(bool settled = false);

  private:
    struct Presented {
        std::weak_ptr<vlm::platform::ViewController> controller;
        const vlm::platform::ViewController* identity = nullptr;
        std::string what;
    };
    void scriptError(const std::string& text);
    void navigateOtherPage(const LoadAction& action);
    void pressBrowserItem(const std::string& item);
    void catchUpPresentations();
    // The display as the frames line tells it, and what decides when it is printed.
    nlohmann::ordered_json frames(std::string& signature) const;

    vlm::platform::headless::HeadlessApplication& app_;
    LoadLog& log_;
    LoadPage& page_;
    std::shared_ptr<vlm::platform::ViewController> host_;
    std::weak_ptr<VLMAdView> view_;
    bool shouldHandleURL_ = true;
    std::size_t alertsSeen_ = 0;
    std::size_t opensSeen_ = 0;
    std::size_t calendarFilesSeen_ = 0;
    std::vector<Presented> presented_;
    std::string lastSignature_;
    bool catchingUp_ = false;
};

}  // namespace player
