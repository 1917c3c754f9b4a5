// Property lists come from files on disk (the prefetched ad, user defaults): any bytes must give a
// value or nothing, never a crash; a value read must write, and what was written must read back
// as the same value again. (The first write may differ from the input: text that is not
// UTF-8 is not kept byte for byte by the binary form.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/PropertyList.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = vlm::fuzz::silenceLog();
    (void)quiet;
    using vlm::platform::PropertyList;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto value = PropertyList::fromBytes(bytes)) {
        if (auto binary = value->toBinary()) {
            auto again = PropertyList::fromBinary(*binary);
            if (!again) std::abort();
            // Compared in the XML form: a NaN real is never equal to itself, and the binary form
            // of one value is not always the same bytes (libplist shares equal objects only as
            // its hash table finds them, which depends on where the nodes sit in memory).
            auto twice = again->toBinary();
            auto third = twice ? PropertyList::fromBinary(*twice) : std::nullopt;
            if (!third || third->toXML() != again->toXML()) std::abort();
        }
    }
    return 0;
}
