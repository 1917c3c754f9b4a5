#pragma once
// The library's side of the ad record (vlm/VLMAd.h): its setters and its stored form. Filled by
// VLMJSONManager, handed by the request manager to the ad view controller, read by display,
// clicks, pixels, cache and mediation. Prefetched ads are stored with archive() and read back with
// unarchiveAd() on a later launch, so the archive keys (VLMAdArchiveKeys.h) are a file format.
//
// A plain value record (fields and getters in vlm/VLMAd.h, setters in VLMAdFields.h): copying it
// copies every field; the mediation entries are shared references, so a copied list shares its
// elements. One record is used from one thread at a time; archive and unarchive may run on any
// thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/adserver/VLMAdFields.h"
#include "lib/adserver/VLMMediationAd.h"
#include "platform/PropertyList.h"
#include "vlm/VLMAd.h"

namespace vlm::detail {

// Write access to an ad record: the shared fields (VLMAdFieldsEditor) and the mediation entries.
class VLMAdEditor : public VLMAdFieldsEditor {
  public:
    explicit VLMAdEditor(VLMAd& ad) : VLMAdFieldsEditor(ad), ad_(ad) {}

    void setMediationAds(std::optional<VLMAd::MediationAdList> v) { ad_.mediationAds_ = std::move(v); }
    void setCurrentMediationAd(std::shared_ptr<VLMMediationAd> v) { ad_.currentMediationAd_ = std::move(v); }

    // The stored form (see the free functions below).
    static std::optional<platform::PropertyList::Dictionary> encodeWithCoder(const VLMAd& ad) {
        return ad.encodeWithCoder();
    }
    static std::optional<VLMAd> initWithCoder(const platform::PropertyList::Dictionary& dict) {
        return VLMAd::initWithCoder(dict);
    }
    static std::optional<std::string> archive(const VLMAd& ad) { return ad.archive(); }
    static bool archiveToFile(const VLMAd& ad, const std::string& path) { return ad.archiveToFile(path); }
    static std::optional<VLMAd> unarchive(std::string_view bytes) { return VLMAd::unarchive(bytes); }
    static std::optional<VLMAd> unarchiveFromFile(const std::string& path) {
        return VLMAd::unarchiveFromFile(path);
    }

  private:
    VLMAd& ad_;
};

inline VLMAdEditor edit(VLMAd& ad) {
    return VLMAdEditor(ad);
}

// The record's keyed-archive dictionary (the 45 keys); nullopt (and a debug line) when a value has
// no file form (a text holding a zero byte).
inline std::optional<platform::PropertyList::Dictionary> encodeWithCoder(const VLMAd& ad) {
    return VLMAdEditor::encodeWithCoder(ad);
}
// The record read from such a dictionary; nullopt (and a debug line) when a value is damaged.
inline std::optional<VLMAd> adWithCoder(const platform::PropertyList::Dictionary& dict) {
    return VLMAdEditor::initWithCoder(dict);
}
// The whole archive as bytes (binary property list), or written atomically to a file.
inline std::optional<std::string> archive(const VLMAd& ad) {
    return VLMAdEditor::archive(ad);
}
inline bool archiveToFile(const VLMAd& ad, const std::string& path) {
    return VLMAdEditor::archiveToFile(ad, path);
}
// The record of an archive; truncated, damaged or foreign input gives nullopt and a debug line.
inline std::optional<VLMAd> unarchiveAd(std::string_view bytes) {
    return VLMAdEditor::unarchive(bytes);
}
inline std::optional<VLMAd> unarchiveAdFromFile(const std::string& path) {
    return VLMAdEditor::unarchiveFromFile(path);
}

}  // namespace vlm::detail
