// vlm-player: a host application on the command line.
//
//   vlm-player COMMAND [options]    the commands are listed in kCommands below
//   vlm-player help [COMMAND]       the general text, or one command's usage and options
//   vlm-player COMMAND --help       the same as help COMMAND
//   vlm-player --version            the library's version
//
// Exit status: 0 on success, 1 when the work failed, 2 for bad usage (an unknown command too).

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
#include "lib/core/VLMLibraryVersion.h"

namespace {

using Runner = int (*)(const std::vector<std::string>&);

// Declared ahead because the table below needs its address, while its definition comes after the
// helpers.
int runAdCall(const std::vector<std::string>& args);

// One command: how it is called, what it does (for its own help) and how it runs. Every runner
// parses its arguments before it does anything, so `CMD --help` only prints.
struct Command {
    const char* name;
    // Printed straight after "vlm-player " in the usage line, so it has to begin with the
    // command's name.
    const char* synopsis;
    const char* summary;      // one line in the general text
    const char* description;  // the command's own help, wrapped to the help width
    // The returned number becomes the exit status of the process.
    Runner run;
};

// Dispatch, the general help and each command's own help all read this table, so a new entry is
// enough to make a command runnable and listed. Names must be unique, since the lookup stops at
// the first match.
const Command kCommands[] = {
    {"adcall", "adcall [options]", "print the ad call of a placement as JSON",
     "Builds the ad call of one placement as the library sends it and prints it as one JSON "
     "object {url, method, headers, body}. Nothing is sent.",
     runAdCall},
    {"fetch", "fetch [options]", "one ad call through the request manager, one JSON line per call",
     "Sends one ad call through the request manager (adcall's options) and prints each delegate "
     "call as one JSON line. Exit status 1 when the ad failed (an error, no answer in time).",
     player::runFetch},
    {"load", "load [options]", "a host loads a placement into an ad view, one JSON line per event",
     "A host on the headless platform (or WebKit, --webkit) loads one placement into a banner "
     "(--banner, below the status bar by default) or an interstitial (--interstitial); every "
     "delegate call, page event and pixel is printed as one JSON line. Exit status 1 when the ad "
     "failed (the view never loaded an ad and, for a prefetching load, the prefetch did not "
     "succeed either).",
     player::runLoad},
    {"audit", "audit FILE|URL [options]", "run one creative on WebKit and report what it did",
     "Runs one creative (an HTML file or an http(s) URL) on WebKit with the MRAID bridge and "
     "reports its commands, the events it received, its errors and console. Exit status 1 when "
     "the creative received an MRAID error event or raised a script error.",
     player::runAudit},
    {"demo", "demo [options]", "a tour of the ads on WebKit against the sample ad server",
     "A tour on WebKit against the sample ad server on loopback: banners, MRAID expand and "
     "resize, an interstitial, a toaster; prints a timeline and writes screenshots.",
     player::runDemo},
    {"cache", "cache URL [options]", "store one creative for offline use, as a prefetch does",
     "Stores one creative from its index URL (index, manifest, resources, bridge script) as a "
     "prefetch does and prints the files stored, or the error, as one JSON object.",
     player::runCache},
    {"bridge", "bridge URL... [options]", "what the rich-media bridge makes of creative URLs",
     "Hands creative URLs (vlm://open?url=..., vlm:click) to a rich-media bridge; each gives "
     "one JSON line {url, handled, notification, arguments, error}.",
     player::runBridge},
    {"pixel", "pixel URL... [options]", "fire count pixels and wait for each outcome",
     "Fires count pixels and waits for each outcome (delivered, pending or dropped), one JSON "
     "line each.",
     player::runPixel},
    {"pixels", "pixels --restart|--list [options]", "send the pending pixels again, or list them",
     "--restart sends the pending pixels again and waits for their outcomes; --list prints the "
     "pending pixels as JSON.",
     player::runPixels},
};

// Matches the whole name, case included, and returns null for an unknown one. The pointer refers
// to the static table, so it stays valid for the whole run.
const Command* findCommand(const std::string& name) {
    for (const auto& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

std::string generalHelp() {
    std::string text =
        "usage: vlm-player COMMAND [options]\n"
        "       vlm-player help [COMMAND] | --version\n"
        "\n"
        "commands:\n";
    for (const auto& command : kCommands) {
        std::string left = std::string("  ") + command.name;
        // resize pads short names but would also cut long ones: after the two leading spaces, a
        // name may have at most 7 characters to keep a space before its summary. "adcall" takes 8
        // of the 10 columns and leaves two.
        left.resize(10, ' ');
        // The indent passed to wrapText equals the width of the left column, so continuation lines
        // align under the summary.
        text += left + player::wrapText(command.summary, player::kHelpColumns, 10) + "\n";
    }
    // "help" is written by hand because main() handles it itself and it has no entry in the table.
    text +=
        "  help    this text, or a command's usage and options (vlm-player help load, or\n"
        "          vlm-player load --help)\n"
        "\n"
        "Exit status: 0 on success, 1 when the work failed, 2 for bad usage.\n";
    return text;
}

// Only the description is wrapped here; the options text arrives from Options::help() already laid
// out, and wrapping it again would disturb its columns.
void printCommandHelp(const Command& command, const std::string& options) {
    std::cout << "usage: vlm-player " << command.synopsis << "\n\n"
              << player::wrapText(command.description, player::kHelpColumns, 0) << "\n\noptions:\n"
              << options;
}

// Prints to standard error, leaving standard output to the command's results, and returns the
// status instead of exiting, so callers must return it in turn.
int usageError(const std::string& message) {
    std::cerr << "vlm-player: " << message << "\n(run 'vlm-player help' for usage)\n";
    return 2;
}

// Runs `command`; its --help prints its usage.
int run(const Command& command, const std::vector<std::string>& args) {
    try {
        return command.run(args);
    } catch (const player::HelpRequested& help) {
        // HelpRequested does not derive from std::exception, so the handlers in main() would not
        // catch it. It is caught here because the exception carries only the option list, and the
        // usage line needs the command as well. Other exceptions pass through to main().
        printCommandHelp(command, help.options);
        return 0;
    }
}

// Both option groups are declared on one Options object, so a single parse accepts them in any
// order and help lists the ad call options first. Parsing precedes both apply calls, so a usage
// error or a help request leaves before either has run.
int runAdCall(const std::vector<std::string>& args) {
    player::AdCallOptions o;
    player::CommonOptions common;
    player::Options options;
    player::addAdCallOptions(options, o);
    player::addCommonOptions(options, common);
    options.parse(args);
    player::applyCommonOptions(common);
    player::applyAdCallOptions(o);
    std::cout << player::buildAdCall(o).dump(2) << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usageError("no command given");
    // A copy, not a reference: the erase below shifts the remaining arguments into the first slot.
    const std::string name = args.front();
    args.erase(args.begin());
    try {
        // Recognised only in first place; after a command name, "--version" goes to that command's
        // own parser.
        if (name == "--version") {
            if (!args.empty()) return usageError("--version takes no arguments");
            std::cout << "vlm-player " << vlm::detail::kLibraryVersion << "\n";
            return 0;
        }
        if (name == "help" || name == "--help" || name == "-h") {
            if (args.size() > 1) return usageError("help takes one command");
            // "help help" has to be answered here, since the lookup below would report it as an
            // unknown command.
            if (args.empty() || args.front() == "help") {
                std::cout << generalHelp();
                return 0;
            }
            const Command* command = findCommand(args.front());
            if (!command) return usageError("unknown command '" + args.front() + "'");
            // Takes the same path as "COMMAND --help": the runner's parse throws HelpRequested
            // before applying anything, and run() prints the help and returns 0.
            return run(*command, {"--help"});
        }
        if (const Command* command = findCommand(name)) return run(*command, args);
        return usageError("unknown command '" + name + "'");
    } catch (const player::UsageError& e) {
        // UsageError is a std::runtime_error, so this handler must stay ahead of the general one;
        // otherwise bad usage would end with status 1 instead of 2.
        return usageError(e.what());
    } catch (const std::exception& e) {
        // Any other standard exception counts as failed work: its message is printed without the
        // hint about usage.
        std::cerr << "vlm-player: " << e.what() << "\n";
        return 1;
    }
}
