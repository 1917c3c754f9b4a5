// The expand, resize and orientation records are read from a command's argument text, which the
// creative writes. Any arguments must give a filled record or a refusal that leaves the record as
// it was, never a crash; the number and boolean readers take any text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/adserver/VLMURLManager.h"
#include "lib/mraid/VLMMRAIDAbstractProperties.h"
#include "lib/mraid/VLMMRAIDExpandProperties.h"
#include "lib/mraid/VLMMRAIDOrientationProperties.h"
#include "lib/mraid/VLMMRAIDResizeProperties.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Filling from defaults: accepted, or refused with the record unchanged; and a refusal is what
// isInvalidDictionary predicted.
template <class Record>
void fill(const VLMMRAIDAbstractProperties::Dictionary& arguments) {
    Record record;
    const Record before = record;
    const bool accepted = record.fillWithDictionary(arguments);
    if (!accepted && !(record == before)) std::abort();
    if (accepted == Record::isInvalidDictionary(arguments)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = vlm::fuzz::silenceLog();
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto arguments = VLMURLManager::dictionaryFromArgumentsString(text);
    fill<VLMMRAIDExpandProperties>(arguments);
    fill<VLMMRAIDResizeProperties>(arguments);
    fill<VLMMRAIDOrientationProperties>(arguments);

    (void)VLMMRAIDAbstractProperties::booleanFromString(text);
    if (VLMMRAIDAbstractProperties::isStringAValidFloat(text) &&
        std::isnan(VLMMRAIDAbstractProperties::floatFromString(text)))
        std::abort();  // digits and dots never read as NaN
    (void)VLMMRAIDExpandProperties::colorFromString(text);
    (void)VLMMRAIDOrientationProperties::orientationFromString(text);
    return 0;
}
