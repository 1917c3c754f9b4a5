#pragma once
// Percent-escaping of URL text, shared by the URL type and the library's URL builders. Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vlm::detail {

// Percent-escapes text for use in a URL, as a whole: every byte that may not appear in a URL
// (space, controls, non-ASCII bytes of the UTF-8 text, and " % < > \ ^ ` { | }) becomes "%XX"
// (upper-case hexadecimal); letters, digits and URL punctuation (including "/", "?", "#", "[", "]",
// "@", "!", "$", "&", "'", "(", ")", "*", "+", ",", ";", "=", ":", "-", ".", "_", "~") stay.
std::string percentEscape(std::string_view text);
// Decodes "%XX" escapes; nullopt for a malformed escape or a result that is not valid UTF-8.
std::optional<std::string> percentUnescape(std::string_view text);

}  // namespace vlm::detail
