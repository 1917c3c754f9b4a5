#pragma once
// Turns the body of the ad server's answer into ad records. dictionaryFromJSON checks the envelope
// (a JSON object holding an "ad" object or a "mediationAds" array) and reports errors 1, 2 and 3 of
// "VLMDomainError"; adFromDictionary reads the "ad" object into a VLMAd; mediationAdsFromArray reads
// the "mediationAds" array. The request manager decides which to call.
//
// Inside the ad object nothing fails: every key is optional, a missing key leaves the field as a
// fresh record has it, and values are converted leniently (numbers or numeric text for integers,
// floats and booleans). Values the server sends as text (texts, URLs, colours, URL lists) give no
// value when they are not JSON strings.
//
// Keeps no state between calls. The delegate is set by the request manager (to its own delegate)
// and is not called by the parser. Any thread; one manager from one thread at a time.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/adserver/VLMAd.h"
#include "lib/adserver/VLMMediationAd.h"
#include "vlm/VLMError.h"
#include "vlm/VLMGeometry.h"

class VLMAdDownloaderDelegate;

class VLMJSONManager {
  public:
    VLMJSONManager() = default;

    // Not owned.
    const std::weak_ptr<VLMAdDownloaderDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<VLMAdDownloaderDelegate> delegate) { delegate_ = std::move(delegate); }

    // The top-level JSON object of the answer, or nullopt with `error` set (when given):
    // 1 for a blank text (spaces and tabs; a line feed is not blank), 3 for text that is not a JSON
    // object (or nests arrays and objects more than 512 deep), 2 for an object with neither an "ad" object
    // nor a "mediationAds" array.
    std::optional<nlohmann::json> dictionaryFromJSON(std::string_view text, VLMError* error) const;
    // A new ad read from the "ad" object (never none; a value that is not an object reads as {}).
    std::shared_ptr<VLMAd> adFromDictionary(const nlohmann::json& dictionary) const;
    // The premium ad of an answer of the common shape, read from the text without building its
    // JSON tree: an object with one "ad" member whose members are scalars, no "mediationAds"
    // member, other members scalars, strings printable ASCII without escapes, integers of up to
    // 18 digits and no other numbers. The ad is the one dictionaryFromJSON and adFromDictionary
    // give for the same text; none for any other text, which must go that general way.
    std::shared_ptr<VLMAd> premiumAdFromPlainAnswer(std::string_view text) const;
    // The entries of the "mediationAds" array in order; nullopt when it is not an array or one of
    // its elements is not an object.
    std::optional<VLMAd::MediationAdList> mediationAdsFromArray(const nlohmann::json& array) const;
    // The strict size: each dimension is kept only when the value is a string of plain decimal
    // digits that reads back to itself ("320"); a JSON number, "320.0", "0320" or " 320" gives 0.
    static VLMSize sizeFromWidth(const nlohmann::json& width, const nlohmann::json& height);

  private:
    std::weak_ptr<VLMAdDownloaderDelegate> delegate_;
};

namespace vlm::detail {
// The lenient readings of JSON values used for the ad object (exposed for tests).
long jsonIntegerValue(const nlohmann::json& value);
float jsonFloatValue(const nlohmann::json& value);
bool jsonBoolValue(const nlohmann::json& value);
// The ad server's answer read as JSON: the value the JSON library reads, or a discarded value when
// it is not JSON or nests deeper than 512 levels. Any thread.
nlohmann::json parseAdAnswer(std::string_view text);
}  // namespace vlm::detail
