#include "lib/mraid/VLMMRAIDAbstractProperties.h"

#include <charconv>
#include <limits>
#include <system_error>

void VLMMRAIDAbstractProperties::setValue(std::string_view key, const Dictionary& dictionary,
                                          const std::function<void(const std::string&)>& action) {
    auto it = dictionary.find(std::string(key));
    if (it != dictionary.end()) action(it->second);
}

bool VLMMRAIDAbstractProperties::booleanFromString(std::string_view text) {
    return text == "true";
}

bool VLMMRAIDAbstractProperties::isStringAValidBoolean(std::string_view text) {
    return text == "true" || text == "false";
}

float VLMMRAIDAbstractProperties::floatFromString(std::string_view text) {
    auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Only a decimal mantissa counts: from_chars would also take "inf" and "nan", which are no
    // numbers a creative sends for a size.
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const bool startsWithNumber =
        i < text.size() &&
        (isDigit(text[i]) || (text[i] == '.' && i + 1 < text.size() && isDigit(text[i + 1])));
    if (!startsWithNumber) return 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    // Read in double precision, then rounded: a text beyond the float range gives infinity (or
    // zero), as the C library's reader does.
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // Beyond even the double range: a negative exponent or a zero integer part underflows.
        std::string_view number(first, static_cast<std::size_t>(end - first));
        auto exponent = number.find_first_of("eE");
        bool underflow = number.front() == '.' || number.find_first_not_of('0') == number.find('.') ||
                         (exponent != std::string_view::npos && exponent + 1 < number.size() &&
                          number[exponent + 1] == '-');
        value = underflow ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc()) {
        return 0;
    }
    const float result = value > std::numeric_limits<float>::max() ? std::numeric_limits<float>::infinity()
                                                                   : static_cast<float>(value);
    return negative ? -result : result;
}

bool VLMMRAIDAbstractProperties::isStringAValidFloat(std::string_view text) {
    return text.find_first_not_of("0123456789.") == std::string_view::npos;
}
