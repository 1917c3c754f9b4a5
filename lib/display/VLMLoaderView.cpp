#include "lib/display/VLMLoaderView.h"

#include <filesystem>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "lib/core/VLMApplicationFolder.h"
#include "platform/PropertyList.h"
#include "platform/ui/Animation.h"
#include "vlm/VLMSettings.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/ui/Image.h"

namespace {

using vlm::platform::Image;

constexpr unsigned kFlexibleSize =
    vlm::platform::ViewAutoresizingFlexibleWidth | vlm::platform::ViewAutoresizingFlexibleHeight;
constexpr unsigned kFlexibleMargins =
    vlm::platform::ViewAutoresizingFlexibleLeftMargin | vlm::platform::ViewAutoresizingFlexibleRightMargin |
    vlm::platform::ViewAutoresizingFlexibleTopMargin | vlm::platform::ViewAutoresizingFlexibleBottomMargin;

constexpr float kLabelSpaceHeight = 96;
constexpr float kIconSizeWithLabel = 48;
constexpr double kSpinDuration = 0.8;
constexpr const char* kLoaderIconName = "vlm.bundle//images/loader.png";

bool isIPad() {
    return vlm::platform::ui().currentDevice().model().find("iPad") != std::string::npos;
}

bool isTallPhoneScreen() {
    return vlm::platform::ui().mainScreen().bounds().height() == 568;
}

// A name inside the resources folder: not absolute, no ".." component.
bool staysInsideResources(const std::filesystem::path& name) {
    if (name.empty() || name.is_absolute()) return false;
    for (const auto& part : name)
        if (part == "..") return false;
    return true;
}

// The image `name` from the host application's resources, found as images are found by name: a
// name without an extension is a PNG, and on a screen of scale 2 or more the "@2x" file beside it
// is preferred.
std::shared_ptr<const Image> applicationImageNamed(const std::string& name) {
    std::filesystem::path file(name);
    if (!staysInsideResources(file)) return nullptr;
    const std::string folder = vlm::detail::applicationResourcesPath();
    if (folder.empty()) return nullptr;
    if (!file.has_extension()) file += ".png";
    const std::filesystem::path path = std::filesystem::path(folder) / file;
    if (vlm::platform::ui().mainScreen().scale() >= 2) {
        std::filesystem::path retina = path.parent_path() / path.stem();
        retina += "@2x";
        retina += path.extension();
        if (auto image = Image::fromFile(retina.string())) return image;
    }
    return Image::fromFile(path.string());
}

std::optional<std::string> infoDictionaryName(const vlm::platform::PropertyList& info, const char* key) {
    const vlm::platform::PropertyList* value = info.find(key);
    if (!value || !value->string() || value->string()->empty()) return std::nullopt;
    return *value->string();
}

// The launch image's name from the host's information dictionary, or nullopt.
std::optional<std::string> launchImageNameFromInfoDictionary() {
    const vlm::platform::PropertyList info = vlm::platform::ui().application().infoDictionary();
    std::optional<std::string> name =
        infoDictionaryName(info, isIPad() ? "UILaunchImageFile~ipad" : "UILaunchImageFile~iphone");
    if (!name) name = infoDictionaryName(info, "UILaunchImageFile");
    if (!name || !isTallPhoneScreen()) return name;
    // The tall screen's launch image carries "-568h" before its extension.
    const std::filesystem::path path(*name);
    if (!path.has_extension()) return *name + "-568h";
    std::filesystem::path tall = path.parent_path() / path.stem();
    tall += "-568h";
    tall += path.extension();
    return tall.string();
}

struct LaunchImage {
    std::string name;
    std::shared_ptr<const Image> image;
};

LaunchImage resolveLaunchImage() {
    if (auto name = launchImageNameFromInfoDictionary()) return {*name, applicationImageNamed(*name)};
    if (!isIPad()) {
        std::string name = isTallPhoneScreen() ? "Default-568h.png" : "Default.png";
        auto image = applicationImageNamed(name);
        return {std::move(name), std::move(image)};
    }
    // An iPad has a launch image per orientation; the generic ones stand in for missing ones.
    std::vector<const char*> names;
    switch (vlm::platform::ui().application().statusBarOrientation()) {
        case vlm::platform::InterfaceOrientationPortrait:
            names = {"Default-Portrait.png", "Default.png"};
            break;
        case vlm::platform::InterfaceOrientationPortraitUpsideDown:
            names = {"Default-PortraitUpsideDown.png", "Default-Portrait.png", "Default.png"};
            break;
        case vlm::platform::InterfaceOrientationLandscapeRight:
            names = {"Default-LandscapeRight.png", "Default-Landscape.png", "Default.png"};
            break;
        case vlm::platform::InterfaceOrientationLandscapeLeft:
            names = {"Default-LandscapeLeft.png", "Default-Landscape.png", "Default.png"};
            break;
        default:
            return {};
    }
    for (std::size_t i = 0; i + 1 < names.size(); ++i)
        if (auto image = applicationImageNamed(names[i])) return {names[i], std::move(image)};
    return {names.back(), applicationImageNamed(names.back())};
}

}  // namespace

// --- VLMLoaderView -------------------------------------------------------------------------------

std::shared_ptr<VLMLoaderView> VLMLoaderView::create(VLMRect frame, int loaderType) {
    return std::make_shared<VLMLoaderView>(frame, loaderType);
}

VLMLoaderView::VLMLoaderView(VLMRect frame, int loaderType) : View(frame), loaderType_(loaderType) {
    setAutoresizingMask(kFlexibleSize);
    build();
}

VLMLoaderView::~VLMLoaderView() {
    if (auto icon = loaderIcon_.lock()) vlm::platform::cancelAnimations(*icon);
}

void VLMLoaderView::build() {
    switch (loaderType_) {
        case VLMLoaderTypeLaunchImage:
            addSubview(defaultPNGImageView());
            break;
        case VLMLoaderTypeActivityOnBlack:
            addActivityViews();
            setBackgroundColor(VLMColor::black());
            progressLabel()->setTextColor(VLMColor::white());
            break;
        case VLMLoaderTypeActivityOnWhite:
            addActivityViews();
            setBackgroundColor(VLMColor::white());
            progressLabel()->setTextColor(VLMColor::black());
            break;
        case VLMLoaderTypeActivityOnTranslucent:
            addActivityViews();
            setBackgroundColor(VLMColor::rgba(0, 0, 0, 0.5f));
            progressLabel()->setTextColor(VLMColor::white());
            break;
        default:
            // Any other type is an empty loading screen.
            break;
    }
}

std::shared_ptr<vlm::platform::Label> VLMLoaderView::progressLabel() {
    if (!progressLabel_) {
        progressLabel_ = vlm::platform::Label::create({});
        progressLabel_->setBackgroundColor(VLMColor::clear());
        // Helvetica-Bold: the label's font family is the platform's; bold at 12 points.
        progressLabel_->setFontSize(12);
        progressLabel_->setBold(true);
        progressLabel_->setTextAlignment(vlm::platform::TextAlignmentCenter);
        progressLabel_->setAutoresizingMask(kFlexibleMargins);
    }
    return progressLabel_;
}

std::shared_ptr<vlm::platform::ImageView> VLMLoaderView::defaultPNGImageView() {
    if (!defaultPNGImageView_) {
        defaultPNGImageView_ = vlm::platform::ImageView::create(bounds());
        // Unscaled, standing on the lower edge, as the launch screen shows it.
        defaultPNGImageView_->setContentMode(vlm::platform::ViewContentModeBottom);
        defaultPNGImageView_->setAutoresizingMask(kFlexibleSize);
        defaultPNGImageView_->setImage(defaultPNGImage());
    }
    return defaultPNGImageView_;
}

void VLMLoaderView::updateDefaultPNG() {
    // Only a launch-image screen shows the image; the others would load it for nothing at every
    // layout.
    if (loaderType_ != VLMLoaderTypeLaunchImage && !defaultPNGImageView_) return;
    if (!defaultPNGImageView_) {
        defaultPNGImageView();  // sets the image as it is made
        return;
    }
    defaultPNGImageView_->setImage(defaultPNGImage());
}

std::shared_ptr<const vlm::platform::Image> VLMLoaderView::defaultPNGImage() const {
    return resolveLaunchImage().image;
}

std::string VLMLoaderView::defaultPNGImageName() const {
    return resolveLaunchImage().name;
}

bool VLMLoaderView::hasEnoughSpaceForLabel() const {
    return frame().height() > kLabelSpaceHeight;
}

void VLMLoaderView::addActivityViews() {
    const VLMRect loaderFrame = frame();
    const float width = loaderFrame.width();
    const float height = loaderFrame.height();
    const bool roomForLabel = hasEnoughSpaceForLabel();
    const float iconSize = roomForLabel ? kIconSizeWithLabel : height / 2;

    // Centred horizontally, standing on the middle line (the label goes below it).
    auto icon =
        vlm::platform::ImageView::create({(width - iconSize) / 2, height / 2 - iconSize, iconSize, iconSize});
    icon->setImage(Image::named(kLoaderIconName));
    icon->setAutoresizingMask(kFlexibleMargins);
    // Without a label the icon sits in the middle of the loader.
    if (!roomForLabel) icon->setCenter({width / 2, height / 2});
    addSubview(icon);
    loaderIcon_ = icon;

    // A quarter turn further at every round, until the animation is stopped; then the icon goes.
    std::weak_ptr<vlm::platform::ImageView> weakIcon = icon;
    vlm::platform::animate(
        kSpinDuration, 0,
        vlm::platform::AnimationOptionRepeat | vlm::platform::AnimationOptionAllowUserInteraction,
        [weakIcon] {
            if (auto spinning = weakIcon.lock())
                spinning->setRotation(spinning->rotation() + std::numbers::pi_v<float> / 2);
        },
        [weakIcon](bool) {
            if (auto spinning = weakIcon.lock()) spinning->removeFromSuperview();
        });

    if (roomForLabel) {
        progressLabel()->setFrame({0, height / 2, width, iconSize});
        addSubview(progressLabel());
    }
}

// --- VLMMRAIDPlaceholderView ---------------------------------------------------------------------

std::shared_ptr<VLMMRAIDPlaceholderView> VLMMRAIDPlaceholderView::create(VLMRect frame) {
    return std::make_shared<VLMMRAIDPlaceholderView>(frame);
}

void VLMMRAIDPlaceholderView::removeFromSuperview() {
    auto protectedThis = weak_from_this().lock();
    View::removeFromSuperview();
    // The controller clears the delegate before it removes the placeholder itself, so only a
    // removal by the host gets here with a delegate.
    auto delegate = delegate_.lock();
    if (delegate && delegate->placeholderViewRemoveFromSuperview)
        delegate->placeholderViewRemoveFromSuperview(*this);
}
