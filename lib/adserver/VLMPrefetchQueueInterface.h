#pragma once
// What the request manager needs from the prefetch queue: the ad stored by an earlier prefetch,
// handing a new offline ad (or none) over for caching, and forgetting a manager that goes away.
// The queue answers a hand-off through the two notifications below, posted with the prefetch
// operation as sender; before posting, it calls `VLMRequestManager::observePrefetchOperation` so the
// manager listens to that operation.
//
// `shared()` is the prefetch subsystem's VLMPrefetchRequestQueue unless another queue (a test's)
// has been installed with `setShared`. Main thread.

#include <memory>

#include "lib/adserver/VLMAd.h"

class VLMRequestManager;

inline constexpr const char* kVLMPrefetchDidFinishPrefetchingAdNotification =
    "VLMPrefetchDidFinishPrefetchingAdNotification";
inline constexpr const char* kVLMPrefetchDidFailPrefetchingAdNotification =
    "VLMPrefetchDidFailPrefetchingAdNotification";
// User-info key of the failure notification: the VLMError, when there is one.
inline constexpr const char* kVLMPrefetchingErrorKey = "PrefetchingError";

class VLMPrefetchQueueInterface {
  public:
    virtual ~VLMPrefetchQueueInterface() = default;

    // The ad stored by an earlier prefetch, or null.
    virtual std::shared_ptr<VLMAd> validStoredAd() = 0;
    // Caches `ad`'s creative in the background for `manager`; a null ad clears what is stored for
    // the next time and posts nothing.
    virtual void startPrefetchingAd(const std::shared_ptr<VLMAd>& ad, VLMRequestManager& manager) = 0;
    // `manager` is being destroyed: no notification may reach it any more.
    virtual void removeNotificationsObserverForAdRequestManager(VLMRequestManager& manager) = 0;

    // The queue the request managers use.
    static VLMPrefetchQueueInterface& shared();
    // Installs `queue` (null: back to VLMPrefetchRequestQueue).
    static void setShared(std::shared_ptr<VLMPrefetchQueueInterface> queue);
};
