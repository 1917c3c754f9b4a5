// vlm-player: a host application on the command line.
//
//   vlm-player adcall [options]   print the ad call of a placement as JSON
//   vlm-player load [options]     a host loads a placement into an ad view; one JSON line per event
//   vlm-player cache URL          store one creative for offline use, as a prefetch does
//   vlm-player demo               a tour of the ads on WebKit against an ad server on loopback
//   vlm-player bridge URL...      what the rich-media bridge makes of creative URLs
//
// Exit status: 0 on success, 1 when the work failed, 2 for bad usage.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "AdCall.h"
#include "Audit.h"
#include "Bridge.h"
#include "Cache.h"
#include "Common.h"
#include "Demo.h"
#include "Fetch.h"
#include "Load.h"
#include "Options.h"
#include "Pixels.h"

namespace {

// Takes the first argument as the command, passes the remaining arguments to that command's
// handler and turns the result into the process exit status. Handlers report success or failure
// through their return value, while bad usage and other errors can also arrive as exceptions,
// which are translated in one place at the end of main. Results go to standard output and
// diagnostics to standard error, so a caller can pipe the JSON without filtering it. The text
// below is the general help, printed before any option list for a particular command.
constexpr const char* kUsage =
    "usage: vlm-player COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  adcall   print the ad call of a placement as one JSON object {url, method, headers, body}\n"
    "  audit FILE|URL       run one creative on WebKit with the MRAID bridge and report its commands,\n"
    "           events, errors and console (--json, --interstitial, --for S, --script FILE)\n"
    "  demo     a tour on WebKit against the sample ad server on loopback (--root DIR, --screenshots\n"
    "           DIR): banners, MRAID expand and resize, an interstitial, a toaster; prints a timeline\n"
    "  fetch    one ad call through the request manager (adcall's options, --timeout S); each\n"
    "           delegate call is printed as one JSON line\n"
    "  load     a host on the headless platform (or WebKit, --webkit) loads one placement into a\n"
    "           banner (--banner) or an interstitial (--interstitial); every event is printed as one\n"
    "           JSON line\n"
    "  cache URL            store one creative from its index URL (--cache-dir DIR) and print the\n"
    "           files stored, or the error\n"
    "  bridge URL...        hand creative URLs (vlm://open?url=..., vlm:click) to a rich-media bridge;\n"
    "           each gives one JSON line {url, handled, notification, arguments, error}\n"
    "  pixel URL...         fire count pixels and wait for each outcome (one JSON line each)\n"
    "  pixels --restart     send the pending pixels again and wait for their outcomes\n"
    "  pixels --list        print the pending pixels as JSON\n"
    "\n"
    "every command also takes --defaults FILE (the user-defaults file, so pixel state persists between\n"
    "runs) and --offline (the network is unreachable for the run)\n"
    "  help     print this text, or the options of a command (vlm-player help adcall)\n";

// Returns the status instead of exiting, so main can use it both for its own checks and for a
// UsageError thrown while a handler reads its options.
int usageError(const std::string& message) {
    std::cerr << "vlm-player: " << message << "\n(run 'vlm-player help' for usage)\n";
    return 2;
}

// The option structs are declared before the parser, so they are still alive when parse runs the
// callbacks registered for them. Parsing comes before both apply calls: a usage error leaves by
// exception before any setting takes effect.
int runAdCall(const std::vector<std::string>& args) {
    player::AdCallOptions o;
    player::CommonOptions common;
    player::Options options;
    player::addAdCallOptions(options, o);
    player::addCommonOptions(options, common);
    options.parse(args);
    player::applyCommonOptions(common);
    player::applyAdCallOptions(o);
    // The 2 is the indent width, so this object spans several lines, unlike the one-line events of
    // other commands.
    std::cout << player::buildAdCall(o).dump(2) << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // This check must precede args.front(), which is undefined on an empty vector.
    if (args.empty()) return usageError("no command given");
    const std::string command = args.front();
    // Handlers see only what follows the command: "pixels --list" becomes command "pixels" with
    // args {"--list"}. Left in place, the command word would be read as a positional argument.
    args.erase(args.begin());
    try {
        if (command == "adcall") return runAdCall(args);
        if (command == "audit") return player::runAudit(args);
        if (command == "bridge") return player::runBridge(args);
        if (command == "cache") return player::runCache(args);
        if (command == "demo") return player::runDemo(args);
        if (command == "fetch") return player::runFetch(args);
        if (command == "load") return player::runLoad(args);
        if (command == "pixel") return player::runPixel(args);
        if (command == "pixels") return player::runPixels(args);
        if (command == "help" || command == "--help" || command == "-h") {
            std::cout << kUsage;
            if (!args.empty() && args.front() == "adcall") {
                // These options are registered but never parsed; the parser exists here just to
                // format its help text.
                player::AdCallOptions o;
                player::Options options;
                player::addAdCallOptions(options, o);
                std::cout << "\nadcall options:\n" << options.help();
            }
            if (!args.empty() && args.front() == "audit")
                std::cout << "\naudit options:\n" << player::auditHelp();
            if (!args.empty() && args.front() == "load")
                std::cout << "\nload options:\n" << player::loadHelp();
            return 0;
        }
        return usageError("unknown command '" + command + "'");
    } catch (const player::UsageError& e) {
        // This handler must stay ahead of the std::exception one. UsageError derives from it
        // through std::runtime_error, so in the opposite order bad usage would return 1 instead of
        // 2.
        return usageError(e.what());
    } catch (const std::exception& e) {
        std::cerr << "vlm-player: " << e.what() << "\n";
        return 1;
    }
}
