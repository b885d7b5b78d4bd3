#pragma once
// The preview's mouse rules without a window: the sensor region of an ROI drag (made even on a
// Bayer frame, refused below 16 x 16 pixels), the click test of a press and release, and the star
// picked for the polar arrow (the brightest pixel within 15 pixels of the click).

#include "capture/devices/uFrame.h"

#include <cstdint>
#include <string>

namespace capture
{

struct TRoiRequest
{
    bool Valid = false;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Bin = 1;
    std::string Message; // the log line: the queued region or the refusal
};

// The region between two frame pixels of a drag, in sensor pixels of the frame's sub-frame.
TRoiRequest RoiFromDrag(const TQVFrame& frame, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// A release at most 4 pixels (x plus y distance) from its press is a click.
inline bool IsClick(int32_t downX, int32_t downY, int32_t upX, int32_t upY)
{
    const int64_t dx = int64_t(upX) - downX, dy = int64_t(upY) - downY;
    return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy) <= 4;
}

// The pixel with the largest sum over the planes within 15 pixels of (x, y) inside the frame, the
// first in row order among equals; false for an empty frame or a point outside it.
bool PickPolarStar(const TQVFrame& frame, int32_t x, int32_t y, int32_t& starX, int32_t& starY);

} // namespace capture
