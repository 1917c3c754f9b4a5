#pragma once

#include "vlm/VLMExport.h"

// What an ad view tells its host. Every method is optional: a slot left empty means the host does
// not answer it, and the library then skips the call (or uses the default named beside the slot).
// The ad view holds its delegate weakly (std::weak_ptr): keep the delegate alive for as long as it
// should hear from the view.
//
// Presenting. The library presents its in-app browser, store sheet and calendar editor from a view
// controller of the host. Give it one of two ways: set `viewController` to the host's controller
// that shows the ad (the usual case: the delegate stands for that controller), or fill
// `viewControllerForAdView` to answer per view. The slot wins when it answers a controller; with
// neither, clicks that need a modal screen are refused and logged.
//
// Every slot is called on the main thread, from the main run loop. A slot may remove or release
// the ad view it is given: the library keeps the view alive until the slot returns.
//
//     auto delegate = std::make_shared<VLMAdViewDelegate>();
//     delegate->viewController = myController;
//     delegate->adViewDidLoad = [](VLMAdView& view) { /* show it */ };
//     banner->setDelegate(delegate);

#include <functional>
#include <memory>
#include <string>

#include "vlm/VLMAd.h"
#include "vlm/VLMError.h"
#include "vlm/VLMGeometry.h"
#include "vlm/VelmoraAd.h"

class VLMAdView;

namespace vlm::platform {
class ViewController;
}

class VLM_EXPORT VLMAdViewDelegate {
  public:
    virtual ~VLMAdViewDelegate() = default;

    // The host's view controller that presents the library's modal screens (see above).
    std::weak_ptr<vlm::platform::ViewController> viewController;

    // --- Loading -----------------------------------------------------------------------------
    // The creative is ready to be shown (once per load), or a mediation network delivered its view.
    std::function<void(VLMAdView& adView)> adViewDidLoad;
    std::function<void(VLMAdView& adView, const VLMError& error)> adViewDidFailToLoadWithError;
    // An ad call produced an ad: a copy of the ad record.
    std::function<void(VLMAdView& adView, const std::shared_ptr<VLMAd>& ad)> adViewDidDownloadAd;
    // Deprecated: the same moment with the legacy record; a warning is logged before each call.
    std::function<void(VLMAdView& adView, const std::shared_ptr<VelmoraAd>& ad)> adViewDidDownloadAdData;
    std::function<void(VLMAdView& adView)> adViewDidPrefetch;
    std::function<void(VLMAdView& adView, const VLMError& error)> adViewDidFailToPrefetchWithError;

    // --- Clicks and modal screens --------------------------------------------------------------
    // Clicks need the user. A creative opens the in-app browser, the store sheet or another
    // application, or counts a click, only when the user touched that ad view's page within the
    // last 5 seconds (one touch, one click) or the engine reports the navigation as a user
    // gesture. The in-app browser shows http and https pages only; outside the application only
    // http, https, tel, sms, mailto, map and itms-apps URLs are opened. What is refused never
    // reaches this delegate (no call, no click pixel); the creative gets an MRAID error event.
    // Whether the library may handle a URL the creative opens. Default: true.
    std::function<bool(VLMAdView& adView, const std::string& url)> adViewShouldHandleURL;
    // A non-empty message sent by the creative.
    std::function<void(VLMAdView& adView, const std::string& message)> adViewDidReceiveMessage;
    std::function<void(VLMAdView& adView)> adViewWillPresentModalView;
    std::function<void(VLMAdView& adView)> adViewWillDismissModalView;
    // `exit`: true when the action leaves the host application.
    std::function<void(VLMAdView& adView, bool exit)> adViewWillPerformActionWithExit;

    // --- Display -------------------------------------------------------------------------------
    // The view left its superview (only a view that has been in one): once for each time it was
    // placed, however often it is removed, also when removed again from inside this call.
    std::function<void(VLMAdView& adView)> adViewDidDisappear;
    // A toaster closed.
    std::function<void(VLMAdView& adView)> adViewDidCollapse;
    std::function<void(VLMAdView& adView, VLMRect frame)> adViewWillResizeWithFrame;
    std::function<void(VLMAdView& adView, const VLMError& error)> adViewDidFailToResizeError;
    std::function<void(VLMAdView& adView, VLMRect frame)> adViewDidResizeWithFrame;
    std::function<void(VLMAdView& adView, VLMRect frame)> adViewWillExpandWithFrame;
    std::function<void(VLMAdView& adView, VLMRect frame)> adViewDidExpandWithFrame;
    std::function<void(VLMAdView& adView, VLMRect frame)> adViewDidCloseResizeWithFrame;
    std::function<void(VLMAdView& adView, VLMRect frame)> adViewDidCloseExpandWithFrame;

    // --- Questions -------------------------------------------------------------------------------
    // The controller to present from; an empty answer falls back on `viewController`.
    std::function<std::shared_ptr<vlm::platform::ViewController>(VLMAdView& adView)> viewControllerForAdView;
    // Seconds. Default: 0.5.
    std::function<double(VLMAdView& adView)> animationDurationForDismissingAdView;
    // Platform animation options (vlm::platform::AnimationOptions). Default: the linear curve
    // (AnimationOptionCurveLinear, 0x30000).
    std::function<unsigned(VLMAdView& adView)> animationOptionsForDismissingAdView;
};
