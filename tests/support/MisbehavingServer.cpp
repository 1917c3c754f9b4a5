#include "support/MisbehavingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace vlm::test {

namespace {

// A send may take only part of the bytes, so this loops until all are out. MSG_NOSIGNAL turns a
// write to a closed connection into a false return instead of a SIGPIPE that would end the
// process.
bool sendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The request line's target, once the request's headers have arrived; empty when the client went
// away or sent no header block within a few seconds.
std::string readRequestTarget(int fd, const std::atomic<bool>& stopping) {
    std::string request;
    char buffer[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && !stopping) {
        if (std::chrono::steady_clock::now() > until) return {};
        pollfd p{fd, POLLIN, 0};
        // The short timeout lets the loop notice the stop flag and the five-second limit while the
        // client is silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        request.append(buffer, static_cast<std::size_t>(n));
    }
    const auto first = request.find(' ');
    const auto second = request.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return {};
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so this takes 6 characters from index
    // 4: "/a?b=1".
    return request.substr(first + 1, second - first - 1);
}

// A negative length leaves Content-Length out, so only the closing of the connection marks the end
// of the body.
std::string headers(const std::string& status, const std::string& contentType, long long length) {
    std::string text =
        "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType + "\r\nConnection: close\r\n";
    if (length >= 0) text += "Content-Length: " + std::to_string(length) + "\r\n";
    return text + "\r\n";
}

}  // namespace

MisbehavingServer::MisbehavingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one; getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("MisbehavingServer: cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

MisbehavingServer::~MisbehavingServer() {
    stop();
}

std::string MisbehavingServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void MisbehavingServer::route(const std::string& prefix, Route route) {
    std::lock_guard lock(mutex_);
    routes_[prefix] = std::move(route);
}

void MisbehavingServer::stop() {
    // The exchange lets only the first call do the work, so the destructor may follow an explicit
    // stop.
    if (stopping_.exchange(true)) return;
    ::shutdown(listener_, SHUT_RDWR);
    // Joined before the connections are collected, so no client can be added after the swap, and
    // before the listener is closed, so the loop never polls a closed descriptor.
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listener_);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // Wakes the threads blocked on a client that never reads or never writes.
        for (int fd : openClients_) ::shutdown(fd, SHUT_RDWR);
        connections.swap(connections_);
    }
    // Joined without the lock, because each connection thread takes the same mutex before it ends
    // and would otherwise deadlock.
    for (auto& thread : connections) thread.join();
}

void MisbehavingServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        openClients_.push_back(client);
        connections_.emplace_back([this, client] { serve(client); });
    }
}

// The longest matching prefix wins: with "/a" and "/ad" registered, "/ads" gets "/ad". An empty
// prefix matches any target and so acts as a fallback. The route is returned by value, so the
// caller can use it without the lock.
MisbehavingServer::Route MisbehavingServer::routeFor(const std::string& target) const {
    std::lock_guard lock(mutex_);
    const Route* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [prefix, route] : routes_)
        if (target.starts_with(prefix) && prefix.size() >= bestLength) {
            best = &route;
            bestLength = prefix.size();
        }
    if (best) return *best;
    return Route{Fault::Answer, "", "text/plain", 404};
}

void MisbehavingServer::serve(int client) {
    const std::string target = readRequestTarget(client, stopping_);
    if (!target.empty()) {
        // Counts only requests whose target could be read; other connections are closed without an
        // answer.
        ++requests_;
        const Route route = routeFor(target);
        const std::string& body = route.body;
        switch (route.fault) {
            case Fault::Answer:
                sendAll(client,
                        headers(std::to_string(route.status) + (route.status == 200 ? " OK" : " Status"),
                                route.contentType, static_cast<long long>(body.size())) +
                            body);
                break;
            // Announces the full length but sends half: a 10-byte body promises 10 bytes and
            // delivers 5. The body must not be empty, or the answer is complete.
            case Fault::TruncatedBody:
                sendAll(client, headers("200 OK", route.contentType, static_cast<long long>(body.size())) +
                                    body.substr(0, body.size() / 2));
                break;
            case Fault::ResetAfterHeaders: {
                // The extra byte keeps the promised body unfinished even when the route's body is
                // empty.
                sendAll(client,
                        headers("200 OK", route.contentType, static_cast<long long>(body.size()) + 1));
                // A zero linger time makes close() send a reset instead of an orderly end.
                linger reset{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                break;
            }
            case Fault::Garbage:
                sendAll(client, body);
                break;
            case Fault::EndlessBody: {
                if (!sendAll(client, headers("200 OK", route.contentType, -1))) break;
                const std::string chunk(16384, ' ');
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kMaxStreamSeconds);
                // The byte count is a member, so its limit covers all streaming connections
                // together, while the time limit applies to each one.
                while (!stopping_ && streamed_ < kMaxStreamBytes &&
                       std::chrono::steady_clock::now() < until) {
                    pollfd p{client, POLLOUT, 0};
                    if (::poll(&p, 1, 100) <= 0) continue;
                    if ((p.revents & (POLLERR | POLLHUP)) || !sendAll(client, chunk)) break;
                    streamed_ += chunk.size();
                    std::this_thread::sleep_for(route.streamInterval);
                }
                break;
            }
            case Fault::RedirectLoop:
                // Location repeats the requested target, so a client that follows it asks for the
                // same thing again.
                sendAll(client, "HTTP/1.1 302 Found\r\nLocation: " + target +
                                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                break;
            case Fault::NeverAnswers: {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kMaxStreamSeconds);
                char buffer[256];
                while (!stopping_ && std::chrono::steady_clock::now() < until) {
                    pollfd p{client, POLLIN, 0};
                    if (::poll(&p, 1, 100) <= 0) continue;
                    // Input is read and dropped so that a closed connection shows up as a result
                    // of zero or less.
                    if (::recv(client, buffer, sizeof buffer, 0) <= 0) break;  // the client went away
                }
                break;
            }
        }
    }
    // Removing and closing under one lock keeps stop() from shutting down a descriptor number that
    // has already been reused.
    std::lock_guard lock(mutex_);
    openClients_.erase(std::remove(openClients_.begin(), openClients_.end(), client), openClients_.end());
    ::close(client);
}

}  // namespace vlm::test
