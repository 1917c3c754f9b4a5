#pragma once
// The library's side of the 43 fields shared by the ad record (VLMAd) and the legacy ad type
// (VelmoraAd): the fields and their getters are public (vlm/VLMAd.h, class VLMAdFields); their
// setters (VLMAdFieldsEditor, below), value comparison, description lines and keyed-archive form
// are the library's. The two public records derive from the fields; nothing else should.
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

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/PropertyList.h"
#include "vlm/VLMAd.h"
#include "vlm/VLMColor.h"
#include "vlm/VLMGeometry.h"
#include "vlm/VLMURL.h"

namespace vlm::detail {

// Write access to a record's fields, for the library (the answer's parser, the views that scale
// an ad to its screen, the prefetcher) and its tests: `edit(ad).setCreativeURL(url)`. Holds a
// reference: use it while the record lives, in one expression or one block.
class VLMAdFieldsEditor {
  public:
    using Date = VLMAdFields::Date;
    using URLList = VLMAdFields::URLList;

    explicit VLMAdFieldsEditor(VLMAdFields& record) : record_(record) {}

    void setCreativeType(std::int32_t v) { record_.creativeType_ = v; }
    void setCreativeURL(std::optional<VLMURL> v) { record_.creativeURL_ = std::move(v); }
    void setCreativeLandscapeUrl(std::optional<VLMURL> v) { record_.creativeLandscapeUrl_ = std::move(v); }
    void setCreativeScript(std::optional<std::string> v) { record_.creativeScript_ = std::move(v); }
    void setCreativeScriptURL(std::optional<VLMURL> v) { record_.creativeScriptURL_ = std::move(v); }
    void setRedirectURL(std::optional<VLMURL> v) { record_.redirectURL_ = std::move(v); }
    void setRedirectLandscapeURL(std::optional<VLMURL> v) { record_.redirectLandscapeURL_ = std::move(v); }
    void setImpPixel(std::optional<VLMURL> v) { record_.impPixel_ = std::move(v); }
    void setImpLandscapePixel(std::optional<VLMURL> v) { record_.impLandscapePixel_ = std::move(v); }
    void setCountURL(std::optional<VLMURL> v) { record_.countURL_ = std::move(v); }
    void setCountLandscapeURL(std::optional<VLMURL> v) { record_.countLandscapeURL_ = std::move(v); }
    void setAgencyPortraitPixels(std::optional<URLList> v) { record_.agencyPortraitPixels_ = std::move(v); }
    void setAgencyLandscapePixels(std::optional<URLList> v) { record_.agencyLandscapePixels_ = std::move(v); }
    void setDuration(float v) { record_.duration_ = v; }
    void setBackgroundColor(std::optional<VLMColor> v) { record_.backgroundColor_ = v; }
    void setText(std::optional<std::string> v) { record_.text_ = std::move(v); }
    void setTextColor(std::optional<VLMColor> v) { record_.textColor_ = v; }
    void setExpandedAtInit(bool v) { record_.expandedAtInit_ = v; }
    void setExpand(bool v) { record_.expand_ = v; }
    void setNavigationHasControls(bool v) { record_.navigationHasControls_ = v; }
    void setFromTop(bool v) { record_.fromTop_ = v; }
    void setTransparentBackground(bool v) { record_.transparentBackground_ = v; }
    void setAskConfirmationBeforeClosingApp(bool v) { record_.askConfirmationBeforeClosingApp_ = v; }
    void setVideoAutoPlay(bool v) { record_.videoAutoPlay_ = v; }
    void setSkip(bool v) { record_.skip_ = v; }
    void setRedirectsToThirdParty(bool v) { record_.redirectsToThirdParty_ = v; }
    void setSkipPosition(std::int32_t v) { record_.skipPosition_ = v; }
    void setSkipPositionDefined(bool v) { record_.skipPositionDefined_ = v; }
    void setOffline(bool v) { record_.offline_ = v; }
    void setConnectionNeeded(bool v) { record_.connectionNeeded_ = v; }
    void setExpirationDate(std::optional<Date> v) { record_.expirationDate_ = v; }
    void setInsertionId(std::int32_t v) { record_.insertionId_ = v; }
    void setTransferTouchEvents(bool v) { record_.transferTouchEvents_ = v; }
    void setImageSize(VLMSize v) { record_.imageSize_ = v; }
    void setLandscapeImageSize(VLMSize v) { record_.landscapeImageSize_ = v; }
    void setVideoSize(VLMSize v) { record_.videoSize_ = v; }
    void setPortraitSize(VLMSize v) { record_.portraitSize_ = v; }
    void setLandscapeSize(VLMSize v) { record_.landscapeSize_ = v; }
    void setExpandedHeight(float v) { record_.expandedHeight_ = v; }
    void setExpandedLandscapeHeight(float v) { record_.expandedLandscapeHeight_ = v; }
    void setAddStandardTrigger(bool v) { record_.addStandardTrigger_ = v; }
    void setTriggerHeight(float v) { record_.triggerHeight_ = v; }
    void setTriggerLandscapeHeight(float v) { record_.triggerLandscapeHeight_ = v; }

  private:
    VLMAdFields& record_;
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
