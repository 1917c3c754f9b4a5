#pragma once
// The headless platform's screen capture: the view tree drawn with cairo, then encoded with
// libjpeg. Nothing is on a screen, so the picture is the model's own rendering:
//   - the image starts opaque black (the platform's opaque context);
//   - the view tree is drawn on it as platform/ui/ViewDrawing.h describes.
// Web views draw only their background: the headless engine renders no page.
//
// Main thread only.

#include <string>

#include "platform/ScreenCapture.h"
#include "vlm/VLMGeometry.h"

namespace vlm::platform {
class View;
}

namespace vlm::platform::headless {

class HeadlessScreenCapture final : public ScreenCapture {
  public:
    std::string keyWindowJPEG(float quality) override;

    // The view `top` and its subviews drawn into a picture of `size` points (its own
    // coordinates, origin at the top left) at `scale` pixels per point, as JPEG at `quality`.
    // Empty for a size without area or a picture larger than 8192 pixels a side.
    static std::string jpegOfView(const View& top, VLMSize size, float scale, float quality);
};

}  // namespace vlm::platform::headless
