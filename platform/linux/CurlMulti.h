#pragma once
// The one libcurl multi handle of the process, driven by the main run loop: libcurl's sockets
// become run-loop fd watches, its time-out a real-clock run-loop timer (libcurl keeps real time
// even while a test runs the loop under mock time). After every action the finished transfers are
// collected and the buffered events of every transfer are handed to it, outside of libcurl's
// callbacks, so that a transfer may add, remove or re-add easy handles from its handlers.
//
// Only run-loop API is used, so the driver keeps working when the WebKit platform swaps the loop's
// backend. Main thread only; never destroyed.

#include <curl/curl.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/RunLoop.h"

namespace vlm::platform::linux_ {

class CurlMulti {
  public:
    // What runs on an easy handle of the multi handle.
    class Transfer {
      public:
        virtual ~Transfer() = default;
        // Buffered events are waiting (after `markHasEvents`).
        virtual void deliverEvents() = 0;
        // The transfer ended with `result`; the handle is still added: the transfer removes it
        // (and may add it again for a next hop).
        virtual void transferDone(CURLcode result) = 0;
    };

    static CurlMulti& main();

    // Handles given to libcurl per loop round. libcurl starts every newly added transfer in the
    // next action, all in one call; many at once (a burst of connections) would hold the loop, and
    // its timers, for milliseconds. The rest wait for the following rounds.
    static constexpr std::size_t kAddsPerRound = 4;

    // Adds `easy` (to libcurl in this or a later round); holds `transfer` until `remove(easy)`.
    void add(CURL* easy, std::shared_ptr<Transfer> transfer);
    void remove(CURL* easy);
    // From inside a libcurl callback of `easy`: it has buffered events to deliver after the action.
    void markHasEvents(CURL* easy);

    std::size_t transferCount() const { return transfers_.size(); }

  private:
    CurlMulti();

    struct Entry {
        std::shared_ptr<Transfer> transfer;
        std::uint64_t generation = 0;
        bool added = false;  // to the multi handle (adds wait for their round, see addPending)
    };
    struct SocketWatch {
        FdWatch watch;
        short events = 0;
    };

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    void socketReady(curl_socket_t socket, short revents);
    void action(curl_socket_t socket, int mask);
    void afterAction();
    void addPending();
    std::shared_ptr<Transfer> find(CURL* easy, std::uint64_t generation) const;

    CURLM* multi_ = nullptr;
    std::unordered_map<CURL*, Entry> transfers_;
    std::unordered_map<curl_socket_t, SocketWatch> sockets_;
    Timer timer_;
    std::deque<std::pair<CURL*, std::uint64_t>> pendingAdds_;
    bool addsPosted_ = false;
    bool actionPosted_ = false;
    std::uint64_t nextGeneration_ = 1;
    // Handles with events, and the transfers that ended, gathered during one action. The spare
    // vectors keep their capacity from one action to the next.
    std::vector<std::pair<CURL*, std::uint64_t>> withEvents_, withEventsSpare_;
    std::vector<std::pair<std::pair<CURL*, std::uint64_t>, CURLcode>> doneSpare_;
};

}  // namespace vlm::platform::linux_
