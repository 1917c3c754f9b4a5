#pragma once
// Geometry answers for the ad views and their controller: the interface orientation, the screen
// size with and without the status bar, where a close button sits and how it resizes, proportional
// fitting, whether a frame lies (partly) outside another, and the two rules that bring a resized
// rich-media ad back inside its allowed area.
//
// Values are points (floats), frames are (x, y, width, height). The platform's state (status bar,
// screen, application frame, the host's information dictionary) is read through
// vlm::platform::ui() and vlm::settings() at every call; nothing is cached. Stateless; main thread.
//
// The operations about a view take the view's frame (frameForClosePosition) and the frame of its
// superview (frameIsContainedInApplicationView) as values, so they serve any view tree.

#include <optional>

#include "lib/mraid/VLMMRAIDClosePosition.h"
#include "vlm/VLMError.h"
#include "vlm/VLMGeometry.h"

namespace vlm::detail {

// The platform's autoresizing bits: which margins and dimensions of a view follow its superview.
enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1,
    AutoresizingFlexibleWidth = 2,
    AutoresizingFlexibleRightMargin = 4,
    AutoresizingFlexibleTopMargin = 8,
    AutoresizingFlexibleHeight = 16,
    AutoresizingFlexibleBottomMargin = 32,
};

}  // namespace vlm::detail

class VLMInterfaceUtils {
  public:
    VLMInterfaceUtils() = delete;

    // The application's status-bar orientation (1 portrait, 2 upside down, 3 and 4 landscape).
    static int currentOrientation();
    // True when the platform's view controllers decide the status-bar appearance and the host's
    // "UIViewControllerBasedStatusBarAppearance" is true or absent.
    static bool isInViewControllerBasedStatusBarAppearanceMode();

    // The close button's frame in the coordinates of a view whose frame is `viewFrame`. The top
    // offset applies to the top positions only; positions outside 0..7 act as top-right.
    static VLMRect frameForClosePosition(VLMMRAIDClosePosition position, float buttonWidth,
                                         float buttonHeight, const VLMRect& viewFrame, float topOffset);
    // The autoresizing bits (vlm::detail::AutoresizingMask) that keep the button at its corner or edge.
    static unsigned autoresizingMaskForClosePosition(VLMMRAIDClosePosition position);

    // `size` scaled proportionally to the width `maxWidth`.
    static VLMSize fitSize(VLMSize size, float maxWidth);
    // The application frame's size (the screen without the status bar), as the user holds the device.
    static VLMSize usableScreenSize();

    // True when `frame` lies entirely outside `viewFrame` (touching edges count as outside).
    static bool frameIsOffView(const VLMRect& frame, const VLMRect& viewFrame);
    static bool frameIsOffScreen(const VLMRect& frame);
    // True when `frame` leaves the area (0, 0, size of `viewFrame`) on any side; only the size of
    // `viewFrame` is used.
    static bool frameIsPartiallyOffView(const VLMRect& frame, const VLMRect& viewFrame);
    static bool frameIsPartiallyOffscreen(const VLMRect& frame);
    // True when `container` is at least as wide and as high as `size`.
    static bool sizeFitsInSize(VLMSize size, VLMSize container);

    // `adFrame` shrunk proportionally (whole points, origin kept) until it fits the size of
    // `toFitFrame`, then made integral. A frame that already fits is only made integral.
    static VLMRect resizedAdViewFrame(const VLMRect& adFrame, const VLMRect& toFitFrame);
    // True when `frame` lies inside `superviewFrame` (edges included).
    static bool frameIsContainedInApplicationView(const VLMRect& frame, const VLMRect& superviewFrame);
    // `adFrame` moved inside (0, 0, size of `insideFrame`), shrunk first when it does not fit; then
    // made integral. `error`, when given, is cleared, or set to "VLMDomainMRAID" code 1 when the
    // frame had to be shrunk. The returned frame is usable in both cases.
    static VLMRect repositionedAdViewFrame(const VLMRect& adFrame, const VLMRect& insideFrame,
                                           std::optional<VLMError>* error);

    // The screen size in the current orientation, less the status bar when it shows.
    static VLMSize currentSize();
    // The screen size in `orientation`, less the status bar's thickness when it shows.
    static VLMSize sizeInOrientation(int orientation);
};
