/*
 * Makes an adapter from its class name, and gives the base class an initialiser that ignores its
 * arguments.
 */
#include "lib/mediation/VLMMediationAdapter.h"

#include "lib/mediation/VLMInMobiAdapter.h"
#include "lib/mediation/VLMMillennialAdapter.h"

void VLMMediationAdapter::initMediationAdViewWithAdView(const std::shared_ptr<VLMAdView>&,
                                                        const std::optional<nlohmann::json>&,
                                                        const InterfaceParameters&) {}

std::shared_ptr<VLMMediationAdapter> VLMMediationAdapter::createAdapter(const std::string& className) {
    auto& classes = vlm::platform::ClassRegistry::shared();
    // A registered class wins even over a built-in name. If its factory makes some other kind of
    // object the cast gives null, and the built-in adapters are not tried.
    if (classes.isRegistered(className))
        return std::dynamic_pointer_cast<VLMMediationAdapter>(classes.create(className));
    if (className == "VLMInMobiAdapter") return std::make_shared<VLMInMobiAdapter>();
    if (className == "VLMMillennialAdapter") return std::make_shared<VLMMillennialAdapter>();
    return nullptr;
}
