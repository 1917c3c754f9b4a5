#pragma once
// An image view (UIImageView): shows an image in its bounds by its content mode (View's
// contentMode, ViewContentMode values). Does not take user interaction by default, as on the
// platform. Main thread only.

#include <memory>
#include <string>

#include "vlm/platform/ui/Image.h"
#include "vlm/platform/ui/View.h"

namespace vlm::platform {

class ImageView : public View {
  public:
    // The platform's initWithImage: the frame is (0, 0, image size), or zero without an image.
    static std::shared_ptr<ImageView> create(std::shared_ptr<const Image> image);
    static std::shared_ptr<ImageView> create(VLMRect frame = {});
    explicit ImageView(VLMRect frame = {});

    std::string className() const override { return "UIImageView"; }

    const std::shared_ptr<const Image>& image() const { return image_; }
    void setImage(std::shared_ptr<const Image> image) { image_ = std::move(image); }
    const std::shared_ptr<const Image>& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::shared_ptr<const Image> image) { highlightedImage_ = std::move(image); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool on) { highlighted_ = on; }

    // The image's size, else the current size.
    VLMSize sizeThatFits(VLMSize size) const override;

  private:
    std::shared_ptr<const Image> image_;
    std::shared_ptr<const Image> highlightedImage_;
    bool highlighted_ = false;
};

}  // namespace vlm::platform
