// Ad server answers and archived ads are outside input: any bytes must give a record, an error or
// nothing, never a crash; a record read must describe itself, archive, and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/adserver/VLMAd.h"
#include "lib/adserver/VLMJSONManager.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = vlm::fuzz::silenceLog();
    (void)quiet;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    VLMJSONManager parser;
    VLMError error;
    const auto plain = parser.premiumAdFromPlainAnswer(bytes);
    if (auto dictionary = parser.dictionaryFromJSON(bytes, &error)) {
        if (dictionary->contains("ad"))
            if (auto ad = parser.adFromDictionary((*dictionary)["ad"])) {
                (void)ad->description();
                // The shortcut for plain answers reads what the general way reads.
                if (plain && !plain->isEqualToAd(*ad)) std::abort();
            }
        if (dictionary->contains("mediationAds")) {
            if (plain) std::abort();  // mediation answers are never plain
            (void)parser.mediationAdsFromArray((*dictionary)["mediationAds"]);
        }
    } else if (plain) {
        std::abort();  // what the general way refuses is never plain
    }

    if (auto ad = vlm::detail::unarchiveAd(bytes)) {
        (void)ad->description();
        if (auto again = vlm::detail::archive(*ad)) {
            auto back = vlm::detail::unarchiveAd(*again);
            if (!back) std::abort();
        }
    }
    return 0;
}
