/*
 * Builds banner ad views in two phases, construction and then initWithFrame, and keeps the refresh
 * interval from being positive but too short.
 */
#include "vlm/VLMBannerView.h"

#include "lib/display/VLMAdViewController.h"

std::shared_ptr<VLMBannerView> VLMBannerView::create(VLMRect frame) {
    return create(frame, 0);
}

std::shared_ptr<VLMBannerView> VLMBannerView::create(VLMRect frame, int loader) {
    auto view = std::make_shared<VLMBannerView>(PrivateTag{}, frame);
    view->initWithFrame(loader, false);
    view->configureBanner();
    return view;
}

std::shared_ptr<VLMBannerView> VLMBannerView::create(VLMRect frame, int loader, bool hideStatusBar) {
    auto view = std::make_shared<VLMBannerView>(PrivateTag{}, frame);
    view->initWithFrame(loader, hideStatusBar);
    return view;
}

void VLMBannerView::configureBanner() {
    setUnlimited(true);
    setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleWidth);
}

std::int32_t VLMBannerView::refreshInterval() {
    // Zero and negative values pass through unchanged. A positive one below the minimum is raised
    // in the field itself, so later reads return the raised value.
    if (refreshInterval_ > 0 && refreshInterval_ < VLMAdViewController::kMinimumRefreshInterval)
        refreshInterval_ = VLMAdViewController::kMinimumRefreshInterval;
    return refreshInterval_;
}
