#include "capture/pipeline/uDebayer.h"

#include "capture/pipeline/uParallel.h"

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

// Columns 1 .. w - 2 of an interior row whose red or blue is `Own` (0 or 2), the other colour
// 2 - Own; `GreenFirst`: column 1 is a green site. A red or blue site takes green from its four
// direct neighbours and the other colour from its four diagonals; a green site takes Own from
// its horizontal pair and the other colour from its vertical pair. The colours follow from the
// parities alone, so the 3 x 3 block needs no bounds tests or lookups, and the divisions are
// shifts.
template <int32_t Own, bool GreenFirst>
void InteriorRow(const uint16_t* up, const uint16_t* mid, const uint16_t* down, int32_t w, uint16_t* row)
{
    const auto colourSite = [&](int32_t x)
    {
        uint16_t* o = row + x * 3;
        o[Own] = mid[x];
        o[1] = uint16_t((uint32_t(mid[x - 1]) + mid[x + 1] + up[x] + down[x]) >> 2);
        o[2 - Own] = uint16_t((uint32_t(up[x - 1]) + up[x + 1] + down[x - 1] + down[x + 1]) >> 2);
    };
    const auto greenSite = [&](int32_t x)
    {
        uint16_t* o = row + x * 3;
        o[1] = mid[x];
        o[Own] = uint16_t((uint32_t(mid[x - 1]) + mid[x + 1]) >> 1);
        o[2 - Own] = uint16_t((uint32_t(up[x]) + down[x]) >> 1);
    };
    int32_t x = 1;
    for (; x + 1 < w - 1; x += 2)
        if constexpr (GreenFirst)
        {
            greenSite(x);
            colourSite(x + 1);
        }
        else
        {
            colourSite(x);
            greenSite(x + 1);
        }
    if (x < w - 1)
    {
        if constexpr (GreenFirst)
            greenSite(x);
        else
            colourSite(x);
    }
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
    const auto interior = [&](int32_t y, uint16_t* row)
    {
        const int32_t* cr = colour[y & 1];
        const uint16_t* up = s + int64_t(y - 1) * w;
        const uint16_t* mid = s + int64_t(y) * w;
        const uint16_t* down = s + int64_t(y + 1) * w;
        if (cr[1] == 1)
            (cr[0] == 0 ? InteriorRow<0, true> : InteriorRow<2, true>)(up, mid, down, w, row);
        else
            (cr[1] == 0 ? InteriorRow<0, false> : InteriorRow<2, false>)(up, mid, down, w, row);
    };
    ParallelRows(h, int64_t(w) * 3,
                 [&](int32_t first, int32_t last, int32_t)
                 {
                     for (int32_t y = first; y <= last; ++y)
                     {
                         const int32_t y0 = std::max(0, y - 1), y1 = std::min(h - 1, y + 1);
                         uint16_t* row = d + int64_t(y) * w * 3;
                         if (y == 0 || y == h - 1)
                         {
                             for (int32_t x = 0; x < w; ++x)
                                 DebayerPixel(s, w, x, y, std::max(0, x - 1), std::min(w - 1, x + 1), y0, y1, colour,
                                              row + x * 3);
                             continue;
                         }
                         DebayerPixel(s, w, 0, y, 0, 1, y0, y1, colour, row);
                         interior(y, row);
                         DebayerPixel(s, w, w - 1, y, w - 2, w - 1, y0, y1, colour, row + (w - 1) * 3);
                     }
                 });
}

} // namespace capture
