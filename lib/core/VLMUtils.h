#pragma once
// Colour and platform helpers shared by the views and the rich-media bridge, and the library's
// localised texts. Stateless.
//
// The view helpers (fade-in, buttons with a touch margin and their image view) work on the shared
// view tree and run on the main thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vlm/VLMColor.h"

namespace vlm::platform {
class Button;
class ImageView;
class View;
}  // namespace vlm::platform

class VLMUtils {
  public:
    VLMUtils() = delete;

    // "#RRGGBB" or "RRGGBB" (one leading "#" removed, then exactly six hexadecimal digits, any
    // case) gives the opaque colour; absent text, other lengths and non-hexadecimal digits give
    // nullopt. Any thread.
    static std::optional<VLMColor> colorFromHexa(const std::optional<std::string>& text);
    // Six lower-case hexadecimal digits, no "#": each of red, green and blue times 255, truncated
    // (components outside 0 to 1 are first brought back into that range). nullopt for no colour.
    // Any thread.
    static std::optional<std::string> hexaFromColor(const std::optional<VLMColor>& color);

    // The library tells two generations of its platform apart: the newer look and status-bar
    // handling ("iOS 7") and the features of the generation before ("iOS 6": collection views,
    // store sheets, view-controller orientation rules). Every platform this library runs on
    // (headless, WebKitGTK) has all of them, so both answer true. Any thread.
    static bool isiOS7() { return true; }
    static bool isAtLeastiOS6() { return true; }

    // --- View helpers (main thread) -----------------------------------------------------------
    // How long fadeInView takes, in seconds.
    static constexpr double kFadeInDuration = 0.2;
    // Alpha 0, shown, then animated to alpha 1 over kFadeInDuration.
    static void fadeInView(vlm::platform::View& view);
    // A custom button at (0, 0) holding an image view with the bundle image `name` at
    // (margin, margin); the button is the image's size plus twice the margin each way, so its
    // touch area exceeds the visible image by the margin on every side. Without the image the
    // image view is empty and the button 2 × margin square.
    static std::shared_ptr<vlm::platform::Button> buttonWithImageName(const std::string& name, float margin);
    // The first subview of `button` that is an image view, or null.
    static std::shared_ptr<vlm::platform::ImageView> imageViewFromButton(const vlm::platform::Button& button);

    // --- Screen capture (main thread) ----------------------------------------------------------
    // The JPEG quality of a screen capture (0 to 1).
    static constexpr float kScreenCaptureQuality = 0.3f;
    // The key window drawn at the screen's scale as JPEG (kScreenCaptureQuality), in Base64; the
    // empty text when there is nothing to draw (no key window, or one without area).
    static std::string base64ScreenCapture();
};

// The text of `key` in the resource bundle's string table for the user's language; the key itself
// when the bundle, the catalogue or the entry is missing. The bundle is found once and kept.
// Any thread.
std::string VLMLocalizedString(const std::string& key);
