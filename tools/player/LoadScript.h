#pragma once
// The timed actions `vlm-player load --script FILE` replays: one JSON object per line, each with
// its time "at" (seconds since the start of the run) and exactly one action:
//   {"at": s, "navigate": URL, "type": "link"|"form"|"backforward"|"reload"|"resubmit"|"other"}
//   {"at": s, "finish": true}                 the creative's page finishes loading
//   {"at": s, "fail": CODE}                   the creative's page fails (URL error domain, CODE)
//   {"at": s, "tap": "skip"|"trigger"|"close"}
//   {"at": s, "rotate": 1|2|3|4}              the device turns to that orientation
//   {"at": s, "call": "removeFromSuperview"|"refresh"|"sendMessageToWebView"|"executeJavascript",
//    "arg": TEXT}                             "arg" only (and always) for the last two
//   {"at": s, "evaluate": {"match": TEXT, "result": TEXT}}
//                                             from then on the page answers statements that
//                                             contain TEXT with the result
//   {"at": s, "hide": true|false}             hides or shows the ad view
// Blank lines are skipped. "type" defaults to "other" (a navigation the page makes by itself).

#include <string>
#include <vector>

#include "platform/WebView.h"

namespace player {

struct LoadAction {
    enum class Kind { Navigate, Finish, Fail, Tap, Rotate, Call, Evaluate, Hide };
    double at = 0;
    Kind kind = Kind::Finish;
    // Navigate: the URL; Tap: the button; Call: the operation; Evaluate: the text to match.
    std::string text;
    // Call: the argument; Evaluate: the result.
    std::string argument;
    vlm::platform::NavigationType navigationType = vlm::platform::NavigationType::Other;
    long code = 0;        // Fail
    int orientation = 0;  // Rotate
    bool hidden = false;  // Hide
};

// Reads and checks a script; throws UsageError naming the file and line of the first problem.
std::vector<LoadAction> readLoadScript(const std::string& path);
// The same from text (`name` stands for the file in messages).
std::vector<LoadAction> parseLoadScript(const std::string& text, const std::string& name);

const char* navigationTypeName(vlm::platform::NavigationType type);

}  // namespace player
