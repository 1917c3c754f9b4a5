#pragma once
// Helpers for writing JavaScript statements that the library sends to creatives: string literals
// that carry any text unchanged, and numbers written the same way whatever the process locale.
// Pure functions: any thread.

#include <string>
#include <string_view>

namespace vlm::detail {

// The body of a JavaScript string literal (without the quotes) that evaluates to `text`, safe
// between either single or double quotes: backslash, both quotes, line feed, carriage return,
// U+2028 and U+2029 are escaped, as are the other control characters and "<" (so the literal can
// also sit inside an HTML script element without closing it). Bytes that are not well-formed UTF-8
// become U+FFFD. Every other character is kept as it is.
std::string javaScriptStringLiteralEscape(std::string_view text);

// A single-precision value as printf "%.7g" writes it in the C locale: at most seven significant
// digits, no trailing zeros or decimal point, exponent form only for very large or small values
// (320 → "320", 0.5 → "0.5", 1/3 → "0.3333333").
std::string javaScriptFloatText(float value);
// A double as printf "%g" writes it in the C locale (six significant digits: 48.856614 → "48.8566").
std::string javaScriptDoubleText(double value);
// The same texts appended to `out`: a statement of several numbers is written in one buffer.
void appendJavaScriptFloatText(std::string& out, float value);
void appendJavaScriptDoubleText(std::string& out, double value);

}  // namespace vlm::detail
