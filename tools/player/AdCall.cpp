#include "AdCall.h"

#include <sstream>
#include <stdexcept>

#include "lib/adserver/VLMRequestManager.h"
#include "lib/adserver/VLMURLManager.h"
#include "lib/core/VLMConfiguration.h"
#include "lib/mediation/VLMMediationUtils.h"
#include "platform/AdvertisingIdentifier.h"
#include "platform/ClassRegistry.h"
#include "platform/Reachability.h"
#include "platform/headless/HeadlessPlatform.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/Device.h"
#include "vlm/platform/RunLoop.h"

namespace player {

// The handlers capture o by reference, so it must outlive the parsing done by options. The default
// shown for the base URL is read from o at this moment.
void addAdCallOptions(Options& options, AdCallOptions& o) {
    options.value("--base-url", "ad server base URL (default " + o.baseURL + ")",
                  [&o](const std::string& v) { o.baseURL = v; });
    options.value("--site", "site id (default 1000)",
                  [&o](const std::string& v) { o.site = Options::toInt("--site", v); });
    options.value("--page", "page id (default 2000)", [&o](const std::string& v) { o.page = v; });
    options.value("--format", "format id (default 3000)",
                  [&o](const std::string& v) { o.format = Options::toInt("--format", v); });
    options.flag("--master", "the call is the master call of a page view", [&o] { o.master = true; });
    options.value("--target", "targeting text (absent when not given)",
                  [&o](const std::string& v) { o.target = v; });
    options.flag("--prefetch", "the call prefetches an ad for later", [&o] { o.prefetch = true; });
    options.value("--ad-id", "advertising identifier (no identifier service when not given)",
                  [&o](const std::string& v) { o.adID = v; });
    options.flag("--no-tracking", "the user limits ad tracking", [&o] { o.noTracking = true; });
    options.flag("--hashing", "send the identifier as its MD5 digest", [&o] { o.hashing = true; });
    options.value("--lat", "latitude in degrees",
                  [&o](const std::string& v) { o.latitude = Options::toDouble("--lat", v); });
    options.value("--lon", "longitude in degrees",
                  [&o](const std::string& v) { o.longitude = Options::toDouble("--lon", v); });
    options.value("--network", "wifi, cell or none (default: this machine's)", [&o](const std::string& v) {
        // Refusing other words here lets applyAdCallOptions treat whatever is neither wifi nor
        // cell as none.
        if (v != "wifi" && v != "cell" && v != "none")
            throw UsageError("option --network must be wifi, cell or none, got '" + v + "'");
        o.network = v;
    });
    options.value("--language", "preferred language (default: from the environment)",
                  [&o](const std::string& v) { o.language = v; });
    options.value("--model", "device model name", [&o](const std::string& v) { o.model = v; });
    options.value("--system-version", "operating-system version",
                  [&o](const std::string& v) { o.systemVersion = v; });
    options.value("--hardware", "hardware model identifier", [&o](const std::string& v) { o.hardware = v; });
    options.value("--app-name", "application name", [&o](const std::string& v) { o.appName = v; });
    options.value("--mediation-sdks", "comma-separated mediation SDK ids present (e.g. 100,200)",
                  [&o](const std::string& v) {
                      // Clearing first makes a repeated option replace the earlier list instead of
                      // extending it. The value 100,200 gives two ids, and a trailing comma as in
                      // 100, adds no further one.
                      o.mediationSDKs.clear();
                      std::stringstream in(v);
                      for (std::string id; std::getline(in, id, ',');) {
                          const int n = Options::toInt("--mediation-sdks", id);
                          // The sign is checked before the cast, since -1 converted to a 32-bit
                          // unsigned would become 4294967295.
                          if (n < 0) throw UsageError("option --mediation-sdks needs ids of 0 or more");
                          o.mediationSDKs.push_back(static_cast<unsigned>(n));
                      }
                  });
    options.value("--now", "seconds since 2001-01-01 00:00:00 UTC (default: the clock)",
                  [&o](const std::string& v) { o.now = Options::toDouble("--now", v); });
    options.value("--user-agent", "the web engine's user agent (default: none on the headless platform)",
                  [&o](const std::string& v) { o.userAgent = v; });
}

// The singletons keep what they are given. Hashing, identifier, network, language, name and clock
// are touched only when their option is present, so a second call does not undo what a first one
// set.
void applyAdCallOptions(const AdCallOptions& o) {
    using namespace vlm::platform;
    VLMConfiguration& configuration = VLMConfiguration::sharedInstance();
    configuration.setSiteID(o.site, o.baseURL);
    if (o.hashing) configuration.enableIdentifierHashing();
    configuration.setCoordinate({o.latitude, o.longitude}, -1.0);

    // Without either option no provider is installed. If both are given, --no-tracking wins: the
    // identifier from --ad-id is not used and the tracking field is false.
    if (o.adID || o.noTracking) {
        // The platform answers the all-zero identifier when the user limits tracking.
        AdvertisingIdentifierInfo info{
            o.noTracking ? "00000000-0000-0000-0000-000000000000" : o.adID.value_or(""), !o.noTracking};
        // The provider is kept beyond this function, so it captures its own copy of info.
        setAdvertisingIdentifierProvider([info] { return info; });
    }
    if (o.network) {
        Reachability::shared().setOverride(*o.network == "wifi"   ? NetworkStatus::ReachableViaWiFi
                                           : *o.network == "cell" ? NetworkStatus::ReachableViaWWAN
                                                                  : NetworkStatus::NotReachable);
    }
    if (o.language) vlm::settings().preferredLanguages = {*o.language};
    if (o.appName) vlm::settings().infoDictionary["CFBundleDisplayName"] = *o.appName;

    // Unlike the settings above, the overrides are set on each call, with an empty string for a
    // fact that was not given.
    DeviceFacts facts;
    facts.model = o.model.value_or("");
    facts.systemVersion = o.systemVersion.value_or("");
    facts.hardwareMachine = o.hardware.value_or("");
    Device::shared().setOverrides(facts);

    for (unsigned id : o.mediationSDKs) {
        auto adapter = VLMMediationUtils::mediationSDKAdapterClassNameForSDK(id);
        // This is a local copy, so the iterator below stays valid while registerMediationSDK is
        // called.
        auto registry = VLMMediationUtils::supportedMediationSDKs();
        auto it = registry.find(id);
        std::string signature;
        // A registered id without a signature class name takes the second branch too. Id 4242, if
        // not registered, would get PlayerStandInSDK4242 as its signature and
        // PlayerStandInAdapter4242 as its adapter.
        if (it != registry.end() && it->second.signatureClassName()) {
            signature = *it->second.signatureClassName();
        } else {
            // An id the library does not know: a stand-in network, so the call can list it.
            signature = "PlayerStandInSDK" + std::to_string(id);
            VLMMediationUtils::registerMediationSDK(id, signature,
                                                    "PlayerStandInAdapter" + std::to_string(id));
        }
        ClassRegistry::shared().registerClass(signature);
    }

    // Being optional, an explicit --now 0 still freezes the clock at the reference date, while an
    // absent option leaves the real clock running.
    if (o.now) {
        RunLoop::main().setMockTime(true);
        RunLoop::main().setMockWallTime(vlm::detail::dateFromSecondsSinceReferenceDate(*o.now));
    }
    // On a platform other than the headless one current() gives null and the user agent option has
    // no effect.
    if (auto* headless = headless::HeadlessPlatform::current()) headless->setUserAgent(o.userAgent);
}

nlohmann::ordered_json buildAdCall(const AdCallOptions& o) {
    VLMURLManager urls;
    auto url = urls.URLWithPageID(o.page, o.format, o.master, o.target);
    if (!url) throw std::runtime_error("no ad call: the base URL is empty");
    VLMRequestManager manager;
    // The prefetch mark belongs to the manager, so it is set before the manager builds the
    // request.
    manager.setPrefetch(o.prefetch);
    const auto request = manager.adRequestWithURL(*url, manager.postData());

    // Starting from an explicit object makes a request without headers print as {} instead of
    // null.
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    for (const auto& [name, value] : request.headers) headers[name] = value;
    return {{"url", request.url}, {"method", request.method}, {"headers", headers}, {"body", request.body}};
}

}  // namespace player
