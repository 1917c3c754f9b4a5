#include "platform/linux/CurlMulti.h"

#include <cstdlib>

#include "platform/linux/CurlShare.h"

namespace vlm::platform::linux_ {

CurlMulti& CurlMulti::main() {
    assertMainThread(__PRETTY_FUNCTION__);
    static CurlMulti* multi = new CurlMulti();
    return *multi;
}

CurlMulti::CurlMulti() {
    CurlShare::ensureGlobalInit();
    multi_ = curl_multi_init();
    if (!multi_) std::abort();  // out of memory at start-up; nothing sensible can follow
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

void CurlMulti::add(CURL* easy, std::shared_ptr<Transfer> transfer) {
    const auto generation = nextGeneration_++;
    Entry& entry = transfers_[easy] = Entry{std::move(transfer), generation, false};
    postRoundEnd();
    if (!pendingAdds_.empty() || addedThisRound_ >= kAddsPerRound) {
        pendingAdds_.emplace_back(easy, generation);
        return;
    }
    // Straight to libcurl, and straight on to the action that starts it: a request waits for no
    // loop round. (`entry` may be gone once the action has run handlers.)
    addNow(easy, entry);
    if (actNow_) {
        actNow_ = false;
        actSoon();
    }
}

void CurlMulti::addNow(CURL* easy, Entry& entry) {
    ++addedThisRound_;
    ++addDepth_;
    const CURLMcode code = curl_multi_add_handle(multi_, easy);
    --addDepth_;
    if (code == CURLM_OK) {
        entry.added = true;
        return;
    }
    // Only a broken multi handle gets here; report it as a failed transfer rather than leave the
    // caller waiting for nothing.
    RunLoop::main().post([this, easy, generation = entry.generation] {
        if (auto t = find(easy, generation)) t->transferDone(CURLE_FAILED_INIT);
    });
}

void CurlMulti::postRoundEnd() {
    if (roundEndPosted_) return;
    roundEndPosted_ = true;
    RunLoop::main().post([this] { roundEnded(); });
}

void CurlMulti::roundEnded() {
    roundEndPosted_ = false;
    addedThisRound_ = 0;
    addPending();
    // This round's adds count against the next reset; once a round adds nothing, no more posts.
    if (!pendingAdds_.empty() || addedThisRound_ > 0) postRoundEnd();
}

void CurlMulti::addPending() {
    while (!pendingAdds_.empty() && addedThisRound_ < kAddsPerRound) {
        const auto [easy, generation] = pendingAdds_.front();
        pendingAdds_.pop_front();
        auto it = transfers_.find(easy);
        if (it == transfers_.end() || it->second.generation != generation) continue;  // removed meanwhile
        addNow(easy, it->second);
    }
    // One action starts every handle of the batch.
    if (actNow_) {
        actNow_ = false;
        actSoon();
    }
}

void CurlMulti::actSoon() {
    // Outside of an action we may call libcurl at once; inside one (a handler re-adding its handle
    // for a redirect) the action goes after it.
    if (actionDepth_ == 0) {
        action(CURL_SOCKET_TIMEOUT, 0);
        return;
    }
    if (actionPosted_) return;
    actionPosted_ = true;
    RunLoop::main().post([this] {
        actionPosted_ = false;
        action(CURL_SOCKET_TIMEOUT, 0);
    });
}

void CurlMulti::remove(CURL* easy) {
    auto it = transfers_.find(easy);
    if (it == transfers_.end()) return;
    if (it->second.added) curl_multi_remove_handle(multi_, easy);
    // Erase after removal: removing may call back into the socket and timer functions.
    auto entry = std::move(it->second);
    transfers_.erase(easy);
}

void CurlMulti::markHasEvents(CURL* easy) {
    auto it = transfers_.find(easy);
    if (it != transfers_.end()) withEvents_.emplace_back(easy, it->second.generation);
}

std::shared_ptr<CurlMulti::Transfer> CurlMulti::find(CURL* easy, std::uint64_t generation) const {
    auto it = transfers_.find(easy);
    if (it == transfers_.end() || it->second.generation != generation) return nullptr;
    return it->second.transfer;
}

int CurlMulti::onSocket(CURL*, curl_socket_t socket, int what, void* selfPtr, void*) {
    auto& self = *static_cast<CurlMulti*>(selfPtr);
    if (what == CURL_POLL_REMOVE) {
        self.sockets_.erase(socket);
        return 0;
    }
    short events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= FdReadable;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= FdWritable;
    auto it = self.sockets_.find(socket);
    if (it != self.sockets_.end()) {
        it->second.events = events;
        it->second.watch.setEvents(events);
    } else {
        auto watch = RunLoop::main().watchFd(
            socket, events, [&self, socket](short revents) { self.socketReady(socket, revents); });
        self.sockets_.emplace(socket, SocketWatch{std::move(watch), events});
    }
    return 0;
}

int CurlMulti::onTimer(CURLM*, long timeoutMs, void* selfPtr) {
    auto& self = *static_cast<CurlMulti*>(selfPtr);
    if (timeoutMs < 0) {
        self.timer_.cancel();
        return 0;
    }
    if (timeoutMs == 0) {
        // "Act now" (after every added handle, among others). We are inside libcurl: the handle
        // being added gets its action when the add returns; otherwise one posted action serves
        // every such request of this round.
        self.timer_.cancel();
        if (self.addDepth_ > 0) {
            self.actNow_ = true;
        } else if (!self.actionPosted_) {
            self.actionPosted_ = true;
            RunLoop::main().post([&self] {
                self.actionPosted_ = false;
                self.action(CURL_SOCKET_TIMEOUT, 0);
            });
        }
        return 0;
    }
    // libcurl restates its time-out after almost every action, mostly the same expiry in fewer
    // milliseconds. The timer stays while it is due no later than asked and less than a
    // millisecond (libcurl's resolution) early; firing early only makes libcurl restate it.
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (self.timer_.isValid() && self.timerDue_ <= due && due - self.timerDue_ < std::chrono::milliseconds(1))
        return 0;
    self.timerDue_ = due;
    self.timer_ = RunLoop::main().scheduleTimer(
        std::chrono::milliseconds(timeoutMs), [&self] { self.action(CURL_SOCKET_TIMEOUT, 0); },
        TimerClock::Real);
    return 0;
}

void CurlMulti::socketReady(curl_socket_t socket, short revents) {
    int mask = 0;
    if (revents & FdReadable) mask |= CURL_CSELECT_IN;
    if (revents & FdWritable) mask |= CURL_CSELECT_OUT;
    if (revents & (FdError | FdHangUp)) {
        // Let libcurl read or write to learn what happened (a refused connect, a closed peer).
        auto it = sockets_.find(socket);
        const short watched = it != sockets_.end() ? it->second.events : 0;
        if (watched & FdReadable) mask |= CURL_CSELECT_IN;
        if (watched & FdWritable) mask |= CURL_CSELECT_OUT;
        if (!mask) mask = CURL_CSELECT_ERR;
    }
    // The deliveries wait for the end of the loop round: every ready socket gets its action first,
    // then every transfer its events, rather than libcurl and the handlers taking turns per socket.
    int running = 0;
    ++actionDepth_;
    curl_multi_socket_action(multi_, socket, mask, &running);
    --actionDepth_;
    if (deliveriesPosted_) return;
    deliveriesPosted_ = true;
    RunLoop::main().post([this] {
        deliveriesPosted_ = false;
        ++actionDepth_;
        afterAction();
        --actionDepth_;
    });
}

void CurlMulti::action(curl_socket_t socket, int mask) {
    int running = 0;
    ++actionDepth_;
    curl_multi_socket_action(multi_, socket, mask, &running);
    afterAction();
    --actionDepth_;
}

void CurlMulti::afterAction() {
    auto done = std::move(doneSpare_);
    done.clear();
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = transfers_.find(msg->easy_handle);
        if (it != transfers_.end())
            done.push_back({{msg->easy_handle, it->second.generation}, msg->data.result});
    }

    // Events first (a response and body pieces come before the end), each transfer once.
    auto batch = std::move(withEventsSpare_);
    batch.clear();
    batch.swap(withEvents_);
    for (const auto& [easy, generation] : batch)
        if (auto t = find(easy, generation)) t->deliverEvents();
    for (const auto& [key, result] : done)
        if (auto t = find(key.first, key.second)) t->transferDone(result);

    batch.clear();
    withEventsSpare_ = std::move(batch);
    done.clear();
    doneSpare_ = std::move(done);
}

}  // namespace vlm::platform::linux_
