#pragma once
// The conversions shared by the rich-media property records: reading a command argument by name,
// and the boolean and number texts a creative sends. Stateless: any thread.

#include <functional>
#include <map>
#include <string>
#include <string_view>

class VLMMRAIDAbstractProperties {
  public:
    // A command's arguments, name → text (the bridge's argument dictionary).
    using Dictionary = std::map<std::string, std::string>;

    // Runs `action` with the value of `key` when `dictionary` holds it; otherwise does nothing.
    static void setValue(std::string_view key, const Dictionary& dictionary,
                         const std::function<void(const std::string&)>& action);
    // True exactly for "true".
    static bool booleanFromString(std::string_view text);
    // True for "true" or "false" exactly.
    static bool isStringAValidBoolean(std::string_view text);
    // The leading number of the text, C-locale strtof style: blanks skipped, optional sign, digits,
    // optional fraction and exponent, reading stops at the first character that does not fit; 0
    // when the text does not start with a number.
    static float floatFromString(std::string_view text);
    // True when every character is one of "0123456789." (the empty text passes, a sign fails).
    static bool isStringAValidFloat(std::string_view text);

    // The base has no fields: two records compare by their own fields.
    bool operator==(const VLMMRAIDAbstractProperties&) const = default;

  protected:
    VLMMRAIDAbstractProperties() = default;
    ~VLMMRAIDAbstractProperties() = default;
};
