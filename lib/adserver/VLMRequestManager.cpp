#include "lib/adserver/VLMRequestManager.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "lib/core/VLMConfiguration.h"
#include "lib/core/VLMLogger.h"
#include "lib/core/VLMStringUtils.h"
#include "lib/mediation/VLMMediationUtils.h"
#include "platform/AdvertisingIdentifier.h"
#include "platform/Locale.h"

namespace vlm::detail {
std::string coordinateText(double degrees) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.16g", degrees);
    return buffer;
}
}  // namespace vlm::detail

VLMRequestManager::VLMRequestManager() : reachability_(&vlm::platform::Reachability::shared()) {}

std::string VLMRequestManager::postData() const {
    VLMConfiguration& configuration = VLMConfiguration::sharedInstance();
    // The server reads the members by name; keep them in the documented order for readable logs.
    nlohmann::ordered_json message = nlohmann::ordered_json::object();

    const auto coordinate = configuration.locationCoordinate();
    // NaN compares unequal to zero, so it counts as a position, as the server expects.
    if (coordinate.latitude != 0.0 && coordinate.longitude != 0.0) {
        message["latitude"] = vlm::detail::coordinateText(coordinate.latitude);
        message["longitude"] = vlm::detail::coordinateText(coordinate.longitude);
    }
    switch (reachability_->currentStatus()) {
        case vlm::platform::NetworkStatus::ReachableViaWiFi:
            message["connexion"] = "wifi";
            break;
        case vlm::platform::NetworkStatus::ReachableViaWWAN:
            message["connexion"] = "cell";
            break;
        case vlm::platform::NetworkStatus::NotReachable:
            break;
    }
    if (const auto advertising = vlm::platform::advertisingIdentifier())
        message["tracking"] = advertising->trackingEnabled;

    const auto languages = vlm::platform::preferredLanguages();
    message["language"] = languages.empty() ? std::string("en") : languages.front();
    message["version"] = vlm::detail::kLibraryVersion;
    message["rev"] = stringFromHex(vlm::detail::kBuildRevisionHex);
    message["platform"] = VLMConfiguration::architecture();
    message["prefetch"] = prefetch_;
    // A host without a name sends an empty one rather than a JSON null the server would reject.
    message["appname"] = VLMConfiguration::appName().value_or("");
    message["mediationsdks"] = VLMMediationUtils::availableMediationSDKs();

    const std::string json = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    VLM_LOG_INFO("Ad request POST data : %s", json.c_str());
    return "jsonMessage=" + json;
}

vlm::platform::HttpRequest VLMRequestManager::adRequestWithURL(const VLMURL& url,
                                                               const std::string& postData) const {
    vlm::platform::HttpRequest request;
    request.url = url.absoluteString();
    request.method = "POST";
    request.body = postData;
    request.setHeader("User-Agent", VLMConfiguration::userAgent());
    return request;
}
