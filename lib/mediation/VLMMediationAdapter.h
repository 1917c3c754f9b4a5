#pragma once
// The base of the network adapters and the two protocols through which adapters, the mediation
// manager and the ad view controller talk.
//
// Adapters are run-time classes: the manager finds an adapter by the name the mediation registry
// gives, first in the port layer's class registry (a host may register adapters of its own there),
// then among the library's own adapters (VLMMediationAdapter::createAdapter). A registered factory
// must make a VLMMediationAdapter.
//
// Delegates follow the library's style: a record of optional slots, held weakly; an empty slot is a
// call the delegate does not answer, and it is skipped. Main thread only.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ClassRegistry.h"
#include "vlm/VLMError.h"

class VLMAdView;
class VLMMediationAd;
namespace vlm::platform {
class View;
class ViewController;
}  // namespace vlm::platform

// Adapter → manager. The view argument is the network's view, or null (interstitials).
class VLMMediationAdapterDelegate {
  public:
    using ViewPtr = std::shared_ptr<vlm::platform::View>;
    std::function<void(const ViewPtr& view)> mediationAdapterDidFinishFetchingAdView;
    std::function<void(const ViewPtr& view, const VLMError& error)> mediationAdapterDidFailFetchingAdView;
    std::function<void(const ViewPtr& view)> mediationAdViewWasClicked;
    std::function<void(const ViewPtr& view)> mediationAdViewWillPresentModalView;
    std::function<void(const ViewPtr& view)> mediationAdViewWillDismissModalView;
    std::function<void(const ViewPtr& view)> mediationAdViewWillPerformActionWithExit;
};

// Manager → ad view controller. The two query slots give the manager what it hands every adapter:
// the controller's ad view and the view controller the network should present from.
class VLMMediationAdManagerDelegate {
  public:
    using ViewPtr = std::shared_ptr<vlm::platform::View>;
    using AdPtr = std::shared_ptr<VLMMediationAd>;
    std::function<void(const ViewPtr& view, const AdPtr& ad)> mediationAdManagerDidFinishFetchingAdView;
    std::function<void(const VLMError& error)> mediationAdManagerDidFailFetchingAdViewWithError;
    std::function<void(const ViewPtr& view, const AdPtr& ad)> mediationAdViewWasClickedForAd;
    std::function<void(const ViewPtr& view)> mediationAdViewWillPresentModalView;
    std::function<void(const ViewPtr& view)> mediationAdViewWillDismissModalView;
    std::function<void(const ViewPtr& view)> mediationAdViewWillPerformActionWithExit;

    std::function<std::shared_ptr<VLMAdView>()> mediationAdManagerAdView;
    std::function<std::shared_ptr<vlm::platform::ViewController>()> mediationAdManagerRootViewController;
};

// What every adapter offers (the adapter protocol) and the base class's plain behaviour.
class VLMMediationAdapter : public vlm::platform::RuntimeObject,
                            public std::enable_shared_from_this<VLMMediationAdapter> {
  public:
    // The interface parameters: "rootViewController" → std::shared_ptr<vlm::platform::ViewController>
    // (null when the host gave none).
    using InterfaceParameters = std::map<std::string, std::any>;
    static constexpr const char* kRootViewControllerKey = "rootViewController";

    VLMMediationAdapter() = default;
    ~VLMMediationAdapter() override = default;
    VLMMediationAdapter(const VLMMediationAdapter&) = delete;
    VLMMediationAdapter& operator=(const VLMMediationAdapter&) = delete;

    // The base keeps none of its arguments.
    virtual void initMediationAdViewWithAdView(const std::shared_ptr<VLMAdView>& adView,
                                               const std::optional<nlohmann::json>& adParameters,
                                               const InterfaceParameters& interfaceParameters);
    // Starts fetching; the base does nothing.
    virtual void requestAd() {}
    // The network's view, or null.
    virtual std::shared_ptr<vlm::platform::View> mediationAdView() const { return nullptr; }

    std::shared_ptr<VLMMediationAdapterDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VLMMediationAdapterDelegate> delegate) { delegate_ = std::move(delegate); }

    // The adapter class `className`: a class registered under that name, else one of the library's
    // own adapters ("VLMInMobiAdapter", "VLMMillennialAdapter"); null for any other name.
    static std::shared_ptr<VLMMediationAdapter> createAdapter(const std::string& className);

  private:
    std::weak_ptr<VLMMediationAdapterDelegate> delegate_;
};
