/*
 * Builds interstitial ad views that resize with their parent in width and height, and starts
 * prefetch loads for them. The shorter create overloads fill in loader 0 and a visible status bar,
 * then hand over to the longest one, which does the work.
 */
#include "vlm/VLMInterstitialView.h"

std::shared_ptr<VLMInterstitialView> VLMInterstitialView::create(VLMRect frame) {
    return create(frame, 0, false);
}

std::shared_ptr<VLMInterstitialView> VLMInterstitialView::create(VLMRect frame, int loader) {
    return create(frame, loader, false);
}

std::shared_ptr<VLMInterstitialView> VLMInterstitialView::create(VLMRect frame, int loader,
                                                                 bool hideStatusBar) {
    auto view = std::make_shared<VLMInterstitialView>(PrivateTag{}, frame);
    view->initWithFrame(loader, hideStatusBar);
    view->configureInterstitial();
    return view;
}

void VLMInterstitialView::configureInterstitial() {
    setUnlimited(false);
    setAutoresizingMask(vlm::platform::ViewAutoresizingFlexibleWidth |
                        vlm::platform::ViewAutoresizingFlexibleHeight);
}

// Shares its loading path with loadFormatIdPrefetch, fixing that method's last argument to true.
void VLMInterstitialView::prefetchFormatId(int formatId, const std::string& pageId, bool master,
                                           const std::optional<std::string>& target) {
    loadFormatIdPrefetch(formatId, pageId, master, target, true);
}
