#include "lib/mraid/VLMJavaScript.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace vlm::detail {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHexEscape(std::string& out, unsigned char c) {
    out += "\\x";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
}

// Length of the well-formed UTF-8 sequence at `pos` (1 to 4), or 0 when the bytes there are not one
// (truncated, overlong, a surrogate or past U+10FFFF). `cp` receives the code point.
std::size_t utf8SequenceAt(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    // The smallest code point that needs this length. It exposes overlong forms: the bytes C0 AF
    // decode to 0x2F, which is below 0x80, so they are refused.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads the continuation bytes without a bounds test.
    if (pos + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Whole numbers below 10^precision are written by the general format with all their digits and
// nothing else, which the integer conversion does for a fraction of the cost; sizes and positions
// are nearly always whole. Negative zero ("-0") and everything else take the general path.
template <class T>
char* writeGeneral(char* first, char* last, T value, int precision, T wholeLimit) {
    if (value > -wholeLimit && value < wholeLimit && value != 0) {
        const auto whole = static_cast<long long>(value);
        if (static_cast<T>(whole) == value) return std::to_chars(first, last, whole).ptr;
    } else if (value == 0 && !std::signbit(value)) {
        *first = '0';
        return first + 1;
    }
    return std::to_chars(first, last, value, std::chars_format::general, precision).ptr;
}

template <class T>
void appendGeneral(std::string& out, T value, int precision, T wholeLimit) {
    std::array<char, 64> buffer;
    out.append(buffer.data(),
               writeGeneral(buffer.data(), buffer.data() + buffer.size(), value, precision, wholeLimit));
}

constexpr int kFloatDigits = 7;
constexpr int kDoubleDigits = 6;
constexpr float kFloatWholeLimit = 1e7f;
constexpr double kDoubleWholeLimit = 1e6;

}  // namespace

// The result has no surrounding quotes; both quote characters are escaped, so the caller may use
// either.
std::string javaScriptStringLiteralEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const std::size_t len = utf8SequenceAt(text, pos, cp);
        if (len == 0) {
            out += "\\ufffd";
            // Only one byte is skipped, so a valid character right after a broken sequence
            // survives: E2 82 41 gives two replacement escapes and then A.
            ++pos;
            continue;
        }
        switch (cp) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            // Keeps text such as a closing script tag from ending the script element when the
            // literal is placed inside HTML.
            case '<':
                out += "\\x3c";
                break;
            // U+2028 and U+2029 are line terminators in JavaScript, and older engines reject them
            // raw inside a string literal.
            case 0x2028:
                out += "\\u2028";
                break;
            case 0x2029:
                out += "\\u2029";
                break;
            default:
                // A tab becomes \x09, while printable and non-ASCII characters are copied with
                // their original bytes.
                if (cp < 0x20 || cp == 0x7F)
                    appendHexEscape(out, static_cast<unsigned char>(cp));
                else
                    out.append(text.substr(pos, len));
        }
        pos += len;
    }
    return out;
}

std::string javaScriptFloatText(float value) {
    std::string out;
    appendJavaScriptFloatText(out, value);
    return out;
}

std::string javaScriptDoubleText(double value) {
    std::string out;
    appendJavaScriptDoubleText(out, value);
    return out;
}

void appendJavaScriptFloatText(std::string& out, float value) {
    appendGeneral(out, value, kFloatDigits, kFloatWholeLimit);
}

void appendJavaScriptDoubleText(std::string& out, double value) {
    // A value that is the double nearest to a decimal of at most four places and six digits
    // (0.7, 0.5, 48.25) is written by "%g" as that decimal: the double lies within 2^-53 of it,
    // far closer than half a step of the sixth digit. Written here from its digits, without the
    // general conversion. Below 0.0001 "%g" writes an exponent: those take the general path.
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-4 && magnitude < kDoubleWholeLimit && value != std::trunc(value)) {
        long long scale = 10;
        for (int places = 1; places <= 4; ++places, scale *= 10) {
            const double scaled = std::round(magnitude * static_cast<double>(scale));
            if (scaled >= kDoubleWholeLimit) break;
            const auto digits = static_cast<long long>(scaled);
            if (static_cast<double>(digits) / static_cast<double>(scale) != magnitude) continue;
            std::array<char, 32> buffer;
            char* end = buffer.data();
            if (value < 0) *end++ = '-';
            end = std::to_chars(end, buffer.data() + buffer.size(), digits / scale).ptr;
            *end++ = '.';
            long long fraction = digits % scale;
            for (long long unit = scale / 10; unit > 0; unit /= 10) {
                *end++ = static_cast<char>('0' + fraction / unit);
                fraction %= unit;
            }
            while (end[-1] == '0') --end;  // the last place is not 0: fewer places would have matched
            out.append(buffer.data(), end);
            return;
        }
    }
    appendGeneral(out, value, kDoubleDigits, kDoubleWholeLimit);
}

}  // namespace vlm::detail
