#include "platform/linux/CurlMulti.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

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

void CurlMulti::add(CURL* easy, std::shared_ptr<Transfer> transfer, Deadline deadline) {
    const auto generation = nextGeneration_++;
    auto it = transfers_.find(easy);
    if (it != transfers_.end()) {
        it->second = Entry{std::move(transfer), generation, deadline, false};
    } else if (!spareTransferNode_.empty()) {
        spareTransferNode_.key() = easy;
        spareTransferNode_.mapped() = Entry{std::move(transfer), generation, deadline, false};
        it = transfers_.insert(std::move(spareTransferNode_)).position;
    } else {
        it = transfers_.emplace(easy, Entry{std::move(transfer), generation, deadline, false}).first;
    }
    Entry& entry = it->second;
    if (!pendingAdds_.empty() || !canAddNow()) {
        pendingAdds_.emplace_back(easy, generation);
        if (deadline) queueDeadline({easy, generation}, *deadline);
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

bool CurlMulti::addNow(CURL* easy, Entry& entry) {
    if (entry.deadline) {
        // The time-out counts from when the request was made, not from when a slot came free.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              *entry.deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            RunLoop::main().post([this, easy, generation = entry.generation] {
                if (auto t = find(easy, generation)) t->transferDone(CURLE_OPERATION_TIMEDOUT);
            });
            return false;
        }
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    ++addedThisRound_;
    postRoundEnd();
    ++addDepth_;
    const CURLMcode code = curl_multi_add_handle(multi_, easy);
    --addDepth_;
    if (code == CURLM_OK) {
        entry.added = true;
        ++inFlight_;
        return true;
    }
    // Only a broken multi handle gets here; report it as a failed transfer rather than leave the
    // caller waiting for nothing.
    RunLoop::main().post([this, easy, generation = entry.generation] {
        if (auto t = find(easy, generation)) t->transferDone(CURLE_FAILED_INIT);
    });
    return true;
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
    // Adds (of this round, or later in it) post the next reset themselves. A queue waiting for
    // slots posts nothing: the loop sleeps until a transfer ends.
}

void CurlMulti::postFill() {
    if (fillPosted_) return;
    fillPosted_ = true;
    RunLoop::main().post([this] {
        fillPosted_ = false;
        addPending();
    });
}

void CurlMulti::addPending() {
    while (!pendingAdds_.empty() && canAddNow()) {
        const auto [easy, generation] = pendingAdds_.front();
        pendingAdds_.pop_front();
        auto it = transfers_.find(easy);
        if (it == transfers_.end() || it->second.generation != generation || it->second.added)
            continue;  // removed meanwhile
        addNow(easy, it->second);
    }
    if (pendingAdds_.empty()) {
        // Nothing waits any more: the deadlines kept for the queue are all stale.
        queuedDeadlines_.clear();
        deadlineTimer_.cancel();
    }
    // One action starts every handle of the batch.
    if (actNow_) {
        actNow_ = false;
        actSoon();
    }
}

void CurlMulti::queueDeadline(const Key& key, std::chrono::steady_clock::time_point due) {
    queuedDeadlines_.push_back({due, key});
    std::push_heap(queuedDeadlines_.begin(), queuedDeadlines_.end(), std::greater<>());
    armDeadlineTimer();
}

void CurlMulti::armDeadlineTimer() {
    const auto stale = [this](const QueuedDeadline& d) {
        auto it = transfers_.find(d.key.first);
        return it == transfers_.end() || it->second.generation != d.key.second || it->second.added;
    };
    while (!queuedDeadlines_.empty() && stale(queuedDeadlines_.front())) {
        std::pop_heap(queuedDeadlines_.begin(), queuedDeadlines_.end(), std::greater<>());
        queuedDeadlines_.pop_back();
    }
    if (queuedDeadlines_.empty()) {
        deadlineTimer_.cancel();
        return;
    }
    const auto due = queuedDeadlines_.front().due;
    if (deadlineTimer_.isValid() && deadlineTimerDue_ == due) return;
    deadlineTimerDue_ = due;
    const auto delay = std::max<Duration>(due - std::chrono::steady_clock::now(), Duration::zero());
    deadlineTimer_ = RunLoop::main().scheduleTimer(
        delay, [this] { expireQueued(); }, TimerClock::Real);
}

void CurlMulti::expireQueued() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Key> expired;
    while (!queuedDeadlines_.empty() && queuedDeadlines_.front().due <= now) {
        expired.push_back(queuedDeadlines_.front().key);
        std::pop_heap(queuedDeadlines_.begin(), queuedDeadlines_.end(), std::greater<>());
        queuedDeadlines_.pop_back();
    }
    ++actionDepth_;  // what the handlers add waits for the action after them
    for (const auto& [easy, generation] : expired) {
        auto it = transfers_.find(easy);
        if (it == transfers_.end() || it->second.generation != generation || it->second.added) continue;
        auto transfer = it->second.transfer;
        transfer->transferDone(CURLE_OPERATION_TIMEDOUT);
    }
    --actionDepth_;
    armDeadlineTimer();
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
    const bool wasAdded = it->second.added;
    if (wasAdded) curl_multi_remove_handle(multi_, easy);
    // Erase after removal: removing may call back into the socket and timer functions. The map's
    // node is kept for the next transfer's entry; the transfer it held goes at the end of this call
    // (its destructor may come back here).
    auto node = transfers_.extract(it);
    auto entry = std::move(node.mapped());
    if (spareTransferNode_.empty()) spareTransferNode_ = std::move(node);
    if (!wasAdded) return;
    --inFlight_;
    if (pendingAdds_.empty()) return;
    // A slot came free: the next queued transfer takes it. Inside an action at once (its start
    // waits for the action after this one); elsewhere (a handler cancelling from a timer) from a
    // posted task, so that no other transfer's handlers run inside the caller's `cancel`.
    if (actionDepth_ > 0)
        addPending();
    else
        postFill();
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
        // The watch stops now; the map's node is kept for the next socket.
        auto it = self.sockets_.find(socket);
        if (it == self.sockets_.end()) return 0;
        auto node = self.sockets_.extract(it);
        node.mapped().watch = FdWatch();
        if (self.spareSocketNode_.empty()) self.spareSocketNode_ = std::move(node);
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
        if ((events & FdWritable) && self.actionDepth_ > 0) self.connecting_.push_back(socket);
        auto watch = RunLoop::main().watchFd(
            socket, events, [&self, socket](short revents) { self.socketReady(socket, revents); });
        if (!self.spareSocketNode_.empty()) {
            self.spareSocketNode_.key() = socket;
            self.spareSocketNode_.mapped() = SocketWatch{std::move(watch), events};
            self.sockets_.insert(std::move(self.spareSocketNode_));
        } else {
            self.sockets_.emplace(socket, SocketWatch{std::move(watch), events});
        }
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
    ++actionDepth_;
    socketAction(socket, mask);
    collectDone();
    --actionDepth_;
    // Most rounds of a transfer (its connect, its request sent) leave nothing to deliver.
    if (withEvents_.empty() && done_.empty()) return;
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
    ++actionDepth_;
    socketAction(socket, mask);
    afterAction();
    --actionDepth_;
}

void CurlMulti::socketAction(curl_socket_t socket, int mask) {
    int running = 0;
    connecting_.clear();
    curl_multi_socket_action(multi_, socket, mask, &running);
    if (connecting_.empty()) return;
    // libcurl checks the connect without waiting: one that is still under way costs a poll of
    // its socket and nothing else, and its watch reports it later as before. By index: a socket
    // libcurl starts meanwhile joins the list and gets its look too.
    for (std::size_t i = 0; i < connecting_.size(); ++i) {
        auto it = sockets_.find(connecting_[i]);
        if (it != sockets_.end() && (it->second.events & FdWritable))
            curl_multi_socket_action(multi_, connecting_[i], CURL_CSELECT_OUT, &running);
    }
    connecting_.clear();
}

void CurlMulti::collectDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = transfers_.find(msg->easy_handle);
        if (it != transfers_.end())
            done_.push_back({{msg->easy_handle, it->second.generation}, msg->data.result});
    }
}

void CurlMulti::afterAction() {
    collectDone();
    if (!held_) deliver();
}

void CurlMulti::deliverHeld() {
    ++actionDepth_;
    collectDone();
    deliver();
    --actionDepth_;
}

void CurlMulti::deliver() {
    auto done = std::move(doneSpare_);
    done.clear();
    done.swap(done_);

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
