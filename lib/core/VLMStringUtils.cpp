#include "lib/core/VLMStringUtils.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/core/VLMPercentEscape.h"
#include "vlm/VLMURL.h"

namespace {

// Expects a valid code point and does not check for surrogates or values past U+10FFFF. U+00E9
// takes the second branch and gives the bytes C3 A9.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when it is not well formed.
std::size_t decodeUTF8(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        // min is the smallest code point that needs this length. The overlong pair C0 80 decodes
        // to 0, which is below 0x80, and is rejected by the final check.
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (pos + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool isSpaceSeparatorOrTab(char32_t cp) {
    return cp == 0x09 || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string base64(const unsigned char* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    // EVP_EncodeBlock counts in int; feed it whole groups of three bytes a slice at a time.
    constexpr std::size_t kSlice = 3 * 1024 * 1024;
    // Four output characters for every three input bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. That NUL is not in its return value, so it never reaches the
    // output. The slice size must stay a multiple of three, or "=" padding would appear in the
    // middle of the text.
    std::vector<unsigned char> buffer(kSlice / 3 * 4 + 1);
    for (std::size_t offset = 0; offset < size; offset += kSlice) {
        const std::size_t n = std::min(kSlice, size - offset);
        const int written = EVP_EncodeBlock(buffer.data(), data + offset, static_cast<int>(n));
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(written));
    }
    return out;
}

}  // namespace

bool isEmptyOrWhitespace(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const std::size_t len = decodeUTF8(text, pos, cp);
        // Trimming from both ends leaves nothing only when every character is white space.
        if (len == 0 || !isSpaceSeparatorOrTab(cp)) return false;
        pos += len;
    }
    return true;
}

std::string stringFromJavascriptBoolean(bool value) {
    return value ? "true" : "false";
}

std::string stringFromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        int value = 0;
        const int hi = hexDigit(hex[i]);
        if (hi >= 0) {
            const int lo = hexDigit(hex[i + 1]);
            // "4g" gives 4 because only the leading digit counts, while "g4" keeps the value 0 and
            // adds a NUL character.
            value = lo >= 0 ? hi * 16 + lo : hi;
        }
        // The value is at most 255, so each pair adds one or two bytes: "41" adds "A" and "E9"
        // adds C3 A9.
        appendUTF8(out, static_cast<char32_t>(value));
    }
    return out;
}

std::string base64StringFromData(std::string_view data, std::size_t /*length*/) {
    return base64(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string base64StringFromData(std::span<const std::uint8_t> data, std::size_t /*length*/) {
    return base64(data.data(), data.size());
}

namespace vlm::detail {

namespace {

// The shared loop of the UTF-8 checks. ASCII goes 32 bytes at a time (creatives are mostly ASCII,
// and megabytes of them are read); a block with a byte the fast test flags (any high bit, and with
// `refuseZero` any zero byte) is read character by character.
template <bool refuseZero>
bool checkUTF8(std::string_view bytes) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    // Non-zero when a byte of `w` has its high bit set or, for refuseZero, is zero (a borrow can
    // flag a byte beside a zero byte as well, which only sends the block to the slow path).
    auto flagged = [](std::uint64_t w) { return refuseZero ? ((w - kOnes) | w) & kHigh : w & kHigh; };
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t pos = 0;
    while (pos < size) {
        while (pos + 32 <= size) {
            std::uint64_t w[4];
            std::memcpy(w, data + pos, sizeof w);
            if (flagged(w[0]) | flagged(w[1]) | flagged(w[2]) | flagged(w[3])) break;
            pos += 32;
        }
        // Up to the end of the block (or of the text) character by character.
        const std::size_t stop = std::min(size, pos + 32);
        while (pos < stop) {
            if (static_cast<unsigned char>(data[pos]) < 0x80) {
                if (refuseZero && data[pos] == '\0') return false;
                ++pos;
                continue;
            }
            char32_t cp = 0;
            const std::size_t len = decodeUTF8(bytes, pos, cp);
            if (len == 0) return false;
            pos += len;
        }
    }
    return true;
}

}  // namespace

bool isZeroFreeUTF8(std::string_view bytes) {
    return checkUTF8<true>(bytes);
}

bool isValidUTF8(std::string_view bytes) {
    return checkUTF8<false>(bytes);
}

// "a=1&b&c=2=3&a=%41" gives the single entry a = "A": b has no "=", c has two, and the later a
// wins. A "+" in a value stays a plus sign.
std::map<std::string, std::string> dictionaryFromArgumentsString(std::string_view text) {
    std::map<std::string, std::string> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        const std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos) {
            if (auto value = percentUnescape(piece.substr(eq + 1)))
                result.insert_or_assign(std::string(piece.substr(0, eq)), std::move(*value));
        }
        // When no "&" is left, end is the text's size, so start moves one past it and ends the
        // loop. Empty text passes through once as an empty piece and adds nothing.
        start = end + 1;
    }
    return result;
}

namespace {
// Bytes outside A to Z pass unchanged, so the bytes of multi-byte UTF-8 characters must match
// exactly.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::size_t findIgnoringCase(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (needle.empty() || haystack.size() < needle.size() || from > haystack.size() - needle.size())
        return std::string_view::npos;
    // Candidates are found with memchr for both cases of the needle's first letter (the library's
    // fastest scan of the megabytes of a big creative); each is then compared in full.
    const char lower = asciiLower(needle[0]);
    const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 'a' + 'A') : lower;
    const char* const begin = haystack.data();
    const std::size_t last = haystack.size() - needle.size();  // the last start that fits
    auto next = [&](char c, std::size_t at) -> std::size_t {
        const void* p = std::memchr(begin + at, c, last + 1 - at);
        return p ? static_cast<std::size_t>(static_cast<const char*>(p) - begin) : std::string_view::npos;
    };
    std::size_t nextLower = next(lower, from);
    std::size_t nextUpper = upper == lower ? std::string_view::npos : next(upper, from);
    while (nextLower != std::string_view::npos || nextUpper != std::string_view::npos) {
        const std::size_t i = std::min(nextLower, nextUpper);
        std::size_t j = 1;
        while (j < needle.size() && asciiLower(haystack[i + j]) == asciiLower(needle[j])) ++j;
        if (j == needle.size()) return i;
        if (i == last) break;
        if (i == nextLower) nextLower = next(lower, i + 1);
        if (i == nextUpper) nextUpper = next(upper, i + 1);
    }
    return std::string_view::npos;
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return findIgnoringCase(haystack, needle) != std::string_view::npos;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // With equal sizes a match can only start at 0. Two empty texts need their own test because
    // findIgnoringCase reports npos for an empty needle.
    return a.size() == b.size() && (a.empty() || findIgnoringCase(a, b) == 0);
}

std::string quotedPrefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    // Back to the start of the sequence the limit falls in (continuation bytes are 10xxxxxx).
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes in all)";
}

}  // namespace vlm::detail
