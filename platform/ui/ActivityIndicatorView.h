#pragma once
// An activity indicator (UIActivityIndicatorView): a spinner that is animating or not. With
// hidesWhenStopped (the default) it is hidden while stopped, so it starts hidden. The large
// style is 37 x 37 points, the others 20 x 20, as on the platform. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "vlm/platform/ui/View.h"

namespace vlm::platform {

// The platform's indicator styles (UIActivityIndicatorViewStyle).
enum ActivityIndicatorViewStyle : int {
    ActivityIndicatorViewStyleWhiteLarge = 0,
    ActivityIndicatorViewStyleWhite = 1,
    ActivityIndicatorViewStyleGray = 2,
};

class ActivityIndicatorView : public View {
  public:
    // The platform's initWithActivityIndicatorStyle: a frame of the style's size at 0,0.
    static std::shared_ptr<ActivityIndicatorView> create(int style = ActivityIndicatorViewStyleWhite);
    explicit ActivityIndicatorView(int style = ActivityIndicatorViewStyleWhite);

    std::string className() const override { return "UIActivityIndicatorView"; }

    int style() const { return style_; }
    // Changes the size to the style's.
    void setStyle(int style);
    // nullopt: the style's colour.
    const std::optional<VLMColor>& color() const { return color_; }
    void setColor(std::optional<VLMColor> color) { color_ = color; }

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool on);

    static VLMSize sizeForStyle(int style);
    VLMSize sizeThatFits(VLMSize size) const override;

  private:
    int style_;
    std::optional<VLMColor> color_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
};

}  // namespace vlm::platform
