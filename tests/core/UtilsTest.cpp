/*
 * Converts colors to and from six-digit hex text, with nullopt standing for no color in both
 * directions, and checks the platform generation and the fallback for missing localized texts.
 */
#include <gtest/gtest.h>

#include "lib/core/VLMUtils.h"

namespace {

TEST(VLMUtilsTest, ColorFromHexa) {
    struct Case {
        std::optional<std::string> text;
        std::optional<VLMColor> color;
    } cases[] = {
        {"#00FF00", VLMColor::rgba(0, 1, 0)},
        {"ff8000", VLMColor::rgba(1, 128 / 255.0f, 0)},
        {"#FF8000", VLMColor::rgba(1, 128 / 255.0f, 0)},
        {" 00FF00", std::nullopt},  // seven characters
        {"#FFF", std::nullopt},
        {"FF8000AA", std::nullopt},
        {"#FF80", std::nullopt},
        {"##FF8000", std::nullopt},
        {"#GG0000", std::nullopt},  // not hexadecimal
        {"#0x1234", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(null)"));
        EXPECT_EQ(VLMUtils::colorFromHexa(c.text), c.color);
    }
}

TEST(VLMUtilsTest, HexaFromColor) {
    EXPECT_EQ(VLMUtils::hexaFromColor(VLMUtils::colorFromHexa(std::string("#0A0B0C"))), "0a0b0c");
    // Components are scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so "7f". Alpha is
    // dropped.
    EXPECT_EQ(VLMUtils::hexaFromColor(VLMColor::rgba(0.5f, 1, 0, 0.2f)), "7fff00");
    // Out-of-range components are held to 0 and 1.
    EXPECT_EQ(VLMUtils::hexaFromColor(VLMColor::rgba(-1, 2, 0)), "00ff00");
    EXPECT_EQ(VLMUtils::hexaFromColor(std::nullopt), std::nullopt);
    // Every component value survives the round trip.
    for (int v = 0; v < 256; ++v) {
        char text[8];
        // Cutting makes this worth checking: a component such as 128/255 that came back slightly
        // low would print as "7f" and not "80". Mixing v, 255 - v and v / 2 also shows swapped
        // channels, as 200 gives "c83764".
        std::snprintf(text, sizeof text, "%02x%02x%02x", v, 255 - v, v / 2);
        EXPECT_EQ(VLMUtils::hexaFromColor(VLMUtils::colorFromHexa(std::string(text))), text);
    }
}

TEST(VLMUtilsTest, PlatformGenerationsAndLocalizedFallback) {
    EXPECT_TRUE(VLMUtils::isiOS7());
    EXPECT_TRUE(VLMUtils::isAtLeastiOS6());
    EXPECT_EQ(VLMLocalizedString("A key no catalogue holds"), "A key no catalogue holds");
}

}  // namespace
