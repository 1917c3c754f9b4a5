// The property records a creative fills through its expand, resize and orientation commands:
// defaults, the second validation of their arguments, and how the texts are read.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "lib/mraid/VLMMRAIDAbstractProperties.h"
#include "lib/mraid/VLMMRAIDExpandProperties.h"
#include "lib/mraid/VLMMRAIDOrientationProperties.h"
#include "lib/mraid/VLMMRAIDResizeProperties.h"

using Dictionary = VLMMRAIDAbstractProperties::Dictionary;

namespace {

// The fatal assertion leaves only this helper when the colour is missing, so the lines that
// dereference it are not reached, while the calling test goes on. The components are compared with
// gtest's small float tolerance because some expected values are computed, such as 128 / 255.
void expectColor(const std::optional<VLMColor>& color, VLMColor expected) {
    ASSERT_TRUE(color.has_value());
    EXPECT_FLOAT_EQ(color->red, expected.red);
    EXPECT_FLOAT_EQ(color->green, expected.green);
    EXPECT_FLOAT_EQ(color->blue, expected.blue);
    EXPECT_FLOAT_EQ(color->alpha, expected.alpha);
}

}  // namespace

TEST(PropertiesTest, NewRecordsHoldTheirDefaults) {
    VLMMRAIDExpandProperties expand;
    EXPECT_EQ(expand.width(), 0);
    EXPECT_EQ(expand.height(), 0);
    EXPECT_FALSE(expand.useCustomClose());
    EXPECT_FALSE(expand.isModal());
    // A new record already holds a colour, black at 0.7 alpha, and not an empty optional. The
    // opacity-only cases further down build on this.
    expectColor(expand.backgroundColor(), VLMColor::rgba(0, 0, 0, 0.7f));

    VLMMRAIDResizeProperties resize;
    EXPECT_EQ(resize.width(), 0);
    EXPECT_EQ(resize.height(), 0);
    EXPECT_EQ(resize.customClosePosition(), VLMMRAIDClosePositionTopRight);
    EXPECT_EQ(resize.offsetX(), 0);
    EXPECT_EQ(resize.offsetY(), 0);
    EXPECT_TRUE(resize.allowOffscreen());

    VLMMRAIDOrientationProperties orientation;
    EXPECT_TRUE(orientation.allowOrientationChange());
    EXPECT_EQ(orientation.forceOrientation(), VLMMRAIDForceOrientationNone);

    // An empty dictionary is valid and changes nothing.
    EXPECT_TRUE(expand.fillWithDictionary({}));
    EXPECT_TRUE(resize.fillWithDictionary({}));
    EXPECT_TRUE(orientation.fillWithDictionary({}));
    // Comparing with a newly built record checks the whole record through its equality, without
    // naming the fields one by one.
    EXPECT_EQ(expand, VLMMRAIDExpandProperties());
    EXPECT_EQ(resize, VLMMRAIDResizeProperties());
    EXPECT_EQ(orientation, VLMMRAIDOrientationProperties());
}

TEST(PropertiesTest, ExpandFillsSizeFlagsAndBackground) {
    VLMMRAIDExpandProperties expand;
    // A minus sign is accepted for a size and kept, so "-10" is read as -10. The unknown key "foo"
    // does not make the dictionary invalid, and without a background key the default colour stays.
    ASSERT_TRUE(expand.fillWithDictionary({{"width", "320"},
                                           {"height", "-10"},
                                           {"useCustomClose", "true"},
                                           {"isModal", "true"},
                                           {"foo", "anything"}}));
    EXPECT_EQ(expand.width(), 320);
    EXPECT_EQ(expand.height(), -10);
    EXPECT_TRUE(expand.useCustomClose());
    EXPECT_TRUE(expand.isModal());
    expectColor(expand.backgroundColor(), VLMColor::rgba(0, 0, 0, 0.7f));

    // The colour text is three pairs of hex digits in either case: "0080Ff" splits into 00, 80 and
    // Ff, which gives 0, 128 / 255 and 1. An empty opacity passes validation and reads as 0, so
    // the last case ends fully transparent and not at the default 0.7.
    const struct {
        Dictionary arguments;
        VLMColor color;
    } cases[] = {
        {{{"vlmBackgroundColor", "FF0000"}, {"vlmBackgroundOpacity", "0.5"}}, VLMColor::rgba(1, 0, 0, 0.5f)},
        // A colour alone is opaque, not the default alpha.
        {{{"vlmBackgroundColor", "ff0000"}}, VLMColor::rgba(1, 0, 0, 1)},
        {{{"vlmBackgroundColor", "0080Ff"}}, VLMColor::rgba(0, 128 / 255.0f, 1, 1)},
        // An opacity alone changes the alpha of the current colour.
        {{{"vlmBackgroundOpacity", "0.25"}}, VLMColor::rgba(0, 0, 0, 0.25f)},
        {{{"vlmBackgroundOpacity", ""}}, VLMColor::rgba(0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // Each case needs its own record. An opacity changes the colour already there, so a shared
        // record would carry the blue of the case before into the opacity-only ones.
        VLMMRAIDExpandProperties record;
        ASSERT_TRUE(record.fillWithDictionary(c.arguments));
        expectColor(record.backgroundColor(), c.color);
    }
}

TEST(PropertiesTest, BadArgumentsLeaveEveryFieldAsItWas) {
    // Each entry breaks one rule: a leading '#', four digits in place of six, a letter that is not
    // a hex digit, a signed opacity, and two booleans that are not exactly "true" or "false" in
    // lower case.
    const Dictionary badExpand[] = {
        {{"vlmBackgroundColor", "#FF0000"}}, {{"vlmBackgroundColor", "FF00"}},
        {{"vlmBackgroundColor", "GG0000"}},  {{"vlmBackgroundOpacity", "-1"}},
        {{"useCustomClose", "yes"}},         {{"isModal", "TRUE"}},
    };
    for (const auto& bad : badExpand) {
        SCOPED_TRACE(testing::PrintToString(bad));
        // The static check judges the dictionary without a record. The filling below must come to
        // the same verdict and refuse before it copies anything.
        EXPECT_TRUE(VLMMRAIDExpandProperties::isInvalidDictionary(bad));
        VLMMRAIDExpandProperties record;
        // 50 differs both from the default 0 and from the offered 320, so a copied width and a
        // record reset to its defaults would both be noticed.
        record.setWidth(50);
        Dictionary arguments = bad;
        arguments["width"] = "320";  // valid, but must not be copied either
        // Unlike the assignment above, emplace leaves an existing key alone. The case with isModal
        // "TRUE" therefore keeps its bad value, while the other five gain a valid "true" that must
        // not reach the record.
        arguments.emplace("isModal", "true");
        EXPECT_FALSE(record.fillWithDictionary(arguments));
        EXPECT_EQ(record.width(), 50);
        EXPECT_FALSE(record.isModal());
        expectColor(record.backgroundColor(), VLMColor::rgba(0, 0, 0, 0.7f));
    }

    const Dictionary badResize[] = {{{"customClosePosition", "middle"}}, {{"allowOffscreen", "no"}}};
    for (const auto& bad : badResize) {
        SCOPED_TRACE(testing::PrintToString(bad));
        VLMMRAIDResizeProperties record;
        Dictionary arguments = bad;
        arguments["width"] = "300";
        EXPECT_FALSE(record.fillWithDictionary(arguments));
        // Equality with a new record also shows that the valid width of 300 was not copied before
        // the bad argument was found.
        EXPECT_EQ(record, VLMMRAIDResizeProperties());
    }

    const Dictionary badOrientation[] = {{{"allowOrientationChange", "1"}}, {{"forceOrientation", "upside"}}};
    for (const auto& bad : badOrientation) {
        SCOPED_TRACE(testing::PrintToString(bad));
        VLMMRAIDOrientationProperties record;
        Dictionary arguments = bad;
        // The "upside" case keeps its bad text, because emplace does not replace it. The other
        // case gains a valid "portrait", which must be dropped together with the refused "1".
        arguments.emplace("forceOrientation", "portrait");
        EXPECT_FALSE(record.fillWithDictionary(arguments));
        EXPECT_EQ(record, VLMMRAIDOrientationProperties());
    }
}

TEST(PropertiesTest, ResizeFillsEveryField) {
    VLMMRAIDResizeProperties resize;
    // Negative sizes and offsets are taken as they are. The close position and the off-screen flag
    // are given values other than their defaults, so a field that was never filled would show.
    ASSERT_TRUE(resize.fillWithDictionary({{"width", "-1"},
                                           {"height", "250"},
                                           {"offsetX", "0"},
                                           {"offsetY", "-10"},
                                           {"customClosePosition", "center"},
                                           {"allowOffscreen", "false"}}));
    EXPECT_EQ(resize.width(), -1);
    EXPECT_EQ(resize.height(), 250);
    EXPECT_EQ(resize.offsetX(), 0);
    EXPECT_EQ(resize.offsetY(), -10);
    EXPECT_EQ(resize.customClosePosition(), VLMMRAIDClosePositionCenter);
    EXPECT_FALSE(resize.allowOffscreen());

    // The order matters: the index of each text is the code it must convert to, from 0 for
    // "top-right" through 2 for "center" to 7 for "none". A change in the order of the enumerators
    // has to be made here too.
    const char* texts[] = {"top-right",   "top-left",   "center",        "bottom-right",
                           "bottom-left", "top-center", "bottom-center", "none"};
    for (int code = 0; code < 8; ++code) {
        SCOPED_TRACE(texts[code]);
        EXPECT_TRUE(VLMMRAIDResizeProperties::isStringAValidClosePosition(texts[code]));
        EXPECT_EQ(VLMMRAIDResizeProperties::closePositionFromString(texts[code]), code);
    }
    EXPECT_FALSE(VLMMRAIDResizeProperties::isStringAValidClosePosition("Top-Right"));
    // The reader reports no error: a text it does not know becomes the default, top-right. A
    // caller that must tell "left" from "top-right" has to validate first.
    EXPECT_EQ(VLMMRAIDResizeProperties::closePositionFromString("left"), VLMMRAIDClosePositionTopRight);
}

TEST(PropertiesTest, OrientationFillsItsCodes) {
    const struct {
        const char* text;
        VLMMRAIDForceOrientation code;
    } cases[] = {
        {"none", VLMMRAIDForceOrientationNone},
        {"portrait", VLMMRAIDForceOrientationPortrait},
        {"landscape", VLMMRAIDForceOrientationLandscape},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        VLMMRAIDOrientationProperties record;
        // The flag is set to false, against its default of true. That shows the dictionary was
        // applied even in the "none" case, where the orientation code equals the default.
        ASSERT_TRUE(
            record.fillWithDictionary({{"allowOrientationChange", "false"}, {"forceOrientation", c.text}}));
        EXPECT_FALSE(record.allowOrientationChange());
        EXPECT_EQ(record.forceOrientation(), c.code);
    }
    // The reader itself takes any other text for landscape; only validation refuses it.
    EXPECT_EQ(VLMMRAIDOrientationProperties::orientationFromString("upside"),
              VLMMRAIDForceOrientationLandscape);
}

TEST(PropertiesTest, TextConversions) {
    const float infinity = std::numeric_limits<float>::infinity();
    // The reader skips leading white space, takes the longest decimal number at the start and
    // ignores the rest: "1-2" stops at the minus and gives 1, "2.5e" drops an exponent without
    // digits, and "0x10" stops at the x and gives 0. Text without a number gives 0. A number too
    // large for a float becomes an infinity of its sign, even when a double could hold it, as with
    // "-1e40"; one too small becomes 0.
    const struct {
        const char* text;
        float value;
    } numbers[] = {
        {"320", 320},
        {"-10", -10},
        {"  12.5px", 12.5f},
        {"\t+5", 5},
        {"1-2", 1},
        {"1e3", 1000},
        {"2.5e", 2.5f},
        {".5", 0.5f},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"inf", 0},
        {"nan", 0},
        {"0x10", 0},
        {"1e400", infinity},
        {"-1e40", -infinity},
        {"1e-400", 0},
    };
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.text);
        // Exact comparison works here because the expected values are either representable in a
        // float or infinite. A NaN result would fail, since it equals nothing, which matters for
        // the "nan" text.
        EXPECT_EQ(VLMMRAIDAbstractProperties::floatFromString(n.text), n.value);
    }
    // 400 digits without an exponent are beyond the range of a double as well as a float, so plain
    // length must overflow in the same way as a large exponent.
    EXPECT_EQ(VLMMRAIDAbstractProperties::floatFromString(std::string(400, '9')), infinity);

    // The validator is stricter than the reader: it refuses a sign and an exponent, though
    // floatFromString reads "1e3" as 1000. That is why an opacity of "-1" is refused while a
    // height of "-10" is filled in. An empty text is valid and reads as 0.
    EXPECT_TRUE(VLMMRAIDAbstractProperties::isStringAValidFloat(""));
    EXPECT_TRUE(VLMMRAIDAbstractProperties::isStringAValidFloat("0.5"));
    EXPECT_FALSE(VLMMRAIDAbstractProperties::isStringAValidFloat("-1"));
    EXPECT_FALSE(VLMMRAIDAbstractProperties::isStringAValidFloat("1e3"));

    EXPECT_TRUE(VLMMRAIDAbstractProperties::booleanFromString("true"));
    // The reader gives false for texts it does not accept, just as it does for "false". Only the
    // validator tells the two apart.
    EXPECT_FALSE(VLMMRAIDAbstractProperties::booleanFromString("True"));
    EXPECT_FALSE(VLMMRAIDAbstractProperties::booleanFromString("1"));
    EXPECT_FALSE(VLMMRAIDAbstractProperties::isStringAValidBoolean("yes"));
    EXPECT_TRUE(VLMMRAIDAbstractProperties::isStringAValidBoolean("false"));

    EXPECT_TRUE(VLMMRAIDExpandProperties::isStringAValidColor("a1B2c3"));
    // This text has six characters, so it is the '#' that fails it and not the length. The next
    // one has only hex digits but seven of them.
    EXPECT_FALSE(VLMMRAIDExpandProperties::isStringAValidColor("#a1B2c"));
    EXPECT_FALSE(VLMMRAIDExpandProperties::isStringAValidColor("a1B2c3d"));
    // Malformed text gives an empty optional and no fallback colour, so the caller has to check
    // before using the result.
    EXPECT_FALSE(VLMMRAIDExpandProperties::colorFromString("#FF0000").has_value());
}
