#pragma once
// How the Millennial Media adapter talks to that network's library, which the host may or may not
// link in.
//
// The library is reached only through the port layer's class registry (platform/ClassRegistry.h):
// the host (or a bridge to the network's real library) registers classes whose factories make
// objects implementing the interfaces below.
//
//   "MMSDK"           presence only: makes SDK id 100 available.
//   "MMRequest"       a new request without location (VLMMMRequest) for each ad request: the
//                     factory is the class's requestWithLocation: with none.
//   "MMAdView"        a new, uninitialised banner (VLMMMAdView).
//   "MMInterstitial"  the interstitial class object (VLMMMInterstitialClass).
//
// Completions take (success flag, error or none) and may be called on any thread, more than once.
// The network's notifications are posted on the default notification centre under the names
// below, each with the network's ad object in its user-info under kVLMMillennialAdObjectKey as a
// std::shared_ptr<vlm::platform::RuntimeObject> (the banner object itself for a banner).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ClassRegistry.h"
#include "vlm/VLMError.h"
#include "vlm/VLMGeometry.h"

namespace vlm::platform {
class View;
class ViewController;
}  // namespace vlm::platform

inline constexpr const char* kVLMMMSDKClassName = "MMSDK";
inline constexpr const char* kVLMMMRequestClassName = "MMRequest";
inline constexpr const char* kVLMMMAdViewClassName = "MMAdView";
inline constexpr const char* kVLMMMInterstitialClassName = "MMInterstitial";

inline constexpr const char* kVLMMillennialAdWasTappedNotification = "MillennialMediaAdWasTapped";
inline constexpr const char* kVLMMillennialAdModalWillAppearNotification = "MillennialMediaAdModalWillAppear";
inline constexpr const char* kVLMMillennialAdModalWillDismissNotification =
    "MillennialMediaAdModalWillDismiss";
inline constexpr const char* kVLMMillennialAdWillTerminateApplicationNotification =
    "MillennialMediaAdWillTerminateApplication";
inline constexpr const char* kVLMMillennialAdObjectKey = "MillennialMediaAdObject";

using VLMMMCompletion = std::function<void(bool success, const std::optional<VLMError>& error)>;

// A request; the adapter passes it on unread.
class VLMMMRequest : public vlm::platform::RuntimeObject {};

class VLMMMAdView : public vlm::platform::RuntimeObject {
  public:
    virtual void initWithFrame(VLMRect frame, const std::string& apid,
                               const std::shared_ptr<vlm::platform::ViewController>& rootViewController) = 0;
    // The view to add to the host's ad view.
    virtual std::shared_ptr<vlm::platform::View> view() = 0;
    virtual void setAutoresizingMask(unsigned mask) = 0;
    virtual void getAdWithRequest(const std::shared_ptr<VLMMMRequest>& request,
                                  VLMMMCompletion completion) = 0;
    virtual void removeFromSuperview() = 0;
};

// The class object "MMInterstitial".
class VLMMMInterstitialClass : public vlm::platform::RuntimeObject {
  public:
    virtual bool isAdAvailableForApid(const std::string& apid) = 0;
    virtual void displayForApid(const std::string& apid,
                                const std::shared_ptr<vlm::platform::ViewController>& viewController,
                                int orientation, VLMMMCompletion completion) = 0;
    virtual void fetchWithRequest(const std::shared_ptr<VLMMMRequest>& request, const std::string& apid,
                                  VLMMMCompletion completion) = 0;
};
