#pragma once
// The ad type of the library's older public interface, handed to host delegates that still
// implement the deprecated adView:didDownloadAdData:. The fields of VLMAd without the two mediation
// fields (accessors in VLMAdFields), made from a VLMAd with deprecatedAdFromAd.
//
// A plain value record; its keyed archive holds the ad record's keys without "mediationAds" and
// "currentMediationAd". One record is used from one thread at a time.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/adserver/VLMAd.h"
#include "lib/adserver/VLMAdFields.h"
#include "platform/PropertyList.h"

class VelmoraAd : public vlm::detail::VLMAdFields {
  public:
    VelmoraAd() = default;

    // A new record holding the ad's value in each of the shared fields.
    static std::shared_ptr<VelmoraAd> deprecatedAdFromAd(const VLMAd& ad);

    // As for VLMAd, over the shared fields.
    bool isEqual(const VelmoraAd* other) const;
    template <class Other>
    bool isEqual(const Other*) const {
        return false;
    }
    bool isEqualToAd(const VelmoraAd& other) const { return fieldsEqual(other); }
    std::shared_ptr<VelmoraAd> copy() const { return std::make_shared<VelmoraAd>(*this); }
    // The ad record's lines without the mediation lines; the video size as "(%f,%f)".
    std::string description() const { return fieldsDescription(true); }

    std::optional<vlm::platform::PropertyList::Dictionary> encodeWithCoder() const;
    static std::optional<VelmoraAd> initWithCoder(const vlm::platform::PropertyList::Dictionary& dict);
    std::optional<std::string> archive() const;
    static std::optional<VelmoraAd> unarchive(std::string_view bytes);

  private:
    // Takes exactly the shared fields of an ad (its mediation data stays behind).
    explicit VelmoraAd(const vlm::detail::VLMAdFields& fields) : VLMAdFields(fields) {}
};
