#pragma once
// The loading screen of an ad view (and of the in-app browser while a page loads without
// controls): either the host's launch image, so an interstitial shown at start-up continues the
// launch screen, or a spinning loader icon on a plain background with an optional progress text.
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "vlm/platform/ui/View.h"

// Loader types, as the ad views' initialisers take them.
enum VLMLoaderType : int {
    VLMLoaderTypeNone = 0,
    VLMLoaderTypeLaunchImage = 1,
    VLMLoaderTypeActivityOnBlack = 2,
    VLMLoaderTypeActivityOnWhite = 3,
    VLMLoaderTypeActivityOnTranslucent = 4,
};

class VLMLoaderView : public vlm::platform::View {
  public:
    // initWithFrame:loader:
    static std::shared_ptr<VLMLoaderView> create(VLMRect frame, int loaderType);
    VLMLoaderView(VLMRect frame, int loaderType);
    // Stops the loader icon's spinning (its repeating animation would otherwise run forever).
    ~VLMLoaderView() override;

    std::string className() const override { return "VLMLoaderView"; }

    int loaderType() const { return loaderType_; }
    // Created on first use: zero frame, clear background, Helvetica-Bold 12, centred, all four
    // margins flexible.
    std::shared_ptr<vlm::platform::Label> progressLabel();
    // Gives the launch-image view the launch image chosen now (follows rotation).
    void updateDefaultPNG();
    // The launch image: named by the host's information dictionary, else the default name; looked
    // up in the host application's resources (Settings::applicationResourcesPath).
    std::shared_ptr<const vlm::platform::Image> defaultPNGImage() const;
    // The name defaultPNGImage loads ("" when there is none).
    std::string defaultPNGImageName() const;
    // Height above 96 points.
    bool hasEnoughSpaceForLabel() const;

  private:
    void build();
    std::shared_ptr<vlm::platform::ImageView> defaultPNGImageView();
    void addActivityViews();

    std::shared_ptr<vlm::platform::ImageView> defaultPNGImageView_;
    std::shared_ptr<vlm::platform::Label> progressLabel_;
    int loaderType_;
    // The spinning icon while it is shown (it leaves its superview when its animation ends).
    std::weak_ptr<vlm::platform::ImageView> loaderIcon_;
};

class VLMMRAIDPlaceholderView;

class VLMMRAIDPlaceholderViewDelegate {
  public:
    std::function<void(VLMMRAIDPlaceholderView& placeholder)> placeholderViewRemoveFromSuperview;
};

// The empty view that keeps an ad's place in the host layout while the ad is lifted out for an
// expand or a resize. A removal by anyone else than its controller (which clears the delegate
// first) reaches the delegate.
class VLMMRAIDPlaceholderView : public vlm::platform::View {
  public:
    using View::View;
    static std::shared_ptr<VLMMRAIDPlaceholderView> create(VLMRect frame);
    std::string className() const override { return "VLMMRAIDPlaceholderView"; }

    std::shared_ptr<VLMMRAIDPlaceholderViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VLMMRAIDPlaceholderViewDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // The platform's removal, then the delegate (when set).
    void removeFromSuperview() override;

  private:
    std::weak_ptr<VLMMRAIDPlaceholderViewDelegate> delegate_;
};
