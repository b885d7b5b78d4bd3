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
    // Interior rows: a red or blue site takes green from its four direct neighbours and the
    // other of red and blue from its four diagonals; a green site takes one colour from its
    // horizontal pair and the other from its vertical pair. The colours follow from the parities
    // alone, so the 3 x 3 block needs no bounds tests or lookups, and the divisions are shifts.
    const auto interior = [&](int32_t y, uint16_t* row)
    {
        const uint16_t* up = s + int64_t(y - 1) * w;
        const uint16_t* mid = s + int64_t(y) * w;
        const uint16_t* down = s + int64_t(y + 1) * w;
        // The site of parity p: red or blue (own) with the other colour on the diagonals.
        const auto colourSite = [&](int32_t x, int32_t own)
        {
            uint16_t* o = row + x * 3;
            o[own] = mid[x];
            o[1] = uint16_t((uint32_t(mid[x - 1]) + mid[x + 1] + up[x] + down[x]) >> 2);
            o[2 - own] = uint16_t((uint32_t(up[x - 1]) + up[x + 1] + down[x - 1] + down[x + 1]) >> 2);
        };
        // A green site: `across` is the colour of its horizontal neighbours, 2 - across above.
        const auto greenSite = [&](int32_t x, int32_t across)
        {
            uint16_t* o = row + x * 3;
            o[1] = mid[x];
            o[across] = uint16_t((uint32_t(mid[x - 1]) + mid[x + 1]) >> 1);
            o[2 - across] = uint16_t((uint32_t(up[x]) + down[x]) >> 1);
        };
        const int32_t* cr = colour[y & 1];
        // x = 1 is a green site when the row's odd columns are green.
        const bool greenFirst = cr[1] == 1;
        const int32_t own = greenFirst ? cr[0] : cr[1]; // the row's red or blue
        int32_t x = 1;
        if (greenFirst)
            for (; x + 1 < w - 1; x += 2)
            {
                greenSite(x, own);
                colourSite(x + 1, own);
            }
        else
            for (; x + 1 < w - 1; x += 2)
            {
                colourSite(x, own);
                greenSite(x + 1, own);
            }
        if (x < w - 1)
            greenFirst ? greenSite(x, own) : colourSite(x, own);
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
