#pragma once
// The library's side of the older ad type (vlm/VelmoraAd.h): its setters (the shared fields'
// editor) and its stored form, the ad record's keyed archive without "mediationAds" and
// "currentMediationAd". One record is used from one thread at a time.

#include <optional>
#include <string>
#include <string_view>

#include "lib/adserver/VLMAd.h"
#include "lib/adserver/VLMAdFields.h"
#include "platform/PropertyList.h"
#include "vlm/VelmoraAd.h"

namespace vlm::detail {

class VelmoraAdEditor {
  public:
    static std::optional<platform::PropertyList::Dictionary> encodeWithCoder(const VelmoraAd& ad) {
        return ad.encodeWithCoder();
    }
    static std::optional<VelmoraAd> initWithCoder(const platform::PropertyList::Dictionary& dict) {
        return VelmoraAd::initWithCoder(dict);
    }
    static std::optional<std::string> archive(const VelmoraAd& ad) { return ad.archive(); }
    static std::optional<VelmoraAd> unarchive(std::string_view bytes) { return VelmoraAd::unarchive(bytes); }
};

inline VLMAdFieldsEditor edit(VelmoraAd& ad) {
    return VLMAdFieldsEditor(ad);
}
inline std::optional<platform::PropertyList::Dictionary> encodeWithCoder(const VelmoraAd& ad) {
    return VelmoraAdEditor::encodeWithCoder(ad);
}
inline std::optional<VelmoraAd> deprecatedAdWithCoder(const platform::PropertyList::Dictionary& dict) {
    return VelmoraAdEditor::initWithCoder(dict);
}
inline std::optional<std::string> archive(const VelmoraAd& ad) {
    return VelmoraAdEditor::archive(ad);
}
inline std::optional<VelmoraAd> unarchiveDeprecatedAd(std::string_view bytes) {
    return VelmoraAdEditor::unarchive(bytes);
}

}  // namespace vlm::detail
