#pragma once

#include "vlm/VLMExport.h"

// An ad server for a host's tests, in the test's own process, on 127.0.0.1 and an ephemeral port:
// it answers ad calls from JSON files under a root folder and serves the creatives, count pixels
// and error reports, counting what it was asked.
//
// Root folder (every file optional):
//   ads/<page>-<format>.json   the answer to an ad call for that page and format
//   ads/default.json           the answer when no placement file exists
//   ads/<name>.meta.json       how to send ads/<name>.json: {"status": 404, "delay_ms": 500, ...}
//   files/...                  static files, served under /files/...
//   pixels.json                {"<name>": 500}: what /pixel/<name> answers (200 otherwise)
// In JSON and HTML answers the text {{BASE}} becomes the server's base URL, so an ad can point at
// its own creative and pixels: "impressionpixel": "{{BASE}}/pixel/banner-impression".
//
// Serves from a thread of its own from construction until destruction. Any thread.

#include <filesystem>
#include <memory>
#include <string>

namespace vlm::testing {

class VLM_EXPORT FixtureServer {
  public:
    // Starts serving `root`; throws std::runtime_error when it cannot listen.
    explicit FixtureServer(const std::filesystem::path& root);
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    // "http://127.0.0.1:<port>": give it to VLMAdView::setSiteID.
    std::string baseURL() const;
    // How many requests reached a path starting with `prefix` ("/pixel/banner-impression",
    // "/call2/pubmj/") since the start or the last reset.
    int requestCount(const std::string& prefix) const;
    void resetCounts();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vlm::testing
