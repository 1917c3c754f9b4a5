#pragma once
// vlm-player audit: runs one creative on the WebKit platform with our MRAID bridge and reports what
// it did, for a creative developer before an ad goes live.
//
//   vlm-player audit FILE|URL [--interstitial] [--frame X,Y,W,H] [--for SECONDS] [--script FILE]
//                             [--json] [--screenshots DIR]
//
// FILE is an HTML creative on disk (its parent folder is served with it, so relative resources
// load, "../" ones included; a parent too large to copy leaves its own folder only);
// URL an http(s) creative page. The player serves it from a fixture ad server of its own on
// 127.0.0.1, loads it through the library into a banner (320x50 just below the status bar) or an
// interstitial (the whole screen), or into the frame --frame gives, and reports:
// every MRAID command the creative sent (its arguments; accepted, or refused and why, by the bridge
// script or by the library), every event the library sent to the page, the MRAID error events the
// creative received, its console messages and uncaught script errors, the host's delegate calls
// with their frames, the final MRAID state and frame, and the screenshots taken (at the start,
// after each state change and at the end). --json prints the same report as one JSON object.
//
// The JSON report: {"creative", "placement", "frame": [x, y, w, h], "seconds", "passed",
//   "commands": [{"time", "page", "command", "arguments": {...}, "status": "accepted"|"refused",
//                 "by": "bridge script"|"library", "reason"}],
//   "events": [{"time", "page", "event", "arguments": [...]}],
//   "errors": [{"time", "page", "action", "message", "from": "bridge script"|"library"}],
//   "scriptErrors", "consoleErrors", "libraryScriptErrors",
//   "console": [{"time", "page", "level", "text", "source", "line"}],
//   "host": [{"time", "call", "frame": [x, y, w, h], "detail"}], "navigations", "actions",
//   "problems", "finalState", "finalFrame", "screenshots": {"folder", "files": [{"time", "file", "reason"}]}}
// Times are seconds since the load began; "page" counts the web views in the order they were made
// (1 is the creative's). A command refused by the bridge script was never sent: its arguments are
// unknown ({}). "libraryScriptErrors" are errors thrown by the library's own statements in the page;
// they do not count against the creative.
//
// "problems" are findings of the audit itself: a creative that names mraid (or loads mraid.js) but
// ended without the bridge's mraid object. Script errors include the exceptions of the creative's
// MRAID listeners (the bridge reports them as the page's own errors); "consoleErrors" are the
// creative's console.error lines. A command the library refuses (bad arguments, a state that does
// not allow it, and any other refusal it reports to the page with an MRAID error event for that
// command) is a refused command with the library's reason and an MRAID error event.
//
// Exit status: 0 when the creative received no MRAID error event, raised no script error, wrote
// no console error and showed no problem, 1 otherwise (or when the run could not be made), 2 for
// bad usage.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace player {

int runAudit(const std::vector<std::string>& args);

// A bridge URL the creative navigated to, as a command and its arguments: "vlm://resize?x=1" →
// {"resize", {"x": "1"}}; the legacy form "vlm:progress:50" → {"progress", {"value": "50"}}.
// Nothing for other URLs.
struct AuditCommand {
    std::string name;
    nlohmann::ordered_json arguments = nlohmann::ordered_json::object();
};
std::optional<AuditCommand> decodeBridgeURL(const std::string& url);

// The MRAID events a statement the library ran in a page fires, in order:
// "mraid.fireStateChangeEvent('expanded')" → {"stateChange", ["expanded"]}. Arguments are the
// statement's literals (quotes removed, numbers and booleans as JSON); an error event's message
// has its "&rsquo;" turned back into an apostrophe.
struct AuditEvent {
    std::string name;
    nlohmann::ordered_json arguments = nlohmann::ordered_json::array();
};
std::vector<AuditEvent> decodeEventStatement(const std::string& statement);

// The report as readable text: grouped sections, one timed line each.
std::string auditText(const nlohmann::ordered_json& report);

}  // namespace player
