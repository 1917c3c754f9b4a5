/*
 * Turns a NAME:BEHAVIOUR text into a pair of answers and installs them on one long-lived double
 * per network. Parsing has no side effects beyond the error text; registration then sets the
 * answers and observer before it registers the double's classes.
 */
#include "NetworkDoubles.h"

namespace vlm::doubles {

// The split is at the first colon, so "InMobi:fill:x" yields the behaviour "fill:x" and is
// refused. On success `error` is left untouched.
std::optional<NetworkDoubleSpec> parseNetworkDoubleSpec(const std::string& text, std::string& error) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        error = "a network double is NAME:BEHAVIOUR, got '" + text + "'";
        return std::nullopt;
    }
    NetworkDoubleSpec spec;
    spec.network = text.substr(0, colon);
    const std::string behaviour = text.substr(colon + 1);
    if (spec.network != kVLMInMobiClassName && spec.network != kVLMMMSDKClassName) {
        error = "unknown network '" + spec.network + "' (the doubles are " + kVLMInMobiClassName + " and " +
                kVLMMMSDKClassName + ")";
        return std::nullopt;
    }
    // Both answers start as Fill, so a branch sets only what differs: "banner" changes just the
    // interstitial answer, and "fill" changes nothing.
    if (behaviour == "banner") {
        spec.interstitial = Answer::Fail;
    } else if (behaviour == "interstitial") {
        spec.banner = Answer::Fail;
    } else if (behaviour == "fill") {
    } else if (behaviour == "fail") {
        spec.banner = spec.interstitial = Answer::Fail;
    } else if (behaviour == "silent") {
        spec.banner = spec.interstitial = Answer::Silent;
    } else {
        error = "unknown behaviour '" + behaviour + "' for " + spec.network +
                " (banner, interstitial, fill, fail or silent)";
        return std::nullopt;
    }
    return spec;
}

void registerProcessNetworkDouble(const NetworkDoubleSpec& spec,
                                  std::function<void(const std::string&)> observer) {
    // Kept for the process: the registry's factories and the posted answers refer to them.
    static auto* inMobi = new InMobiDouble;
    static auto* millennial = new MillennialDouble;
    if (spec.network == kVLMInMobiClassName) {
        // Banners made earlier read this through their owner at each load, so a repeat call
        // changes them too; answers already posted keep the value they captured.
        inMobi->bannerAnswer = spec.banner;
        inMobi->interstitialAnswer = spec.interstitial;
        inMobi->observer = std::move(observer);
        inMobi->registerClasses();
    } else if (spec.network == kVLMMMSDKClassName) {
        millennial->bannerAnswer = spec.banner;
        millennial->interstitialAnswer = spec.interstitial;
        millennial->observer = std::move(observer);
        millennial->registerClasses();
    }
}

}  // namespace vlm::doubles
