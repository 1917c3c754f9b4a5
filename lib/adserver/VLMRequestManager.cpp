#include "lib/adserver/VLMRequestManager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "lib/adserver/VLMPrefetchQueueInterface.h"
#include "lib/adserver/VLMURLManager.h"
#include "lib/tracking/VLMPixelManager.h"

#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "lib/core/VLMNumericLocale.h"
#include "lib/core/VLMStringUtils.h"
#include "lib/mediation/VLMMediationUtils.h"
#include "platform/AdvertisingIdentifier.h"
#include "platform/Locale.h"
#include "vlm/VLMSettings.h"

namespace vlm::detail {
std::string coordinateText(double degrees) {
    CNumericLocaleScope cNumbers;  // the server reads a point, whatever the host's locale
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.16g", degrees);
    return buffer;
}
}  // namespace vlm::detail

namespace {

// The ad call's body is a flat JSON object written straight into its text: building a JSON tree
// only to serialise it cost more than the rest of the call's start. The bytes are those the JSON
// library writes (compact, UTF-8 kept, invalid UTF-8 replaced by U+FFFD): text that needs
// escaping or checking goes through the library's own serialiser.
class BodyWriter {
  public:
    BodyWriter() {
        text_.reserve(384);
        text_ += "jsonMessage={";
    }
    void add(std::string_view key, std::string_view value) {
        addKey(key);
        appendString(value);
    }
    void add(std::string_view key, const char* value) { add(key, std::string_view(value)); }
    void add(std::string_view key, bool value) {
        addKey(key);
        text_ += value ? "true" : "false";
    }
    template <typename Number>
    void addNumbers(std::string_view key, const std::vector<Number>& numbers) {
        addKey(key);
        text_ += '[';
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            if (i) text_ += ',';
            text_ += std::to_string(numbers[i]);
        }
        text_ += ']';
    }
    // The whole body; the JSON starts after "jsonMessage=".
    std::string finish() && {
        text_ += '}';
        return std::move(text_);
    }

  private:
    // The keys are this file's own plain ASCII names: they need no escaping.
    void addKey(std::string_view key) {
        if (!first_) text_ += ',';
        first_ = false;
        text_ += '"';
        text_ += key;
        text_ += "\":";
    }
    static bool isPlainText(std::string_view value) {
        // Printable ASCII but the quote and the backslash: written as they are.
        static constexpr auto kPlain = [] {
            std::array<bool, 256> plain{};
            for (int c = 0x20; c < 0x7f; ++c) plain[c] = c != '"' && c != '\\';
            return plain;
        }();
        for (const char c : value)
            if (!kPlain[static_cast<unsigned char>(c)]) return false;
        return true;
    }
    void appendString(std::string_view value) {
        if (isPlainText(value)) {
            text_ += '"';
            text_ += value;
            text_ += '"';
            return;
        }
        text_ +=
            nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    std::string text_;
    bool first_ = true;
};

}  // namespace

std::string VLMRequestManager::postData() const {
    return postData(reachability_->currentStatus());
}

std::string VLMRequestManager::postData(vlm::platform::NetworkStatus networkStatus) const {
    VLMConfiguration& configuration = VLMConfiguration::sharedInstance();
    // The server reads the members by name; keep them in the documented order for readable logs.
    BodyWriter message;

    const auto coordinate = configuration.locationCoordinate();
    // NaN compares unequal to zero, so it counts as a position, as the server expects.
    if (coordinate.latitude != 0.0 && coordinate.longitude != 0.0) {
        message.add("latitude", vlm::detail::coordinateText(coordinate.latitude));
        message.add("longitude", vlm::detail::coordinateText(coordinate.longitude));
    }
    switch (networkStatus) {
        case vlm::platform::NetworkStatus::ReachableViaWiFi:
            message.add("connexion", "wifi");
            break;
        case vlm::platform::NetworkStatus::ReachableViaWWAN:
            message.add("connexion", "cell");
            break;
        case vlm::platform::NetworkStatus::NotReachable:
            break;
    }
    if (const auto advertising = vlm::platform::advertisingIdentifier())
        message.add("tracking", advertising->trackingEnabled);

    message.add("language", vlm::platform::preferredLanguage());
    message.add("version", vlm::detail::kLibraryVersion);
    static const std::string revision = stringFromHex(vlm::detail::kBuildRevisionHex);
    message.add("rev", revision);
    message.add("platform", VLMConfiguration::architecture());
    message.add("prefetch", prefetch_);
    // A host without a name sends an empty one rather than a JSON null the server would reject.
    message.add("appname", VLMConfiguration::appName().value_or(""));
    message.addNumbers("mediationsdks", VLMMediationUtils::availableMediationSDKs());

    std::string body = std::move(message).finish();
    VLM_LOG_INFO("Ad request POST data : %s", body.c_str() + std::strlen("jsonMessage="));
    return body;
}

vlm::platform::HttpRequest VLMRequestManager::adRequestWithURL(const VLMURL& url,
                                                               std::string postData) const {
    return adRequestWithURL(url, std::move(postData), VLMConfiguration::userAgent());
}

vlm::platform::HttpRequest VLMRequestManager::adRequestWithURL(const VLMURL& url, std::string postData,
                                                               std::string userAgent) const {
    vlm::platform::HttpRequest request;
    request.url = url.absoluteString();
    request.method = "POST";
    request.body = std::move(postData);
    request.setHeader("User-Agent", std::move(userAgent));
    // An answer is a JSON object of a few kilobytes; a server that never stops must not fill memory.
    request.maxBodySize = vlm::settings().maxAdAnswerBytes;
    return request;
}

namespace {
using vlm::platform::RunLoop;

VLMError domainError(long code, std::string message) {
    return VLMError(kVLMDomainError, code, std::move(message));
}

vlm::platform::Duration durationFromSeconds(double seconds) {
    return std::chrono::duration_cast<vlm::platform::Duration>(std::chrono::duration<double>(seconds));
}

// Runs `work` on the main thread and waits for it (at once when already there).
void onMainThreadAndWait(std::function<void()> work) {
    RunLoop& loop = RunLoop::main();
    if (loop.isMainThread())
        work();
    else
        loop.postAndWait(std::move(work));
}
}  // namespace

void VLMRequestManager::withManager(const std::weak_ptr<Guard>& guard,
                                    const std::function<void(VLMRequestManager&)>& work) {
    VLMRequestManager* manager = nullptr;
    std::shared_ptr<VLMRequestManager> keepAlive;
    if (auto g = guard.lock()) {
        manager = g->manager;
        keepAlive = manager->weak_from_this().lock();
    }
    // The guard is not held during the work: a manager that is not shared and goes meanwhile
    // lets its guard expire, which the work checks after every call out.
    if (manager) work(*manager);
}

// The guard holds a plain pointer back to this manager and guard_ is its lasting owner. Callbacks
// keep weak references and lock one just while they run, which keeps the guard alive but not the
// manager.
VLMRequestManager::VLMRequestManager()
    : reachability_(&vlm::platform::Reachability::shared()), guard_(std::make_shared<Guard>(Guard{this})) {
    VLM_LOG_INFO("SDK %s (%s)", vlm::detail::kLibraryVersion,
                 stringFromHex(vlm::detail::kBuildRevisionHex).c_str());
}

// The sources of events are shut down first: connection, timer, queue and observers. Dropping
// guard_ then turns a callback that is still waiting on the main loop into a no-op.
VLMRequestManager::~VLMRequestManager() {
    cancelRequest();
    completeCallTimer_.reset();
    VLMPrefetchQueueInterface::shared().removeNotificationsObserverForAdRequestManager(*this);
    removePrefetchObservers();
    JSONManager_.setDelegate({});
    guard_.reset();
}

// The JSON manager reports to the same delegate, so both references have to change together. The
// first assignment copies because the parameter is moved away on the next line.
void VLMRequestManager::setDelegate(std::weak_ptr<VLMAdDownloaderDelegate> delegate) {
    delegate_ = delegate;
    JSONManager_.setDelegate(std::move(delegate));
}

// -1 asks for the default of 10 seconds. Other values pass unchanged, so 0 or -5 reaches
// fireCompleteCallTimer and leaves the load without a time limit.
double VLMRequestManager::defineTimeout(double timeout) {
    return timeout == -1.0 ? 10.0 : timeout;
}

// Lets a prefetch call run on if the owner drops the manager after the stored ad has been offered.
// This is an ownership cycle: a path that ends the call has to reach endSelfReference, or the
// manager is never destroyed.
void VLMRequestManager::holdSelfReference() {
    // Only a manager owned through a shared pointer can keep itself alive.
    if (auto self = weak_from_this().lock()) selfReference_ = std::move(self);
}

// A second call does nothing, since the move leaves selfReference_ null. Callers go on using the
// manager after this, for instance to report an error, and rely on the release waiting for the
// loop.
void VLMRequestManager::endSelfReference() {
    if (!selfReference_) return;
    // Released from the loop, so the manager never dies inside one of its own operations.
    RunLoop::main().post([self = std::move(selfReference_)]() mutable { self.reset(); });
}

void VLMRequestManager::fetchAdWithFormatId(int formatId, const std::optional<std::string>& pageId,
                                            bool master, const std::optional<std::string>& target,
                                            float timeout, bool prefetch) {
    // Read once for the call: it decides the pixel restart and is the body's "connexion" (a
    // prefetch call reads it again, after the stored ad's delegate call).
    const auto networkStatus = reachability_->currentStatus();
    if (networkStatus != vlm::platform::NetworkStatus::NotReachable)
        VLMPixelManager::sharedInstance().restartPendingURLs();

    prefetch_ = false;
    if (prefetch) {
        prefetch_ = true;
        std::weak_ptr<Guard> alive = guard_;
        const auto stored = VLMPrefetchQueueInterface::shared().validStoredAd();
        const auto now = RunLoop::main().wallNow();
        if (stored && stored->expirationDate() && *stored->expirationDate() > now) {
            if (auto d = lockedDelegate(); d && d->adDownloaderShouldDisplayAd)
                d->adDownloaderShouldDisplayAd(stored);
        } else {
            handleReceivedError(domainError(7, stored ? "Offline ad has expired, cache has been deleted"
                                                      : "No offline ad to display"),
                                false);
        }
        // The delegate may have let go of this manager while it was called.
        if (alive.expired()) return;
        holdSelfReference();
    }
    downloadAd(formatId, pageId, master, target, timeout, prefetch,
               prefetch ? std::nullopt : std::optional(networkStatus));
}

void VLMRequestManager::downloadAd(int formatId, const std::optional<std::string>& pageId, bool master,
                                   const std::optional<std::string>& target, float timeout, bool prefetch,
                                   std::optional<vlm::platform::NetworkStatus> networkStatus) {
    std::optional<VLMError> error;
    if (VLMConfiguration::sharedInstance().siteID() == 0) error = domainError(6, "Missing parameter: siteId");
    if (formatId == 0) error = domainError(6, "Missing parameter: formatId");
    if (!pageId || pageId->empty()) error = domainError(6, "Missing parameter: pageId");
    if (error) {
        // No call is made, so nothing else would end a prefetch call's self-reference.
        endSelfReference();
        handleReceivedError(*error, prefetch);
        return;
    }
    triggerCompleteCall(formatId, *pageId, master, target, static_cast<double>(timeout), prefetch,
                        networkStatus ? *networkStatus : reachability_->currentStatus());
}

void VLMRequestManager::triggerCompleteCall(int formatId, const std::string& pageId, bool master,
                                            const std::optional<std::string>& target, double timeout,
                                            bool prefetch, vlm::platform::NetworkStatus networkStatus) {
    fireCompleteCallTimer(defineTimeout(timeout));

    VLMURLManager urlManager;
    std::string userAgent = VLMConfiguration::userAgent();
    const auto url = urlManager.URLWithPageID(pageId, formatId, master, target, userAgent);
    VLM_LOG_INFO("Ad request POST URL : %s", url ? url->absoluteString().c_str() : "");

    // Without a base URL the request has no URL: the connection fails at once, or the timer ends it.
    vlm::platform::HttpRequest request =
        url ? adRequestWithURL(*url, postData(networkStatus), std::move(userAgent))
            : adRequestWithURL(VLMURL(), postData(networkStatus), std::move(userAgent));

    if (adURLConnection_) cancelRequest();

    std::weak_ptr<Guard> guard = guard_;
    VLMAdURLConnection::Delegate events;
    events.didReceiveResponse = [guard](VLMAdURLConnection& c) {
        withManager(guard, [&c](VLMRequestManager& m) { m.connectionDidReceiveResponse(c); });
    };
    events.didFinishLoading = [guard](VLMAdURLConnection& c) {
        withManager(guard, [&c](VLMRequestManager& m) { m.connectionDidFinishLoading(c); });
    };
    events.didFailWithError = [guard](VLMAdURLConnection& c, const VLMError& e) {
        withManager(guard, [&c, &e](VLMRequestManager& m) { m.connectionDidFailWithError(c, e); });
    };
    adURLConnection_ = VLMAdURLConnection::start(std::move(request), std::move(events), formatId, pageId,
                                                 target, master, prefetch);
}

void VLMRequestManager::fireCompleteCallTimer(double timeout) {
    if (completeCallTimer_) {
        completeCallTimer_->cancel();
        completeCallTimer_.reset();
    }
    if (timeout > 0) {
        std::weak_ptr<Guard> guard = guard_;
        completeCallTimer_ = RunLoop::main().scheduleTimer(durationFromSeconds(timeout), [guard] {
            withManager(guard, [](VLMRequestManager& m) { m.completeCallTimerFired(); });
        });
    }
}

// A null timer means the limit was already lifted, so a late firing is ignored. Outside
// prefetching, the delegate is first asked to stop the creative's web view and remove the
// interstitial, as the ad may already be loading there; error 5 follows.
void VLMRequestManager::completeCallTimerFired() {
    if (!completeCallTimer_) return;
    cancelRequest();
    std::weak_ptr<Guard> alive = guard_;
    if (!prefetch_) {
        if (auto d = lockedDelegate()) {
            if (d->stopCreativeWebViewForCompleteCallTimeout) d->stopCreativeWebViewForCompleteCallTimeout();
            if (alive.expired()) return;
            if (d->removeInterstitialViewForCompleteCallTimeout)
                d->removeInterstitialViewForCompleteCallTimeout();
            if (alive.expired()) return;
        }
    }
    // The timer is cleared before the error is reported. A delegate may start a new load from that
    // report, and clearing afterwards would remove the new load's timer.
    resetCompleteCallTimer();
    endSelfReference();
    handleReceivedError(domainError(5, "Loading timeout"), prefetch_);
}

void VLMRequestManager::resetCompleteCallTimer() {
    pausedCompleteCallSeconds_.reset();
    if (!completeCallTimer_) return;
    completeCallTimer_->cancel();
    completeCallTimer_.reset();
}

void VLMRequestManager::pauseCompleteCallTimer() {
    if (!completeCallTimer_ || !completeCallTimer_->isValid()) return;
    const auto fireDate = completeCallTimer_->fireDate();
    const auto left = fireDate ? *fireDate - RunLoop::main().now() : vlm::platform::Duration::zero();
    completeCallTimer_->cancel();
    completeCallTimer_.reset();
    pausedCompleteCallSeconds_ = std::max(0.0, std::chrono::duration<double>(left).count());
}

void VLMRequestManager::resumeCompleteCallTimer() {
    if (!pausedCompleteCallSeconds_) return;
    const double left = *pausedCompleteCallSeconds_;
    pausedCompleteCallSeconds_.reset();
    // A remainder of zero still fires (at once): the load had used up its time before waiting.
    fireCompleteCallTimer(left > 0 ? left : 1e-9);
}

// The member is emptied first, so a nested call finds nothing to cancel. The delegate is cleared
// before cancel() so that cancelling raises no event here; nobody is told that the call ended.
void VLMRequestManager::cancelRequest() {
    if (!adURLConnection_) return;
    auto connection = std::move(adURLConnection_);
    connection->clearDelegate();
    connection->cancel();
}

void VLMRequestManager::connectionDidReceiveResponse(VLMAdURLConnection& connection) {
    // The connection already restarted its body buffer.
    adURLConnection_ = connection.shared_from_this();
}

void VLMRequestManager::connectionDidFailWithError(VLMAdURLConnection& connection, const VLMError& error) {
    adURLConnection_ = connection.shared_from_this();
    // Taken from the connection and not from prefetch_, since the flag must describe the call that
    // failed.
    const bool prefetch = connection.prefetch();
    resetCompleteCallTimer();
    if (prefetch) endSelfReference();
    // An outcome already handled for this connection is not reported again; the timer and
    // self-reference have been released above all the same.
    if (connection.processed()) return;
    connection.setProcessed(true);
    // A failing prefetch call is not reported: the ad shown at its start stays.
    if (!prefetch) handleReceivedError(error, false);
}

void VLMRequestManager::connectionDidFinishLoading(VLMAdURLConnection& connection) {
    // Held here as well: the delegate may start a new call (replacing this connection) while it
    // is told, and the body read below belongs to the connection.
    const auto keepAlive = connection.shared_from_this();
    adURLConnection_ = keepAlive;
    connection.setProcessed(true);
    static const std::string kNoBody;
    const auto& body = connection.responseData();
    parseData(body ? *body : kNoBody, connection.prefetch());
}

void VLMRequestManager::parseData(const std::string& data, bool prefetch) {
    // The parser works on the raw bytes; text that is not valid UTF-8 fails its JSON check.
    const std::string& text = data;
    if (text.empty() && prefetch) {
        // The queue keeps nothing for next time; the complete-call timer ends the load unless the
        // controller cancels it first.
        VLMPrefetchQueueInterface::shared().startPrefetchingAd(nullptr, *this);
        endSelfReference();
        return;
    }

    // The common answer, a premium ad alone, is read straight from the text; any other goes
    // through the JSON tree, whose reading it matches.
    if (auto ad = JSONManager_.premiumAdFromPlainAnswer(text)) {
        if (prefetch) endSelfReference();
        handlePremiumAd(std::move(ad), text, prefetch);
        return;
    }

    VLMError error;
    const auto object = JSONManager_.dictionaryFromJSON(text, &error);
    if (!object) {
        resetCompleteCallTimer();
        if (prefetch) endSelfReference();
        handleReceivedError(error, prefetch);
        return;
    }

    const auto adIt = object->find("ad");
    const auto mediationIt = object->find("mediationAds");
    const bool hasAd = adIt != object->end();
    if (prefetch) endSelfReference();
    if (mediationIt != object->end() && mediationIt->is_array() && (!hasAd || adIt->is_object())) {
        VLM_LOG_DEBUG("At least one mediation ad retrieved");
        handleMediationAds(*mediationIt, hasAd ? &*adIt : nullptr);
    } else if (hasAd && adIt->is_object()) {
        handlePremiumAd(JSONManager_.adFromDictionary(*adIt), text, prefetch);
    } else {
        handleReceivedError(domainError(3, "An error occured when parsing JSON ad content. Content: " +
                                               vlm::detail::quotedPrefix(text)),
                            prefetch);
    }
}

void VLMRequestManager::handlePremiumAd(std::shared_ptr<VLMAd> ad, const std::string& jsonString,
                                        bool shouldPrefetch) {
    ad_ = std::move(ad);
    if (!shouldPrefetch) {
        if (auto d = lockedDelegate(); d && d->adDownloaderDidFinishDownloadingAdForPrefetching)
            d->adDownloaderDidFinishDownloadingAdForPrefetching(ad_, false);
    } else if (ad_->isOffline()) {
        VLMPrefetchQueueInterface::shared().startPrefetchingAd(ad_, *this);
    } else {
        VLM_LOG_DEBUG("A prefetch-compatible ad should have its isOffline variable to YES");
        handleReceivedError(
            domainError(9, "Invalid offline ad. Content: " + vlm::detail::quotedPrefix(jsonString)), true);
    }
}

void VLMRequestManager::handleMediationAds(const nlohmann::json& mediationAds,
                                           const nlohmann::json* premiumAd) {
    auto carrier = std::make_shared<VLMAd>();
    vlm::detail::edit(*carrier).setMediationAds(JSONManager_.mediationAdsFromArray(mediationAds));
    const VLMAd::MediationAdList entries = carrier->mediationAds().value_or(VLMAd::MediationAdList{});
    const std::shared_ptr<VLMAd> fallback = premiumAd ? JSONManager_.adFromDictionary(*premiumAd) : carrier;
    if (auto d = lockedDelegate(); d && d->adDownloaderDidFinishDownloadingMediationAdsWithPremiumAd)
        d->adDownloaderDidFinishDownloadingMediationAdsWithPremiumAd(entries, fallback);
}

// Without a delegate, or with its callback unset, the failure goes no further than the debug log.
// The locked pointer keeps the delegate alive during the call.
void VLMRequestManager::handleReceivedError(const VLMError& error, bool forPrefetching) {
    VLM_LOG_DEBUG("Ad call failed: %s", error.description().c_str());
    if (auto d = lockedDelegate(); d && d->adDownloaderDidFailDownloadingAdForPrefetching)
        d->adDownloaderDidFailDownloadingAdForPrefetching(forPrefetching, error);
}

void VLMRequestManager::observePrefetchOperation(vlm::platform::NotificationSender operation,
                                                 std::shared_ptr<VLMAd> adToPrefetch) {
    adToPrefetch_ = std::move(adToPrefetch);
    auto& center = vlm::platform::NotificationCenter::defaultCenter();
    std::weak_ptr<Guard> guard = guard_;
    // The notifications arrive on the queue's thread: the work moves to the main thread, where
    // the guard is checked, so it never reaches a manager destroyed meanwhile. Only the
    // operation's own notifications are taken: the sender filter stands for the type check.
    auto onMain = [guard](void (VLMRequestManager::*handler)(const vlm::platform::Notification&)) {
        return [guard, handler](const vlm::platform::Notification& n) {
            onMainThreadAndWait([guard, handler, n] {
                withManager(guard, [handler, &n](VLMRequestManager& m) { (m.*handler)(n); });
            });
        };
    };
    prefetchFinishedObserver_ =
        center.addObserver(kVLMPrefetchDidFinishPrefetchingAdNotification, operation,
                           onMain(&VLMRequestManager::prefetchDidFinishCachingCreative));
    prefetchFailedObserver_ = center.addObserver(kVLMPrefetchDidFailPrefetchingAdNotification, operation,
                                                 onMain(&VLMRequestManager::prefetchDidFailCachingCreative));
}

void VLMRequestManager::removePrefetchObservers() {
    prefetchFinishedObserver_.remove();
    prefetchFailedObserver_.remove();
}

void VLMRequestManager::prefetchDidFinishCachingCreative(const vlm::platform::Notification&) {
    // Caching is done, so the limit that began with the call ends here, before the delegate can
    // start another load with its own timer.
    resetCompleteCallTimer();
    if (auto d = lockedDelegate(); d && d->adDownloaderDidFinishDownloadingAdForPrefetching)
        d->adDownloaderDidFinishDownloadingAdForPrefetching(adToPrefetch_, true);
}

// Unlike a failed prefetch connection, failed caching does reach the delegate, with the
// prefetching flag set to true.
void VLMRequestManager::prefetchDidFailCachingCreative(const vlm::platform::Notification& notification) {
    // "No error" when the entry is missing or is not an error.
    const VLMError error = notification.value<VLMError>(kVLMPrefetchingErrorKey).value_or(VLMError());
    resetCompleteCallTimer();
    if (auto d = lockedDelegate(); d && d->adDownloaderDidFailDownloadingAdForPrefetching)
        d->adDownloaderDidFailDownloadingAdForPrefetching(true, error);
}
