#pragma once

#include "vlm/VLMExport.h"

// An immutable PNG image: its bytes, its size in points and its scale (pixels per point).
//
// Image::named looks the name up in the resource bundle (platform/Localization.h's
// resourceBundlePath: the `bundlePath` setting, else "vlm.bundle" beside the executable, else the
// installed data folder). Names may be given as the library writes them: a leading
// "vlm.bundle/" component is dropped, repeated slashes are one ("vlm.bundle//images/x.png" is
// <bundle>/images/x.png), and ".png" is added when the name has no extension. On a screen of
// scale 2 or more an "@2x" file beside the named one is preferred (scale 2, same size in points),
// as the platform does. Names that leave the bundle (".." components, absolute paths once the
// bundle prefix is dropped) find nothing. Images found by name are kept for later calls.
//
// Bytes that are not a whole, valid PNG give null, never a crash: the whole image is decoded
// (cairo) to check it, after the header has been checked for a size of at most 8192 pixels a side
// (larger images are refused, so a hostile header cannot ask for gigabytes).
//
// Image::named reads the main screen's scale: main thread. The other functions and the image
// itself may be used from any thread.

#include <memory>
#include <string>

#include "vlm/VLMGeometry.h"

namespace vlm::platform {

class VLM_EXPORT Image {
  public:
    // The bundle image `name`, or null when there is none or it is not a valid PNG. Main thread.
    static std::shared_ptr<const Image> named(const std::string& name);
    // The same at an explicit screen scale (any thread).
    static std::shared_ptr<const Image> named(const std::string& name, float screenScale);
    // An image from PNG bytes at `scale` (> 0; other values count as 1), or null.
    static std::shared_ptr<const Image> fromPNGData(std::string bytes, float scale = 1);
    // An image from a PNG file; "@2x" in the file name gives scale 2. Null when unreadable.
    static std::shared_ptr<const Image> fromFile(const std::string& path);

    // In points: pixel size / scale.
    VLMSize size() const { return {pixelWidth_ / scale_, pixelHeight_ / scale_}; }
    float scale() const { return scale_; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    const std::string& pngData() const { return png_; }
    // The file the image was read from ("" for fromPNGData).
    const std::string& path() const { return path_; }

    Image(std::string png, int pixelWidth, int pixelHeight, float scale, std::string path);

  private:
    std::string png_;
    int pixelWidth_;
    int pixelHeight_;
    float scale_;
    std::string path_;
};

}  // namespace vlm::platform
