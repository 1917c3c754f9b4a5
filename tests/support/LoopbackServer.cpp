#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vlm::test {

int closedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string RecordedRequest::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options) {
    const std::size_t threads = options.threads ? options.threads : 1;
    // Answers go out in more than one write; without this, Nagle and delayed ACKs add 40 ms.
    server_.set_tcp_nodelay(true);
    // The server's worker threads start when its listening thread does; the constructor waits for
    // them (below), so a test never forks (death tests) while they are still being created.
    std::promise<void> workersStarted;
    auto workersReady = workersStarted.get_future();
    server_.new_task_queue = [threads,
                              started = std::make_shared<std::promise<void>>(std::move(workersStarted)),
                              once = std::make_shared<std::once_flag>()] {
        auto* pool = new httplib::ThreadPool(threads);
        std::call_once(*once, [&] { started->set_value(); });
        return pool;
    };
    if (options.keepAlive) {
        server_.set_keep_alive_max_count(1000);
        server_.set_keep_alive_timeout(1);  // bounds how long stopping waits for idle clients
    } else {
        server_.set_keep_alive_max_count(1);
    }
    auto route = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    server_.Get(".*", route);
    server_.Post(".*", route);
    server_.Put(".*", route);
    server_.Patch(".*", route);
    server_.Delete(".*", route);
    server_.Options(".*", route);

    int listeningSocket = -1;
    server_.set_socket_options([&listeningSocket](socket_t sock) {
        listeningSocket = sock;
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind to 127.0.0.1");
    // The server library listens with a backlog of 5; a burst of concurrent clients would see
    // dropped connection attempts (and one-second retries). Listening again raises the backlog.
    if (listeningSocket >= 0) ::listen(listeningSocket, SOMAXCONN);
    // The socket listens once bound: clients connect (into the backlog) even before the thread
    // starts accepting.
    thread_ = std::thread([this] {
        server_.listen_after_bind();
        listenEnded_ = true;
    });
    workersReady.wait();
}

LoopbackServer::~LoopbackServer() {
    stop();
}

std::string LoopbackServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[{method, path}] = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void LoopbackServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

bool LoopbackServer::holdUntilReleased(std::chrono::milliseconds bound) {
    std::unique_lock lock(holdMutex_);
    return holdChanged_.wait_for(lock, bound, [this] { return released_; });
}

void LoopbackServer::releaseHeld() {
    {
        std::lock_guard lock(holdMutex_);
        released_ = true;
    }
    holdChanged_.notify_all();
}

void LoopbackServer::stop() {
    if (stopped_) return;
    stopped_ = true;
    releaseHeld();
    // Server::stop only takes effect once the accept loop runs; wait for it to start (or fail).
    while (!server_.is_running() && !listenEnded_) std::this_thread::yield();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void LoopbackServer::dispatch(const httplib::Request& request, httplib::Response& response) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({request.method, request.target, request.path, request.headers, request.body});
        auto it = handlers_.find({request.method, request.path});
        if (it == handlers_.end()) it = handlers_.find({"*", request.path});
        if (it != handlers_.end()) handler = it->second;
    }
    if (!handler) {
        response.status = 404;
        return;
    }
    response.status = 200;
    handler(request, response);
}

}  // namespace vlm::test
