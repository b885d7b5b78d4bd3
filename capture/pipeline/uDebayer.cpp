#include "capture/pipeline/uDebayer.h"

#include <algorithm>

namespace capture
{

namespace
{

// One output pixel from the neighbours inside rows y0..y1 and columns x0..x1.
inline void DebayerPixel(const uint16_t* s, int32_t w, int32_t x, int32_t y, int32_t x0, int32_t x1, int32_t y0,
                         int32_t y1, const int32_t (&colour)[2][2], uint16_t* out)
{
    uint32_t sum[3] = {0, 0, 0}, n[3] = {0, 0, 0};
    for (int32_t yy = y0; yy <= y1; ++yy)
    {
        const uint16_t* row = s + int64_t(yy) * w;
        const int32_t* cr = colour[yy & 1];
        for (int32_t xx = x0; xx <= x1; ++xx)
        {
            const int32_t c = cr[xx & 1];
            sum[c] += row[xx];
            ++n[c];
        }
    }
    const int32_t own = colour[y & 1][x & 1];
    sum[own] = s[int64_t(y) * w + x];
    n[own] = 1;
    for (int32_t c = 0; c < 3; ++c)
        out[c] = uint16_t(n[c] ? sum[c] / n[c] : 0);
}

} // namespace

void DebayerBilinear(const TQVFrame& source, TQVFrame& destination)
{
    const int32_t w = source.Width, h = source.Height;
    destination.SetSize(std::max(1, w), std::max(1, h), 3);
    destination.Width = w;
    destination.Height = h;
    destination.AssignInfo(source);
    destination.Planes = 3;
    destination.SensorType = TSensorType::stColor;
    if (w < 2 || h < 2 || source.Pixels.size() < source.SampleCount())
        return;
    int32_t colour[2][2];
    for (int py = 0; py < 2; ++py)
        for (int px = 0; px < 2; ++px)
        {
            const int ey = (source.StartY + py + source.BayerOffsetY) & 1;
            const int ex = (source.StartX + px + source.BayerOffsetX) & 1;
            colour[py][px] = ey == 0 && ex == 0 ? 0 : ey == 1 && ex == 1 ? 2 : 1;
        }
    const uint16_t* s = source.Pixels.data();
    uint16_t* d = destination.Pixels.data();
    for (int32_t y = 0; y < h; ++y)
    {
        const int32_t y0 = std::max(0, y - 1), y1 = std::min(h - 1, y + 1);
        uint16_t* row = d + int64_t(y) * w * 3;
        if (y == 0 || y == h - 1)
        {
            for (int32_t x = 0; x < w; ++x)
                DebayerPixel(s, w, x, y, std::max(0, x - 1), std::min(w - 1, x + 1), y0, y1, colour, row + x * 3);
            continue;
        }
        DebayerPixel(s, w, 0, y, 0, 1, y0, y1, colour, row);
        // Interior: the colours of the horizontal pair, the vertical pair and the four diagonals
        // follow from the parities alone, so the 3 x 3 block needs no bounds tests or lookups.
        const uint16_t* up = s + int64_t(y - 1) * w;
        const uint16_t* mid = s + int64_t(y) * w;
        const uint16_t* down = s + int64_t(y + 1) * w;
        for (int32_t x = 1; x < w - 1; ++x)
        {
            const int32_t own = colour[y & 1][x & 1], ch = colour[y & 1][(x + 1) & 1], cv = colour[(y + 1) & 1][x & 1],
                          cd = colour[(y + 1) & 1][(x + 1) & 1];
            uint32_t sum[3] = {0, 0, 0}, n[3] = {0, 0, 0};
            sum[ch] += uint32_t(mid[x - 1]) + mid[x + 1];
            n[ch] += 2;
            sum[cv] += uint32_t(up[x]) + down[x];
            n[cv] += 2;
            sum[cd] += uint32_t(up[x - 1]) + up[x + 1] + down[x - 1] + down[x + 1];
            n[cd] += 4;
            sum[own] = mid[x];
            n[own] = 1;
            // Every colour has 1, 2 or 4 samples here: n >> 1 is the shift of the division.
            uint16_t* o = row + x * 3;
            for (int32_t c = 0; c < 3; ++c)
                o[c] = uint16_t(sum[c] >> (n[c] >> 1));
        }
        DebayerPixel(s, w, w - 1, y, w - 2, w - 1, y0, y1, colour, row + (w - 1) * 3);
    }
}

} // namespace capture
