#pragma once
// The 43 fields shared by the ad record (VLMAd) and the legacy ad type (VelmoraAd), with their
// accessors, their value comparison, their description lines and their keyed-archive form. The two
// public records derive from this base; nothing else should.
//
// Values are plain: a new record has every field zero, false or absent, and setters store what they
// are given without checking it. Absent objects are empty optionals. Copying copies every field.
//
// Archive form: a property-list dictionary whose keys are those of VLMAdArchiveKeys.h. URLs are
// strings holding their absolute text, colours arrays of four reals (red, green, blue, alpha), sizes
// arrays of two reals (width, height), URL lists arrays of strings, dates property-list dates. A
// missing key reads as zero, false or absent; a key holding a value of another kind, an integer out
// of its field's range or text that is not a URL makes the whole record unreadable.
//
// One record is used from one thread at a time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PropertyList.h"
#include "vlm/VLMColor.h"
#include "vlm/VLMGeometry.h"
#include "vlm/VLMURL.h"

namespace vlm::detail {

class VLMAdFields {
  public:
    using Date = std::chrono::system_clock::time_point;
    using URLList = std::vector<VLMURL>;

    std::int32_t creativeType() const { return creativeType_; }
    void setCreativeType(std::int32_t v) { creativeType_ = v; }
    const std::optional<VLMURL>& creativeURL() const { return creativeURL_; }
    void setCreativeURL(std::optional<VLMURL> v) { creativeURL_ = std::move(v); }
    const std::optional<VLMURL>& creativeLandscapeUrl() const { return creativeLandscapeUrl_; }
    void setCreativeLandscapeUrl(std::optional<VLMURL> v) { creativeLandscapeUrl_ = std::move(v); }
    const std::optional<std::string>& creativeScript() const { return creativeScript_; }
    void setCreativeScript(std::optional<std::string> v) { creativeScript_ = std::move(v); }
    const std::optional<VLMURL>& creativeScriptURL() const { return creativeScriptURL_; }
    void setCreativeScriptURL(std::optional<VLMURL> v) { creativeScriptURL_ = std::move(v); }
    const std::optional<VLMURL>& redirectURL() const { return redirectURL_; }
    void setRedirectURL(std::optional<VLMURL> v) { redirectURL_ = std::move(v); }
    const std::optional<VLMURL>& redirectLandscapeURL() const { return redirectLandscapeURL_; }
    void setRedirectLandscapeURL(std::optional<VLMURL> v) { redirectLandscapeURL_ = std::move(v); }
    const std::optional<VLMURL>& impPixel() const { return impPixel_; }
    void setImpPixel(std::optional<VLMURL> v) { impPixel_ = std::move(v); }
    const std::optional<VLMURL>& impLandscapePixel() const { return impLandscapePixel_; }
    void setImpLandscapePixel(std::optional<VLMURL> v) { impLandscapePixel_ = std::move(v); }
    const std::optional<VLMURL>& countURL() const { return countURL_; }
    void setCountURL(std::optional<VLMURL> v) { countURL_ = std::move(v); }
    const std::optional<VLMURL>& countLandscapeURL() const { return countLandscapeURL_; }
    void setCountLandscapeURL(std::optional<VLMURL> v) { countLandscapeURL_ = std::move(v); }
    const std::optional<URLList>& agencyPortraitPixels() const { return agencyPortraitPixels_; }
    void setAgencyPortraitPixels(std::optional<URLList> v) { agencyPortraitPixels_ = std::move(v); }
    const std::optional<URLList>& agencyLandscapePixels() const { return agencyLandscapePixels_; }
    void setAgencyLandscapePixels(std::optional<URLList> v) { agencyLandscapePixels_ = std::move(v); }
    float duration() const { return duration_; }
    void setDuration(float v) { duration_ = v; }
    const std::optional<VLMColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<VLMColor> v) { backgroundColor_ = v; }
    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> v) { text_ = std::move(v); }
    const std::optional<VLMColor>& textColor() const { return textColor_; }
    void setTextColor(std::optional<VLMColor> v) { textColor_ = v; }
    bool isExpandedAtInit() const { return expandedAtInit_; }
    void setExpandedAtInit(bool v) { expandedAtInit_ = v; }
    bool isExpand() const { return expand_; }
    void setExpand(bool v) { expand_ = v; }
    bool hasNavigationControls() const { return navigationHasControls_; }
    void setNavigationHasControls(bool v) { navigationHasControls_ = v; }
    bool isExpandedFromTop() const { return fromTop_; }
    void setFromTop(bool v) { fromTop_ = v; }
    bool hasTransparentBackground() const { return transparentBackground_; }
    void setTransparentBackground(bool v) { transparentBackground_ = v; }
    bool askConfirmationBeforeClosingApp() const { return askConfirmationBeforeClosingApp_; }
    void setAskConfirmationBeforeClosingApp(bool v) { askConfirmationBeforeClosingApp_ = v; }
    bool videoAutoPlay() const { return videoAutoPlay_; }
    void setVideoAutoPlay(bool v) { videoAutoPlay_ = v; }
    bool hasSkip() const { return skip_; }
    void setSkip(bool v) { skip_ = v; }
    bool redirectsToThirdParty() const { return redirectsToThirdParty_; }
    void setRedirectsToThirdParty(bool v) { redirectsToThirdParty_ = v; }
    std::int32_t skipPosition() const { return skipPosition_; }
    void setSkipPosition(std::int32_t v) { skipPosition_ = v; }
    bool isSkipPositionDefinedSkip() const { return skipPositionDefined_; }
    void setSkipPositionDefined(bool v) { skipPositionDefined_ = v; }
    bool isOffline() const { return offline_; }
    void setOffline(bool v) { offline_ = v; }
    bool isConnectionNeeded() const { return connectionNeeded_; }
    void setConnectionNeeded(bool v) { connectionNeeded_ = v; }
    const std::optional<Date>& expirationDate() const { return expirationDate_; }
    void setExpirationDate(std::optional<Date> v) { expirationDate_ = v; }
    std::int32_t insertionId() const { return insertionId_; }
    void setInsertionId(std::int32_t v) { insertionId_ = v; }
    bool transferTouchEvents() const { return transferTouchEvents_; }
    void setTransferTouchEvents(bool v) { transferTouchEvents_ = v; }
    VLMSize imageSize() const { return imageSize_; }
    void setImageSize(VLMSize v) { imageSize_ = v; }
    VLMSize landscapeImageSize() const { return landscapeImageSize_; }
    void setLandscapeImageSize(VLMSize v) { landscapeImageSize_ = v; }
    VLMSize videoSize() const { return videoSize_; }
    void setVideoSize(VLMSize v) { videoSize_ = v; }
    VLMSize portraitSize() const { return portraitSize_; }
    void setPortraitSize(VLMSize v) { portraitSize_ = v; }
    VLMSize landscapeSize() const { return landscapeSize_; }
    void setLandscapeSize(VLMSize v) { landscapeSize_ = v; }
    float expandedHeight() const { return expandedHeight_; }
    void setExpandedHeight(float v) { expandedHeight_ = v; }
    float expandedLandscapeHeight() const { return expandedLandscapeHeight_; }
    void setExpandedLandscapeHeight(float v) { expandedLandscapeHeight_ = v; }
    bool addStandardTrigger() const { return addStandardTrigger_; }
    void setAddStandardTrigger(bool v) { addStandardTrigger_ = v; }
    float triggerHeight() const { return triggerHeight_; }
    void setTriggerHeight(float v) { triggerHeight_ = v; }
    float triggerLandscapeHeight() const { return triggerLandscapeHeight_; }
    void setTriggerLandscapeHeight(float v) { triggerLandscapeHeight_ = v; }

  protected:
    VLMAdFields() = default;
    VLMAdFields(const VLMAdFields&) = default;
    VLMAdFields& operator=(const VLMAdFields&) = default;
    VLMAdFields(VLMAdFields&&) = default;
    VLMAdFields& operator=(VLMAdFields&&) = default;
    ~VLMAdFields() = default;

    // Field by field in the record's comparison order; floats and sizes agree only when numerically
    // equal, so a NaN never agrees.
    bool fieldsEqual(const VLMAdFields& other) const;
    // The description lines up to and including "Transfer touch events". The legacy type prints the
    // video size as two six-decimal numbers, the current one as the platform's size text.
    std::string fieldsDescription(bool videoSizeAsNumbers) const;
    // Writes the 43 keys into `dict`; false (and a debug line) when a value has no file form.
    bool encodeFields(platform::PropertyList::Dictionary& dict) const;
    // Reads the 43 keys from `dict`; false (and a debug line) for a damaged value.
    bool decodeFields(const platform::PropertyList::Dictionary& dict);

  private:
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

// Keyed-archive envelope shared by the records: a dictionary naming the archiver, its version and
// the record's class, with the record's own dictionary under "$top". Binary property-list form.
std::optional<std::string> archiveRecord(std::string_view className, platform::PropertyList::Dictionary top);
// The record's dictionary when `bytes` is an archive of `className`; nullopt (and a debug line) for
// truncated, damaged or foreign bytes.
std::optional<platform::PropertyList::Dictionary> unarchiveRecord(std::string_view bytes,
                                                                  std::string_view className);

// Description helpers shared by the records: "%@" of an absent value is "(null)".
std::string describe(const std::optional<VLMURL>& url);
std::string describe(const std::optional<std::string>& text);
std::string describeBool(bool value);

// Archive value helpers shared by the records. Each returns false for a value of the wrong kind;
// a missing key leaves `out` as it is.
bool readURL(const platform::PropertyList::Dictionary& dict, const char* key, std::optional<VLMURL>& out);
void writeURL(platform::PropertyList::Dictionary& dict, const char* key, const std::optional<VLMURL>& url);
bool readInteger(const platform::PropertyList::Dictionary& dict, const char* key, std::int64_t min,
                 std::int64_t max, std::int64_t& out);

}  // namespace vlm::detail
