// vlm-adserver: the demo and fixture ad server.
//
//   vlm-adserver --root DIR [--port N] [--bridge FILE] [--keep-alive] [--verbose]
//
// Prints its base URL (http://127.0.0.1:PORT) as the first line of standard output, then serves
// until SIGINT or SIGTERM. Bad flags: a message on standard error and exit status 2.
//
// The bridge script: --bridge FILE; without it the root's own files/ios-sdk-mraid-bridge-2.2.js when
// there is one, else the project's bridge/vlm-mraid-bridge.js (from the source tree this binary was
// built from, or from where it is installed).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FixtureAdServer.h"

namespace {

constexpr const char* kUsage =
    "usage: vlm-adserver --root DIR [--port N] [--bridge FILE] [--keep-alive] [--verbose]\n"
    "  --root DIR      folder with ads/, files/ and pixels.json (see tools/adserver/sample)\n"
    "  --port N        port on 127.0.0.1 (0, the default: any free port)\n"
    "  --bridge FILE   the bridge script to serve (default: DIR/files/ios-sdk-mraid-bridge-2.2.js when\n"
    "                  there is one, else the project's bridge/vlm-mraid-bridge.js)\n"
    "  --keep-alive    keep connections open between requests\n"
    "  --verbose       one line per request on standard error\n";

[[noreturn]] void usageError(const std::string& message) {
    std::cerr << "vlm-adserver: " << message << "\n" << kUsage;
    std::exit(2);
}

bool parsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    port = std::stoi(text);
    return port <= 65535;
}

// The script served when --bridge is not given (see the top of this file). When none of the
// candidates exists the root's path is kept, and the server answers 404 for the script.
std::filesystem::path defaultBridgeScript(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path own = root / "files" / "ios-sdk-mraid-bridge-2.2.js";
    for (const fs::path& candidate :
         {own, fs::path(VLM_SOURCE_BRIDGE_SCRIPT), fs::path(VLM_INSTALLED_BRIDGE_SCRIPT)}) {
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return own;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    vlm::tools::FixtureAdServerOptions options;
    bool verbose = false;
    bool haveRoot = false;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) usageError(flag + " needs a value");
            return args[++i];
        };
        if (flag == "--root") {
            options.root = value();
            haveRoot = true;
        } else if (flag == "--port") {
            const std::string& text = value();
            if (!parsePort(text, options.port))
                usageError("--port takes a number from 0 to 65535, not \"" + text + "\"");
        } else if (flag == "--bridge") {
            options.bridgeScript = value();
        } else if (flag == "--keep-alive") {
            options.keepAlive = true;
        } else if (flag == "--verbose") {
            verbose = true;
        } else if (flag == "--help" || flag == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            usageError("unknown option \"" + flag + "\"");
        }
    }
    if (!haveRoot) usageError("--root is required");
    std::error_code ec;
    if (!fs::is_directory(options.root, ec))
        usageError("--root " + options.root.string() + " is not a folder");
    if (!options.bridgeScript.empty() && !fs::is_regular_file(options.bridgeScript, ec)) {
        usageError("--bridge " + options.bridgeScript.string() + " is not a file");
    }
    if (options.bridgeScript.empty()) options.bridgeScript = defaultBridgeScript(options.root);
    if (verbose) std::cerr << "vlm-adserver: bridge script " << options.bridgeScript.string() << std::endl;

    // Problems in the root folder (a damaged meta or pixels file) are always worth a line;
    // --verbose adds one per request.
    auto logMutex = std::make_shared<std::mutex>();
    options.log = [logMutex, verbose](const std::string& line) {
        const bool isRequest = line.rfind("GET ", 0) == 0 || line.rfind("POST ", 0) == 0 ||
                               line.rfind("PUT ", 0) == 0 || line.rfind("DELETE ", 0) == 0;
        if (isRequest && !verbose) return;
        std::lock_guard lock(*logMutex);
        std::cerr << "vlm-adserver: " << line << std::endl;
    };

    // Signals are taken by a waiting thread rather than a handler, so stopping the server runs as
    // ordinary code. Block them before any thread starts so every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that hangs up mid-answer must not end the server.
    signal(SIGPIPE, SIG_IGN);

    vlm::tools::FixtureAdServer server(options);
    std::string error;
    if (!server.bind(error)) {
        std::cerr << "vlm-adserver: " << error << std::endl;
        return 1;
    }
    std::cout << server.baseURL() << std::endl;

    std::thread signalWaiter([&server, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        server.stop();
    });
    const bool served = server.serve();
    server.stop();
    // serve() only returns early on failure; wake the waiter so it can be joined.
    if (!served) pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    if (!served) {
        std::cerr << "vlm-adserver: the server stopped with an error" << std::endl;
        return 1;
    }
    return 0;
}
