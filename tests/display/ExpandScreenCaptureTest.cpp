// The headless screen capture: the view tree drawn with cairo and encoded as JPEG, decoded again
// here with libjpeg to look at the pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "lib/core/VLMStringUtils.h"
#include "lib/core/VLMUtils.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/headless/HeadlessScreenCapture.h"
#include "platform/ui/Label.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/ui/View.h"
#include "vlm/platform/ui/Window.h"

namespace {

using vlm::platform::View;
using vlm::platform::headless::HeadlessScreenCapture;

// Checks the headless screen capture by turning small view trees into JPEG data and comparing
// single pixels of the decoded picture with the colours expected there. The data goes through
// decode and decodeInto into a Picture, which holds rows from top to bottom with three bytes per
// pixel and no padding. Captures are scaled, so pixel coordinates are view coordinates times the
// scale. Colours are compared with a tolerance because JPEG does not keep them exactly. The last
// test takes the key window through the base64 entry point and decodes the text by hand first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    // The point must lie inside the picture. In one 160 pixels wide, (20, 40) starts at byte (40 *
    // 160 + 20) * 3 = 19260. Alpha is set to 1 since JPEG carries none.
    VLMColor at(int x, int y) const {
        const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1};
    }
};

// The manager has to stay the first member: libjpeg hands back a pointer to it, and
// decodeErrorExit casts that to the whole struct to reach the jump buffer.
struct DecodeError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg expects this handler not to return, and its default one ends the process. Jumping back
// into decodeInto turns a bad picture into a false result.
[[noreturn]] void decodeErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<DecodeError*>(info->err)->jump, 1);
}

bool decodeInto(const std::string& jpeg, int* width, int* height, std::vector<unsigned char>* rgb) {
    jpeg_decompress_struct info;
    DecodeError error;
    // The error handler is installed before the decompressor is created, so that failures from
    // creation on go through it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = decodeErrorExit;
    // The first pass gets 0 and goes on; after an error, control comes back here with 1.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // The source reads straight from the string's memory, so the string must live until decoding
    // ends.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&info, TRUE);
    // This belongs between reading the header, which sets a default colour space, and starting the
    // decompression, which uses it. The output size is known only after the start.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    *width = static_cast<int>(info.output_width);
    *height = static_cast<int>(info.output_height);
    rgb->resize(static_cast<std::size_t>(*width) * *height * 3);
    // Reading a row moves output_scanline on, which both ends the loop and selects the place in
    // the buffer for the next row.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rgb->data() + static_cast<std::size_t>(info.output_scanline) * *width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// A failure marks the test as failed but still returns a picture, with size 0 if the header could
// not be read. Callers should check the size before looking at pixels.
Picture decode(const std::string& jpeg) {
    Picture picture;
    EXPECT_TRUE(decodeInto(jpeg, &picture.width, &picture.height, &picture.rgb));
    return picture;
}

// JPEG at a low quality moves colours a little.
void expectColorNear(const VLMColor& actual, const VLMColor& expected, const char* where) {
    SCOPED_TRACE(where);
    // On a scale of 0 to 1, 0.12 is about 30 of 255 steps.
    EXPECT_NEAR(actual.red, expected.red, 0.12);
    EXPECT_NEAR(actual.green, expected.green, 0.12);
    EXPECT_NEAR(actual.blue, expected.blue, 0.12);
}

TEST(ExpandScreenCaptureTest, DrawsBackgroundsWithAlphaRotationClippingAndSkipsHiddenViews) {
    auto top = View::create({0, 0, 80, 40});
    top->setBackgroundColor(VLMColor::white());
    auto red = View::create({0, 0, 40, 40});
    red->setBackgroundColor(VLMColor::rgba(1, 0, 0));
    top->addSubview(red);
    // A hidden view over the red half is not drawn.
    auto hidden = View::create({0, 0, 40, 40});
    hidden->setBackgroundColor(VLMColor::rgba(0, 1, 0));
    hidden->setHidden(true);
    top->addSubview(hidden);
    // Blue at half alpha over white, in a clipping parent that lets only its own bounds show.
    auto clip = View::create({40, 0, 40, 20});
    clip->setClipsToBounds(true);
    top->addSubview(clip);
    auto blue = View::create({0, 0, 40, 40});
    blue->setBackgroundColor(VLMColor::rgba(0, 0, 1));
    blue->setAlpha(0.5f);
    clip->addSubview(blue);
    // A 10 x 30 bar turned a quarter turn lies across the bottom right corner as 30 x 10.
    auto bar = View::create({55, 15, 10, 30});
    bar->setBackgroundColor(VLMColor::black());
    // The bar turns about its centre (60, 30), so it now covers x from 45 to 75 and y from 25 to
    // 35.
    bar->setRotation(std::numbers::pi_v<float> / 2);
    top->addSubview(bar);

    // At scale 2 the 80 x 40 view gives 160 x 80 pixels, and every point checked below is twice
    // its place in the view.
    const std::string jpeg = HeadlessScreenCapture::jpegOfView(*top, {80, 40}, 2, 0.9f);
    ASSERT_GE(jpeg.size(), 4u);
    // A JPEG stream starts with the bytes FF D8.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    const Picture picture = decode(jpeg);
    ASSERT_EQ(picture.width, 160);
    ASSERT_EQ(picture.height, 80);
    expectColorNear(picture.at(20, 40), VLMColor::rgba(1, 0, 0), "red half");
    expectColorNear(picture.at(100, 20), VLMColor::rgba(0.5f, 0.5f, 1), "blue at half alpha over white");
    // Pixel (84, 76) is view point (42, 38), within the blue view's own 40 x 40 but below the
    // clipping parent, which ends at 20.
    expectColorNear(picture.at(84, 76), VLMColor::white(), "clipped part of the blue view");
    expectColorNear(picture.at(120, 60), VLMColor::black(), "rotated bar");
    expectColorNear(picture.at(100, 46), VLMColor::white(), "above the rotated bar");
}

TEST(ExpandScreenCaptureTest, LabelsAndEmptyOrHugeAreas) {
    auto top = View::create({0, 0, 100, 30});
    top->setBackgroundColor(VLMColor::white());
    auto label = vlm::platform::Label::create({0, 0, 100, 30});
    label->setText("MMMMMMMM");
    label->setTextColor(VLMColor::black());
    label->setFontSize(24);
    top->addSubview(label);
    const Picture picture = decode(HeadlessScreenCapture::jpegOfView(*top, {100, 30}, 1, 0.9f));
    int dark = 0;
    // Counts the pixels nearer to black than white; their exact place depends on the font and is
    // not checked.
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) dark += picture.at(x, y).red < 0.5f;
    EXPECT_GT(dark, 100);  // the text left ink

    // An area without width and one that is too large both give an empty string, not a cut-off
    // picture.
    EXPECT_TRUE(HeadlessScreenCapture::jpegOfView(*top, {0, 30}, 1, 0.3f).empty());
    EXPECT_TRUE(HeadlessScreenCapture::jpegOfView(*top, {10000, 30}, 1, 0.3f).empty());
}

TEST(ExpandScreenCaptureTest, Base64CaptureOfTheKeyWindowAtTheScreenScale) {
    auto* platform = vlm::platform::headless::HeadlessPlatform::current();
    ASSERT_NE(platform, nullptr);
    platform->screen().setScale(2);
    auto window = platform->app().keyWindow();
    ASSERT_TRUE(window);
    window->setBackgroundColor(VLMColor::rgba(0, 1, 0));
    const std::string text = VLMUtils::base64ScreenCapture();
    // The window belongs to the platform and not to this test, so its background is taken away
    // again before any check can end the test.
    window->setBackgroundColor(std::nullopt);
    ASSERT_FALSE(text.empty());
    // Decoded back, it is the window at scale 2, green.
    std::string jpeg;
    {
        // A character's position in this string is its six-bit value, from 0 for 'A' to 63 for
        // '/'.
        static const std::string alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        unsigned buffer = 0;
        int bits = 0;
        for (char c : text) {
            if (c == '=') break;
            buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
            bits += 6;
            // A byte is taken out as soon as eight bits are there. For "/9" the values 63 and 61
            // make 4093 in 12 bits; shifted right by 4 that gives FF, and four bits wait for the
            // next character.
            if (bits >= 8) {
                bits -= 8;
                jpeg.push_back(static_cast<char>((buffer >> bits) & 0xFF));
            }
        }
    }
    // Encoding the bytes again must give the same text, which shows that the decoding above lost
    // nothing.
    EXPECT_EQ(base64StringFromData(std::string_view(jpeg), jpeg.size()), text);
    const Picture picture = decode(jpeg);
    const VLMRect frame = window->frame();
    EXPECT_EQ(picture.width, static_cast<int>(frame.width() * 2));
    EXPECT_EQ(picture.height, static_cast<int>(frame.height() * 2));
    expectColorNear(picture.at(picture.width / 2, picture.height / 2), VLMColor::rgba(0, 1, 0), "window");
}

}  // namespace
