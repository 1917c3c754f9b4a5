/*
 * Keeps a fixture ad server running for the lifetime of one object: the constructor starts it or
 * throws, the destructor stops it, and request counts come from the server's own statistics.
 */
#include "vlm/testing/FixtureServer.h"

#include <stdexcept>

#include "FixtureAdServer.h"

namespace vlm::testing {

struct FixtureServer::Impl {
    std::unique_ptr<vlm::tools::FixtureAdServer> server;
};

FixtureServer::FixtureServer(const std::filesystem::path& root) : impl_(std::make_unique<Impl>()) {
    vlm::tools::FixtureAdServerOptions options;
    options.root = root;
    impl_->server = std::make_unique<vlm::tools::FixtureAdServer>(options);
    std::string error;
    if (!impl_->server->start(error)) throw std::runtime_error("FixtureServer: " + error);
}

FixtureServer::~FixtureServer() {
    impl_->server->stop();
}

std::string FixtureServer::baseURL() const {
    return impl_->server->baseURL();
}

// Matches by path prefix, so "/ad" also counts "/ads/1"; an empty prefix counts each recorded
// request.
int FixtureServer::requestCount(const std::string& prefix) const {
    int n = 0;
    const auto stats = impl_->server->stats();
    for (const auto& request : stats["requests"])
        if (request.value("path", std::string()).rfind(prefix, 0) == 0) ++n;
    return n;
}

void FixtureServer::resetCounts() {
    impl_->server->resetStats();
}

}  // namespace vlm::testing
