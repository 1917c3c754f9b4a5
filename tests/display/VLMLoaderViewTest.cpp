/*
 * Creates loader views under chosen screen, orientation, model and resource settings and checks
 * what they build: icon and label layout, the spinning animation, launch image lookup and the
 * placeholder's removal callback. The fixture sets up the shared headless platform and points the
 * resource path at an empty temporary folder, then undoes both. A test has to finish its platform
 * settings and image files before it creates a loader, because the loader already holds its views
 * and image when create returns. Animation checks compare against a count taken beforehand and run
 * the main loop so that posted work is done before they look.
 */
#include "lib/display/VLMLoaderView.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/ui/Animation.h"
#include "support/DeviceFixture.h"
#include "support/TempDir.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/Device.h"
#include "vlm/platform/RunLoop.h"

using vlm::platform::RunLoop;
using vlm::platform::headless::HeadlessPlatform;

namespace {

// A 1 x 1 PNG.
constexpr char kPNG[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
    "\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0b\x49\x44\x41\x54\x78\x9c\x63\x60\x00\x02\x00\x00\x05\x00\x01"
    "\x7a\x5e\xab\x3f\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
// The length is passed explicitly because the data contains zero bytes: built from the pointer
// alone, the string would end after the first 8 bytes. The minus one drops the terminator that the
// literal adds.
const std::string kPNGBytes(kPNG, sizeof(kPNG) - 1);

// Fixture for the loader tests. The platform and the settings outlive a single test, so the same
// reset runs on both sides of it and no test inherits another's screen, orientation or info
// dictionary.
class LoaderViewTest : public vlm::test::DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        platform = HeadlessPlatform::current();
        ASSERT_NE(platform, nullptr);
        resetPlatform();
        // The folder starts empty, so a launch image is found only if the test wrote it.
        vlm::settings().applicationResourcesPath = resources.string();
    }
    void TearDown() override {
        // Cleared here because the temporary folder is a member and goes away only after TearDown,
        // when the fixture is destroyed.
        vlm::settings().applicationResourcesPath.clear();
        resetPlatform();
        DeviceFixture::TearDown();
    }
    void resetPlatform() {
        platform->screen().setBounds({0, 0, 320, 480});
        // The test of double-size images relies on this scale of 2 and later lowers it to 1
        // itself.
        platform->screen().setScale(2);
        platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationPortrait);
        platform->app().setInfoDictionary(std::nullopt);
    }
    void setModel(const std::string& model) {
        vlm::platform::DeviceFacts facts;
        facts.model = model;
        vlm::platform::Device::shared().setOverrides(facts);
    }
    // The image view and label of an activity loader, in the order added.
    static std::shared_ptr<vlm::platform::ImageView> iconOf(VLMLoaderView& loader) {
        // The cast gives null for views of another kind, so the label is passed over. The result
        // is null when there is no image view, which is why callers assert on it before use.
        for (const auto& view : loader.subviews())
            if (auto icon = std::dynamic_pointer_cast<vlm::platform::ImageView>(view)) return icon;
        return nullptr;
    }

    HeadlessPlatform* platform = nullptr;
    vlm::test::TempDir resources{"vlm-loader"};
};

TEST_F(LoaderViewTest, ActivityLoadersPlaceTheIconAndTheLabelByTheirHeight) {
    struct Case {
        const char* name;
        VLMRect frame;
        int type;
        VLMRect iconFrame;
        // Empty means that the label is not in the loader. The same value supplies the expected
        // answer of hasEnoughSpaceForLabel.
        std::optional<VLMRect> labelFrame;
        VLMColor background;
        VLMColor textColor;
    };
    // The expected icon side is half the loader's height, at most 48: 50 high gives 25, 480 gives
    // 48. Without a label the icon is centred, so the banner has x = (320 - 25) / 2 = 147.5 and y
    // = (50 - 25) / 2 = 12.5. With one, the icon ends at the middle and the label starts there:
    // for 480, the icon is at 240 - 48 = 192 and the label at 240. A label needs more than 96: 97
    // puts the icon at 48.5 - 48 = 0.5, while exactly 96 gets none.
    const Case cases[] = {
        {"full screen on black",
         {0, 0, 320, 480},
         VLMLoaderTypeActivityOnBlack,
         {136, 192, 48, 48},
         VLMRect{0, 240, 320, 48},
         VLMColor::black(),
         VLMColor::white()},
        {"banner on white",
         {0, 0, 320, 50},
         VLMLoaderTypeActivityOnWhite,
         {147.5f, 12.5f, 25, 25},
         std::nullopt,
         VLMColor::white(),
         VLMColor::black()},
        {"just enough room for a label",
         {0, 0, 300, 97},
         VLMLoaderTypeActivityOnTranslucent,
         {126, 0.5f, 48, 48},
         VLMRect{0, 48.5f, 300, 48},
         VLMColor::rgba(0, 0, 0, 0.5f),
         VLMColor::white()},
        {"96 high has no room for a label",
         {0, 0, 300, 96},
         VLMLoaderTypeActivityOnBlack,
         {126, 24, 48, 48},
         std::nullopt,
         VLMColor::black(),
         VLMColor::white()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loader = VLMLoaderView::create(c.frame, c.type);
        EXPECT_EQ(loader->loaderType(), c.type);
        EXPECT_EQ(loader->autoresizingMask(), 18u);
        EXPECT_EQ(loader->backgroundColor(), std::optional<VLMColor>(c.background));
        EXPECT_EQ(loader->hasEnoughSpaceForLabel(), c.labelFrame.has_value());

        auto icon = iconOf(*loader);
        // A failed assertion leaves the whole test, not just this round, so the remaining cases
        // would not run.
        ASSERT_NE(icon, nullptr);
        // The icon turns in quarter turns, so its frame is its square up to rounding.
        const VLMRect iconFrame = icon->frame();
        EXPECT_NEAR(iconFrame.x(), c.iconFrame.x(), 1e-4);
        EXPECT_NEAR(iconFrame.y(), c.iconFrame.y(), 1e-4);
        EXPECT_NEAR(iconFrame.width(), c.iconFrame.width(), 1e-4);
        EXPECT_NEAR(iconFrame.height(), c.iconFrame.height(), 1e-4);
        EXPECT_EQ(icon->autoresizingMask(), 45u);

        // The label exists and is styled even when there is no room for it; it is then simply not
        // added to the loader.
        auto label = loader->progressLabel();
        EXPECT_EQ(label->textColor(), c.textColor);
        EXPECT_EQ(label->fontSize(), 12);
        EXPECT_TRUE(label->isBold());
        EXPECT_EQ(label->textAlignment(), vlm::platform::TextAlignmentCenter);
        EXPECT_EQ(label->autoresizingMask(), 45u);
        EXPECT_EQ(label->backgroundColor(), std::optional<VLMColor>(VLMColor::clear()));
        if (c.labelFrame) {
            // Must hold before index 1 is read. The icon is added first and the label second.
            ASSERT_EQ(loader->subviews().size(), 2u);
            EXPECT_EQ(loader->subviews()[1], label);
            EXPECT_EQ(label->frame(), *c.labelFrame);
        } else {
            EXPECT_EQ(loader->subviews().size(), 1u);
            EXPECT_EQ(label->superview(), nullptr);
        }
    }
}

TEST_F(LoaderViewTest, OtherTypesBuildAnEmptyScreen) {
    // Values that match no loader type still give a usable view. Its background is unset, which is
    // different from a clear colour.
    for (int type : {0, 5, -1}) {
        SCOPED_TRACE(type);
        auto loader = VLMLoaderView::create({0, 0, 320, 480}, type);
        EXPECT_TRUE(loader->subviews().empty());
        EXPECT_EQ(loader->backgroundColor(), std::nullopt);
    }
}

TEST_F(LoaderViewTest, TheIconSpinsUntilItsAnimationIsStopped) {
    // The list of animations is shared by the process, so the test checks differences from this
    // count and not absolute numbers.
    const auto before = vlm::platform::runningAnimationCount();
    auto loader = VLMLoaderView::create({0, 0, 320, 480}, VLMLoaderTypeActivityOnBlack);
    auto icon = iconOf(*loader);
    ASSERT_NE(icon, nullptr);
    // The rotation already reads as the end value, a quarter turn, although no time has passed
    // since the animation began.
    EXPECT_FLOAT_EQ(icon->rotation(), std::numbers::pi_v<float> / 2);

    auto animations = vlm::platform::runningAnimations();
    ASSERT_EQ(animations.size(), before + 1);
    // The newest animation is expected last. The reference points into the local vector, which
    // therefore has to stay alive while it is used.
    const auto& spin = animations.back();
    EXPECT_DOUBLE_EQ(spin.duration, 0.8);
    EXPECT_EQ(spin.delay, 0);
    EXPECT_EQ(spin.options, 10u);
    ASSERT_EQ(spin.views.size(), 1u);
    // The animation refers to its view weakly, so the pointer has to be locked before it can be
    // compared.
    EXPECT_EQ(spin.views[0].lock(), icon);

    // It repeats: time passing does not end it.
    RunLoop::main().advanceBy(vlm::platform::seconds(60));
    EXPECT_TRUE(vlm::platform::isAnimating(*icon));
    EXPECT_EQ(icon->superview(), loader);

    // Stopped, it takes the icon away.
    vlm::platform::cancelAnimations(*icon);
    // Runs the posted work before the check, so that a removal triggered by the cancelled
    // animation has taken place.
    RunLoop::main().runPending();
    EXPECT_EQ(icon->superview(), nullptr);
    EXPECT_EQ(vlm::platform::runningAnimationCount(), before);
}

TEST_F(LoaderViewTest, ALoaderThatGoesAwayStopsItsSpinning) {
    const auto before = vlm::platform::runningAnimationCount();
    auto loader = VLMLoaderView::create({0, 0, 320, 50}, VLMLoaderTypeActivityOnWhite);
    EXPECT_EQ(vlm::platform::runningAnimationCount(), before + 1);
    // This is the test's only reference. If the running animation kept the loader alive, the count
    // would not fall back.
    loader.reset();
    RunLoop::main().runPending();
    EXPECT_EQ(vlm::platform::runningAnimationCount(), before);
}

// Checks the chosen name and the file actually loaded separately. A key for the device kind beats
// the plain key, and either beats the default names. A name taken from the info dictionary is kept
// even if its file is missing, and then there is no image. Without a key, a tablet tries the exact
// orientation, then the general one, then Default.png: orientation 4 prefers
// Default-LandscapeLeft.png, while 3 with only Default-Landscape.png takes that.
TEST_F(LoaderViewTest, LaunchImageNames) {
    struct Case {
        const char* name;
        std::string model;
        float screenHeight;
        // Status bar orientation: 1 is portrait, 2 upside down, 3 landscape right and 4 landscape
        // left.
        int orientation;
        std::map<std::string, std::string> info;
        std::vector<std::string> files;
        // The name as worked out, which may lack the extension of the file it leads to: "Launch"
        // becomes "Launch-568h" and loads Launch-568h.png.
        std::string expectedName;
        std::string expectedFile;  // "" when no image is found
    };
    const Case cases[] = {
        {"a tall screen inserts -568h into the named image",
         "iPhone",
         568,
         1,
         {{"UILaunchImageFile", "Launch.png"}},
         {"Launch.png", "Launch-568h.png"},
         "Launch-568h.png",
         "Launch-568h.png"},
        {"a named image without an extension",
         "iPhone",
         568,
         1,
         {{"UILaunchImageFile", "Launch"}},
         {"Launch-568h.png"},
         "Launch-568h",
         "Launch-568h.png"},
        {"no entry on a tall screen",
         "iPhone",
         568,
         1,
         {},
         {"Default.png", "Default-568h.png"},
         "Default-568h.png",
         "Default-568h.png"},
        {"no entry on a short screen",
         "iPhone",
         480,
         1,
         {},
         {"Default.png", "Default-568h.png"},
         "Default.png",
         "Default.png"},
        {"the phone's own key goes first",
         "iPhone",
         480,
         1,
         {{"UILaunchImageFile~iphone", "Phone.png"}, {"UILaunchImageFile", "Any.png"}},
         {"Phone.png", "Any.png"},
         "Phone.png",
         "Phone.png"},
        {"the tablet's key is not the phone's",
         "iPhone",
         480,
         1,
         {{"UILaunchImageFile~ipad", "Tablet.png"}},
         {"Tablet.png", "Default.png"},
         "Default.png",
         "Default.png"},
        {"a named image that is missing is not replaced",
         "iPhone",
         480,
         1,
         {{"UILaunchImageFile", "Gone.png"}},
         {"Default.png"},
         "Gone.png",
         ""},
        {"the tablet's own key",
         "iPad3,1",
         1024,
         3,
         {{"UILaunchImageFile~ipad", "Tablet.png"}, {"UILaunchImageFile", "Any.png"}},
         {"Tablet.png"},
         "Tablet.png",
         "Tablet.png"},
        {"a tablet in landscape right with only the landscape image",
         "iPad3,1",
         1024,
         3,
         {},
         {"Default-Landscape.png"},
         "Default-Landscape.png",
         "Default-Landscape.png"},
        {"a tablet in landscape left prefers its own image",
         "iPad3,1",
         1024,
         4,
         {},
         {"Default-LandscapeLeft.png", "Default-Landscape.png", "Default.png"},
         "Default-LandscapeLeft.png",
         "Default-LandscapeLeft.png"},
        {"a tablet upside down falls back to portrait",
         "iPad3,1",
         1024,
         2,
         {},
         {"Default-Portrait.png", "Default.png"},
         "Default-Portrait.png",
         "Default-Portrait.png"},
        {"a tablet in portrait with nothing there", "iPad3,1", 1024, 1, {}, {}, "Default.png", ""},
        {"a name that leaves the resources finds nothing",
         "iPhone",
         480,
         1,
         {{"UILaunchImageFile", "../outside.png"}},
         {},
         "../outside.png",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that files from an earlier case cannot satisfy a later
        // lookup.
        vlm::test::TempDir folder{"vlm-launch"};
        vlm::settings().applicationResourcesPath = (folder / "app").string();
        // Lies beside the resource folder and really exists. The "../outside.png" case therefore
        // finds nothing because the name leaves the folder, not because the file is absent.
        folder.write("outside.png", kPNGBytes);
        folder.mkdir("app");
        for (const auto& file : c.files) folder.write("app/" + file, kPNGBytes);
        setModel(c.model);
        // Tablet cases are 768 wide and the others 320. The bounds stay upright even for the
        // landscape cases, where only the status bar orientation changes.
        platform->screen().setBounds({0, 0, c.screenHeight == 1024 ? 768.0f : 320.0f, c.screenHeight});
        platform->app().setStatusBarOrientation(c.orientation);
        vlm::platform::PropertyList info;
        for (const auto& [key, value] : c.info) info[key] = value;
        platform->app().setInfoDictionary(info);

        // The loader's frame is the same for all cases, so the 568 cases show that the suffix
        // follows the screen's height and not the view's.
        auto loader = VLMLoaderView::create({0, 0, 320, 480}, VLMLoaderTypeLaunchImage);
        EXPECT_EQ(loader->defaultPNGImageName(), c.expectedName);
        auto image = loader->defaultPNGImage();
        if (c.expectedFile.empty()) {
            EXPECT_EQ(image, nullptr);
        } else {
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(std::filesystem::path(image->path()).filename(), c.expectedFile);
        }
    }
}

TEST_F(LoaderViewTest, ATabletInAnUnknownOrientationHasNoLaunchImage) {
    setModel("iPad3,1");
    // With this file present, the empty name below comes from the orientation and not from a lack
    // of images.
    resources.write("Default.png", kPNGBytes);
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationUnknown);
    // Reads the value back, since the platform may not accept an unknown orientation; the test is
    // then skipped, as its condition cannot be set up.
    if (platform->app().statusBarOrientation() != vlm::platform::InterfaceOrientationUnknown)
        GTEST_SKIP() << "the headless application keeps the orientation upright";
    auto loader = VLMLoaderView::create({0, 0, 768, 1024}, VLMLoaderTypeLaunchImage);
    EXPECT_EQ(loader->defaultPNGImageName(), "");
    EXPECT_EQ(loader->defaultPNGImage(), nullptr);
}

TEST_F(LoaderViewTest, TheLaunchImageViewFollowsRotation) {
    setModel("iPad3,1");
    resources.write("Default-Portrait.png", kPNGBytes);
    resources.write("Default-Landscape.png", kPNGBytes);
    auto loader = VLMLoaderView::create({0, 0, 768, 1024}, VLMLoaderTypeLaunchImage);
    ASSERT_EQ(loader->subviews().size(), 1u);
    auto imageView = std::dynamic_pointer_cast<vlm::platform::ImageView>(loader->subviews()[0]);
    ASSERT_NE(imageView, nullptr);
    EXPECT_EQ(imageView->frame(), (VLMRect{0, 0, 768, 1024}));
    EXPECT_EQ(imageView->contentMode(), vlm::platform::ViewContentModeBottom);
    EXPECT_EQ(imageView->autoresizingMask(), 18u);
    EXPECT_EQ(loader->backgroundColor(), std::nullopt);
    ASSERT_NE(imageView->image(), nullptr);
    EXPECT_EQ(std::filesystem::path(imageView->image()->path()).filename(), "Default-Portrait.png");

    // Only the general landscape image was written, so landscape left has to fall back to it.
    // Orientation and frame are both changed before updateDefaultPNG, which picks the image again.
    platform->app().setStatusBarOrientation(vlm::platform::InterfaceOrientationLandscapeLeft);
    loader->setFrame({0, 0, 1024, 768});
    loader->updateDefaultPNG();
    // This is the pointer fetched before the rotation: the existing image view has to be updated,
    // and replacing it with a new one would fail here.
    EXPECT_EQ(imageView->frame(), (VLMRect{0, 0, 1024, 768}));
    ASSERT_NE(imageView->image(), nullptr);
    EXPECT_EQ(std::filesystem::path(imageView->image()->path()).filename(), "Default-Landscape.png");
}

TEST_F(LoaderViewTest, AHighResolutionScreenPrefersTheDoubleSizeImage) {
    resources.write("Default.png", kPNGBytes);
    resources.write("Default@2x.png", kPNGBytes);
    // The loader is a temporary that ends with this statement; the returned image outlives it.
    // Both files are present, so the screen's scale decides between them.
    auto image = VLMLoaderView::create({0, 0, 320, 480}, VLMLoaderTypeLaunchImage)->defaultPNGImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::filesystem::path(image->path()).filename(), "Default@2x.png");
    EXPECT_EQ(image->scale(), 2);

    platform->screen().setScale(1);
    // A new loader is created so that the lookup runs with the changed scale.
    image = VLMLoaderView::create({0, 0, 320, 480}, VLMLoaderTypeLaunchImage)->defaultPNGImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::filesystem::path(image->path()).filename(), "Default.png");
}

TEST_F(LoaderViewTest, APlaceholderRemovedByTheHostTellsItsDelegateOnce) {
    auto superview = vlm::platform::View::create({0, 0, 320, 480});
    auto placeholder = VLMMRAIDPlaceholderView::create({0, 430, 320, 50});
    // Held by the test to its end, so the silence at the second removal comes from clearing the
    // delegate and not from its having expired.
    auto delegate = std::make_shared<VLMMRAIDPlaceholderViewDelegate>();
    std::vector<VLMMRAIDPlaceholderView*> calls;
    delegate->placeholderViewRemoveFromSuperview = [&](VLMMRAIDPlaceholderView& p) {
        // The platform's removal has happened by then.
        EXPECT_EQ(p.superview(), nullptr);
        calls.push_back(&p);
    };
    placeholder->setDelegate(delegate);
    superview->addSubview(placeholder);

    placeholder->removeFromSuperview();
    EXPECT_EQ(calls, (std::vector<VLMMRAIDPlaceholderView*>{placeholder.get()}));

    // The controller clears the delegate before removing the placeholder itself.
    superview->addSubview(placeholder);
    placeholder->setDelegate({});
    placeholder->removeFromSuperview();
    EXPECT_EQ(calls.size(), 1u);
    // Without a delegate the removal itself still has to happen; only the call is left out.
    EXPECT_TRUE(superview->subviews().empty());
}

}  // namespace
