/*
 * Cuts one row out of a wavefront map and converts its positions and values to plot pixels.
 * WavefrontSectionProfile validates the arrays, takes centre and radius from the mask, then fills
 * the columns and the value range. The two pixel functions rely on that range being non-empty, so
 * they belong after a successful section.
 */
#include "roddier/core/WavefrontProfileUnit.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roddier
{

// Every sample must be finite, including those outside the mask.
void CheckWavefrontMap(const TDoubleImage& map, const TByteMask& mask)
{
    const int32_t w = map.Width(), h = map.Height();
    if (w < 2 || h < 2)
        throw platform::Exception("The wavefront map must be at least 2 × 2 pixels.");
    if (mask.Height() != h)
        throw platform::Exception("The mask height does not match the wavefront map.");
    // All rows of one array have the width of row 0, so the map is rectangular by construction.
    for (int32_t y = 0; y < h; ++y)
    {
        if (mask.Width() != w)
            throw platform::Exception("The mask width does not match the wavefront map.");
        for (int32_t x = 0; x < w; ++x)
            if (!std::isfinite(map[y][x]))
                throw platform::Exception("The wavefront map contains NaN or Inf.");
    }
}

// The radius needs the finished centre, hence the second pass. Mask pixels at columns 2, 3 and 4
// of row 5 give centre (3, 5) and radius 1; a single pixel gives radius 0 and raises, which
// protects the division by RadiusPx.
void MaskCentreAndRadius(const TByteMask& mask, double& cx, double& cy, double& r)
{
    cx = cy = r = 0;
    double sx = 0, sy = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x] != 0)
            {
                sx += x;
                sy += y;
                ++n;
            }
    if (n == 0)
        throw platform::Exception("The pupil mask is empty.");
    cx = sx / double(n);
    cy = sy / double(n);
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x] != 0)
                r = std::max(r, std::hypot(x - cx, y - cy));
    if (!(r > 0))
        throw platform::Exception("A valid radius cannot be determined from the pupil mask.");
}

void WavefrontSectionProfile(const TDoubleImage& map, const TByteMask& mask, TWavefrontProfile& p, int32_t row)
{
    p = TWavefrontProfile{};
    CheckWavefrontMap(map, mask);
    MaskCentreAndRadius(mask, p.CenterX, p.CenterY, p.RadiusPx);
    const int32_t w = map.Width(), h = map.Height();
    p.Row = row >= 0 ? row : int32_t(platform::Round(p.CenterY));
    p.Row = std::clamp(p.Row, 0, h - 1);
    p.X.assign(size_t(w), 0.0);
    p.Opd.assign(size_t(w), 0.0);
    p.InPupil.assign(size_t(w), 0);
    p.MinNm = std::numeric_limits<double>::infinity();
    p.MaxNm = -std::numeric_limits<double>::infinity();
    int32_t count = 0;
    for (int32_t j = 0; j < w; ++j)
    {
        // Within the pupil this stays in -1 .. 1, because the radius is the largest distance;
        // columns outside may exceed it.
        p.X[j] = (j - p.CenterX) / p.RadiusPx;
        p.InPupil[j] = mask[p.Row][j] != 0;
        if (!p.InPupil[j])
            continue;
        const double v = map[p.Row][j];
        p.Opd[j] = v;
        p.MinNm = std::min(p.MinNm, v);
        p.MaxNm = std::max(p.MaxNm, v);
        ++count;
    }
    // Tested before the range is used, since without pupil points the limits are still infinite.
    if (count < 2)
        throw platform::Exception("The selected horizontal section does not contain enough pupil-mask points.");
    // Keeps the divisor in ProfileValueToPixel away from 0: a flat 12 nm section becomes 11.5 ..
    // 12.5 and plots at mid-height.
    if (std::abs(p.MaxNm - p.MinNm) <= 1e-30)
    {
        p.MinNm -= 0.5;
        p.MaxNm += 0.5;
    }
}

// With left 10 and width 200, x = 0 gives 110 and x = 1 gives 210.
int32_t ProfileXToPixel(int32_t left, int32_t width, double x)
{
    return left + int32_t(platform::Round((x + 1) * 0.5 * width));
}

// Larger values get smaller pixel rows. For a range of -10 .. 30 nm, top 20 and height 200, the
// value 0 gives 20 + 30 / 40 * 200 = 170.
int32_t ProfileValueToPixel(const TWavefrontProfile& p, int32_t top, int32_t height, double v)
{
    return top + int32_t(platform::Round((p.MaxNm - v) / (p.MaxNm - p.MinNm) * height));
}

} // namespace roddier
