#pragma once
// Runs the ad call of one load for one ad view controller: checks the placement, starts the
// complete-call timer, sends the call over a VLMAdURLConnection, has VLMJSONManager read the
// answer, and tells the delegate what it got: a premium ad, mediation entries (with a premium ad
// to fall back on), a prefetched ad stored for later, or an error. Prefetch loads also show the ad
// stored by an earlier prefetch and hand new offline ads to the prefetch queue.
//
// The POST body is "jsonMessage=" followed by compact JSON describing the device and the library:
// latitude/longitude (when both non-zero), connexion (when reachable), tracking (when an
// advertising identifier service exists), language, version, rev, platform, prefetch, appname,
// mediationsdks.
//
// Main thread: every operation, every delegate call, the connection and the timer (on the main run
// loop's loop clock, so mock time drives it). The two prefetch notifications may arrive on another
// thread; their work is passed to the main thread. One call at a time: a new fetch cancels the
// connection and the timer of the previous one, whose events are then never reported. A manager
// owned through a std::shared_ptr keeps itself alive during a prefetch call until the call ends.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/adserver/VLMAd.h"
#include "lib/adserver/VLMAdDownloaderDelegate.h"
#include "lib/adserver/VLMAdURLConnection.h"
#include "lib/adserver/VLMJSONManager.h"
#include "lib/core/VLMLibraryVersion.h"
#include "platform/Http.h"
#include "platform/Reachability.h"
#include "vlm/VLMError.h"
#include "vlm/VLMURL.h"
#include "vlm/platform/NotificationCenter.h"
#include "vlm/platform/RunLoop.h"

class VLMRequestManager : public std::enable_shared_from_this<VLMRequestManager> {
  public:
    VLMRequestManager();
    ~VLMRequestManager();
    VLMRequestManager(const VLMRequestManager&) = delete;
    VLMRequestManager& operator=(const VLMRequestManager&) = delete;

    // Not owned; also becomes the parser's delegate.
    void setDelegate(std::weak_ptr<VLMAdDownloaderDelegate> delegate);
    const std::weak_ptr<VLMAdDownloaderDelegate>& delegate() const { return delegate_; }

    // Starts a load. `timeout` in seconds: -1 means 10 s, 0 or less no time-out. `target` may be none.
    void fetchAdWithFormatId(int formatId, const std::optional<std::string>& pageId, bool master,
                             const std::optional<std::string>& target, float timeout, bool prefetch);
    // Drops the current connection; none of its events is reported afterwards.
    void cancelRequest();
    // Cancels the complete-call timer (the controller calls it when the creative has loaded or
    // failed, when mediation has ended, when its timers are reset).
    void resetCompleteCallTimer();
    // Stops the complete-call timer's clock while the ad view waits for another view's creative
    // to load (that wait is not this load's), and starts it again with the time that was left.
    // Pausing twice keeps the first remainder; resuming without a pause does nothing.
    void pauseCompleteCallTimer();
    void resumeCompleteCallTimer();

    // Called by the prefetch queue before it posts for `operation`: listen to that operation's
    // two notifications; `adToPrefetch` is the ad it caches.
    void observePrefetchOperation(vlm::platform::NotificationSender operation,
                                  std::shared_ptr<VLMAd> adToPrefetch);
    // Stops listening to prefetch operations.
    void removePrefetchObservers();
    // The handlers of the two prefetch notifications. Main thread: the observers registered by
    // observePrefetchOperation bring notifications posted on other threads here, waiting.
    void prefetchDidFinishCachingCreative(const vlm::platform::Notification& notification);
    void prefetchDidFailCachingCreative(const vlm::platform::Notification& notification);

    // Whether the current call prefetches an ad for later.
    bool prefetch() const { return prefetch_; }
    void setPrefetch(bool prefetch) { prefetch_ = prefetch; }
    // The last premium ad read from an answer.
    const std::shared_ptr<VLMAd>& ad() const { return ad_; }
    const std::shared_ptr<VLMAdURLConnection>& adURLConnection() const { return adURLConnection_; }
    bool hasCompleteCallTimer() const {
        return completeCallTimer_.has_value() && completeCallTimer_->isValid();
    }

    // The POST body bytes (UTF-8).
    std::string postData() const;
    // A POST of `postData` to `url` with the library's "User-Agent" header and no other.
    vlm::platform::HttpRequest adRequestWithURL(const VLMURL& url, std::string postData) const;
    // The same with the user agent given (the ad call reads it once for its URL and this header).
    vlm::platform::HttpRequest adRequestWithURL(const VLMURL& url, std::string postData,
                                                std::string userAgent) const;

    // -1 means 10 seconds; any other value is used as it is.
    static double defineTimeout(double timeout);

  private:
    // Guards the callbacks (connection events, timer, posted work) against a destroyed manager.
    struct Guard {
        VLMRequestManager* manager;
    };
    // Runs `work` on the manager `guard` still points to, if any. A manager owned through a
    // std::shared_ptr stays alive until `work` returns, even when its owner lets go of it inside
    // (a time-out that removes an interstitial destroys the view, its controller and this
    // manager); the rest of the work then finds no delegate and reports nothing.
    static void withManager(const std::weak_ptr<Guard>& guard,
                            const std::function<void(VLMRequestManager&)>& work);

    // `networkStatus`: the status the call read at its start, or none to read it now.
    void downloadAd(int formatId, const std::optional<std::string>& pageId, bool master,
                    const std::optional<std::string>& target, float timeout, bool prefetch,
                    std::optional<vlm::platform::NetworkStatus> networkStatus);
    void triggerCompleteCall(int formatId, const std::string& pageId, bool master,
                             const std::optional<std::string>& target, double timeout, bool prefetch,
                             vlm::platform::NetworkStatus networkStatus);
    // The body with the given network status.
    std::string postData(vlm::platform::NetworkStatus networkStatus) const;
    void fireCompleteCallTimer(double timeout);
    void completeCallTimerFired();

    void connectionDidReceiveResponse(VLMAdURLConnection& connection);
    void connectionDidFailWithError(VLMAdURLConnection& connection, const VLMError& error);
    void connectionDidFinishLoading(VLMAdURLConnection& connection);

    void parseData(const std::string& data, bool prefetch);
    void handlePremiumAd(std::shared_ptr<VLMAd> ad, const std::string& jsonString, bool shouldPrefetch);
    void handleMediationAds(const nlohmann::json& mediationAds, const nlohmann::json* premiumAd);
    void handleReceivedError(const VLMError& error, bool forPrefetching);

    void holdSelfReference();
    void endSelfReference();
    std::shared_ptr<VLMAdDownloaderDelegate> lockedDelegate() const { return delegate_.lock(); }

    std::shared_ptr<VLMAdURLConnection> adURLConnection_;
    vlm::platform::Reachability* reachability_;
    std::shared_ptr<VLMAd> ad_;
    bool prefetch_ = false;
    VLMJSONManager JSONManager_;
    std::optional<vlm::platform::Timer> completeCallTimer_;
    std::optional<double> pausedCompleteCallSeconds_;  // left when paused
    std::weak_ptr<VLMAdDownloaderDelegate> delegate_;

    std::shared_ptr<Guard> guard_;
    std::shared_ptr<VLMRequestManager> selfReference_;
    std::shared_ptr<VLMAd> adToPrefetch_;
    vlm::platform::NotificationObserver prefetchFinishedObserver_;
    vlm::platform::NotificationObserver prefetchFailedObserver_;
};

namespace vlm::detail {
// The build revision as the ad call sends it (the version is kLibraryVersion, VLMLibraryVersion.h).
inline constexpr const char* kBuildRevisionHex = "756e6b6e6f776e7265766973696f6e";
// A coordinate as decimal text with up to 16 significant digits, trailing zeros dropped.
std::string coordinateText(double degrees);
}  // namespace vlm::detail
