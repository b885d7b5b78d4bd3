/*
 * Brings a wavefront result onto a finer square grid for display and later averages the drawn
 * picture back down by whole factors. NormalizeWavefrontPupil samples the raw and filtered maps
 * through SampleInsideMask, so pixels outside the pupil never mix into the edge, and hands over to
 * ResampleWavefrontSquare when there is no mask or the raw map is too small. A radius from
 * WavefrontPupilRadius fits its scaling because both measure from the middle of the raw map. The
 * functions share no state; rows that run in parallel write only to their own part of the output.
 */
#include "roddier/field/SupersampledViews.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roddier
{

namespace
{

// Takes 64-bit coordinates so that callers can ask about neighbours far outside the map. The
// position must lie inside both images, which makes the narrowing casts valid and lets mask and
// map differ in size.
bool MaskedAt(const TDoubleImage& map, const TByteMask& mask, int64_t x, int64_t y)
{
    return x >= 0 && y >= 0 && x < map.Width() && y < map.Height() && x < mask.Width() && y < mask.Height() &&
           mask[int32_t(y)][int32_t(x)] != 0;
}

// Bilinear with indices clamped to the last row and column and the position clamped to the map.
double ClampedBilinear(const TDoubleImage& map, double x, double y)
{
    // Needs at least one pixel, since the clamp limits would otherwise cross; ResampleMap returns
    // before calling it for an empty source.
    const int32_t w = map.Width(), h = map.Height();
    x = std::clamp(x, 0.0, double(w - 1));
    y = std::clamp(y, 0.0, double(h - 1));
    const int32_t x0 = std::min(int32_t(std::floor(x)), w - 1), y0 = std::min(int32_t(std::floor(y)), h - 1);
    // On the last column x1 equals x0 and fx is 0, so the edge sample comes back unchanged.
    const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    return (map[y0][x0] * (1 - fx) + map[y0][x1] * fx) * (1 - fy) + (map[y1][x0] * (1 - fx) + map[y1][x1] * fx) * fy;
}

void ResampleMap(TDoubleImage& out, const TDoubleImage& src, int32_t n)
{
    // The output is cleared before the source is read, so the two must be different images. An
    // empty source leaves an n x n map of zeros.
    out.Assign(n, n, 0.0);
    if (src.Width() <= 0 || src.Height() <= 0)
        return;
    // Corners map onto corners: 101 source columns on n = 201 give sx = 0.5, so output column 3
    // reads source position 1.5. n must be at least 2.
    const double sx = double(src.Width() - 1) / (n - 1), sy = double(src.Height() - 1) / (n - 1);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            out[i][j] = ClampedBilinear(src, sx * j, sy * i);
}

// Rows first .. last of the reduced picture: each pixel the rounded mean of its fx x fy block.
void DownsampleRows(const TRgbImage& picture, TRgbImage& out, int32_t fx, int32_t fy, int32_t first, int32_t last)
{
    const int32_t ws = picture.Width;
    const uint64_t m = uint64_t(fx) * uint64_t(fy);
    std::vector<uint64_t> sums(size_t(out.Width) * 3);
    for (int32_t ty = first; ty <= last; ++ty)
    {
        std::fill(sums.begin(), sums.end(), 0);
        for (int32_t sy = ty * fy; sy < (ty + 1) * fy; ++sy)
        {
            const uint8_t* line = RgbImageLine(picture, sy);
            for (int32_t sx = 0; sx < ws; ++sx)
            {
                uint64_t* s = &sums[size_t(sx / fx) * 3];
                s[0] += line[3 * sx];
                s[1] += line[3 * sx + 1];
                s[2] += line[3 * sx + 2];
            }
        }
        uint8_t* dst = RgbImageLine(out, ty);
        // The mean is formed on a 16-bit scale, rounded there, and its high byte kept. In a 2 x 2
        // block a sum of 1020 gives 65535 and then 255, 510 gives 32768 and then 128, and 402
        // gives 25829 and then 100.
        for (size_t k = 0; k < sums.size(); ++k)
            dst[k] = uint8_t(((sums[k] * 257 + m / 2) / m) >> 8);
    }
}

} // namespace

double SampleInsideMask(const TDoubleImage& map, const TByteMask& mask, double x, double y)
{
    const int32_t w = map.Width(), h = map.Height();
    if (w <= 0 || h <= 0 || !std::isfinite(x) || !std::isfinite(y))
        return 0;
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    // Keeps the conversion to integers in range; positions further out go straight to the ring
    // search.
    if (std::fabs(fx0) < 1e9 && std::fabs(fy0) < 1e9)
    {
        const int64_t x0 = int64_t(fx0), y0 = int64_t(fy0);
        const double fx = x - fx0, fy = y - fy0;
        double sum = 0, weight = 0;
        const int64_t nx[4] = {x0, x0 + 1, x0, x0 + 1}, ny[4] = {y0, y0, y0 + 1, y0 + 1};
        const double nw[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
        // Dividing by the weight actually collected keeps the level right at the pupil edge. With
        // fx = 0.25, fy = 0 and only the right neighbour masked, sum is 0.25 v and weight 0.25, so
        // the result is v and not a quarter of it.
        for (int32_t k = 0; k < 4; ++k)
            if (MaskedAt(map, mask, nx[k], ny[k]))
            {
                sum += nw[k] * map[int32_t(ny[k])][int32_t(nx[k])];
                weight += nw[k];
            }
        // A masked neighbour whose own weight is zero does not count, which avoids dividing 0 by
        // 0.
        if (weight > 1e-12)
            return sum / weight;
    }
    // The rings: the nearest masked sample at Chebyshev distance k from the rounded position,
    // rows from the top, columns from the left; the first ring with one decides.
    const double rx = std::clamp(double(platform::Round(std::clamp(x, -4e9, 4e9))), -4e9, 4e9);
    const double ry = std::clamp(double(platform::Round(std::clamp(y, -4e9, 4e9))), -4e9, 4e9);
    const int64_t cx = int64_t(rx), cy = int64_t(ry);
    const int64_t limit = std::max(w, h);
    // Ring 0 can be skipped: the rounded position is one of the four neighbours with a weight of
    // at least 0.25, so a masked sample there has already been returned. The limit lets the rings
    // cover the whole map from any centre inside it; a centre too far outside ends with 0.
    for (int64_t k = 1; k <= limit; ++k)
    {
        bool found = false;
        double best = 0, bestD2 = 0;
        for (int64_t yy = std::max<int64_t>(cy - k, 0); yy <= std::min<int64_t>(cy + k, h - 1); ++yy)
        {
            const bool edgeRow = yy == cy - k || yy == cy + k;
            for (int64_t xx = std::max<int64_t>(cx - k, 0); xx <= std::min<int64_t>(cx + k, w - 1); ++xx)
            {
                if (!edgeRow && xx != cx - k && xx != cx + k)
                    continue;
                if (!MaskedAt(map, mask, xx, yy))
                    continue;
                // Distance is taken from the unrounded position, and the strict comparison keeps
                // the first of equally near samples.
                const double d2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
                if (!found || d2 < bestD2)
                {
                    found = true;
                    bestD2 = d2;
                    best = map[int32_t(yy)][int32_t(xx)];
                }
            }
        }
        // A later ring is not consulted even if it holds a closer sample: from (10.4, 10.4), (9,
        // 9) on ring 1 wins over (12, 10) on ring 2.
        if (found)
            return best;
    }
    return 0;
}

double WavefrontPupilRadius(const TWavefrontResult& wavefront)
{
    const TByteMask& mask = wavefront.Mask;
    // The middle comes from the wavefront map, not the mask, to agree with
    // NormalizeWavefrontPupil. An empty mask yields 0, which that function replaces with its
    // default radius.
    const double cx = (wavefront.Wavefront.Width() - 1) / 2.0, cy = (wavefront.Wavefront.Height() - 1) / 2.0;
    double r2 = 0;
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x] != 0)
                r2 = std::max(r2, (x - cx) * (x - cx) + (y - cy) * (y - cy));
    return std::sqrt(r2);
}

int32_t SupersampledGridSide(int32_t width, int32_t height)
{
    return std::max(512, 4 * std::max(width, height));
}

TWavefrontResult ResampleWavefrontSquare(const TWavefrontResult& source, int32_t side)
{
    int32_t n = side;
    if (n <= 1)
    {
        n = source.Wavefront.Width() > 0     ? source.Wavefront.Width()
            : source.FilteredMap.Width() > 0 ? source.FilteredMap.Width()
                                             : source.Mask.Width();
        // A width of 0 or 1 would make the steps below divide by zero.
        if (n < 2)
            n = 256;
    }
    n = std::max(n, 2);
    // Copying first carries over the fields that are not maps, such as FilteredRms, without
    // recomputing them. An empty Signal or Mask also stays empty, whereas the other two maps
    // become zeros of the new size.
    TWavefrontResult out = source;
    if (source.Signal.Width() > 0 && source.Signal.Height() > 0)
        ResampleMap(out.Signal, source.Signal, n);
    ResampleMap(out.Wavefront, source.Wavefront, n);
    ResampleMap(out.FilteredMap, source.FilteredMap, n);
    const TByteMask& m = source.Mask;
    if (m.Width() > 0 && m.Height() > 0)
    {
        out.Mask.Assign(n, n, uint8_t(0));
        const double sx = double(m.Width() - 1) / (n - 1), sy = double(m.Height() - 1) / (n - 1);
        for (int32_t i = 0; i < n; ++i)
        {
            // Nearest sampling keeps the stored mask values instead of blending them.
            const int32_t yy = int32_t(std::clamp<int64_t>(platform::Round(sy * i), 0, m.Height() - 1));
            for (int32_t j = 0; j < n; ++j)
                out.Mask[i][j] = m[yy][int32_t(std::clamp<int64_t>(platform::Round(sx * j), 0, m.Width() - 1))];
        }
    }
    return out;
}

TWavefrontResult NormalizeWavefrontPupil(const TWavefrontResult& source, int32_t side, double radius,
                                         double obstruction)
{
    const TDoubleImage& raw = source.Wavefront;
    if (raw.Width() < 2 || raw.Height() < 2 || source.Mask.Height() == 0)
        return ResampleWavefrontSquare(source, side);
    const int32_t n = std::max(side, 2);
    // Only the maps and the mask are rebuilt; Signal is left as zeros of the new size.
    TWavefrontResult out = source;
    out.Signal.Assign(n, n, 0.0);
    out.Wavefront.Assign(n, n, 0.0);
    out.FilteredMap.Assign(n, n, 0.0);
    out.Mask.Assign(n, n, uint8_t(0));
    const double cx = (raw.Width() - 1) / 2.0, cy = (raw.Height() - 1) / 2.0;
    // For a 200 x 300 map the default radius is 56 pixels.
    const double r = radius <= 2 ? 0.28 * std::min(raw.Width(), raw.Height()) : radius;
    // With n = 101 the middle is 50 and rOut is 42, so the pupil spans columns 8 to 92.
    const double c = (n - 1) / 2.0, rOut = 0.42 * (n - 1);
    const double e = std::clamp(obstruction, 0.0, 1.0);
    // Every output pixel is sampled on its own: the rows in chunks on the kept threads.
    platform::ParallelChunks(0, n - 1, 16, platform::ThreadBudget(platform::ProcessorCount()),
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int32_t i = int32_t(lo); i <= int32_t(hi); ++i)
                                 {
                                     const double v = (i - c) / rOut;
                                     for (int32_t j = 0; j < n; ++j)
                                     {
                                         const double u = (j - c) / rOut;
                                         const double rho2 = u * u + v * v;
                                         // Skipped pixels keep the zeros assigned above, in the
                                         // mask as well as in both maps.
                                         if (rho2 < e * e || rho2 > 1)
                                             continue;
                                         out.Mask[i][j] = 1;
                                         // u and v are in units of the pupil radius, so u = 1 at
                                         // the output edge reads the source at cx + r. Both maps
                                         // use the same position and stay aligned.
                                         out.Wavefront[i][j] =
                                             SampleInsideMask(raw, source.Mask, cx + u * r, cy + v * r);
                                         out.FilteredMap[i][j] =
                                             SampleInsideMask(source.FilteredMap, source.Mask, cx + u * r, cy + v * r);
                                     }
                                 }
                             });
    return out;
}

TRgbImage DownsampleToImage(const TRgbImage& picture, int32_t width, int32_t height)
{
    const int32_t w = std::max(1, width), h = std::max(1, height);
    const int32_t ws = picture.Width, hs = picture.Height;
    // A picture smaller than the target also fails here, since its side is then its own remainder.
    if (ws <= 0 || hs <= 0 || ws % w != 0 || hs % h != 0)
        throw platform::Exception("Star display: non-integral supersampling ratio.");
    const int32_t fx = ws / w, fy = hs / h;
    TRgbImage out = NewRgbImage(w, h);
    // Each output row is the mean of its own band of input rows: the rows side by side.
    platform::ParallelChunks(0, h - 1, 8, platform::ThreadBudget(platform::ProcessorCount()),
                             [&](int64_t first, int64_t last)
                             { DownsampleRows(picture, out, fx, fy, int32_t(first), int32_t(last)); });
    return out;
}

} // namespace roddier
