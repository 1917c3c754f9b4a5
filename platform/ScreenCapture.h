#pragma once

#include "vlm/VLMExport.h"

// A picture of what the application shows: the key window drawn into an opaque image at the main
// screen's scale (pixels = window size in points × scale) and encoded as JPEG. Used when a
// creative asks for a screenshot of the screen it runs on.
//
// The headless platform draws its view tree itself (HeadlessScreenCapture.h: background
// colours, images, labels); a drawing platform gives the pixels it shows. Main thread only.

#include <string>

namespace vlm::platform {

class VLM_EXPORT ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;
    // The JPEG bytes of the key window at `quality` (0 to 1, clamped). Empty when there is no
    // key window, when the window has no area, or when the image cannot be made.
    virtual std::string keyWindowJPEG(float quality) = 0;
};

}  // namespace vlm::platform
