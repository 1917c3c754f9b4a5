#pragma once
// The ad type of the library's older interface, handed to host delegates that still implement the
// deprecated adViewDidDownloadAdData: the fields of VLMAd (vlm/VLMAd.h) without the two mediation
// fields, read through the same getters. Read-only for the host; the library makes it from a
// VLMAd with deprecatedAdFromAd.
//
// A plain value record. One record is used from one thread at a time; the library hands it to the
// host on the main thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vlm/VLMAd.h"
#include "vlm/VLMExport.h"

namespace vlm::detail {
class VelmoraAdEditor;
}

class VLM_EXPORT VelmoraAd : public vlm::detail::VLMAdFields {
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

  private:
    // The library's stored form (lib/adserver/VelmoraAd.h): the ad record's keys without
    // "mediationAds" and "currentMediationAd".
    friend class vlm::detail::VelmoraAdEditor;

    std::optional<ArchiveDictionary> encodeWithCoder() const;
    static std::optional<VelmoraAd> initWithCoder(const ArchiveDictionary& dict);
    std::optional<std::string> archive() const;
    static std::optional<VelmoraAd> unarchive(std::string_view bytes);

    // Takes exactly the shared fields of an ad (its mediation data stays behind).
    explicit VelmoraAd(const vlm::detail::VLMAdFields& fields) : VLMAdFields(fields) {}
};
