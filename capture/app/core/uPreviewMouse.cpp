// The preview's ROI, click and polar-star rules.

#include "capture/app/core/uPreviewMouse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace capture
{

TRoiRequest RoiFromDrag(const TQVFrame& frame, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    TRoiRequest r;
    // Both end pixels belong to the region, hence the + 1: a drag from 10 to 25 is 16 wide and
    // just accepted.
    const int32_t w = std::abs(x1 - x0) + 1, h = std::abs(y1 - y0) + 1;
    if (w < 16 || h < 16)
    {
        r.Message = "ROI is too small (min. 16 \u00D7 16 px).";
        return r;
    }
    r.X = frame.StartX + std::min(x0, x1);
    r.Y = frame.StartY + std::min(y0, y1);
    r.Width = w;
    r.Height = h;
    if (frame.IsBayer())
    {
        // An even start and size keep whole 2 x 2 colour cells, so the region begins on the same
        // colour as the sensor. X 101 with width 17 becomes X 100 with width 18.
        r.X &= ~1;
        r.Y &= ~1;
        r.Width += r.Width & 1;
        r.Height += r.Height & 1;
    }
    r.Bin = std::max(1, frame.BinX);
    r.Valid = true;
    char text[96];
    std::snprintf(text, sizeof text, "ROI: %d, %d  %d \u00D7 %d px", r.X, r.Y, r.Width, r.Height);
    r.Message = text;
    return r;
}

bool PickPolarStar(const TQVFrame& frame, int32_t x, int32_t y, int32_t& starX, int32_t& starY)
{
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Pixels.size() < frame.SampleCount() || x < 0 || y < 0 ||
        x >= frame.Width || y >= frame.Height)
        return false;
    const size_t plane = size_t(frame.Width) * size_t(frame.Height);
    // Starting below 0 lets a sum of 0 win, so an all-black area still yields a pixel.
    int64_t best = -1;
    for (int32_t py = std::max(0, y - 15); py <= std::min(frame.Height - 1, y + 15); ++py)
        for (int32_t px = std::max(0, x - 15); px <= std::min(frame.Width - 1, x + 15); ++px)
        {
            // 225 is 15 squared; this cuts the scanned square down to a disc.
            if ((px - x) * (px - x) + (py - y) * (py - y) > 225)
                continue;
            int64_t sum = 0;
            // The planes lie one after another, so the same pixel of the next plane is `plane`
            // samples further on.
            for (int32_t p = 0; p < frame.Planes; ++p)
                sum += frame.Pixels[size_t(p) * plane + size_t(py) * size_t(frame.Width) + size_t(px)];
            // A strict comparison keeps the first of equally bright pixels.
            if (sum > best)
            {
                best = sum;
                starX = px;
                starY = py;
            }
        }
    return best >= 0;
}

} // namespace capture
