#pragma once
// Where the close button of a resized rich-media creative sits. The resize properties' texts
// ("top-right", "top-left", "center", "bottom-right", "bottom-left", "top-center", "bottom-center",
// "none") map to these codes in this order. Plain values: any thread.

enum VLMMRAIDClosePosition : int {
    VLMMRAIDClosePositionTopRight = 0,
    VLMMRAIDClosePositionTopLeft = 1,
    VLMMRAIDClosePositionCenter = 2,
    VLMMRAIDClosePositionBottomRight = 3,
    VLMMRAIDClosePositionBottomLeft = 4,
    VLMMRAIDClosePositionTopCenter = 5,
    VLMMRAIDClosePositionBottomCenter = 6,
    VLMMRAIDClosePositionNone = 7,
};
