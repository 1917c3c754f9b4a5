// The count pixel commands. Each outcome is printed as one JSON line:
//   {"event": "pixel", "url": ..., "outcome": "delivered"|"pending"|"dropped", "status": ...}

#include "Pixels.h"

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>

#include "Common.h"
#include "Options.h"
#include "lib/tracking/VLMPixelManager.h"
#include "platform/Reachability.h"
#include "vlm/VLMURL.h"
#include "vlm/platform/RunLoop.h"

namespace player {
namespace {

// Long enough for five attempts' worth of slow servers; a pixel connection times out after 30 s.
constexpr auto kWaitBound = std::chrono::seconds(40);

const char* outcomeText(VLMPixelManager::Outcome outcome) {
    switch (outcome) {
        case VLMPixelManager::Outcome::Delivered:
            return "delivered";
        case VLMPixelManager::Outcome::Pending:
            return "pending";
        case VLMPixelManager::Outcome::Dropped:
            return "dropped";
    }
    return "pending";
}

// Prints every outcome and counts them.
std::size_t& watchOutcomes() {
    static std::size_t count = 0;
    VLMPixelManager::setOutcomeObserver([](const VLMPixelManager::OutcomeEvent& e) {
        nlohmann::ordered_json line = {{"event", "pixel"},
                                       {"url", e.URL},
                                       {"outcome", outcomeText(e.outcome)},
                                       {"status", e.statusCode}};
        std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
        ++count;
    });
    return count;
}

// Runs the loop until `expected` outcomes have been printed; false when the bound passed first.
bool waitForOutcomes(const std::size_t& count, std::size_t expected) {
    return vlm::platform::RunLoop::main().runUntil([&] { return count >= expected; }, kWaitBound);
}

}  // namespace

int runPixel(const std::vector<std::string>& args) {
    CommonOptions common;
    Options options;
    addCommonOptions(options, common);
    std::vector<std::string> urls;
    options.positional([&](const std::string& url) { urls.push_back(url); });
    options.parse(args);
    if (urls.empty()) throw UsageError("pixel needs at least one URL");
    applyCommonOptions(common);

    std::vector<VLMURL> parsed;
    for (const auto& text : urls) {
        auto url = VLMURL::parse(text);
        if (!url || url->scheme().empty()) {
            std::cerr << "vlm-player: not a URL: '" << text << "'\n";
            return 1;
        }
        parsed.push_back(*url);
    }
    std::size_t& count = watchOutcomes();
    VLMPixelManager& manager = VLMPixelManager::sharedInstance();
    for (const auto& url : parsed) manager.callCountPixelURL(url);
    const bool done = waitForOutcomes(count, parsed.size());
    // The loop stops right after the last outcome: store what it changed before leaving.
    manager.flushPendingList();
    if (!done) {
        std::cerr << "vlm-player: some pixels had no outcome within " << kWaitBound.count() << " s\n";
        return 1;
    }
    return 0;
}

int runPixels(const std::vector<std::string>& args) {
    CommonOptions common;
    bool restart = false, list = false;
    Options options;
    addCommonOptions(options, common);
    options.flag("--restart", "send the pending pixels again and wait for their outcomes",
                 [&] { restart = true; });
    options.flag("--list", "print the pending list as JSON", [&] { list = true; });
    options.parse(args);
    if (restart == list) throw UsageError("pixels needs exactly one of --restart and --list");
    applyCommonOptions(common);

    VLMPixelManager& manager = VLMPixelManager::sharedInstance();
    if (list) {
        nlohmann::ordered_json pending = nlohmann::ordered_json::array();
        for (const auto& entry : manager.pendingCountPixelURLs())
            pending.push_back({{"url", entry.URL}, {"remainingRetries", entry.remainingRetries}});
        std::cout << pending.dump(2) << std::endl;
        return 0;
    }
    std::size_t& count = watchOutcomes();
    // Every entry sent gets one outcome; nothing is sent while the network is unreachable.
    const std::size_t before = manager.pendingCountPixelURLs().size();
    const bool reachable = vlm::platform::Reachability::shared().isReachable();
    manager.restartPendingURLs();
    const bool done = !reachable || waitForOutcomes(count, before);
    // The loop stops right after the last outcome: store what it changed before leaving.
    manager.flushPendingList();
    if (!done) {
        std::cerr << "vlm-player: some pixels had no outcome within " << kWaitBound.count() << " s\n";
        return 1;
    }
    return 0;
}

}  // namespace player
