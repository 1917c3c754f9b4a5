#pragma once
// The ad record: one ad the ad server returned, as the library shows it. A host meets it in the
// delegate (VLMAdViewDelegate::adViewDidDownloadAd) and through VLMAdView::ad(), and reads it
// here: where the creative is (creativeType, creativeURL, creativeScript, creativeScriptURL),
// where a click goes (redirectURL), which pixels are counted (impPixel, countURL, the agency
// pixels), how it is shown (sizes, duration, colours, text, expand and skip settings) and, for a
// prefetched ad, when it expires. Landscape variants sit beside the portrait ones.
//
// Read-only for the host: the library fills the record from the ad server's answer, and stores
// and reads back prefetched ones itself. Values are plain: a field the answer did not give is
// zero, false or absent (an empty optional). Copying a record copies every field; the mediation
// entries are shared references, so a copied list shares its elements (their type is the
// library's own and only declared here).
//
// Threads: a record is used from one thread at a time; the library hands it to the host on the
// main thread. Ownership: the library and the host share records through std::shared_ptr.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vlm/VLMColor.h"
#include "vlm/VLMExport.h"
#include "vlm/VLMGeometry.h"
#include "vlm/VLMURL.h"

class VLMAd;
class VelmoraAd;
class VLMMediationAd;

namespace vlm::platform {
class PropertyList;
}

namespace vlm::detail {

class VLMAdFieldsEditor;

// The fields the ad record shares with the older ad type (VelmoraAd.h), with their accessors.
// Only VLMAd and VelmoraAd derive from it; a host reads the fields through either.
class VLM_EXPORT VLMAdFields {
  public:
    using Date = std::chrono::system_clock::time_point;
    using URLList = std::vector<VLMURL>;
    std::int32_t creativeType() const { return creativeType_; }
    const std::optional<VLMURL>& creativeURL() const { return creativeURL_; }
    const std::optional<VLMURL>& creativeLandscapeUrl() const { return creativeLandscapeUrl_; }
    const std::optional<std::string>& creativeScript() const { return creativeScript_; }
    const std::optional<VLMURL>& creativeScriptURL() const { return creativeScriptURL_; }
    const std::optional<VLMURL>& redirectURL() const { return redirectURL_; }
    const std::optional<VLMURL>& redirectLandscapeURL() const { return redirectLandscapeURL_; }
    const std::optional<VLMURL>& impPixel() const { return impPixel_; }
    const std::optional<VLMURL>& impLandscapePixel() const { return impLandscapePixel_; }
    const std::optional<VLMURL>& countURL() const { return countURL_; }
    const std::optional<VLMURL>& countLandscapeURL() const { return countLandscapeURL_; }
    const std::optional<URLList>& agencyPortraitPixels() const { return agencyPortraitPixels_; }
    const std::optional<URLList>& agencyLandscapePixels() const { return agencyLandscapePixels_; }
    float duration() const { return duration_; }
    const std::optional<VLMColor>& backgroundColor() const { return backgroundColor_; }
    const std::optional<std::string>& text() const { return text_; }
    const std::optional<VLMColor>& textColor() const { return textColor_; }
    bool isExpandedAtInit() const { return expandedAtInit_; }
    bool isExpand() const { return expand_; }
    bool hasNavigationControls() const { return navigationHasControls_; }
    bool isExpandedFromTop() const { return fromTop_; }
    bool hasTransparentBackground() const { return transparentBackground_; }
    bool askConfirmationBeforeClosingApp() const { return askConfirmationBeforeClosingApp_; }
    bool videoAutoPlay() const { return videoAutoPlay_; }
    bool hasSkip() const { return skip_; }
    bool redirectsToThirdParty() const { return redirectsToThirdParty_; }
    std::int32_t skipPosition() const { return skipPosition_; }
    bool isSkipPositionDefinedSkip() const { return skipPositionDefined_; }
    bool isOffline() const { return offline_; }
    bool isConnectionNeeded() const { return connectionNeeded_; }
    const std::optional<Date>& expirationDate() const { return expirationDate_; }
    std::int32_t insertionId() const { return insertionId_; }
    bool transferTouchEvents() const { return transferTouchEvents_; }
    VLMSize imageSize() const { return imageSize_; }
    VLMSize landscapeImageSize() const { return landscapeImageSize_; }
    VLMSize videoSize() const { return videoSize_; }
    VLMSize portraitSize() const { return portraitSize_; }
    VLMSize landscapeSize() const { return landscapeSize_; }
    float expandedHeight() const { return expandedHeight_; }
    float expandedLandscapeHeight() const { return expandedLandscapeHeight_; }
    bool addStandardTrigger() const { return addStandardTrigger_; }
    float triggerHeight() const { return triggerHeight_; }
    float triggerLandscapeHeight() const { return triggerLandscapeHeight_; }

  protected:
    VLMAdFields() = default;
    VLMAdFields(const VLMAdFields&) = default;
    VLMAdFields& operator=(const VLMAdFields&) = default;
    VLMAdFields(VLMAdFields&&) = default;
    VLMAdFields& operator=(VLMAdFields&&) = default;
    ~VLMAdFields() = default;

    // The library's archive form of the fields (a property-list dictionary; in the library only).
    using ArchiveDictionary = std::map<std::string, platform::PropertyList, std::less<>>;

    // Field by field in the record's comparison order; floats and sizes agree only when numerically
    // equal, so a NaN never agrees.
    bool fieldsEqual(const VLMAdFields& other) const;
    // The description lines up to and including "Transfer touch events". The legacy type prints the
    // video size as two six-decimal numbers, the current one as the platform's size text.
    std::string fieldsDescription(bool videoSizeAsNumbers) const;
    // Writes the 43 keys into `dict`; false (and a debug line) when a value has no file form.
    bool encodeFields(ArchiveDictionary& dict) const;
    // Reads the 43 keys from `dict`; false (and a debug line) for a damaged value.
    bool decodeFields(const ArchiveDictionary& dict);

  private:
    // The library writes the fields through its editor (lib/adserver/VLMAdFields.h).
    friend class VLMAdFieldsEditor;

    std::int32_t creativeType_ = 0;
    std::optional<VLMURL> creativeURL_;
    std::optional<VLMURL> creativeLandscapeUrl_;
    std::optional<std::string> creativeScript_;
    std::optional<VLMURL> creativeScriptURL_;
    std::optional<VLMURL> redirectURL_;
    std::optional<VLMURL> redirectLandscapeURL_;
    std::optional<VLMURL> impPixel_;
    std::optional<VLMURL> impLandscapePixel_;
    std::optional<VLMURL> countURL_;
    std::optional<VLMURL> countLandscapeURL_;
    std::optional<URLList> agencyPortraitPixels_;
    std::optional<URLList> agencyLandscapePixels_;
    float duration_ = 0;
    std::optional<VLMColor> backgroundColor_;
    std::optional<std::string> text_;
    std::optional<VLMColor> textColor_;
    bool expandedAtInit_ = false;
    bool expand_ = false;
    bool navigationHasControls_ = false;
    bool fromTop_ = false;
    bool transparentBackground_ = false;
    bool askConfirmationBeforeClosingApp_ = false;
    bool videoAutoPlay_ = false;
    bool skip_ = false;
    bool redirectsToThirdParty_ = false;
    std::int32_t skipPosition_ = 0;
    bool skipPositionDefined_ = false;
    bool offline_ = false;
    bool connectionNeeded_ = false;
    std::optional<Date> expirationDate_;
    std::int32_t insertionId_ = 0;
    bool transferTouchEvents_ = false;
    VLMSize imageSize_;
    VLMSize landscapeImageSize_;
    VLMSize videoSize_;
    VLMSize portraitSize_;
    VLMSize landscapeSize_;
    float expandedHeight_ = 0;
    float expandedLandscapeHeight_ = 0;
    bool addStandardTrigger_ = false;
    float triggerHeight_ = 0;
    float triggerLandscapeHeight_ = 0;
};

class VLMAdEditor;

}  // namespace vlm::detail

class VLM_EXPORT VLMAd : public vlm::detail::VLMAdFields {
  public:
    using MediationAdList = std::vector<std::shared_ptr<VLMMediationAd>>;

    VLMAd() = default;

    // The other networks' ads to try for this placement (mediation), in order; absent when the
    // answer had none.
    const std::optional<MediationAdList>& mediationAds() const { return mediationAds_; }
    // The mediation entry being tried now, or null.
    const std::shared_ptr<VLMMediationAd>& currentMediationAd() const { return currentMediationAd_; }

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

  private:
    // The library's setters and archive (lib/adserver/VLMAd.h).
    friend class vlm::detail::VLMAdEditor;

    // The record's keyed-archive dictionary (the 45 keys); nullopt (and a debug line) when a value
    // has no file form (a text holding a zero byte).
    std::optional<ArchiveDictionary> encodeWithCoder() const;
    // The record read from such a dictionary; nullopt (and a debug line) when a value is damaged.
    static std::optional<VLMAd> initWithCoder(const ArchiveDictionary& dict);
    // The whole archive as bytes (binary property list), or written atomically to a file.
    std::optional<std::string> archive() const;
    bool archiveToFile(const std::string& path) const;
    // The record of an archive; truncated, damaged or foreign input gives nullopt and a debug line.
    static std::optional<VLMAd> unarchive(std::string_view bytes);
    static std::optional<VLMAd> unarchiveFromFile(const std::string& path);

    std::optional<MediationAdList> mediationAds_;
    std::shared_ptr<VLMMediationAd> currentMediationAd_;
};
