#pragma once
// The ad call of a placement on a simulated device: every input of the call is an option, so any
// device can be reproduced from the command line.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Options.h"

namespace player {

struct AdCallOptions {
    std::string baseURL = "http://127.0.0.1:8080";
    int site = 1000;
    std::string page = "2000";
    int format = 3000;
    bool master = false;
    std::optional<std::string> target;
    bool prefetch = false;
    std::optional<std::string> adID;
    bool noTracking = false;
    bool hashing = false;
    double latitude = 0;
    double longitude = 0;
    std::optional<std::string> network;  // wifi, cell, none
    std::optional<std::string> language;
    std::optional<std::string> model;
    std::optional<std::string> systemVersion;
    std::optional<std::string> hardware;
    std::optional<std::string> appName;
    std::vector<unsigned> mediationSDKs;
    std::optional<double> now;  // seconds since 2001-01-01 00:00:00 UTC
    std::optional<std::string> userAgent;
};

// Declares the options that fill `o`.
void addAdCallOptions(Options& options, AdCallOptions& o);
// Configures the library and the simulated device from `o`. Throws UsageError for bad values.
void applyAdCallOptions(const AdCallOptions& o);
// {"url", "method", "headers", "body"} of the ad call, or throws std::runtime_error when the library
// cannot build it (no base URL).
nlohmann::ordered_json buildAdCall(const AdCallOptions& o);

}  // namespace player
