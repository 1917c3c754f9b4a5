#pragma once
// The one libcurl multi handle of the process, driven by the main run loop: libcurl's sockets
// become run-loop fd watches, its time-out a real-clock run-loop timer (libcurl keeps real time
// even while a test runs the loop under mock time). After every action (for socket actions: once
// every ready socket of the loop round has had its action, from a posted task, posted only when
// an action left something to hand over) the finished transfers are collected and the buffered
// events of every transfer are handed to it, outside of libcurl's callbacks, so that a transfer
// may add, remove or re-add easy handles from its handlers.
//
// At most `kMaxInFlight` transfers run at a time (platforms limit their connections too); the
// others wait in a queue and start, in the order they were added, as running ones end (the next
// hop after a redirect is added anew, so it queues behind those waiting). A queued transfer's
// time-out keeps counting while it waits: it gets the time left when it starts, and fails as timed
// out (CURLE_OPERATION_TIMEDOUT) at its deadline if it is still waiting then.
//
// Only run-loop API is used, so the driver keeps working when the WebKit platform swaps the loop's
// backend. Main thread only; never destroyed.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Http.h"
#include "vlm/platform/RunLoop.h"

namespace vlm::platform::linux_ {

class CurlMulti {
  public:
    // What runs on an easy handle of the multi handle.
    class Transfer {
      public:
        virtual ~Transfer() = default;
        // Buffered events are waiting (after `markHasEvents`).
        virtual void deliverEvents() = 0;
        // The transfer ended with `result`; the handle is still held (added, or queued when it
        // timed out waiting): the transfer removes it (and may add it again for a next hop).
        virtual void transferDone(CURLcode result) = 0;
    };

    static CurlMulti& main();

    // See holdConnectionEvents in platform/Http.h.
    void holdDeliveries(bool hold) { held_ = hold; }
    void deliverHeld();

    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    // Transfers running at a time (see kMaxConnectionsInFlight in platform/Http.h).
    static constexpr std::size_t kMaxInFlight = kMaxConnectionsInFlight;
    // Handles given to libcurl per loop round. libcurl starts every newly added transfer in the
    // next action, all in one call; many at once (a burst of connections) would hold the loop, and
    // its timers, for milliseconds. The rest wait for the following rounds.
    static constexpr std::size_t kAddsPerRound = 4;

    // Adds `easy` (to libcurl at once while a slot is free and this round's quota lasts, else
    // queued); holds `transfer` until `remove(easy)`. `deadline`, when set, is when the transfer
    // must have ended: the handle's CURLOPT_TIMEOUT_MS is set to the time left when it goes to
    // libcurl. Never from inside a libcurl callback. A transfer added outside of an action starts
    // at once, so its handlers may run before `add` returns.
    void add(CURL* easy, std::shared_ptr<Transfer> transfer, Deadline deadline = std::nullopt);
    void remove(CURL* easy);
    // From inside a libcurl callback of `easy`: it has buffered events to deliver after the action.
    void markHasEvents(CURL* easy);

    std::size_t transferCount() const { return transfers_.size(); }
    // Transfers given to libcurl (at most kMaxInFlight).
    std::size_t inFlightCount() const { return inFlight_; }

  private:
    CurlMulti();

    struct Entry {
        std::shared_ptr<Transfer> transfer;
        std::uint64_t generation = 0;
        Deadline deadline;
        bool added = false;  // to the multi handle (adds wait for a slot and their round, see addPending)
    };
    using Key = std::pair<CURL*, std::uint64_t>;  // a handle and the generation it was added with
    struct QueuedDeadline {
        std::chrono::steady_clock::time_point due;
        Key key;
        bool operator>(const QueuedDeadline& o) const { return due > o.due; }
    };
    struct SocketWatch {
        FdWatch watch;
        short events = 0;
    };

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    void socketReady(curl_socket_t socket, short revents);
    void action(curl_socket_t socket, int mask);
    // libcurl's call for `socket` (or its time-out), then once more for each socket it started
    // connecting in that call (see `connecting_`).
    void socketAction(curl_socket_t socket, int mask);
    void afterAction();
    // Delivers what the actions gathered (events first, then ends).
    void deliver();
    // Takes the transfers libcurl reports ended into `done_` (outside of its callbacks).
    void collectDone();
    void addPending();
    // Gives `easy` to libcurl; false (nothing done) when its deadline has passed.
    bool addNow(CURL* easy, Entry& entry);
    bool canAddNow() const { return inFlight_ < kMaxInFlight && addedThisRound_ < kAddsPerRound; }
    void queueDeadline(const Key& key, std::chrono::steady_clock::time_point due);
    void armDeadlineTimer();
    void expireQueued();
    void roundEnded();
    void postRoundEnd();
    // A slot became free outside of an action: the queue moves on from a posted task.
    void postFill();
    // Runs the action libcurl asked for with a zero time-out, now if that is safe, else posted.
    void actSoon();
    std::shared_ptr<Transfer> find(CURL* easy, std::uint64_t generation) const;

    CURLM* multi_ = nullptr;
    std::unordered_map<CURL*, Entry> transfers_;
    std::unordered_map<curl_socket_t, SocketWatch> sockets_;
    // One node of each map kept from an erased entry for the next one: a transfer (and its
    // socket) comes and goes with every request, and the node would be allocated each time.
    decltype(transfers_)::node_type spareTransferNode_;
    decltype(sockets_)::node_type spareSocketNode_;
    // Sockets libcurl began to watch for writing during the current call: a connect it has just
    // started. A connection that is up at once (a local peer) then sends its request in the same
    // action, as curl_easy_perform's own loop does, instead of after every task queued behind it.
    std::vector<curl_socket_t> connecting_;
    Timer timer_;
    TimePoint timerDue_{};  // when `timer_` fires, while it is valid
    std::deque<Key> pendingAdds_;
    std::size_t inFlight_ = 0;  // entries with `added`
    std::size_t addedThisRound_ = 0;
    // The deadlines of queued transfers with one, earliest first (a min-heap; entries of transfers
    // that have started or gone meanwhile are dropped when they come up), and a real-clock timer
    // for the earliest.
    std::vector<QueuedDeadline> queuedDeadlines_;
    Timer deadlineTimer_;
    std::chrono::steady_clock::time_point deadlineTimerDue_{};
    bool roundEndPosted_ = false;
    bool fillPosted_ = false;
    bool actionPosted_ = false;
    bool deliveriesPosted_ = false;
    bool held_ = false;    // deliveries wait for deliverHeld
    bool actNow_ = false;  // libcurl asked for an action while we were adding a handle
    int addDepth_ = 0;     // inside curl_multi_add_handle
    int actionDepth_ = 0;  // inside an action (libcurl's call or the deliveries after it)
    std::uint64_t nextGeneration_ = 1;
    // Handles with events, and the transfers that ended, gathered during the actions of a loop
    // round until they are delivered. The spare vectors keep their capacity from one delivery to
    // the next.
    std::vector<Key> withEvents_, withEventsSpare_;
    std::vector<std::pair<Key, CURLcode>> done_, doneSpare_;
};

}  // namespace vlm::platform::linux_
