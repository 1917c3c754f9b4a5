// HTTP connections on libcurl: the run-loop connection, the blocking fetch and the shared cookie
// engine (the interfaces of platform/Http.h).

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "platform/Http.h"
#include "platform/linux/CurlExchange.h"
#include "platform/linux/CurlFetchThread.h"
#include "platform/linux/CurlMulti.h"
#include "platform/linux/CurlShare.h"
#include "platform/linux/HttpText.h"

namespace vlm::platform {

// Searches from the back, so the last of several same-named headers wins: with "X: a" then "x: b"
// it returns "b". CurlExchange's constructor likewise lets a later sendable value replace an
// earlier one.
std::optional<std::string> HttpRequest::header(const std::string& name) const {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        if (linux_::equalsIgnoringCase(it->first, name)) return it->second;
    return std::nullopt;
}

// Overwrites the first match where it stands, keeping its position and the spelling of its name; a
// name not yet present goes to the end.
void HttpRequest::setHeader(const std::string& name, std::string value) {
    for (auto& h : headers) {
        if (linux_::equalsIgnoringCase(h.first, name)) {
            h.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(name, std::move(value));
}

// Unlike the request's lookup, the first of several same-named headers wins here.
std::optional<std::string> HttpResponse::header(const std::string& name) const {
    for (const auto& h : headers)
        if (linux_::equalsIgnoringCase(h.first, name)) return h.second;
    return std::nullopt;
}

namespace linux_ {
namespace {

// Connections started and not yet ended (main thread only).
std::size_t gActiveConnections = 0;

// A connection on the main loop's multi handle. It holds itself alive through the multi handle
// (while a hop runs) or a posted task (before the first hop), so the caller may drop it.
class CurlConnection final : public HttpConnection,
                             public CurlMulti::Transfer,
                             private CurlExchange::Listener {
  public:
    CurlConnection(HttpRequest request, HttpConnectionCallbacks callbacks)
        : exchange_(std::move(request)), callbacks_(std::move(callbacks)) {
        // The listener is in place before any hop runs. The connection counts as active from here,
        // before `begin()`; `end()` or the destructor takes it off the count again.
        exchange_.setListener(this);
        ++gActiveConnections;
    }

    ~CurlConnection() override {
        // The handle must leave the multi handle before `exchange_`, destroyed after this body,
        // cleans it up. The count drops here only for a connection that never reached `end()`.
        if (inMulti_) CurlMulti::main().remove(exchange_.easy());
        if (!ended_) --gActiveConnections;
    }

    // From `start`: the connection holds itself until `begin` runs from the loop.
    void holdUntilBegin(std::shared_ptr<CurlConnection> self) { startHold_ = std::move(self); }

    void begin() {
        auto protect = std::move(startHold_);
        if (!ended_) sendHop();
    }

    void cancel() override {
        assertMainThread(__PRETTY_FUNCTION__);
        if (ended_) return;
        // `end()` makes the multi handle drop its reference, possibly the last one, so this one
        // keeps the object alive until the return.
        auto protect = self();
        end();
    }

    bool isFinished() const override { return ended_; }
    const HttpRequest& originalRequest() const override { return exchange_.originalRequest(); }
    const std::string& currentURL() const override { return exchange_.currentURL(); }

    void deliverEvents() override {
        auto protect = self();
        if (auto response = exchange_.takeResponse()) {
            invoke(callbacks_.didReceiveResponse, *response);
            if (ended_) return;
        }
        // A caller that takes the body whole gets it at the end: it stays in the exchange's buffer,
        // sized once from Content-Length, rather than being copied out piece by piece.
        if (callbacks_.didReceiveBody) return;
        std::string& pending = exchange_.pendingData();
        if (pending.empty()) return;
        piece_.swap(pending);
        invoke(callbacks_.didReceiveData, static_cast<const char*>(piece_.data()), piece_.size());
        piece_.clear();
        if (exchange_.pendingData().empty()) piece_.swap(exchange_.pendingData());  // keep the capacity
    }

    void transferDone(CURLcode result) override {
        auto protect = self();
        // The order matters. The handle leaves the multi handle first, so a redirect can configure
        // and add it afresh; then buffered events go out, so that the body received so far
        // precedes the final report. A handler may cancel during that, hence the check before
        // `finishHop`.
        removeFromMulti();
        deliverEvents();
        if (ended_) return;
        auto outcome = exchange_.finishHop(result);
        switch (outcome.step) {
            case CurlExchange::Step::Redirected:
                sendHop();
                break;
            case CurlExchange::Step::Finished:
                finish();
                break;
            case CurlExchange::Step::Failed:
                fail(*outcome.error);
                break;
        }
    }

  private:
    std::shared_ptr<CurlConnection> self() {
        return std::static_pointer_cast<CurlConnection>(shared_from_this());
    }

    void exchangeHasEvents() override {
        // Runs inside a libcurl callback, so it only marks the handle; `CurlMulti::afterAction`
        // calls `deliverEvents` later.
        if (inMulti_) CurlMulti::main().markHasEvents(exchange_.easy());
    }

    // Announces the hop about to be requested, then sends it.
    void sendHop() {
        auto protect = self();
        invoke(callbacks_.willSendRequest, exchange_.currentURL());
        if (ended_) return;
        if (auto error = exchange_.prepareHop()) {
            fail(*error);
            return;
        }
        // Set before `add`, which may start the transfer and run handlers, even `transferDone`,
        // before it returns. Set afterwards, the flag could miss events or claim a handle already
        // removed.
        inMulti_ = true;
        CurlMulti::main().add(exchange_.easy(), protect, exchange_.deadline());
    }

    void fail(const VLMError& error) {
        // The handler is moved out because `end()` may clear `callbacks_`. Reporting last means
        // that the handler already sees `isFinished()` true and the active count lowered.
        auto report = std::move(callbacks_.didFailWithError);
        end();
        if (report) report(error);
    }

    void finish() {
        if (callbacks_.didReceiveBody) {
            invoke(callbacks_.didReceiveBody, std::move(exchange_.pendingData()));
            if (ended_) return;
        }
        auto report = std::move(callbacks_.didFinishLoading);
        end();
        if (report) report();
    }

    // Ends the connection: nothing is reported afterwards (the final report, taken out before,
    // aside). The handlers and what they hold go now, or when the handler running returns.
    void end() {
        ended_ = true;
        --gActiveConnections;
        removeFromMulti();
        // Clearing while a handler runs would destroy the function being executed. If
        // didReceiveData cancels, `depth_` is 1 and the handlers stay; `invoke` then brings it to
        // 0 and clears them.
        if (depth_ == 0) callbacks_ = {};
    }

    void removeFromMulti() {
        // Makes repeated calls harmless: `transferDone` removes the handle, and the `end()` that
        // follows comes here again.
        if (!inMulti_) return;
        inMulti_ = false;
        CurlMulti::main().remove(exchange_.easy());
    }

    // Runs one handler; it may cancel its own connection, so the handlers stay until it returns.
    template <class Slot, class... Args>
    void invoke(Slot& slot, Args&&... args) {
        if (!slot) return;
        ++depth_;
        slot(std::forward<Args>(args)...);
        --depth_;
        if (ended_ && depth_ == 0) callbacks_ = {};
    }

    CurlExchange exchange_;
    HttpConnectionCallbacks callbacks_;
    std::string piece_;
    std::shared_ptr<CurlConnection> startHold_;  // from start until begin
    bool ended_ = false;
    bool inMulti_ = false;
    // Handlers now on the stack through `invoke`; the final reports run outside it and are not
    // counted.
    int depth_ = 0;
};

}  // namespace
}  // namespace linux_

std::shared_ptr<HttpConnection> HttpConnection::start(HttpRequest request,
                                                      HttpConnectionCallbacks callbacks) {
    assertMainThread(__PRETTY_FUNCTION__);
    auto connection = std::make_shared<linux_::CurlConnection>(std::move(request), std::move(callbacks));
    // The first hop (and its willSendRequest) happens from the loop, never inside start(). The
    // task holds a plain pointer (it fits the task without an allocation of its own); the
    // connection holds itself until the task has run.
    connection->holdUntilBegin(connection);
    RunLoop::main().post([raw = connection.get()] { raw->begin(); });
    return connection;
}

HttpResult fetchBlocking(const HttpRequest& request) {
    linux_::CurlExchange exchange(request);
    HttpResult result;
    for (;;) {
        if (auto error = exchange.prepareHop()) {
            result.error = std::move(error);
            return result;
        }
        // On the shared fetch thread rather than curl_easy_perform: its connections stay open for
        // the next fetch from the same host, whichever thread makes it.
        const CURLcode code = linux_::CurlFetchThread::shared().perform(exchange.easy());
        auto outcome = exchange.finishHop(code);
        switch (outcome.step) {
            case linux_::CurlExchange::Step::Redirected:
                continue;
            case linux_::CurlExchange::Step::Failed:
                result.error = std::move(outcome.error);
                return result;
            case linux_::CurlExchange::Step::Finished:
                if (auto response = exchange.takeResponse()) result.response = std::move(*response);
                result.body = std::move(exchange.pendingData());
                return result;
        }
    }
}

namespace cookies {

// A temporary handle attached to the share gives access to the cookies without a transfer. The
// list libcurl returns is ours to free, so its lines are copied first. Without a handle the result
// is empty.
std::vector<std::string> all() {
    linux_::CurlShare::ensureGlobalInit();
    std::vector<std::string> lines;
    CURL* easy = curl_easy_init();
    if (!easy) return lines;
    linux_::CurlShare::attachShareOnly(easy);
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK)
        for (curl_slist* item = list; item; item = item->next) lines.emplace_back(item->data);
    curl_slist_free_all(list);
    curl_easy_cleanup(easy);
    return lines;
}

void clear() {
    linux_::CurlShare::ensureGlobalInit();
    CURL* easy = curl_easy_init();
    if (!easy) return;
    linux_::CurlShare::attachShareOnly(easy);
    // "ALL" is a libcurl command rather than a cookie line: it erases every cookie held in memory,
    // at once and without a transfer.
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
    curl_easy_cleanup(easy);
}

}  // namespace cookies

// Includes connections whose first hop is still to come, but not blocking fetches. The counter is
// a plain integer, hence main thread only.
std::size_t activeConnectionCount() {
    assertMainThread(__PRETTY_FUNCTION__);
    return linux_::gActiveConnections;
}

void holdConnectionEvents(bool hold) {
    linux_::CurlMulti::main().holdDeliveries(hold);
}

void deliverHeldConnectionEvents() {
    linux_::CurlMulti::main().deliverHeld();
}

}  // namespace vlm::platform
