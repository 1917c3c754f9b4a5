#pragma once
// One ad returned by the ad server: where the creative is, how to show it, where a click goes,
// which pixels to count and, for prefetched ads, when it expires; plus the mediation entries to
// try. Filled by VLMJSONManager, handed by the request manager to the ad view controller, read by
// display, clicks, pixels, cache and mediation. Prefetched ads are stored with archive() and read
// back with unarchive() on a later launch, so the archive keys (VLMAdArchiveKeys.h) are a file format.
//
// A plain value record (fields and accessors in VLMAdFields): copying it copies every field; the
// mediation entries are shared references, so a copied list shares its elements. One record is
// used from one thread at a time; archive and unarchive may run on any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/adserver/VLMAdFields.h"
#include "lib/adserver/VLMMediationAd.h"
#include "platform/PropertyList.h"

class VLMAd : public vlm::detail::VLMAdFields {
  public:
    using MediationAdList = std::vector<std::shared_ptr<VLMMediationAd>>;

    VLMAd() = default;

    const std::optional<MediationAdList>& mediationAds() const { return mediationAds_; }
    void setMediationAds(std::optional<MediationAdList> v) { mediationAds_ = std::move(v); }
    const std::shared_ptr<VLMMediationAd>& currentMediationAd() const { return currentMediationAd_; }
    void setCurrentMediationAd(std::shared_ptr<VLMMediationAd> v) { currentMediationAd_ = std::move(v); }

    // True for the same object; false for none; otherwise isEqualToAd. An object of another class
    // (a mediation entry, a legacy ad) is never equal and no field is compared.
    bool isEqual(const VLMAd* other) const;
    template <class Other>
    bool isEqual(const Other*) const {
        return false;
    }
    // Field by field, stopping at the first difference. Object fields agree when both are absent,
    // the same object, or equal by value; floats and sizes only when numerically equal (NaN never).
    bool isEqualToAd(const VLMAd& other) const;
    // A new record with every field copied (the mediation entries themselves are shared).
    std::shared_ptr<VLMAd> copy() const { return std::make_shared<VLMAd>(*this); }
    // One line per field, for logs.
    std::string description() const;

    // The record's keyed-archive dictionary (the 45 keys); nullopt (and a debug line) when a value
    // has no file form (a text holding a zero byte).
    std::optional<vlm::platform::PropertyList::Dictionary> encodeWithCoder() const;
    // The record read from such a dictionary; nullopt (and a debug line) when a value is damaged.
    static std::optional<VLMAd> initWithCoder(const vlm::platform::PropertyList::Dictionary& dict);

    // The whole archive as bytes (binary property list), or written atomically to a file.
    std::optional<std::string> archive() const;
    bool archiveToFile(const std::string& path) const;
    // The record of an archive; truncated, damaged or foreign input gives nullopt and a debug line.
    static std::optional<VLMAd> unarchive(std::string_view bytes);
    static std::optional<VLMAd> unarchiveFromFile(const std::string& path);

  private:
    std::optional<MediationAdList> mediationAds_;
    std::shared_ptr<VLMMediationAd> currentMediationAd_;
};
