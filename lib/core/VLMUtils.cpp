#include "lib/core/VLMUtils.h"

#include <algorithm>
#include <cstdio>

#include "lib/core/VLMStringUtils.h"
#include "platform/ScreenCapture.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "vlm/platform/Localization.h"
#include "vlm/platform/UIPlatform.h"
#include "vlm/platform/ui/Button.h"
#include "vlm/platform/ui/Image.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<VLMColor> VLMUtils::colorFromHexa(const std::optional<std::string>& text) {
    if (!text || text->size() < 6) return std::nullopt;
    std::string_view digits = *text;
    if (digits.front() == '#') digits.remove_prefix(1);
    // The count is checked again once the "#" is gone: "#12345" passes the first test with six
    // characters but has only five digits left.
    if (digits.size() != 6) return std::nullopt;
    float components[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = hexDigit(digits[2 * i]);
        const int lo = hexDigit(digits[2 * i + 1]);
        // A pair that is not hexadecimal makes the whole text unreadable rather than guessing a value.
        if (hi < 0 || lo < 0) return std::nullopt;
        // Two digits make one byte, scaled to 0..1: "80" is 8 * 16 + 0 = 128, which gives about
        // 0.502.
        components[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    return VLMColor::rgba(components[0], components[1], components[2], 1);
}

std::optional<std::string> VLMUtils::hexaFromColor(const std::optional<VLMColor>& color) {
    if (!color) return std::nullopt;
    auto byte = [](float component) {
        // Truncation as the creatives expect ("%02x" of the component times 255); the clamp keeps a
        // colour built outside 0..1 (or NaN) from printing as eight digits.
        const float scaled = component * 255.0f;
        // Written as a negated comparison so that NaN, which fails any ordering test, also ends up
        // as 0.
        if (!(scaled > 0)) return 0u;
        return static_cast<unsigned>(std::min(scaled, 255.0f));
    };
    char out[8];
    // Each value is at most 255, so two digits suffice and the six digits plus the terminator fit
    // in the buffer. A component of 0.5 scales to 127.5 and prints as "7f".
    std::snprintf(out, sizeof out, "%02x%02x%02x", byte(color->red), byte(color->green), byte(color->blue));
    return std::string(out, 6);
}

void VLMUtils::fadeInView(vlm::platform::View& view) {
    // Made transparent before it is shown, so that the view does not appear at its old alpha
    // before the fade.
    view.setAlpha(0);
    view.setHidden(false);
    // The animation block runs inside the call (the model layer takes the final value at once).
    vlm::platform::animate(kFadeInDuration, [&view] { view.setAlpha(1); });
}

std::shared_ptr<vlm::platform::Button> VLMUtils::buttonWithImageName(const std::string& name, float margin) {
    auto image = vlm::platform::Image::named(name);
    const VLMSize size = image ? image->size() : VLMSize{};
    auto imageView = vlm::platform::ImageView::create(VLMRect{margin, margin, size.width, size.height});
    imageView->setImage(image);
    auto button = vlm::platform::Button::create(vlm::platform::ButtonTypeCustom);
    // A 20 by 20 image with a margin of 10 gives a 40 by 40 button with the image in its centre.
    button->setFrame({0, 0, size.width + 2 * margin, size.height + 2 * margin});
    button->addSubview(imageView);
    return button;
}

std::shared_ptr<vlm::platform::ImageView> VLMUtils::imageViewFromButton(const vlm::platform::Button& button) {
    for (const auto& subview : button.subviews())
        if (auto imageView = std::dynamic_pointer_cast<vlm::platform::ImageView>(subview)) return imageView;
    return nullptr;
}

std::string VLMLocalizedString(const std::string& key) {
    return vlm::platform::localizedString(key);
}

std::string VLMUtils::base64ScreenCapture() {
    const std::string jpeg = vlm::platform::ui().screenCapture().keyWindowJPEG(kScreenCaptureQuality);
    return base64StringFromData(std::string_view(jpeg), jpeg.size());
}
