#pragma once
// One run of vlm-player as a user runs it, for the player's tests: the command line after the
// binary's path, standard output kept (one JSON line per event), standard error dropped.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/RunCommand.h"

namespace vlm::test {

struct PlayerRun {
    int status = -1;
    std::string out;  // standard output only
    std::vector<nlohmann::json> events;

    // The events called `name`.
    std::vector<nlohmann::json> named(const std::string& name) const {
        std::vector<nlohmann::json> found;
        for (const auto& e : events)
            if (e.value("event", "") == name) found.push_back(e);
        return found;
    }
    // The "frames" lines (printed after each display change), by the state they tell.
    std::vector<nlohmann::json> frames(const std::string& state) const {
        std::vector<nlohmann::json> found;
        for (const auto& e : named("frames"))
            if (e.value("state", "") == state) found.push_back(e);
        return found;
    }
    // The position of the first event called `name`, or -1.
    int indexOf(const std::string& name) const {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i].value("event", "") == name) return static_cast<int>(i);
        return -1;
    }
};

// Runs `VLM_PLAYER_PATH args`; lines of the output that are not JSON are kept in `out` only.
inline PlayerRun runPlayer(const std::string& args) {
    PlayerRun r;
    const CommandRun run = runCommand(std::string(VLM_PLAYER_PATH) + " " + args + " 2>/dev/null");
    r.status = run.status;
    r.out = run.out;
    std::size_t start = 0;
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        auto line = nlohmann::json::parse(r.out.substr(start, end - start), nullptr, false);
        if (!line.is_discarded()) r.events.push_back(std::move(line));
    }
    return r;
}

}  // namespace vlm::test
