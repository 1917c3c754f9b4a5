#pragma once
// One entry of the ad server's list of other ad networks to try: which network library, its
// placement parameters (kept as the server sent them) and the two pixels counted for it. Filled by
// VLMJSONManager, read by the mediation manager and its adapters.
//
// A plain value record: a new entry has every field zero or absent, setters store what they get.
// Records are shared (std::shared_ptr) by the ads that list them. Archived inside an ad's keyed
// archive under the keys "SDKID", "placementConfig", "impressionURL" and "countClickURL" (the
// placement configuration as a property-list tree; a JSON null inside it is stored as the
// dictionary {"$null": true}, which has no other meaning in a placement configuration).
// One record is used from one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"
#include "vlm/VLMURL.h"

class VLMMediationAd {
  public:
    VLMMediationAd() = default;

    std::uint32_t SDKID() const { return SDKID_; }
    void setSDKID(std::uint32_t v) { SDKID_ = v; }
    const std::optional<nlohmann::json>& placementConfig() const { return placementConfig_; }
    void setPlacementConfig(std::optional<nlohmann::json> v) { placementConfig_ = std::move(v); }
    const std::optional<VLMURL>& impressionURL() const { return impressionURL_; }
    void setImpressionURL(std::optional<VLMURL> v) { impressionURL_ = std::move(v); }
    const std::optional<VLMURL>& countClickURL() const { return countClickURL_; }
    void setCountClickURL(std::optional<VLMURL> v) { countClickURL_ = std::move(v); }

    // True for the same object; false for none; otherwise isEqualToAd. An object of another class
    // is never equal.
    bool isEqual(const VLMMediationAd* other) const;
    template <class Other>
    bool isEqual(const Other*) const {
        return false;
    }
    // SDKID, then placementConfig, impressionURL, countClickURL.
    bool isEqualToAd(const VLMMediationAd& other) const;
    // A new, independent record with every field copied.
    std::shared_ptr<VLMMediationAd> copy() const { return std::make_shared<VLMMediationAd>(*this); }
    // "SDK ID : %ld \n", "Placement Config : %@ \n", "Impression URL : %@ \n", "Count Click URL : %@ \n".
    std::string description() const;

    // The four keys as a property-list dictionary; nullopt (and a debug line) when the placement
    // configuration holds a value with no property-list form.
    std::optional<vlm::platform::PropertyList::Dictionary> encodeWithCoder() const;
    // The record read from such a dictionary; nullopt (and a debug line) when a value is damaged.
    static std::optional<VLMMediationAd> initWithCoder(const vlm::platform::PropertyList::Dictionary& dict);

  private:
    std::uint32_t SDKID_ = 0;
    std::optional<nlohmann::json> placementConfig_;
    std::optional<VLMURL> impressionURL_;
    std::optional<VLMURL> countClickURL_;
};
