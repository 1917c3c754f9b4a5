#pragma once
// The rich-media command dispatcher of one ad view. It observes the command notifications that one
// bridge posts (with that bridge as object, so two ad views never hear each other's creatives),
// turns each command's argument dictionary into a typed value and calls its delegate, the ad view
// controller, which carries the command out. "callPixel" goes straight to the shared pixel manager.
// The bridge's legacy events are not observed here.
//
// The dispatcher does not keep the bridge; the bridge's notification centre must outlive it.
// Destroying the dispatcher removes its observers first. The delegate is held weakly; an empty
// slot means the delegate does not answer that command, which is then skipped.
//
// Main thread only: handlers run synchronously inside the bridge's processEvent, and so do the
// delegate's operations.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/mraid/VLMMRAIDBridge.h"
#include "lib/mraid/VLMMRAIDCalendarEvent.h"
#include "lib/mraid/VLMMRAIDExpandProperties.h"
#include "lib/mraid/VLMMRAIDOrientationProperties.h"
#include "lib/mraid/VLMMRAIDResizeProperties.h"
#include "vlm/VLMURL.h"
#include "vlm/platform/NotificationCenter.h"

// What the dispatcher asks of the ad view controller. Every operation is optional: a slot left
// empty is skipped silently.
class VLMMRAIDControllerDelegate {
  public:
    // "open": the page to open (blanks around it removed); nullopt when the text is not a URL.
    std::function<void(const std::optional<VLMURL>& url)> MRAIDOpenModalViewURL;
    std::function<void(const VLMMRAIDExpandProperties& properties)> MRAIDSetExpandProperties;
    std::function<void(const VLMMRAIDResizeProperties& properties)> MRAIDSetResizeProperties;
    std::function<void(const VLMMRAIDOrientationProperties& properties)> MRAIDSetOrientationProperties;
    // "expand": the URL of a two-part expand's creative; nullopt for a one-part expand (no "url"
    // argument, or a text that is not a URL).
    std::function<void(const std::optional<VLMURL>& url)> MRAIDExpandWithURL;
    std::function<void(bool useCustomClose)> MRAIDUseCustomClose;
    std::function<void()> MRAIDResize;
    std::function<void()> MRAIDClose;
    std::function<void(bool enabled)> MRAIDSetGPSUpdateState;
    std::function<void(bool enabled)> MRAIDSetHeadingUpdateState;
    std::function<void(bool enabled)> MRAIDSetTiltUpdateState;
    std::function<void(bool enabled)> MRAIDSetShakeUpdateState;
    std::function<void(const VLMMRAIDCalendarEvent& event)> MRAIDCreateCalendarEvent;
    // "sendMessage": a non-empty text for the host.
    std::function<void(const std::string& message)> MRAIDSendMessage;
    std::function<void()> MRAIDRequestScreenCapture;
};

class VLMMRAIDController {
  public:
    // Stores the delegate and observes `bridge`'s commands (registerObservers).
    VLMMRAIDController(std::weak_ptr<VLMMRAIDControllerDelegate> delegate, const VLMMRAIDBridge& bridge);
    // Removes every observation first (unregisterObservers).
    ~VLMMRAIDController();
    VLMMRAIDController(const VLMMRAIDController&) = delete;
    VLMMRAIDController& operator=(const VLMMRAIDController&) = delete;

    // Observes the seventeen command notifications posted by `bridge` (in addition to any bridge
    // observed before). playVideo is handled as an open of the video's URL (the landing-page
    // decision of the ad view controller then shows it), so a creative's video is not dropped.
    void registerObservers(const VLMMRAIDBridge& bridge);
    void unregisterObservers();

    std::shared_ptr<VLMMRAIDControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VLMMRAIDControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // One handler per command notification.
    void MRAIDOpenEvent(const vlm::platform::Notification& notification);
    void MRAIDPlayVideoEvent(const vlm::platform::Notification& notification);
    void MRAIDCloseEvent(const vlm::platform::Notification& notification);
    void MRAIDExpandEvent(const vlm::platform::Notification& notification);
    void MRAIDResizeEvent(const vlm::platform::Notification& notification);
    void MRAIDSetExpandPropertiesEvent(const vlm::platform::Notification& notification);
    void MRAIDUseCustomCloseEvent(const vlm::platform::Notification& notification);
    void MRAIDSetResizePropertiesEvent(const vlm::platform::Notification& notification);
    void MRAIDSetOrientationPropertiesEvent(const vlm::platform::Notification& notification);
    void MRAIDSetGPSUpdateStateEvent(const vlm::platform::Notification& notification);
    void MRAIDSetHeadingUpdateStateEvent(const vlm::platform::Notification& notification);
    void MRAIDSetTiltUpdateStateEvent(const vlm::platform::Notification& notification);
    void MRAIDSetShakeUpdateStateEvent(const vlm::platform::Notification& notification);
    void MRAIDCreateCalendarEvent(const vlm::platform::Notification& notification);
    void MRAIDCallPixel(const vlm::platform::Notification& notification);
    void MRAIDSendMessage(const vlm::platform::Notification& notification);
    void MRAIDRequestScreenCapture(const vlm::platform::Notification& notification);

  private:
    std::weak_ptr<VLMMRAIDControllerDelegate> delegate_;
    std::vector<vlm::platform::NotificationObserver> observers_;
};
