// vlm-player audit (see Audit.h).
//
// How the report is gathered. The WebKit platform's web-view observer (WebKitObserver.h) gives the
// creative's bridge navigations, the statements the library runs in its pages and their console.
// A command is judged three ways:
//   - the bridge script refuses it in the page (bad properties, a state that does not allow it):
//     it is never sent and the creative gets an MRAID error event;
//   - the library's bridge refuses its URL (arguments it cannot read): a second bridge, posting on
//     a notification centre of its own so nothing acts on it, gives the same verdict and reason;
//   - the library answers it with an MRAID error event naming the command.
// Otherwise it is accepted. Every MRAID error event the creative receives, whoever sends it, is
// seen through a listener that the served copy of the bridge script registers as it loads (before
// any creative script runs) and that writes the event to the console with a marker; those lines
// are taken out of the console section.

#include "Audit.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

#include "AdCall.h"
#include "Common.h"
#include "Display.h"
#include "FixtureAdServer.h"
#include "LoadScript.h"
#include "Options.h"
#include "lib/adserver/VLMURLManager.h"
#include "lib/core/VLMLogger.h"
#include "lib/display/VLMAdViewController.h"
#include "lib/display/VLMRefusal.h"
#include "lib/display/VLMWebView.h"
#include "lib/mraid/VLMMRAIDBridge.h"
#include "platform/webkit/WebKitAlert.h"
#include "platform/webkit/WebKitWebViewImpl.h"
#include "vlm/VLMAdView.h"
#include "vlm/VLMBannerView.h"
#include "vlm/VLMInterstitialView.h"
#include "vlm/platform/Application.h"
#include "vlm/platform/NotificationCenter.h"
#include "vlm/platform/RunLoop.h"
#include "vlm/platform/ui/Button.h"
#include "vlm/platform/ui/ViewController.h"
#include "vlm/platform/ui/Window.h"
#include "vlm/platform/webkit/WebKitPlatform.h"

namespace player {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using vlm::platform::RunLoop;
using vlm::platform::webkit::WebKitPlatform;
using vlm::platform::webkit::WebKitWebViewImpl;

// The help text of --for states this default in words, so the two have to change together.
constexpr double kDefaultSeconds = 10;
// The listener script below spells the same text, trailing space included.
// AuditRecorder::console() cuts exactly this many characters off the line and parses the rest as
// JSON, so a change to one spelling has to be made in the other.
constexpr const char* kErrorMarker = "vlm-audit:error ";
// Uncaught errors thrown by the statements the library runs in the page (a probe for a function
// the creative may define, an event fired before the bridge script is there) are the library's,
// not the creative's: they are listed on their own and do not fail the audit. So are errors whose
// details the engine hides (this text, no source): they cannot be traced to the creative.
constexpr const char* kHiddenError = "Script error.";
// Registered by the served bridge script; writes each MRAID error event with the marker.
constexpr const char* kErrorListener = R"JS(
;(function() {
    if (typeof mraid === 'undefined' || !mraid.addEventListener) return;
    mraid.addEventListener('error', function(message, action) {
        console.info('vlm-audit:error ' + JSON.stringify({message: String(message), action: String(action)}));
    });
})();
)JS";

// Whether the page's document or one of its scripts' addresses names mraid.
constexpr const char* kUsesMRAIDProbe =
    "(function(){var h=document.documentElement?document.documentElement.outerHTML:'';"
    "if(/\\bmraid\\b/.test(h))return true;"
    "for(var i=0;i<document.scripts.length;i++)if(/mraid\\.js/i.test(document.scripts[i].src))return true;"
    "return false})()";

// An empty optional means a choice made later in runAudit(): no timed actions, a new temporary
// folder for the pictures, or the placement's own default frame.
struct AuditOptions {
    std::string creative;
    bool interstitial = false;
    double seconds = kDefaultSeconds;
    std::optional<std::string> script;
    bool json = false;
    std::optional<std::string> screenshots;
    bool logging = false;
    std::optional<VLMRect> frame;
};

// The callbacks hold `o` by reference and fill it while Options::parse() runs, so `o` has to
// outlive the parsing. Values are checked as they are read, before the display, the server or the
// platform is started.
void addAuditOptions(Options& options, AuditOptions& o) {
    options.positional([&o](const std::string& v) {
        if (!o.creative.empty()) throw UsageError("audit takes one creative, got '" + v + "' too");
        o.creative = v;
    });
    options.flag("--interstitial", "load the creative into an interstitial (default: a 320x50 banner)",
                 [&o] { o.interstitial = true; });
    options.value("--for", "seconds the creative runs (default 10)", [&o](const std::string& v) {
        // Zero is accepted: the end timer is then due as soon as the loop runs, and the report is
        // still written.
        o.seconds = Options::toDouble("--for", v);
        if (o.seconds < 0) throw UsageError("option --for needs 0 or more");
    });
    options.value("--script", "JSON-lines file of timed actions (as load --script on WebKit)",
                  [&o](const std::string& v) {
                      if (v.empty()) throw UsageError("option --script needs a file name");
                      o.script = v;
                  });
    options.value("--frame",
                  "the ad view's frame X,Y,W,H in the root view (default: a 320x50 banner just below "
                  "the status bar, or the whole screen for an interstitial)",
                  [&o](const std::string& v) { o.frame = parseFrameOption(v); });
    options.flag("--json", "print the report as one JSON object", [&o] { o.json = true; });
    options.flag("--logging", "the library's log lines (on standard error)", [&o] { o.logging = true; });
    options.value("--screenshots", "folder for the screenshots (default: a new temporary folder)",
                  [&o](const std::string& v) {
                      if (v.empty()) throw UsageError("option --screenshots needs a folder");
                      o.screenshots = v;
                  });
}

// "320x50"; fractions only where there are some.
std::string sizeText(VLMSize size) {
    // %g drops trailing zeros, so 320 by 50.5 prints as "320x50.5".
    auto number = [](float v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
        return std::string(text);
    };
    return number(size.width) + "x" + number(size.height);
}

// The test is case-sensitive and looks at the very start of the text. Whatever fails it is handled
// by runAudit() as the path of a local file, which then has to exist.
bool isURL(const std::string& text) {
    return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file, with no
// exception. A caller that must tell the two apart has to check the path first, as
// bridgeScriptSource() does.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bridge script the ad server serves: the source tree's, else the installed copy.
fs::path bridgeScriptSource() {
    // The order decides: when both copies exist, the source tree's script is the one audited
    // against. The error_code overload makes a missing path a plain "no" instead of an exception,
    // so the loop can go on to the next candidate.
    for (const char* candidate : {VLM_PLAYER_SOURCE_BRIDGE_SCRIPT, VLM_PLAYER_INSTALLED_BRIDGE_SCRIPT}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    throw std::runtime_error("the MRAID bridge script is not installed (looked for " +
                             std::string(VLM_PLAYER_SOURCE_BRIDGE_SCRIPT) + ")");
}

fs::path makeTempFolder(const char* prefix) {
    // mkdtemp() needs the six X at the end of the name and overwrites them in place with the name
    // it creates, so the path is kept in a writable string that is then returned.
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

// The order x, y, width, height is a contract with frameText(), which reads the four numbers back
// by index.
Json frameJson(VLMRect frame) {
    return Json::array({frame.origin.x, frame.origin.y, frame.size.width, frame.size.height});
}

// Splits "a, 'b,c', 3" into its literals, quotes removed; numbers and booleans become JSON values.
Json parseArguments(std::string_view text) {
    // Starting from an explicit array makes a call without arguments print as [] and not null. The
    // text "a, 'b,c', 3" gives ["a", "b,c", 3]: the comma inside the quotes does not split, and
    // the bare word stays text.
    Json out = Json::array();
    std::size_t i = 0;
    auto skipSpaces = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    };
    while (true) {
        skipSpaces();
        if (i >= text.size()) break;
        if (text[i] == '\'' || text[i] == '"') {
            const char quote = text[i++];
            std::string value;
            while (i < text.size() && text[i] != quote) {
                // \n and \t become the characters they name; another escaped character stands for
                // itself, so \' adds a quote to the value without ending it. A backslash that is
                // the last character of the text is kept as it is.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    const char next = text[++i];
                    value += next == 'n' ? '\n' : next == 't' ? '\t' : next;
                } else {
                    value += text[i];
                }
                ++i;
            }
            // With no closing quote in the text this leaves `i` one past the size. The checks that
            // follow compare with < and >=, so the loop still ends and the value read so far is
            // kept.
            ++i;  // the closing quote
            out.push_back(value);
        } else {
            const std::size_t start = i;
            while (i < text.size() && text[i] != ',') ++i;
            std::string raw(text.substr(start, i - start));
            while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.pop_back();
            // Parsing without exceptions returns a discarded value for text that is not JSON, such
            // as default, which is then kept as a string. 3 becomes a number and true a boolean.
            Json value = Json::parse(raw, nullptr, false);
            out.push_back(value.is_discarded() ? Json(raw) : value);
        }
        skipSpaces();
        if (i < text.size() && text[i] == ',') ++i;
    }
    return out;
}

// The end of a call's argument list that starts at `open` (just after "("), minding quotes.
std::size_t closingParenthesis(std::string_view text, std::size_t open) {
    // Nested parentheses are counted and quoted ones ignored. For "f('a)',g(1))" with `open` at 2,
    // the one at 4 lies in quotes, the one at 10 closes g's depth of 1, and 11 is returned.
    char quote = 0;
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            // Skipping the character after a backslash keeps an escaped quote from ending the
            // literal too early.
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) return i;
            --depth;
        }
    }
    // The list is not closed within the text; decodeEventStatement() stops scanning on this.
    return std::string_view::npos;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search goes on after the inserted text, so a replacement that contains `from` is not
    // replaced again and the loop ends. `from` must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string seconds3(double s) {
    char buffer[32];
    // The width of 7 pads short times so that the columns of the report line up: 1.5 prints as "
    // 1.500s", and times up to 999.999 keep the same width.
    std::snprintf(buffer, sizeof buffer, "%7.3fs", s);
    return buffer;
}

std::string shorten(const std::string& text, std::size_t max = 110) {
    // Line breaks go first, so a long or multi-line text still takes one line of the report. With
    // `max` at 60, a text of 61 characters keeps its first 57 and gets three dots. `max` must be
    // at least 3, since the subtraction below is unsigned.
    std::string oneLine = replaceAll(replaceAll(text, "\r", " "), "\n", " ");
    if (oneLine.size() <= max) return oneLine;
    return oneLine.substr(0, max - 3) + "...";
}

std::string argumentsText(const Json& arguments) {
    std::string out;
    // Commands carry named arguments and print as "width=320 height=50"; events carry a list and
    // print as "320, 50". Strings are taken with get() because dump() would put quotes around
    // them. Other kinds of value give an empty text, which the callers take as "no arguments".
    if (arguments.is_object()) {
        for (const auto& [key, value] : arguments.items()) {
            if (!out.empty()) out += ' ';
            out += key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
        }
    } else if (arguments.is_array()) {
        for (const auto& value : arguments) {
            if (!out.empty()) out += ", ";
            out += value.is_string() ? value.get<std::string>() : value.dump();
        }
    }
    return out;
}

std::string frameText(const Json& frame) {
    // Anything but a list of four gives an empty text. [0, 20, 320, 50] prints as "0,20 320x50".
    if (!frame.is_array() || frame.size() != 4) return "";
    std::ostringstream out;
    out << frame[0].get<double>() << "," << frame[1].get<double>() << " " << frame[2].get<double>() << "x"
        << frame[3].get<double>();
    return out.str();
}

// The host's own screen: every orientation allowed.
class HostViewController : public vlm::platform::ViewController {
  public:
    // The mask leaves out no orientation, so this host is not what limits a rotate action of the
    // script.
    unsigned supportedInterfaceOrientations() const override {
        return vlm::platform::InterfaceOrientationMaskAll;
    }
};

// What one run saw, as the report's JSON.
class AuditRecorder {
  public:
    // `start` is the zero of the report's times. It has to come from the main run loop's clock,
    // because now() subtracts it from that clock.
    explicit AuditRecorder(vlm::platform::TimePoint start) : start_(start), checker_(center_) {}

    double now() const { return std::chrono::duration<double>(RunLoop::main().now() - start_).count(); }

    int pageOf(WebKitWebViewImpl& view) {
        // The number is worked out before the insertion and is dropped when the view is known
        // already, so views are numbered 1, 2, 3 in the order they are first seen and keep their
        // number. runAudit() calls this as a view is created, before it has sent anything.
        auto [it, added] = pages_.emplace(&view, static_cast<int>(pages_.size()) + 1);
        (void)added;
        return it->second;
    }

    void navigated(WebKitWebViewImpl& view, const vlm::platform::NavigationAction& action, bool allowed) {
        const int page = pageOf(view);
        // A URL that decodes as a bridge command goes into the command list and returns early, so
        // it does not also show up among the other navigations.
        if (auto command = decodeBridgeURL(action.url)) {
            // A command starts as accepted and can be turned to refused in two places: just below,
            // from the checker's verdict on the URL, or later in judgeByLibrary(), when the
            // library sends an error event that names it.
            Json entry{{"time", now()},
                       {"page", page},
                       {"command", command->name},
                       {"arguments", command->arguments},
                       {"status", "accepted"}};
            VLMError error;
            // A legacy URL answers true even when it filled the error: the domain tells.
            if (!checker_.processEvent(action.url, &error) || !error.domain().empty()) {
                entry["status"] = "refused";
                entry["by"] = "library";
                // An empty domain here means that processEvent() answered false without filling
                // the error, so there is no description to quote.
                entry["reason"] = error.domain().empty() ? std::string("not a command the library knows")
                                                         : error.localizedDescription();
            }
            commands_.push_back(std::move(entry));
            return;
        }
        navigations_.push_back({{"time", now()},
                                {"page", page},
                                {"url", action.url},
                                {"type", navigationTypeName(action.type)},
                                {"allowed", allowed}});
    }

    void evaluated(WebKitWebViewImpl& view, const std::string& statement) {
        const int page = pageOf(view);
        // One statement may hold several event calls; they are recorded in the order in which they
        // stand in the text.
        for (auto& event : decodeEventStatement(statement)) {
            // The picture is queued and not taken here, because this runs inside a callback of the
            // web view. A change to "expanded" queues "state-expanded", which runAudit() collects
            // between two runs of the loop.
            if (event.name == "stateChange" && !event.arguments.empty() && event.arguments[0].is_string())
                pendingShots_.push_back("state-" + event.arguments[0].get<std::string>());
            // Kept until the page's listener writes the same error to the console. mraidError()
            // then finds it here and knows that the library sent it. The list of arguments is
            // copied here because the entry below moves it away.
            if (event.name == "error") nativeErrors_.push_back(event.arguments);
            if (event.name == "error" && event.arguments.size() >= 2) judgeByLibrary(event.arguments);
            events_.push_back({{"time", now()},
                               {"page", page},
                               {"event", event.name},
                               {"arguments", std::move(event.arguments)}});
        }
    }

    void console(WebKitWebViewImpl& view, const vlm::platform::webkit::ConsoleMessage& message) {
        const int page = pageOf(view);
        // A thrown error whose text happens to begin with the marker is not taken for a listener
        // line. A marked line that does not parse to an object falls through and is listed like
        // other console output.
        if (!message.uncaughtError && message.text.rfind(kErrorMarker, 0) == 0) {
            const Json error =
                Json::parse(message.text.substr(std::string_view(kErrorMarker).size()), nullptr, false);
            if (error.is_object()) {
                mraidError(page, error.value("message", ""), error.value("action", ""));
                return;
            }
        }
        Json entry{{"time", now()}, {"page", page}, {"level", message.level}, {"text", message.text}};
        if (!message.sourceURL.empty()) entry["source"] = message.sourceURL;
        if (message.line > 0) entry["line"] = message.line;
        if (!message.uncaughtError) {
            // console.error from the creative is an error it reports itself: it counts.
            if (message.level == "error" && !message.fromEvaluation) consoleErrors_.push_back(entry);
            console_.push_back(std::move(entry));
        } else if (message.fromEvaluation || (message.text == kHiddenError && message.sourceURL.empty())) {
            // This list is left out of the pass condition in report(), unlike the one below it.
            hiddenErrors_.push_back(std::move(entry));
        } else {
            scriptErrors_.push_back(std::move(entry));
        }
    }

    // "frame" and "detail" are written when there is something to say; auditText() tests for the
    // keys before it prints them.
    void host(const std::string& call, std::optional<VLMRect> frame = {}, const std::string& detail = {}) {
        Json entry{{"time", now()}, {"call", call}};
        if (frame) entry["frame"] = frameJson(*frame);
        if (!detail.empty()) entry["detail"] = detail;
        host_.push_back(std::move(entry));
    }

    void action(const Json& fields) {
        // The ordered JSON type keeps insertion order, so the time comes first in the printed
        // entry and the action's own fields follow it.
        Json entry{{"time", now()}};
        entry.update(fields);
        actions_.push_back(std::move(entry));
    }

    // A single entry here fails the audit, whatever the other lists hold.
    void problem(const std::string& text) { problems_.push_back({{"time", now()}, {"text", text}}); }

    // What the library refused the creative (a click without the user's tap, a scheme, a
    // command from a frame not its own): a command refused by the library, and a problem.
    void refused(const vlm::detail::VLMRefusal& refusal) {
        // The refusal goes into two lists because a refused command does not fail the audit by
        // itself, while a problem does. The entry has no page number, so the text report shows it
        // without one.
        const std::string reason = vlm::detail::refusalReasonName(refusal.reason);
        commands_.push_back({{"time", now()},
                             {"command", refusal.action},
                             {"arguments", {{"url", refusal.url}}},
                             {"status", "refused"},
                             {"by", "library"},
                             {"reason", reason + ": " + refusal.message}});
        problem("refused " + refusal.action + " of " + refusal.url + " (" + reason + "): " + refusal.message);
    }

    // Handing out the queue also empties it, so a state change is pictured once even though
    // runAudit() asks repeatedly.
    std::vector<std::string> takePendingShots() { return std::exchange(pendingShots_, {}); }
    void screenshot(const std::string& file, const std::string& reason) {
        screenshots_.push_back({{"time", now()}, {"file", file}, {"reason", reason}});
    }
    // A missing picture says nothing about the creative: noted, not counted.
    void screenshotFailed(const std::string& reason, const std::string& why) {
        screenshots_.push_back({{"time", now()}, {"reason", reason}, {"error", why}});
    }

    Json report(Json head, const std::string& folder, const std::string& state,
                std::optional<VLMRect> frame) {
        // Starting from the caller's head puts the creative, placement, frame and duration at the
        // top of the printed object.
        Json report = std::move(head);
        // Four lists decide the result. Refused commands, the library's own script errors, script
        // actions that were not done and missing pictures are reported without changing it.
        report["passed"] =
            errors_.empty() && scriptErrors_.empty() && consoleErrors_.empty() && problems_.empty();
        report["commands"] = commands_;
        report["events"] = events_;
        report["errors"] = errors_;
        report["scriptErrors"] = scriptErrors_;
        report["consoleErrors"] = consoleErrors_;
        report["libraryScriptErrors"] = hiddenErrors_;
        report["console"] = console_;
        report["host"] = host_;
        report["navigations"] = navigations_;
        report["actions"] = actions_;
        report["problems"] = problems_;
        report["finalState"] = state;
        // An absent frame becomes null, which auditText() recognises by testing for an array.
        report["finalFrame"] = frame ? frameJson(*frame) : Json();
        report["screenshots"] = {{"folder", folder}, {"files", screenshots_}};
        return report;
    }

  private:
    // An MRAID error event the creative received: from the library when one of its error events
    // says the same, else from the bridge script, which then refused a command that was never sent.
    void mraidError(int page, const std::string& message, const std::string& action) {
        // The matching relies on evaluated() having stored the library's event before the page's
        // listener reports it. Message and action must both be equal, so the two texts have to be
        // decoded alike; see the replacement at the end of decodeEventStatement().
        bool fromLibrary = false;
        for (auto it = nativeErrors_.begin(); it != nativeErrors_.end(); ++it) {
            if (it->size() >= 2 && (*it)[0] == message && (*it)[1] == action) {
                // The match is used up, so the same error sent twice by the library is paired with
                // two reports from the page, and a third one would be put down to the bridge
                // script. Erasing invalidates the iterator, hence the break.
                nativeErrors_.erase(it);
                fromLibrary = true;
                break;
            }
        }
        errors_.push_back({{"time", now()},
                           {"page", page},
                           {"action", action},
                           {"message", message},
                           {"from", fromLibrary ? "library" : "bridge script"}});
        // A command refused in the page produced no navigation and so has no entry yet. One is
        // added here, with empty arguments because the error event does not carry them.
        if (!fromLibrary)
            commands_.push_back({{"time", now()},
                                 {"page", page},
                                 {"command", action},
                                 {"arguments", Json::object()},
                                 {"status", "refused"},
                                 {"by", "bridge script"},
                                 {"reason", message}});
    }

    // The library's error event names a command: the latest one of that name still accepted.
    void judgeByLibrary(const Json& arguments) {
        // An error whose action is not a string gives an empty name, which matches no accepted
        // command, since decodeBridgeURL() rejects empty names.
        const std::string action = arguments[1].is_string() ? arguments[1].get<std::string>() : "";
        // The search runs backwards and passes over entries already refused. With two accepted
        // resize commands, a first error naming resize marks the later one and a second error
        // marks the earlier one. When nothing matches, the command list is left as it is.
        for (auto it = commands_.rbegin(); it != commands_.rend(); ++it) {
            if ((*it)["command"] == action && (*it)["status"] == "accepted") {
                (*it)["status"] = "refused";
                (*it)["by"] = "library";
                (*it)["reason"] =
                    arguments[0].is_string() ? arguments[0].get<std::string>() : arguments[0].dump();
                return;
            }
        }
    }

    vlm::platform::TimePoint start_;
    // Declared before checker_, which is constructed on it: members are built in this order and
    // destroyed in reverse, so the centre is there for the whole life of the bridge.
    vlm::platform::NotificationCenter center_;
    VLMMRAIDBridge checker_;
    std::map<const WebKitWebViewImpl*, int> pages_;
    // Explicit arrays, because a default JSON value is null and an empty list should print as [].
    Json commands_ = Json::array(), events_ = Json::array(), errors_ = Json::array(),
         scriptErrors_ = Json::array(), hiddenErrors_ = Json::array(), console_ = Json::array(),
         consoleErrors_ = Json::array(), host_ = Json::array(), navigations_ = Json::array(),
         actions_ = Json::array(), problems_ = Json::array(), screenshots_ = Json::array();
    // Library error events that the page has not reported back yet.
    std::vector<Json> nativeErrors_;
    std::vector<std::string> pendingShots_;
};

std::shared_ptr<VLMAdViewDelegate> makeDelegate(AuditRecorder& recorder,
                                                const std::shared_ptr<vlm::platform::ViewController>& host,
                                                bool& loaded, bool& gone) {
    // The callbacks refer to the recorder and to the two flags by reference, so these must outlive
    // their use; runAudit() detaches the delegate before it returns. `loaded` lets the pictures
    // begin, and `gone` ends the run before its time is up.
    auto d = std::make_shared<VLMAdViewDelegate>();
    d->viewController = host;
    auto plain = [&recorder](const char* name) {
        return [&recorder, name](VLMAdView&) { recorder.host(name); };
    };
    auto withFrame = [&recorder](const char* name) {
        return [&recorder, name](VLMAdView&, VLMRect frame) { recorder.host(name, frame); };
    };
    d->adViewDidLoad = [&recorder, &loaded](VLMAdView& v) {
        recorder.host("adViewDidLoad:", v.frame());
        loaded = true;
    };
    // Recording a problem is what makes a failed load fail the audit: such a run may have no error
    // events at all.
    d->adViewDidFailToLoadWithError = [&recorder, &gone](VLMAdView&, const VLMError& error) {
        recorder.host("adView:didFailToLoadWithError:", {}, error.localizedDescription());
        recorder.problem("the creative did not load: " + error.localizedDescription());
        gone = true;
    };
    d->adViewShouldHandleURL = [&recorder](VLMAdView&, const std::string& url) {
        recorder.host("adView:shouldHandleURL:", {}, url);
        return true;
    };
    d->adViewDidReceiveMessage = [&recorder](VLMAdView&, const std::string& message) {
        recorder.host("adView:didReceiveMessage:", {}, message);
    };
    d->adViewWillPresentModalView = plain("adViewWillPresentModalView:");
    d->adViewWillDismissModalView = plain("adViewWillDismissModalView:");
    d->adViewWillPerformActionWithExit = [&recorder](VLMAdView&, bool exit) {
        recorder.host("adView:willPerformActionWithExit:", {}, exit ? "exit" : "no exit");
    };
    // An ad that goes away ends the run early but is not a problem, so a creative that closes
    // itself can still pass.
    d->adViewDidDisappear = [&recorder, &gone](VLMAdView&) {
        recorder.host("adViewDidDisappear:");
        gone = true;
    };
    d->adViewDidCollapse = plain("adViewDidCollapse:");
    d->adViewWillResizeWithFrame = withFrame("adView:willResizeWithFrame:");
    d->adViewDidFailToResizeError = [&recorder](VLMAdView&, const VLMError& error) {
        recorder.host("adViewDidFailToResize:error:", {}, error.localizedDescription());
    };
    d->adViewDidResizeWithFrame = withFrame("adView:didResizeWithFrame:");
    d->adViewWillExpandWithFrame = withFrame("adView:willExpandWithFrame:");
    d->adViewDidExpandWithFrame = withFrame("adView:didExpandWithFrame:");
    d->adViewDidCloseResizeWithFrame = withFrame("adView:didCloseResizeWithFrame:");
    d->adViewDidCloseExpandWithFrame = withFrame("adView:didCloseExpandWithFrame:");
    // The callback holds the host weakly, so it does not keep it alive, and returns null once the
    // host is gone.
    std::weak_ptr<vlm::platform::ViewController> weakHost = host;
    d->viewControllerForAdView = [weakHost](VLMAdView&) { return weakHost.lock(); };
    return d;
}

vlm::platform::WebView* creativePage(const std::shared_ptr<VLMAdView>& view) {
    // The view, its controller and the web view are tested in this order because each is reached
    // through the one before. Null means that there is no page to run a script in.
    if (!view || !view->adViewController() || !view->adViewController()->hasWebView()) return nullptr;
    return &view->adViewController()->webViewPointer()->engine();
}

void perform(const LoadAction& action, const std::shared_ptr<VLMAdView>& view, AuditRecorder& recorder) {
    using Kind = LoadAction::Kind;
    // What is noted as "done" depends on the kind: a tap, a turn or an alert passes on the answer
    // it got, while a host call or a hide counts as done once it has been made. An action that was
    // not done is shown in the report but does not fail the audit.
    switch (action.kind) {
        case Kind::Tap: {
            // False covers both cases: no button was found for the action, or the button did not
            // take the tap.
            const auto button = tapTarget(action, *view);
            const bool tapped = button && button->tap();
            recorder.action({{"action", "tap " + action.text}, {"done", tapped}});
            return;
        }
        case Kind::Call:
            performHostCall(action, *view);
            recorder.action({{"action", action.text}, {"done", true}});
            return;
        case Kind::Rotate: {
            auto* webkit = WebKitPlatform::current();
            const bool turned = webkit && webkit->app().turnInterfaceForDeviceOrientation(action.orientation);
            recorder.action({{"action", "rotate " + std::to_string(action.orientation)}, {"done", turned}});
            return;
        }
        case Kind::Hide:
            view->setHidden(action.hidden);
            recorder.action({{"action", action.hidden ? "hide" : "show"}, {"done", true}});
            return;
        case Kind::Alert: {
            auto* alerts = vlm::platform::webkit::WebKitAlertPresenter::current();
            const bool answered = alerts && alerts->answer(action.index, action.typed);
            recorder.action({{"action", "alert " + std::to_string(action.index)}, {"done", answered}});
            return;
        }
        case Kind::Js: {
            auto* page = creativePage(view);
            // The script is shortened for the report alone; the full text is what runs. Here
            // "done" means that a page was there to run it in, and the result is added in that
            // case.
            Json entry{{"action", "js " + shorten(action.text, 60)}, {"done", page != nullptr}};
            if (page) entry["result"] = page->evaluateScript(action.text);
            recorder.action(entry);
            return;
        }
        default:
            recorder.action({{"action", "unsupported"},
                             {"done", false},
                             {"detail", "this action does not apply to an audit"}});
            return;
    }
}

// The ad the fixture server answers every call with.
Json adJson(const std::string& scriptURL, bool interstitial) {
    // The sizes are written as text, not numbers. A banner is 320 by 50 in portrait and an
    // interstitial 320 by 480.
    const std::string width = "320", height = interstitial ? "480" : "50";
    return {{"ad",
             {{"insertionId", "1"},
              {"scriptUrl", scriptURL},
              {"portraitWidth", width},
              {"portraitHeight", height},
              {"landscapeWidth", interstitial ? "480" : "480"},
              {"landscapeHeight", interstitial ? "320" : "50"}}}};
}

}  // namespace

std::optional<AuditCommand> decodeBridgeURL(const std::string& url) {
    if (url.rfind("vlm:", 0) != 0) return std::nullopt;
    AuditCommand command;
    if (url.rfind("vlm://", 0) == 0) {
        const std::string rest = url.substr(6);
        // When none of the three characters occurs the position is npos, and substr() then takes
        // the whole rest as the name.
        const std::size_t end = rest.find_first_of("?/#");
        command.name = rest.substr(0, end);
        const std::size_t query = rest.find('?');
        if (query != std::string::npos) {
            std::string arguments = rest.substr(query + 1);
            // A fragment is not part of the arguments: "url=x#top" is cut to "url=x" before it is
            // split.
            if (const auto hash = arguments.find('#'); hash != std::string::npos) arguments.resize(hash);
            for (const auto& [key, value] : VLMURLManager::dictionaryFromArgumentsString(arguments))
                command.arguments[key] = value;
        }
    } else {
        const std::string rest = url.substr(4);
        // The first colon alone separates, so "vlm:name:a:b" keeps "a:b" as its value. Without a
        // second colon the command has no arguments.
        const std::size_t colon = rest.find(':');
        command.name = rest.substr(0, colon);
        if (colon != std::string::npos) command.arguments["value"] = rest.substr(colon + 1);
    }
    if (command.name.empty()) return std::nullopt;
    return command;
}

std::vector<AuditEvent> decodeEventStatement(const std::string& statement) {
    constexpr std::string_view kPrefix = "mraid.fire";
    std::vector<AuditEvent> events;
    for (std::size_t at = statement.find(kPrefix); at != std::string::npos;
         at = statement.find(kPrefix, at)) {
        // The name is the run of letters and digits after the prefix. In
        // "mraid.fireStateChangeEvent('expanded')" it is StateChangeEvent, which the steps below
        // turn into stateChange with the arguments ["expanded"].
        std::size_t nameEnd = at + kPrefix.size();
        while (nameEnd < statement.size() && std::isalnum(static_cast<unsigned char>(statement[nameEnd])))
            ++nameEnd;
        std::string name = statement.substr(at + kPrefix.size(), nameEnd - at - kPrefix.size());
        // The prefix without a name, or a name that is not directly followed by a parenthesis, is
        // not an event call. The search resumes behind it, which is at least the prefix's length
        // further on, so the loop always advances.
        if (nameEnd >= statement.size() || statement[nameEnd] != '(' || name.empty()) {
            at = nameEnd;
            continue;
        }
        const std::size_t close = closingParenthesis(statement, nameEnd + 1);
        // The rest of the statement cannot be read reliably; the events found before it are still
        // returned.
        if (close == std::string::npos) break;
        // The length test keeps a name that is just "Event" from becoming empty, which would break
        // the access to its first character below.
        if (name.size() > 5 && name.ends_with("Event")) name.resize(name.size() - 5);
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        AuditEvent event;
        event.name = name;
        event.arguments =
            parseArguments(std::string_view(statement).substr(nameEnd + 1, close - nameEnd - 1));
        // mraidError() compares this text with the message the page reports, so the entity is
        // replaced by the character it stands for. Otherwise a library error with an apostrophe
        // would be put down to the bridge script.
        if (name == "error" && !event.arguments.empty() && event.arguments[0].is_string())
            event.arguments[0] = replaceAll(event.arguments[0].get<std::string>(), "&rsquo;", "\u2019");
        events.push_back(std::move(event));
        // Going on from the closing parenthesis means that text inside the arguments which looks
        // like an event call is not counted as an event.
        at = close;
    }
    return events;
}

std::string auditText(const Json& report) {
    std::ostringstream out;
    const auto time = [](const Json& entry) { return seconds3(entry.value("time", 0.0)); };
    const auto page = [](const Json& entry) {
        // Entries without a page number count as page 1, and page 1 is not printed, so the mark
        // appears just for second and later pages.
        const int p = entry.value("page", 1);
        return p > 1 ? " [page " + std::to_string(p) + "]" : std::string();
    };
    // Indexing a const JSON object requires the key to exist, so a report passed in here must hold
    // the lists read this way, empty or not. "consoleErrors" is tested first and may be absent.
    const std::size_t errors = report["errors"].size(), scriptErrors = report["scriptErrors"].size();
    const std::size_t consoleErrors = report.contains("consoleErrors") ? report["consoleErrors"].size() : 0;
    const std::size_t problems = report["problems"].size();
    out << "audit of " << report.value("creative", "") << " (" << report.value("placement", "") << ")\n";
    // The verdict is read from the report and not worked out again, so the text, the JSON output
    // and the exit code agree.
    out << "result: " << (report.value("passed", false) ? "PASS" : "FAIL") << " - " << errors
        << " MRAID error event" << (errors == 1 ? "" : "s") << ", " << scriptErrors << " script error"
        << (scriptErrors == 1 ? "" : "s");
    if (consoleErrors) out << ", " << consoleErrors << " console error" << (consoleErrors == 1 ? "" : "s");
    if (problems) out << ", " << problems << " problem" << (problems == 1 ? "" : "s");
    out << "\n";
    // `line` turns one entry into text; the time, the page mark and the count are added here.
    // Sections called without a condition print "none" when empty, while those behind an emptiness
    // test are left out altogether.
    auto section = [&](const char* title, const Json& entries, auto line) {
        out << "\n" << title << " (" << entries.size() << ")\n";
        if (entries.empty()) out << "  none\n";
        for (const auto& entry : entries)
            out << "  " << time(entry) << "  " << line(entry) << page(entry) << "\n";
    };
    if (!report["problems"].empty())
        section("Problems", report["problems"], [](const Json& e) { return e.value("text", ""); });
    section("MRAID commands", report["commands"], [](const Json& e) {
        std::string text = e.value("command", "");
        const std::string arguments = argumentsText(e["arguments"]);
        if (!arguments.empty()) text += " " + shorten(arguments, 70);
        if (e.value("status", "") == "refused")
            text += "  -> REFUSED by the " + e.value("by", "") + ": " + e.value("reason", "");
        else
            text += "  -> accepted";
        return text;
    });
    section("Events sent to the page", report["events"], [](const Json& e) {
        const std::string arguments = argumentsText(e["arguments"]);
        return e.value("event", "") + (arguments.empty() ? "" : " " + shorten(arguments, 80));
    });
    section("MRAID error events", report["errors"], [](const Json& e) {
        return e.value("action", "") + ": " + e.value("message", "") + " (from the " + e.value("from", "") +
               ")";
    });
    auto where = [](const Json& e) {
        // Gives " (source:line)", or just the source when the line is unknown, or nothing without
        // a source.
        if (!e.contains("source")) return std::string();
        return " (" + e.value("source", "") +
               (e.contains("line") ? ":" + std::to_string(e.value("line", 0)) : "") + ")";
    };
    section("Script errors", report["scriptErrors"],
            [&](const Json& e) { return shorten(e.value("text", "")) + where(e); });
    if (!report["libraryScriptErrors"].empty())
        section("Errors in the library's own statements (not counted)", report["libraryScriptErrors"],
                [](const Json& e) { return shorten(e.value("text", "")); });
    section("Console", report["console"], [&](const Json& e) {
        return "[" + e.value("level", "") + "] " + shorten(e.value("text", "")) + where(e);
    });
    section("Host calls", report["host"], [](const Json& e) {
        std::string text = e.value("call", "");
        if (e.contains("frame")) text += " frame " + frameText(e["frame"]);
        if (e.contains("detail")) text += " " + shorten(e.value("detail", ""), 80);
        return text;
    });
    if (!report["navigations"].empty())
        section("Other navigations", report["navigations"], [](const Json& e) {
            return shorten(e.value("url", ""), 80) + " (" + e.value("type", "") + ", " +
                   (e.value("allowed", false) ? "allowed" : "refused") + ")";
        });
    if (!report["actions"].empty())
        section("Script actions", report["actions"], [](const Json& e) {
            std::string text = e.value("action", "") + (e.value("done", false) ? "" : " (not done)");
            if (e.contains("result")) text += " = " + shorten(e.value("result", ""), 60);
            return text;
        });
    out << "\nFinal state: "
        << (report.value("finalState", "").empty() ? "unknown" : report.value("finalState", ""));
    if (report["finalFrame"].is_array()) out << ", frame " << frameText(report["finalFrame"]);
    const auto& shots = report["screenshots"];
    out << "\nScreenshots (" << shots["files"].size() << ") in " << shots.value("folder", "") << "\n";
    for (const auto& shot : shots["files"]) {
        out << "  " << time(shot) << "  "
            << (shot.contains("error")
                    ? shot.value("reason", "") + ": no picture (" + shot.value("error", "") + ")"
                    : shot.value("file", ""))
            << "\n";
    }
    return out.str();
}

// Copies the regular files under `from` into `to` (links and `skip` left out) when the tree holds
// at most a few thousand files and a hundred megabytes; false, copying nothing, when it is larger.
// It is measured first, so a large folder costs only its walk. A file that cannot be read is left
// out.
bool copyBounded(const fs::path& from, const fs::path& to, const fs::path& skip) {
    constexpr std::size_t kMaxFiles = 2000;
    constexpr std::uintmax_t kMaxBytes = 100u * 1024 * 1024;
    // Measuring and copying share this walk, so both leave out the same entries. It answers false
    // when the visitor stops it and also when the iteration itself fails, so a tree that could not
    // be walked to its end counts as not copied.
    auto walk = [&](const std::function<bool(const fs::path&, bool directory)>& visit) {
        std::error_code ec;
        auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code entryError;
            // symlink_status() looks at the link itself, not at its target. Links are therefore
            // recognised and not followed out of the tree or round in a loop.
            const auto status = it->symlink_status(entryError);
            // The audit's own folder, when it lies in the tree, and links are not served.
            if (it->path() == skip || fs::is_symlink(status)) {
                // `continue` still advances the iterator, which would enter a directory by
                // default. This holds it back, so the audit's folder is not copied into itself
                // when the temporary folder lies under `from`.
                it.disable_recursion_pending();
                continue;
            }
            if (entryError) continue;
            const bool directory = fs::is_directory(status);
            if ((directory || fs::is_regular_file(status)) && !visit(it->path(), directory)) return false;
        }
        return !ec;
    };
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    const bool small = walk([&](const fs::path& path, bool directory) {
        // Directories are visited but do not count towards the limits.
        if (directory) return true;
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        bytes += ec ? 0 : size;
        // Exactly 2000 files pass; the 2001st stops the walk at once, as does the file that takes
        // the sum over the byte limit. A file whose size cannot be read adds 0 bytes but still
        // counts as a file.
        return ++files <= kMaxFiles && bytes <= kMaxBytes;
    });
    if (!small) return false;
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return false;
    return walk([&](const fs::path& path, bool directory) {
        std::error_code ignored;
        const fs::path target = to / fs::relative(path, from, ignored);
        if (directory)
            fs::create_directories(target, ignored);
        else
            fs::copy_file(path, target, fs::copy_options::overwrite_existing, ignored);
        return true;
    });
}

int runAudit(const std::vector<std::string>& args) {
    AuditOptions o;
    Options options;
    addAuditOptions(options, o);
    options.parse(args);
    if (o.creative.empty()) throw UsageError("audit needs a creative: an HTML file or an http(s) URL");
    std::vector<LoadAction> script;
    // Read before anything is started, so a bad script file ends the command without a display, a
    // server or a temporary folder having been made.
    if (o.script) script = readLoadScript(*o.script, true);
    if (!isURL(o.creative)) {
        std::error_code ec;
        if (!fs::is_regular_file(o.creative, ec))
            throw UsageError("no such creative file '" + o.creative + "' (or give an http(s) URL)");
    }

    std::string error;
    // The display has to be there before the WebKit platform is installed further down.
    if (!ensureDisplay(error)) throw std::runtime_error(error);

    // The ad server's root: the ad, the creative's folder, the bridge script with the error listener.
    const fs::path root = makeTempFolder("vlm-audit-root-");
    // Removes the folder on every way out, exceptions included. It is declared before the server,
    // so it is destroyed after it and the files are there as long as the server is.
    struct RemoveRoot {
        fs::path path;
        ~RemoveRoot() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } removeRoot{root};
    fs::create_directories(root / "ads");
    fs::create_directories(root / "files");
    std::string scriptURL = o.creative;
    if (!isURL(o.creative)) {
        // The creative's parent folder is served with its own layout, so "../" references (a
        // two-part ad's second page beside the first's folder) keep working; a parent too large
        // to copy leaves only the creative's own folder.
        const fs::path file = fs::weakly_canonical(fs::absolute(o.creative));
        const fs::path folder = file.parent_path();
        const fs::path parent = folder.parent_path();
        const fs::path served = root / "files" / "site";
        // A creative directly under the file system's root has a folder with no name; "creative"
        // then takes its place in the URL.
        const std::string folderName = folder.filename().empty() ? "creative" : folder.filename().string();
        bool copied = false;
        // Both ways of copying give the same URL. For /work/ad/index.html, copying /work to site
        // puts the page at site/ad/index.html; if that fails, /work/ad is copied to site/ad and
        // just its neighbours are missing.
        if (!folder.filename().empty() && parent != folder) copied = copyBounded(parent, served, root);
        if (!copied) {
            std::error_code ec;
            // Clears what a walk that failed part of the way may have left, so the second attempt
            // starts with an empty folder.
            fs::remove_all(served, ec);
            if (!copyBounded(folder, served / folderName, root))
                throw std::runtime_error("the creative's folder " + folder.string() +
                                         " is too large to serve");
        }
        // The server is created and started further down, so its address is not known yet and a
        // placeholder goes into the ad instead.
        scriptURL = "{{BASE}}/files/site/" + folderName + "/" + file.filename().string();
    }
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the server starts. The same holds for the bridge script below.
    std::ofstream(root / "ads" / "default.json") << adJson(scriptURL, o.interstitial).dump(2);
    const fs::path bridge = root / "bridge.js";
    // The listener comes after the bridge script in the same file because it needs the mraid
    // object that the script sets up, and does nothing without it.
    std::ofstream(bridge) << readFile(bridgeScriptSource()) << kErrorListener;

    vlm::tools::FixtureAdServerOptions serverOptions;
    serverOptions.root = root;
    serverOptions.bridgeScript = bridge;
    vlm::tools::FixtureAdServer server(serverOptions);
    if (!server.start(error)) throw std::runtime_error("the ad server did not start: " + error);

    // Unlike the root, this folder is not removed: the report names the pictures in it.
    const fs::path shotFolder = o.screenshots ? fs::path(*o.screenshots) : makeTempFolder("vlm-audit-shots-");
    fs::create_directories(shotFolder);

    // The observer is set before the platform so every web view reports from its start.
    RunLoop& loop = RunLoop::main();
    // Empty until the platform is set up, so the observers below test it before each use. It is
    // declared ahead of the guards that clear them, and therefore outlives the last call that
    // could reach it.
    std::unique_ptr<AuditRecorder> recorder;
    WebKitPlatform::setWebViewObserver({
        .created =
            [&](WebKitWebViewImpl& v) {
                if (recorder) recorder->pageOf(v);
            },
        .evaluated =
            [&](WebKitWebViewImpl& v, const std::string& s) {
                if (recorder) recorder->evaluated(v, s);
            },
        .navigated =
            [&](WebKitWebViewImpl& v, const vlm::platform::NavigationAction& a, bool allowed) {
                if (recorder) recorder->navigated(v, a, allowed);
            },
        .console =
            [&](WebKitWebViewImpl& v, const vlm::platform::webkit::ConsoleMessage& m) {
                if (recorder) recorder->console(v, m);
            },
    });
    // The observer's callbacks refer to locals of this function, so it must be taken down before
    // they go, also when an exception ends the run.
    struct ClearObserver {
        ~ClearObserver() { WebKitPlatform::setWebViewObserver({}); }
    } clearObserver;
    vlm::platform::webkit::WebKitOptions webkitOptions;
    webkitOptions.automation = true;
    if (!vlm::platform::webkit::install(webkitOptions) || !WebKitPlatform::current())
        throw std::runtime_error("the WebKit platform could not start");
    WebKitPlatform& webkit = *WebKitPlatform::current();
    VLMAdView::setLoggingEnabled(o.logging);
    if (!o.logging) VLMLogger::setSink([](const std::string&) {});

    CommonOptions common;
    // The defaults file lies in the run's own folder and is removed with it, so settings stored
    // there do not carry over to the next audit.
    common.defaultsFile = (root / "defaults.plist").string();
    applyCommonOptions(common);
    AdCallOptions call;
    // The base URL is the one field changed here. The format, page, master and target passed to
    // loadFormatId() below are the defaults of AdCallOptions.
    call.baseURL = server.baseURL();
    applyAdCallOptions(call);

    // The report's clock starts here, after the server and the platform are up, so their start
    // does not count in the times.
    recorder = std::make_unique<AuditRecorder>(loop.now());
    vlm::detail::setRefusalObserver([&recorder](const VLMAdView*, const vlm::detail::VLMRefusal& refusal) {
        if (recorder) recorder->refused(refusal);
    });
    struct RefusalObserverReset {
        ~RefusalObserverReset() { vlm::detail::setRefusalObserver({}); }
    } refusalObserverReset;
    int shotNumber = 0;
    auto screenshot = [&](const std::string& reason) {
        char name[64];
        // The number puts the files in the order taken, such as 01-loaded.png and
        // 02-state-default.png. It goes up before the picture is made, so a failed one leaves a
        // gap. A very long reason is cut to fit the buffer.
        std::snprintf(name, sizeof name, "%02d-%s.png", ++shotNumber, reason.c_str());
        std::string problem;
        const std::string png = webkit.windowPNG();
        if (png.empty() || !WebKitPlatform::writeFile((shotFolder / name).string(), png, &problem)) {
            recorder->screenshotFailed(reason, problem.empty() ? "the window gave no picture" : problem);
            return;
        }
        recorder->screenshot((shotFolder / name).string(), reason);
    };

    webkit.app().setViewControllersDecideStatusBarAppearance(false);
    auto window = vlm::platform::Window::create(webkit.screen().bounds());
    auto host = std::make_shared<HostViewController>();
    window->setRootViewController(host);
    window->makeKeyAndVisible();
    auto rootView = host->view();
    bool loaded = false, gone = false;
    auto delegate = makeDelegate(*recorder, host, loaded, gone);
    const VLMRect bounds = rootView->bounds();
    std::shared_ptr<VLMAdView> view;
    if (o.interstitial)
        view = VLMInterstitialView::create(o.frame.value_or(bounds), 0, false);
    else
        view = VLMBannerView::create(o.frame.value_or(defaultBannerFrame(bounds, webkit.app())));
    if (!view) throw std::runtime_error("the platform could not create the ad view");
    // Taken before the load, because the ad may resize itself later; the report gives this frame
    // next to the final one.
    const VLMRect startFrame = view->frame();
    // Set before the load begins, so that a call made while loading is not missed.
    view->setDelegate(delegate);
    rootView->addSubview(view);
    view->loadFormatId(call.format, call.page, call.master, call.target);

    std::vector<vlm::platform::Timer> timers;
    // A timed action finds the view through this, so a pending timer neither keeps the view alive
    // nor acts on one that is gone. The action is copied into its timer, and its time counts from
    // this scheduling and not from the moment the ad has loaded.
    std::weak_ptr<VLMAdView> weakView = view;
    for (const auto& action : script)
        timers.push_back(loop.scheduleTimer(vlm::platform::seconds(action.at), [&, action] {
            if (auto alive = weakView.lock()) perform(action, alive, *recorder);
        }));
    bool ended = false;
    timers.push_back(loop.scheduleTimer(vlm::platform::seconds(o.seconds), [&ended] { ended = true; }));

    bool shotAtLoad = false;
    // Nothing is drawn before the ad has loaded: state changes until then (the library's
    // "loading") are pictured after the "loaded" one.
    auto takeShots = [&] {
        if (!loaded) return;
        if (!shotAtLoad) {
            shotAtLoad = true;
            screenshot("loaded");
        }
        for (const auto& state : recorder->takePendingShots()) screenshot(state);
    };
    while (!ended && !gone) {
        // The wait ends at the latest after 100 ms, so queued state changes are pictured soon
        // after they happen. The last condition cuts it short for the first picture and turns
        // false once that has been taken; without the second half the loop would spin after the
        // load.
        loop.runUntil([&] { return ended || gone || (loaded && !shotAtLoad); },
                      std::chrono::milliseconds(100));
        takeShots();
    }
    // The script's actions and the end timer are let go first, ahead of the closing runs of the
    // loop.
    timers.clear();
    // The last statements and console lines of the page reach us before the end.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(200));
    // Catches state changes that arrived during the closing run.
    takeShots();

    std::string state;
    if (auto* page = creativePage(view)) {
        // The typeof test keeps a page without a bridge from throwing and gives an empty text
        // instead, which the report shows as "unknown". The same empty text leads to the check
        // below.
        state = page->evaluateScript("typeof mraid === 'undefined' ? '' : String(mraid.getState())");
        // A creative written for MRAID that got no bridge runs as a plain page and fails at its
        // first use of mraid, often silently (its error may come from another origin's script).
        if (state.empty() && page->evaluateScript(kUsesMRAIDProbe) == "true")
            recorder->problem(
                "the creative uses mraid but got no MRAID bridge: no mraid object in the page "
                "(is its mraid.js reference one a browser loads?)");
    }
    loop.runUntil([] { return false; }, std::chrono::milliseconds(50));
    // Taken without waiting for a load, so a creative that failed to load still leaves one
    // picture.
    screenshot("end");
    const VLMRect finalFrame = view->frame();

    Json head{
        {"creative", o.creative},
        {"placement", o.interstitial ? std::string("interstitial") : "banner " + sizeText(startFrame.size)},
        {"frame", Json::array({startFrame.origin.x, startFrame.origin.y, startFrame.size.width,
                               startFrame.size.height})},
        {"seconds", o.seconds}};
    // The report copies the recorder's lists as they stand, so the bridge check and the last
    // picture have to come before it.
    Json report = recorder->report(std::move(head), shotFolder.string(), state, finalFrame);
    // The delegate refers to the recorder and the flags of this function, so it is detached before
    // they go out of scope.
    view->setDelegate({});
    server.stop();
    if (o.json)
        std::cout << report.dump(2) << std::endl;
    else
        std::cout << auditText(report) << std::flush;
    // 0 for a pass and 1 for a fail, whichever output was chosen. An audit that could not run at
    // all leaves through an exception instead.
    return report.value("passed", false) ? 0 : 1;
}

}  // namespace player
