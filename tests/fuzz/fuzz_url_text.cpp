// URL text comes from ad server answers and creatives: parsing, the part accessors, escaping and
// the argument reader must take any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/adserver/VLMURLManager.h"
#include "lib/core/VLMPercentEscape.h"
#include "lib/core/VLMStringUtils.h"
#include "lib/core/VLMURLUtils.h"
#include "tests/fuzz/FuzzSupport.h"
#include "vlm/VLMURL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = vlm::fuzz::silenceLog();
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto url = VLMURL::parse(text)) {
        (void)url->scheme();
        (void)url->host();
        (void)url->port();
        (void)url->query();
        (void)url->lastPathComponent();
        (void)url->pathExtension();
        (void)url->byDeletingLastPathComponent();
        (void)URLType(*url);
        (void)appID(*url);
        (void)VLMURLManager::URLByDeletingLastPathComponentAndQuery(*url);
        if (url->absoluteString() != text) std::abort();  // the text is kept exactly
    }
    // The shortcut for plain URLs gives what the full grammar gives.
    const auto full = vlm::detail::parseURLWithFullGrammar(text);
    if (const auto quick = VLMURL::parse(text); quick.has_value() != full.has_value()) {
        std::abort();
    } else if (quick && (quick->scheme() != full->scheme() || quick->host() != full->host() ||
                         quick->port() != full->port() || quick->path() != full->path() ||
                         quick->query() != full->query() || quick->fragment() != full->fragment())) {
        std::abort();
    }
    const std::string escaped = vlm::detail::percentEscape(text);
    if (auto back = vlm::detail::percentUnescape(escaped); back && *back != text) std::abort();
    (void)VLMURLManager::dictionaryFromArgumentsString(text);
    (void)VLMURLManager::NSURLsFromComaSeparatedString(text);
    (void)stringFromHex(text);
    return 0;
}
