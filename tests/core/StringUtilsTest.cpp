/*
 * Checks the string helpers for blank text, hex, Base64, query arguments, case-blind search and
 * UTF-8. Most tests walk a table of inputs and expected results, with SCOPED_TRACE naming the row
 * that failed. The search is instead compared with a slow, simple version on random texts. Many
 * rows pin down what happens to malformed input, since callers get a defined result rather than an
 * error.
 */
#include <gtest/gtest.h>

#include <random>

#include <cstdint>
#include <vector>

#include "lib/core/VLMStringUtils.h"

namespace {

// Spaces, tabs and Unicode space characters count as blank, but line feeds and carriage returns do
// not. Bytes that are not valid UTF-8 make the text non-blank.
TEST(StringUtilsTest, IsEmptyOrWhitespace) {
    struct Case {
        const char* text;
        bool blank;
    } cases[] = {
        {"", true},
        {" \t", true},
        {"\xc2\xa0\xe3\x80\x80 ", true},  // no-break space and ideographic space
        {"\n", false},
        {" \r ", false},
        {" a ", false},
        {"\xff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isEmptyOrWhitespace(c.text), c.blank);
    }
}

TEST(StringUtilsTest, JavascriptBoolean) {
    EXPECT_EQ(stringFromJavascriptBoolean(true), "true");
    EXPECT_EQ(stringFromJavascriptBoolean(false), "false");
}

TEST(StringUtilsTest, StringFromHex) {
    struct Case {
        const char* hex;
        // A std::string rather than a C string, because the "G4" row expects one zero byte and a C
        // string would end there.
        std::string text;
    } cases[] = {
        {"756e6b6e6f776e7265766973696f6e", "unknownrevision"},
        {"41424", "AB"},  // odd last digit dropped
        {"", ""},
        {"4G", "\x04"},                // leading digit only
        {"G4", std::string("\0", 1)},  // no leading digit gives 0
        {"4a4A", "JJ"},
        {"e9", "\xc3\xa9"},  // above 0x7F: the character of that code point
    };
    // Digits are read in pairs and each pair is a code point, not a raw byte: "e9" is U+00E9 and
    // gives the two bytes C3 A9. In "41424" the pairs 41 and 42 give "AB", and the last 4 has no
    // partner.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(stringFromHex(c.hex), c.text);
    }
}

TEST(StringUtilsTest, Base64) {
    struct Case {
        // Built with an explicit length in the last row, so that the zero byte is encoded too.
        // That row also fixes the standard alphabet with "+" and "/", not the URL variant.
        std::string data;
        const char* base64;
    } cases[] = {
        {"abc", "YWJj"}, {"a", "YQ=="}, {"ab", "YWI="}, {"", ""}, {std::string("\xfb\xff\0", 3), "+/8A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base64);
        EXPECT_EQ(base64StringFromData(c.data, c.data.size()), c.base64);
        EXPECT_EQ(base64StringFromData(c.data, 0), c.base64);  // the length does not change the output
    }
    const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
    EXPECT_EQ(base64StringFromData(std::span<const std::uint8_t>(bytes), 3), "YWJj");
}

TEST(StringUtilsTest, LongBase64HasNoLineBreaks) {
    const std::string data(3 * 1024 * 1024 + 1, 'x');  // past one encoder slice
    const std::string out = base64StringFromData(data, data.size());
    // Every started group of 3 bytes gives 4 characters: 3145729 bytes make 1048577 groups and
    // 4194308 characters.
    EXPECT_EQ(out.size(), (data.size() + 2) / 3 * 4);
    EXPECT_EQ(out.find('\n'), std::string::npos);
    // One byte is left for the last group: 0x78 splits into the values 30 and 0, "e" and "A",
    // followed by two padding signs. Padding may appear only here, not where slices meet.
    EXPECT_EQ(out.substr(out.size() - 4), "eA==");
}

TEST(StringUtilsTest, DictionaryFromArgumentsString) {
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* text;
        Map entries;
    } cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"url=http%3A%2F%2Fx.com%2F%3Fq%3D1&id=42", {{"url", "http://x.com/?q=1"}, {"id", "42"}}},
        {"a=1&a=2", {{"a", "2"}}},               // later replaces earlier
        {"noequals&x=1=2&ok=y", {{"ok", "y"}}},  // none or several "=" skipped
        {"bad=%zz&bad2=%C3&good=%C3%A9", {{"good", "\xc3\xa9"}}},
        {"=v&k=&&", {{"", "v"}, {"k", ""}}},
        {"a+b=c+d", {{"a+b", "c+d"}}},
        {"%41=1", {{"%41", "1"}}},  // keys are kept as written
    };
    // Only values are percent-decoded, and a value that does not decode to UTF-8 drops its whole
    // pair. An empty key or value is kept, and "+" is not turned into a space.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vlm::detail::dictionaryFromArgumentsString(c.text), c.entries);
    }
}

}  // namespace

namespace {

// The plain definition the fast search must agree with.
std::size_t naiveFindIgnoringCase(std::string_view h, std::string_view n, std::size_t from) {
    // Folds ASCII letters only, so other bytes must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // An empty needle is never found, unlike with std::string_view::find, which would return the
    // start position.
    if (n.empty()) return std::string_view::npos;
    // Adding on the left avoids an unsigned subtraction that would wrap when the needle is longer
    // than the text. A start past the end simply skips the loop.
    for (std::size_t i = from; i + n.size() <= h.size(); ++i) {
        std::size_t j = 0;
        while (j < n.size() && lower(h[i + j]) == lower(n[j])) ++j;
        if (j == n.size()) return i;
    }
    return std::string_view::npos;
}

}  // namespace

TEST(StringUtilsSearch, FindIgnoringCaseAgreesWithThePlainDefinition) {
    // Short texts over a small alphabet hit every overlap, both cases and the ends.
    std::mt19937 random(7);
    const std::string alphabet = "aAbB.-";
    for (int round = 0; round < 5000; ++round) {
        // Texts have 0 to 23 characters and needles 1 to 4, so empty texts and needles longer than
        // the text both occur.
        std::string haystack(random() % 24, ' '), needle(1 + random() % 4, ' ');
        for (auto& c : haystack) c = alphabet[random() % alphabet.size()];
        for (auto& c : needle) c = alphabet[random() % alphabet.size()];
        // Reaches from 0 to one past the end, so starts with nothing left to search are covered as
        // well.
        const std::size_t from = random() % (haystack.size() + 2);
        ASSERT_EQ(vlm::detail::findIgnoringCase(haystack, needle, from),
                  naiveFindIgnoringCase(haystack, needle, from))
            << '"' << haystack << "\" \"" << needle << "\" from " << from;
    }
    EXPECT_EQ(vlm::detail::findIgnoringCase("x", ""), std::string_view::npos);
}

TEST(StringUtilsSearch, UTF8CheckReadsPastLongASCIIRuns) {
    // 37 is one 32-byte block and 5 more bytes, so both the block loop and the remainder are used.
    const std::string ascii(37, 'a');
    struct {
        std::string text;
        bool valid;
    } cases[] = {
        {ascii, true},
        {ascii + "\xc3\xa9" + ascii, true},
        {ascii + "\xf0\x9f\x98\x80", true},
        {ascii + "\xff" + ascii, false},
        {std::string(7, 'a') + "\x80", false},
        {std::string(8, 'a') + "\xc3", false},                  // cut short at the end
        {std::string(16, 'a') + "\xc0\xaf", false},             // overlong
        {std::string(9, 'a') + "\xed\xa0\x80", false},          // a surrogate
        {std::string(31, 'a') + "\xe2\x82\xac" + ascii, true},  // across a 32-byte block's end
        // Zero bytes are UTF-8, but not zero-free: in a fast block, beside a character, at the end.
        {ascii + std::string(1, '\0') + ascii, true},
        {std::string(40, 'a') + "\xc3\xa9" + std::string(1, '\0'), true},
        {std::string(64, 'a') + std::string(1, '\0'), true},
        {std::string(1, '\0') + std::string(63, '\x01'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(vlm::detail::isValidUTF8(c.text), c.valid);
        // Worked out from the text itself, so the table needs only one flag for the two functions:
        // zero bytes are allowed by the first and refused by the second.
        const bool zeroFree = c.text.find('\0') == std::string::npos;
        EXPECT_EQ(vlm::detail::isZeroFreeUTF8(c.text), c.valid && zeroFree);
    }
}
