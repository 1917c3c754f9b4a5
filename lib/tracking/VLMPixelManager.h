#pragma once

#include "vlm/VLMExport.h"

// The count pixel manager: fires the tracking pixels that count impressions and clicks (the ad's
// impression pixels, agency pixels, click-count pixels, mediation pixels and pixels creatives ask
// for) and makes sure that a pixel which could not be delivered is tried again at a later load,
// up to five attempts in all, across application launches.
//
// Two lists of retry entries (URL text, remaining attempts), each entry one pixel with an
// identifier of its own (equal entries are separate pixels, each sent and counted):
//   pending      pixels that failed or could not be sent, waiting for the next restartPendingURLs;
//   in progress  pixels being sent: a fresh pixel fired online, or one taken from pending, with
//                the count it keeps when this attempt fails (4 for a first attempt).
// Each list has its own re-entrant lock. When both are needed the pending lock is taken first.
//
// Nothing counted is lost when the process dies: both lists are kept in the user defaults under
// pendingListKey() (pending entries first, then those in progress, as one array of entries in the
// stored format) and read back as pending when the manager is created. A pixel is written there
// before its request starts, and leaves the file only with its outcome (delivered, dropped, or
// back to pending with its new count). So a pixel whose request was cut short by the end of the
// process is sent again at the next restart, its interrupted attempt counted.
//
// Storing the list: a change marks the list changed, and the list is written to the user
// defaults and flushed (synchronize) once after the main run-loop round in which it changed,
// rather than after every change: with thousands of entries a write per change costs tens of
// milliseconds each. The first change of a round posts a task to the main loop (from whatever
// thread the change is made); that task hands the manager to a writer thread, which stores the
// list as it is when the write starts, so writes never hold up the loop and a burst of rounds
// costs only as many writes as the writer has time for. Requests of the pixels that write holds
// start on the main loop once it has ended (at most kPixelsInFlight of the manager's requests run
// at a time, the others wait their turn in order), and "pending" outcomes are reported only then. The
// list is also stored at once by flushPendingList(), when the manager is replaced
// (setUserDefaults) and when the process exits normally (exit or a return from main). A write
// that fails is logged and the pixels go on (they live in memory until a later write succeeds).
// A change that only drops entries with their outcome (or moves an entry to pending as it is
// stored already) is written at the latest 50 ms after the last write, or 20 times as long as
// that write took when that is longer (one second at most): a stream of outcomes costs the writer
// a few writes, and a delivered pixel stays on disk a little longer, to be sent again at worst.
//
// A pixel's answer counts as delivered when its status code starts with 2 or 3. A host name that
// cannot be resolved drops the pixel for good; any other failure sends it back to pending with one
// attempt fewer. There is no retry timer: retries run only when a load calls restartPendingURLs
// while the network is reachable.
//
// One process-wide instance, created on first use under a lock and never destroyed (tests and tools
// may replace it, see setUserDefaults / resetForTesting). Not copyable. Main thread: firing starts
// HTTP connections on the main run loop, and a call made on another thread is posted to it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/tracking/VLMCountPixelNSURLConnection.h"
#include "lib/tracking/VLMRetryList.h"
#include "platform/Http.h"
#include "platform/UserDefaults.h"
#include "vlm/VLMURL.h"

class VLMPixelManager : public VLMCountPixelNSURLConnectionDelegate,
                        public std::enable_shared_from_this<VLMPixelManager> {
  public:
    // Stored keys of one retry entry.
    static constexpr const char* kCountPixelURLKey = "CountPixelURLKey";
    static constexpr const char* kCountPixelRemainingRetriesKey = "CountPixelRemainingRetriesKey";
    // Attempts a pixel gets in all.
    static constexpr int kMaximumAttempts = 5;
    // The manager's requests running at a time, at most: half of what the HTTP layer runs at
    // once, so that a burst of pixels (or pixels to a host that never answers) leaves room for
    // the ad calls and creatives loading meanwhile.
    static constexpr std::size_t kPixelsInFlight = vlm::platform::kMaxConnectionsInFlight / 2;

    // One retry entry: the pixel URL's absolute text and how many more attempts it may get.
    using RetryEntry = VLMRetryEntry;

    // What became of one fired pixel, for hosts and tools that watch delivery.
    enum class Outcome { Delivered, Pending, Dropped };
    struct OutcomeEvent {
        std::string URL;
        Outcome outcome = Outcome::Pending;
        int statusCode = 0;  // the answer's status code, 0 when there was none
    };
    using OutcomeObserver = std::function<void(const OutcomeEvent&)>;

    // The process-wide manager.
    // The members marked VLM_EXPORT are the ones the host testing kit (libvlm-testing) calls.
    VLM_EXPORT static VLMPixelManager& sharedInstance();

    // The user-defaults key of the pending list: the versioned key text, UTF-8.
    static std::string pendingListKey();
    // The processor time the thread that writes the pending list has used since the process
    // started (zero before its first write). For benchmarks that count all of a pixel's cost.
    static std::chrono::nanoseconds writerCpuTime();

    // Tests and tools, main thread, while no reference to the current instance is in use: makes the
    // manager keep its pending list in `defaults` (null: the standard user defaults). The current
    // instance stores its pending list and is let go (its running pixels report nowhere), and the
    // next sharedInstance() reads the pending list from the new defaults.
    VLM_EXPORT static void setUserDefaults(std::shared_ptr<vlm::platform::UserDefaults> defaults);
    // Same as setUserDefaults(nullptr), and forgets the outcome observer.
    VLM_EXPORT static void resetForTesting();

    VLMPixelManager(const VLMPixelManager&) = delete;
    VLMPixelManager& operator=(const VLMPixelManager&) = delete;
    ~VLMPixelManager() override = default;

    // Fires one pixel. Online: a GET ignoring cached data, 30 s time-out, "User-Agent" header,
    // started once the pixel is stored as in progress (with four attempts left for a failure).
    // Offline: stored as pending with five attempts. A missing URL, or one with empty text (no
    // pixel at all), does nothing.
    void callCountPixelURL(const std::optional<VLMURL>& url);
    // Fires `url`, then each agency URL in list order.
    void callCountPixelURL(const std::optional<VLMURL>& url,
                           const std::optional<std::vector<VLMURL>>& agencyPixelURLs);
    // The impression of an ad shown in an interface orientation (1 and 2 portrait, 3 and 4
    // landscape), from the ad's impression pixels: a landscape display with a non-empty landscape
    // pixel fires it with the landscape agency pixels; otherwise the portrait pixel and the
    // portrait agency pixels fire when either is there.
    void callCountPixelForImpression(const std::optional<VLMURL>& impPixel,
                                     const std::optional<VLMURL>& impLandscapePixel,
                                     const std::optional<std::vector<VLMURL>>& agencyPortraitPixels,
                                     const std::optional<std::vector<VLMURL>>& agencyLandscapePixels,
                                     int interfaceOrientation);
    // The impression of `ad` (VLMAd, or any record with the four impression pixel accessors such
    // as the legacy ad) shown in `interfaceOrientation`. The ad view controller calls it once the
    // creative has been shown.
    template <class Ad>
    void ad(const Ad& ad, int interfaceOrientation) {
        callCountPixelForImpression(ad.impPixel(), ad.impLandscapePixel(), ad.agencyPortraitPixels(),
                                    ad.agencyLandscapePixels(), interfaceOrientation);
    }

    // Sends every pending pixel again when the network is reachable (called at the start of every
    // load). Entries left with no attempt are taken out of pending and not sent.
    void restartPendingURLs();

    // Moves one entry between the lists by URL (the first entry holding it), for tools and tests;
    // the manager's own requests track their entries by identifier.
    // Back to pending with the in-progress count (4 when the URL is not in progress); returns true
    // when it was stored (attempts left), false when it was dropped.
    bool addPendingPixelURL(const std::string& url);
    // Out of pending into in progress with one attempt fewer; no request is started.
    void removePendingPixelURL(const std::string& url);

    // Writes the pending list to the user defaults and flushes them now, when it changed since it
    // was last stored. For hosts and tools that stop running the main loop right after a pixel's
    // outcome (the end-of-round store would not run). Any thread.
    VLM_EXPORT void flushPendingList();

    // Whether a pixel waits for its store, or for one of the manager's request slots, before its
    // request starts (it is not a connection yet). For tools that run the loop until the pixels
    // fired have gone out. Any thread.
    VLM_EXPORT bool hasPixelsAwaitingSend() const;

    // Copies of the lists, for tests and tools. Any thread.
    std::vector<RetryEntry> pendingCountPixelURLs() const;
    std::vector<RetryEntry> inProgressCountPixelURLs() const;

    // Called on the main thread with the outcome of every pixel the manager fires or stores
    // (empty: none), once per pixel and attempt: delivered or dropped when its connection ends
    // (a spent entry dropped by restartPendingURLs inside that call), pending once the write that
    // holds the pixel's new entry has ended (a pixel stored while offline, an attempt that
    // failed). Kept across setUserDefaults. For tools that wait for delivery. Main thread.
    static void setOutcomeObserver(OutcomeObserver observer);

    // Called on the main thread with the URL text of every pixel callCountPixelURL is given, as it
    // is fired (before it is sent, or stored while offline; empty: none). Kept across
    // setUserDefaults; resetForTesting forgets it. For tools that show what a display counts.
    using FireObserver = std::function<void(const std::string& url)>;
    static void setFireObserver(FireObserver observer);

    // VLMCountPixelNSURLConnectionDelegate.
    void connectionDidReceiveResponse(VLMCountPixelNSURLConnection& connection,
                                      const vlm::platform::HttpResponse& response) override;
    void connectionDidReceiveData(VLMCountPixelNSURLConnection& connection, const char* data,
                                  std::size_t size) override;
    void connectionDidFinishLoading(VLMCountPixelNSURLConnection& connection) override;
    void connectionDidFailWithError(VLMCountPixelNSURLConnection& connection, const VLMError& error) override;

  private:
    using Id = VLMRetryList::Id;

    explicit VLMPixelManager(std::shared_ptr<vlm::platform::UserDefaults> defaults);

    // Starts the request of in-progress entry `id` for `url` without asking about reachability.
    void firePixel(Id id, std::string url, const std::string& userAgent);
    // Main thread, after a write: queues the requests of `ids` still waiting in progress.
    void sendStored(const std::vector<Id>& ids);
    // Main thread: starts queued requests while fewer than kPixelsInFlight run.
    void sendQueued();
    // Main thread: one of this manager's requests has ended (outcome told); the next may start.
    void requestEnded();
    // Reads the stored list; entries of the wrong shape are skipped.
    void loadPendingList();
    // The stored list changed: it is stored after the current main-loop round (posted the first
    // time in the round). Pending lock held.
    // `urgent` false: the change only drops entries that have their outcome or moves one to pending
    // as it is stored already; its write may be gathered with the next ones.
    void pendingListChanged(bool urgent = true);
    // Writes `list` under the pending list's key and flushes the defaults. Store lock held.
    void storePendingList(const std::vector<RetryEntry>& list);
    // Out of pending into in progress with one attempt fewer; returns the pending count.
    std::int64_t movePendingToInProgress(Id id, bool send);
    // In-progress entry `id` failed: back to pending with its count when it has attempts left.
    // Reports the outcome (pending once stored). Main thread.
    void attemptFailed(Id id, const std::string& url, int statusCode);
    // In-progress entry `id` has its final outcome: it leaves the list. Main thread.
    void attemptEnded(Id id, const std::string& url, Outcome outcome, int statusCode);
    static void report(const std::string& url, Outcome outcome, int statusCode);

    std::shared_ptr<vlm::platform::UserDefaults> defaults_;

    // Taken before the pending lock, never while holding it.
    std::mutex storeLock_;

    mutable std::recursive_mutex pendingLock_;
    VLMRetryList pendingCountPixelURLs_;
    bool pendingChanged_ = false;  // changed since it was last stored
    bool storePosted_ = false;     // the end-of-round store is posted and has not run yet
    bool urgentChange_ = false;    // a change since then may not wait (see PendingListWriter)
    Id nextId_ = 1;
    // "Pending" outcomes to report once the next write has ended.
    std::vector<OutcomeEvent> awaitingStore_;

    mutable std::recursive_mutex inProgressLock_;
    VLMRetryList inProgressCountPixelURLs_;

    // Main thread only: in-progress entries stored and waiting for a request slot, in the order
    // their writes handed them over, and the requests running.
    std::deque<Id> sendQueue_;
    std::size_t pixelsInFlight_ = 0;
};
