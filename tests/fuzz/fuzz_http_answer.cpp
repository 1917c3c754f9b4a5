// HTTP answers come from servers we do not control: whatever status line, header lines, content
// type, content length and redirect a server sends, the connection layer must give a response or
// an error, never crash. The input is the raw answer that a loopback server sends back to the
// first request of each run (later hops of a redirect get an empty 200).
//
// Nothing leaves the machine: every request goes through the loopback server as its HTTP proxy
// (http_proxy / https_proxy), so a redirect to any host still lands on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Http.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

class AnswerServer {
  public:
    AnswerServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }

    int port() const { return port_; }

    // The answer to the next request; the ones after it get an empty 200.
    void setAnswer(std::string_view answer) {
        std::lock_guard lock(mutex_);
        answer_.assign(answer);
        answered_ = false;
    }

  private:
    void serve() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            timeval wait{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            {
                std::lock_guard lock(mutex_);
                if (!answered_) answer = answer_;
                answered_ = true;
            }
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::string answer_;
    bool answered_ = true;
};

AnswerServer& server() {
    static AnswerServer* instance = [] {
        auto* s = new AnswerServer;
        const std::string proxy = "http://127.0.0.1:" + std::to_string(s->port());
        ::setenv("http_proxy", proxy.c_str(), 1);
        ::setenv("https_proxy", proxy.c_str(), 1);
        ::setenv("all_proxy", proxy.c_str(), 1);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
        return s;
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = vlm::fuzz::silenceLog();
    (void)quiet;
    auto& answers = server();
    answers.setAnswer(std::string_view(reinterpret_cast<const char*>(data), size));

    vlm::platform::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(answers.port()) + "/ad";
    request.timeout = vlm::platform::seconds(5);
    const auto result = vlm::platform::fetchBlocking(request);
    vlm::platform::cookies::clear();  // cookies the answers set would pile up over the run

    if (result.ok()) {
        const auto& response = result.response;
        if (response.statusCode < 100 || response.statusCode > 999) std::abort();
        if (response.expectedContentLength < -1) std::abort();
        for (const char c : response.mimeType)
            if (c == ';' || std::isupper(static_cast<unsigned char>(c))) std::abort();
        if (response.url.empty()) std::abort();
    } else if (result.error->domain().empty()) {
        std::abort();
    }
    return 0;
}
