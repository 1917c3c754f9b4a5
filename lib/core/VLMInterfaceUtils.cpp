/*
 * Works out sizes and positions from frames passed in and from platform state read afresh on each
 * call. The screen questions start from the status-bar orientation, which decides whether width
 * and height are swapped before a size is returned or a frame is tested against it. The ad-frame
 * rules build on each other: repositioning first tests the size, shrinks the frame if needed, and
 * only then moves it. No state is kept between calls, so no order of calls is needed.
 */
#include "lib/core/VLMInterfaceUtils.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "vlm/VLMSettings.h"
#include "vlm/platform/UIPlatform.h"

using namespace vlm::detail;

namespace {

// The domain of the resize rule's "the frame had to be shrunk" answer (code 1).
constexpr const char* kMRAIDErrorDomain = "VLMDomainMRAID";

}  // namespace

int VLMInterfaceUtils::currentOrientation() {
    return vlm::platform::ui().application().statusBarOrientation();
}

// The platform's answer comes first, and a no there ends the question. After that, a missing
// dictionary, key or value counts as true, while a value of another type, such as a string or a
// number, counts as false. The type test must stay before the read, because reading a non-boolean
// as bool throws.
bool VLMInterfaceUtils::isInViewControllerBasedStatusBarAppearanceMode() {
    if (!vlm::platform::ui().application().viewControllersDecideStatusBarAppearance()) return false;
    const nlohmann::json& info = vlm::settings().infoDictionary;
    if (!info.is_object()) return true;
    const auto it = info.find("UIViewControllerBasedStatusBarAppearance");
    if (it == info.end() || it->is_null()) return true;
    return it->is_boolean() && it->get<bool>();
}

// Positions are relative to the view's own corner, so only the size of its frame is used. With a
// 320 by 480 view, a 50 by 50 button and a top offset of 20, top-right gives (270, 20) and
// bottom-right gives (270, 430).
VLMRect VLMInterfaceUtils::frameForClosePosition(VLMMRAIDClosePosition position, float buttonWidth,
                                                 float buttonHeight, const VLMRect& viewFrame,
                                                 float topOffset) {
    const float W = viewFrame.width(), H = viewFrame.height();
    const float w = buttonWidth, h = buttonHeight, t = topOffset;
    switch (position) {
        case VLMMRAIDClosePositionTopLeft:
            return {0, t, w, h};
        case VLMMRAIDClosePositionCenter:
            return {(W - w) / 2, (H - h) / 2, w, h};
        case VLMMRAIDClosePositionBottomRight:
            return {W - w, H - h, w, h};
        case VLMMRAIDClosePositionBottomLeft:
            return {0, H - h, w, h};
        case VLMMRAIDClosePositionTopCenter:
            return {(W - w) / 2, t, w, h};
        case VLMMRAIDClosePositionBottomCenter:
            return {(W - w) / 2, H - h, w, h};
        // An empty frame, so no button area remains.
        case VLMMRAIDClosePositionNone:
            return {0, 0, 0, 0};
        case VLMMRAIDClosePositionTopRight:
        default:
            return {W - w, t, w, h};
    }
}

// The margins named here are the ones that may stretch, so the button stays at the opposite edges.
// Keep the cases in step with frameForClosePosition, including the top-right fallback, or the
// button drifts when its view resizes.
unsigned VLMInterfaceUtils::autoresizingMaskForClosePosition(VLMMRAIDClosePosition position) {
    switch (position) {
        case VLMMRAIDClosePositionTopLeft:
            return AutoresizingFlexibleRightMargin;
        case VLMMRAIDClosePositionCenter:
            return AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                   AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin;
        case VLMMRAIDClosePositionBottomRight:
            return AutoresizingFlexibleLeftMargin | AutoresizingFlexibleTopMargin;
        case VLMMRAIDClosePositionBottomLeft:
            return AutoresizingFlexibleRightMargin | AutoresizingFlexibleTopMargin;
        case VLMMRAIDClosePositionTopCenter:
            return AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                   AutoresizingFlexibleBottomMargin;
        case VLMMRAIDClosePositionBottomCenter:
            return AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                   AutoresizingFlexibleTopMargin;
        case VLMMRAIDClosePositionNone:
            return AutoresizingNone;
        case VLMMRAIDClosePositionTopRight:
        default:
            return AutoresizingFlexibleLeftMargin;
    }
}

// The width is the divisor, so it must not be zero. A 320 by 50 size fitted to width 640 becomes
// 640 by 100.
VLMSize VLMInterfaceUtils::fitSize(VLMSize size, float maxWidth) {
    return {maxWidth, size.height * maxWidth / size.width};
}

VLMSize VLMInterfaceUtils::usableScreenSize() {
    const VLMSize size = vlm::platform::ui().application().applicationFrame().size;
    if (vlm::platform::isLandscape(currentOrientation())) return {size.height, size.width};
    return size;
}

// Two rectangles are apart as soon as one ends before the other starts on either axis, hence one
// comparison for each side.
bool VLMInterfaceUtils::frameIsOffView(const VLMRect& a, const VLMRect& b) {
    return b.minX() >= a.maxX() || b.minY() >= a.maxY() || a.minX() >= b.maxX() || a.minY() >= b.maxY();
}

bool VLMInterfaceUtils::frameIsOffScreen(const VLMRect& frame) {
    return frameIsOffView(frame, VLMRect({0, 0}, usableScreenSize()));
}

bool VLMInterfaceUtils::frameIsPartiallyOffView(const VLMRect& a, const VLMRect& b) {
    return a.minX() < 0 || a.minY() < 0 || a.minX() + a.width() > b.width() ||
           a.minY() + a.height() > b.height();
}

bool VLMInterfaceUtils::frameIsPartiallyOffscreen(const VLMRect& frame) {
    return frameIsPartiallyOffView(frame, VLMRect({0, 0}, usableScreenSize()));
}

bool VLMInterfaceUtils::sizeFitsInSize(VLMSize size, VLMSize container) {
    return container.width >= size.width && container.height >= size.height;
}

// The smaller ratio decides, since it satisfies both dimensions. For a 400 by 300 ad in a 320 by
// 100 area the ratios are 0.8 and about 0.33, so the height becomes 100 and the width 133.
VLMRect VLMInterfaceUtils::resizedAdViewFrame(const VLMRect& adFrame, const VLMRect& toFitFrame) {
    VLMRect a = adFrame;
    const float rw = toFitFrame.width() / a.width();
    const float rh = toFitFrame.height() / a.height();
    if (rw < 1 || rh < 1) {
        if (rh > rw) {
            a.size = {toFitFrame.width(), std::trunc(a.height() * rw)};
        } else {
            a.size = {std::trunc(a.width() * rh), toFitFrame.height()};
        }
    }
    return a.integral();
}

// Unlike the partial tests, this one uses the superview's origin too, so both frames must be in
// the same coordinates.
bool VLMInterfaceUtils::frameIsContainedInApplicationView(const VLMRect& a, const VLMRect& s) {
    return a.minX() >= s.minX() && a.minY() >= s.minY() && s.maxX() >= a.maxX() && s.maxY() >= a.maxY();
}

VLMRect VLMInterfaceUtils::repositionedAdViewFrame(const VLMRect& adFrame, const VLMRect& insideFrame,
                                                   std::optional<VLMError>* error) {
    // Cleared first so that an error left from an earlier call is not taken for this one's.
    if (error) error->reset();
    VLMRect a = adFrame;
    if (!sizeFitsInSize(a.size, insideFrame.size)) {
        if (error) *error = VLMError(kMRAIDErrorDomain, 1);
        a = resizedAdViewFrame(a, insideFrame);
    }
    // Every test uses the extremes taken before any move; only the allowed area's size counts.
    const float minX = a.minX(), maxX = a.maxX(), minY = a.minY(), maxY = a.maxY();
    const float bw = insideFrame.width(), bh = insideFrame.height();
    // Shrinking keeps the origin, so the moves are still needed afterwards. In an area 320 wide, a
    // frame at x 300 and 100 wide ends at 400 and is moved back to 220.
    if (minX < 0) a.origin.x = 0;
    if (maxX > bw) a.origin.x = bw - a.width();
    if (minY < 0) a.origin.y = 0;
    if (maxY > bh) a.origin.y = bh - a.height();
    return a.integral();
}

VLMSize VLMInterfaceUtils::currentSize() {
    return sizeInOrientation(currentOrientation());
}

VLMSize VLMInterfaceUtils::sizeInOrientation(int orientation) {
    vlm::platform::UIPlatform& ui = vlm::platform::ui();
    VLMSize size = ui.mainScreen().bounds().size;
    if (vlm::platform::isLandscape(orientation)) std::swap(size.width, size.height);
    const vlm::platform::Application& app = ui.application();
    if (!app.isStatusBarHidden()) {
        const VLMRect bar = app.statusBarFrame();
        // The bar's shorter side is its thickness, whichever way its frame is turned: a 20 by 480
        // bar and a 320 by 20 bar both take 20 off the height.
        size.height -= std::min(bar.width(), bar.height());
    }
    return size;
}
