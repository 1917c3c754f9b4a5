#pragma once
// String helpers shared across the library: blank test, JavaScript booleans, hexadecimal and
// Base64 text, and the "key=value&key=value" reading of URL arguments. Pure functions of their
// inputs: any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

// True for the empty text, or when nothing is left after trimming white space from both ends.
// White space here is the space separators (U+0020, U+00A0, U+1680, U+2000 to U+200A, U+202F,
// U+205F, U+3000) and the tab; line feeds and other line breaks are not white space.
bool isEmptyOrWhitespace(std::string_view text);

// "true" or "false".
std::string stringFromJavascriptBoolean(bool value);

// Reads the text two characters at a time (an odd last character is ignored); each pair is read as
// strtol reads base 16 (leading hexadecimal digits only, 0 when the pair does not start with one)
// and becomes one byte. The bytes are taken as ASCII; a byte above 0x7F becomes the character of
// the same code point (so the result is always UTF-8).
std::string stringFromHex(std::string_view hex);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks). `length` is accepted for the
// callers that pass a data length beside the data; the output depends on the data alone.
std::string base64StringFromData(std::string_view data, std::size_t length);
std::string base64StringFromData(std::span<const std::uint8_t> data, std::size_t length);

namespace vlm::detail {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);
// isValidUTF8 and no zero byte, in one pass over the bytes (the test a downloaded page or script
// passes before it becomes text).
bool isZeroFreeUTF8(std::string_view bytes);

// Where `needle` first occurs in `haystack` at or after `from`, ASCII letter case ignored; npos
// when it does not (or `needle` is empty).
std::size_t findIgnoringCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);
// Equal ignoring ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Reads URL arguments: the text is split at every "&"; a piece with exactly one "=" gives the entry
// key (as written) = value (percent escapes decoded as UTF-8). Pieces with no "=" or more than one,
// and pieces whose value does not decode, are skipped. A later key replaces an earlier one.
std::map<std::string, std::string> dictionaryFromArgumentsString(std::string_view text);

// Bytes of an outside text (an ad server's answer) an error message or a log line quotes at most.
inline constexpr std::size_t kQuotedTextLimit = 256;
// `text` as an error message quotes it: whole when it is short, else its first `limit` bytes (cut
// before a UTF-8 sequence that would not fit) and "... (<size> bytes in all)", so that an answer
// of many megabytes never becomes a message as long.
std::string quotedPrefix(std::string_view text, std::size_t limit = kQuotedTextLimit);

}  // namespace vlm::detail
