/*
 * Converts ad, mediation and error records into ordered JSON for printing. Small helpers each map
 * one kind of optional value, and they share one rule: an absent value becomes null, so a key
 * stays in the output whether or not the ad has the value. The record functions then list their
 * fields through these helpers, and adJson reuses mediationAdJson both for the list of mediation
 * ads and for the current one. The functions keep no state and only read the records.
 */
#include "AdJson.h"

#include <chrono>

#include "lib/core/VLMUtils.h"

namespace player {
namespace {

using Json = nlohmann::ordered_json;

Json url(const std::optional<VLMURL>& u) {
    return u ? Json(u->absoluteString()) : Json();
}
// An absent list gives null and a present but empty one gives [], so the reader can tell the two
// apart.
Json urls(const std::optional<std::vector<VLMURL>>& list) {
    if (!list) return Json();
    Json out = Json::array();
    for (const auto& u : *list) out.push_back(u.absoluteString());
    return out;
}
Json text(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json();
}
// Null has two causes here: no colour at all, or a colour that hexaFromColor cannot express.
Json color(const std::optional<VLMColor>& c) {
    if (!c) return Json();
    auto hex = VLMUtils::hexaFromColor(*c);
    return hex ? Json(*hex) : Json();
}
Json size(VLMSize s) {
    return Json::array({s.width, s.height});
}
// The cast to a floating-point duration keeps fractions: a moment 1500 ms after the clock's epoch
// becomes 1.5.
Json date(const std::optional<VLMAd::Date>& d) {
    if (!d) return Json();
    return std::chrono::duration<double>(d->time_since_epoch()).count();
}

}  // namespace

// The library turns a braced list into an object when each element is a pair that starts with a
// string. An entry of another shape would make the whole result an array.
Json mediationAdJson(const VLMMediationAd& entry) {
    return {{"SDKID", entry.SDKID()},
            {"placementConfig", entry.placementConfig() ? Json(*entry.placementConfig()) : Json()},
            {"impressionURL", url(entry.impressionURL())},
            {"countClickURL", url(entry.countClickURL())}};
}

Json adJson(const VLMAd& ad) {
    // Default-constructed JSON is null, which stays when the ad has no mediation list. Null
    // pointers in the list are skipped, so the array can be shorter than the list.
    Json mediation;
    if (ad.mediationAds()) {
        mediation = Json::array();
        for (const auto& entry : *ad.mediationAds())
            if (entry) mediation.push_back(mediationAdJson(*entry));
    }
    // Keys print in the order written here, because ordered_json keeps insertion order.
    return {
        {"creativeType", ad.creativeType()},
        {"creativeURL", url(ad.creativeURL())},
        {"creativeLandscapeUrl", url(ad.creativeLandscapeUrl())},
        {"creativeScript", text(ad.creativeScript())},
        {"creativeScriptURL", url(ad.creativeScriptURL())},
        {"redirectURL", url(ad.redirectURL())},
        {"redirectLandscapeURL", url(ad.redirectLandscapeURL())},
        {"impPixel", url(ad.impPixel())},
        {"impLandscapePixel", url(ad.impLandscapePixel())},
        {"countURL", url(ad.countURL())},
        {"countLandscapeURL", url(ad.countLandscapeURL())},
        {"agencyPortraitPixels", urls(ad.agencyPortraitPixels())},
        {"agencyLandscapePixels", urls(ad.agencyLandscapePixels())},
        {"duration", ad.duration()},
        {"backgroundColor", color(ad.backgroundColor())},
        {"text", text(ad.text())},
        {"textColor", color(ad.textColor())},
        {"expandedAtInit", ad.isExpandedAtInit()},
        {"expand", ad.isExpand()},
        {"navigationHasControls", ad.hasNavigationControls()},
        {"fromTop", ad.isExpandedFromTop()},
        {"transparentBackground", ad.hasTransparentBackground()},
        {"askConfirmationBeforeClosingApp", ad.askConfirmationBeforeClosingApp()},
        {"videoAutoPlay", ad.videoAutoPlay()},
        {"skip", ad.hasSkip()},
        {"redirectsToThirdParty", ad.redirectsToThirdParty()},
        {"skipPosition", ad.skipPosition()},
        {"skipPositionDefined", ad.isSkipPositionDefinedSkip()},
        {"offline", ad.isOffline()},
        {"connectionNeeded", ad.isConnectionNeeded()},
        {"expirationDate", date(ad.expirationDate())},
        {"insertionId", ad.insertionId()},
        {"transferTouchEvents", ad.transferTouchEvents()},
        {"imageSize", size(ad.imageSize())},
        {"landscapeImageSize", size(ad.landscapeImageSize())},
        {"videoSize", size(ad.videoSize())},
        {"portraitSize", size(ad.portraitSize())},
        {"landscapeSize", size(ad.landscapeSize())},
        {"expandedHeight", ad.expandedHeight()},
        {"expandedLandscapeHeight", ad.expandedLandscapeHeight()},
        {"addStandardTrigger", ad.addStandardTrigger()},
        {"triggerHeight", ad.triggerHeight()},
        {"triggerLandscapeHeight", ad.triggerLandscapeHeight()},
        {"mediationAds", mediation},
        {"currentMediationAd", ad.currentMediationAd() ? mediationAdJson(*ad.currentMediationAd()) : Json()},
    };
}

// The message is the localized description, so callers that need to tell errors apart should use
// domain and code.
Json errorJson(const VLMError& error) {
    return {{"domain", error.domain()}, {"code", error.code()}, {"message", error.localizedDescription()}};
}

}  // namespace player
