/*
 * Covers controls and the images they show: action dispatch, images per control state, the
 * activity indicator, and loading images by bundle name or from PNG bytes. Controls are driven
 * directly through tap() and sendActions(), while lambdas append to an event list whose order is
 * compared. The image tests read the real bundle files, and one of them points the shared bundle
 * path at a temporary directory and back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <filesystem>

#include "UIFixture.h"
#include "platform/Files.h"
#include "platform/ui/Controls.h"
#include "support/TempDir.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/Localization.h"
#include "vlm/platform/ui/Image.h"
#include "vlm/platform/ui/Window.h"

using namespace vlm::platform;

namespace {

class ControlsTest : public vlm::test::UIFixture {};

TEST_F(ControlsTest, TapSendsTouchDownThenTouchUpInsideOnlyWhenTheButtonCanTakeIt) {
    auto window = Window::create({0, 0, 320, 480});
    window->makeKeyAndVisible();
    auto container = View::create({0, 0, 100, 100});
    auto button = Button::create(ButtonTypeCustom, {10, 10, 50, 50});
    window->addSubview(container);
    container->addSubview(button);
    EXPECT_EQ(button->className(), "UIButton");
    EXPECT_TRUE(button->isAccessibilityElement());

    std::vector<std::string> events;
    button->addAction(ControlEventTouchDown, [&](Control& c) {
        events.push_back(c.isHighlighted() ? "down(highlighted)" : "down");
    });
    const auto upId = button->addAction(ControlEventTouchUpInside, [&](Control&) { events.push_back("up"); });
    // One registration for two events is called once for each of them. Actions run in the order
    // they were added, so "any" follows "down" and later follows "up".
    button->addAction(ControlEventTouchDown | ControlEventTouchUpInside,
                      [&](Control&) { events.push_back("any"); });

    EXPECT_TRUE(button->tap());
    EXPECT_EQ(events, (std::vector<std::string>{"down(highlighted)", "any", "up", "any"}));
    // The touch down action saw the button highlighted, and tap() has cleared that again by the
    // time it returns.
    EXPECT_FALSE(button->isHighlighted());

    // A case switches one obstacle on and then off, on the button itself or on its container, so
    // the next case starts from a button that can be tapped.
    struct Case {
        const char* name;
        std::function<void(bool)> set;
    } cases[] = {
        {"disabled", [&](bool on) { button->setEnabled(!on); }},
        {"hidden ancestor", [&](bool on) { container->setHidden(on); }},
        {"transparent", [&](bool on) { button->setAlpha(on ? 0 : 1); }},
        {"no interaction above", [&](bool on) { container->setUserInteractionEnabled(!on); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        c.set(true);
        EXPECT_FALSE(button->tap());
        EXPECT_TRUE(events.empty());
        c.set(false);
        EXPECT_TRUE(button->canBeTapped());
    }

    // sendActions ignores the state; removed actions are not called; an action may remove itself.
    events.clear();
    button->removeAction(upId);
    button->setEnabled(false);
    // Declared first and captured by reference, because the id is known only once addAction() has
    // returned, while the lambda reads it later.
    Control::ActionId self = 0;
    self = button->addAction(ControlEventTouchUpInside, [&](Control& c) {
        events.push_back("once");
        c.removeAction(self);
    });
    button->sendActions(ControlEventTouchUpInside);
    button->sendActions(ControlEventTouchUpInside);
    // The first send gives "any" and "once", and "once" removes itself during that call; the
    // second send gives "any" alone. "up" is missing because its action was removed.
    EXPECT_EQ(events, (std::vector<std::string>{"any", "once", "any"}));
    runPending();
}

TEST_F(ControlsTest, ButtonImagesFallBackToTheNormalState) {
    auto normal = Image::named("vlm.bundle/images/skip-button.png");
    auto pressed = Image::named("vlm.bundle/images/skip-button-ios6.png");
    ASSERT_TRUE(normal && pressed);
    auto button = Button::create();
    button->setBackgroundImage(normal);
    button->setBackgroundImage(pressed, ControlStateHighlighted);
    // Nothing was set for the disabled state, so the lookup falls back to the normal image.
    EXPECT_EQ(button->backgroundImage(ControlStateDisabled), normal);
    EXPECT_EQ(button->backgroundImage(ControlStateHighlighted), pressed);
    // Background and foreground images are stored apart: setting the first leaves this one null.
    EXPECT_EQ(button->image(), nullptr);
    button->sizeToFit();
    // With no other content set, the background image decides the size, in points.
    EXPECT_EQ(button->bounds().size, (VLMSize{50, 50}));

    auto indicator = ActivityIndicatorView::create(ActivityIndicatorViewStyleWhiteLarge);
    EXPECT_EQ(indicator->frame(), (VLMRect{0, 0, 37, 37}));
    // The indicator is hidden while it stands still, so starting and stopping also switch its
    // visibility.
    EXPECT_TRUE(indicator->isHidden());
    indicator->startAnimating();
    EXPECT_TRUE(indicator->isAnimating());
    EXPECT_FALSE(indicator->isHidden());
    indicator->stopAnimating();
    EXPECT_TRUE(indicator->isHidden());
    EXPECT_FALSE(ImageView::create(normal)->isUserInteractionEnabled());
    EXPECT_EQ(ImageView::create(normal)->frame(), (VLMRect{0, 0, 50, 50}));
}

TEST_F(ControlsTest, EveryBundleImageLoadsByNameWithItsSizeInPoints) {
    struct Case {
        const char* name;
        VLMSize size;
    } cases[] = {
        {"vlm.bundle//images/back-icon.png", {30, 30}},
        {"vlm.bundle//images/back-icon-ios6.png", {30, 30}},
        {"vlm.bundle//images/forward-icon.png", {30, 30}},
        {"vlm.bundle//images/forward-icon-ios6.png", {30, 30}},
        {"vlm.bundle//images/loader.png", {37, 37}},
        {"vlm.bundle//images/mraid-close-button.png", {50, 50}},
        {"vlm.bundle//images/mraid-close-button-ios6.png", {50, 50}},
        {"vlm.bundle//images/skip-button.png", {50, 50}},
        {"vlm.bundle//images/skip-button-ios6.png", {50, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (float screenScale : {1.f, 2.f}) {
            auto image = Image::named(c.name, screenScale);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->size(), c.size);
            EXPECT_EQ(image->scale(), screenScale);
            // The size in points is the same at both scales while the pixels grow: the loader is
            // 37 pixels wide at scale 1 and 74 at scale 2.
            EXPECT_EQ(image->pixelWidth(), int(c.size.width * screenScale));
        }
    }
    // The main screen's scale (2 on the headless default); other spellings of a name.
    EXPECT_EQ(Image::named("images/loader")->scale(), 2);
    // A leading slash, a "." step and a missing bundle prefix all lead to the same file.
    EXPECT_EQ(Image::named("/images/./loader.png", 1)->path(),
              Image::named("vlm.bundle/images/loader.png", 1)->path());
    EXPECT_EQ(Image::named("vlm.bundle/images/missing.png"), nullptr);
    // The ".." would lead back to a file that exists, but a name that steps upwards is still
    // refused.
    EXPECT_EQ(Image::named("vlm.bundle/../vlm.bundle/images/loader.png"), nullptr);
    EXPECT_EQ(Image::named(""), nullptr);
}

// Images found by name are kept per bundle: another bundle's file of the same name is read from
// that bundle, and a name that found nothing is looked for again once the file exists.
TEST_F(ControlsTest, ImagesKeptByNameFollowTheBundle) {
    const auto original = Image::named("vlm.bundle//images/skip-button.png", 1);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(Image::named("vlm.bundle//images/skip-button.png", 1), original);  // the same image

    vlm::test::TempDir other("vlm-bundle");
    std::filesystem::create_directories(other / "images");
    // Kept so that the first bundle can be selected again for the last lookup.
    const std::string before = vlm::settings().bundlePath;
    vlm::settings().bundlePath = other.string();
    EXPECT_EQ(Image::named("vlm.bundle//images/skip-button.png", 1), nullptr);
    // The second file is written from the first image's own PNG data, so the path, not the
    // content, tells the two apart.
    ASSERT_TRUE(writeFileAtomically((other / "images/skip-button.png").string(), original->pngData()));
    const auto copy = Image::named("vlm.bundle//images/skip-button.png", 1);
    ASSERT_NE(copy, nullptr);
    // The vlm.bundle prefix is replaced by the configured directory, and the doubled slash counts
    // as one.
    EXPECT_EQ(copy->path(), (other / "images/skip-button.png").string());
    vlm::settings().bundlePath = before;
    // This compares pointers: the same object has to come back, not an equal image loaded anew.
    EXPECT_EQ(Image::named("vlm.bundle//images/skip-button.png", 1), original);
}

TEST_F(ControlsTest, ImageBytesThatAreNotAWholePNGGiveNull) {
    const auto path = bundleResourcePath("images/loader.png");
    ASSERT_TRUE(path);
    const auto bytes = readFile(*path);
    ASSERT_TRUE(bytes);
    auto image = Image::fromPNGData(*bytes, 0);  // a scale below or at 0 counts as 1
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->size(), (VLMSize{37, 37}));

    std::string huge = *bytes;  // a header asking for 100000 x 100000 pixels
    // In a PNG the width starts at offset 16, after the 8 byte signature and the chunk's length
    // and type, and is big endian: 0x000186a0 is 100000. The length 4 must be given because the
    // literal begins with a zero byte.
    huge.replace(16, 4, std::string("\x00\x01\x86\xa0", 4));
    std::string corrupt = *bytes;
    // Flipping bits in one middle byte keeps the length and both ends intact, so the damage shows
    // only when the content itself is checked.
    corrupt[corrupt.size() / 2] ^= 0x55;
    // The 40 byte cut ends 7 bytes past the header (8 signature bytes plus a 25 byte IHDR chunk),
    // and the next one loses only the tail. Both must give null, not a partial image.
    for (const std::string& bad : {std::string(), std::string("not a png"), bytes->substr(0, 40),
                                   bytes->substr(0, bytes->size() - 20), huge, corrupt}) {
        EXPECT_EQ(Image::fromPNGData(bad), nullptr);
    }
    EXPECT_EQ(Image::fromFile("/nonexistent/x@2x.png"), nullptr);
}

}  // namespace
