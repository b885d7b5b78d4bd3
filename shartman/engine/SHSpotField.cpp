#include "shartman/engine/SHSpotField.h"

#include "framework/image/shared/OrvoMedian.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace shartman
{

namespace
{

constexpr double kMinNoise = 1e-6;
constexpr int32_t kMinSamples = 16;

// max(1, round(sqrt(area / samples))) evaluated in single precision, halves to even.
int32_t SampleStep(double area, float samples)
{
    const float root = std::sqrt(float(area) / samples);
    return int32_t(std::max<int64_t>(1, platform::Round(double(root))));
}

// Element n div 2 of the ascending order of the samples (the upper middle one for an even
// count). The samples hold no NaN, so the order is a strict weak one.
double UpperMiddle(std::vector<double>& samples, std::vector<double>& scratch)
{
    return framework::SelectUpperMedian(samples.data(), samples.data() + samples.size(), 0.0, scratch);
}

// The threads of a pass over the tiles, columns or rows of a frame: the kept threads, within
// the calling thread's budget.
int32_t PassThreads()
{
    return platform::ThreadBudget(platform::ProcessorCount());
}

// Runs body(lo, hi) over 0 .. count - 1 in chunks on the kept threads; every index is
// independent of the others, so the order the chunks run in does not change a result.
void ForEachIndex(int32_t count, int32_t chunk, const std::function<void(int32_t lo, int32_t hi)>& body)
{
    if (count <= 0)
        return;
    platform::ParallelChunks(0, count - 1, chunk, PassThreads(),
                             [&](int64_t lo, int64_t hi) { body(int32_t(lo), int32_t(hi)); });
}

// Tile boundaries start(k) = k * size div count, k = 0 .. count, and the tile centres.
void TileSpans(int32_t size, int32_t count, std::vector<int32_t>& start, std::vector<double>& centre)
{
    start.resize(size_t(count) + 1);
    for (int32_t k = 0; k <= count; ++k)
        start[size_t(k)] = int32_t(int64_t(k) * size / count);
    centre.resize(size_t(count));
    for (int32_t k = 0; k < count; ++k)
        centre[size_t(k)] = 0.5 * (double(start[size_t(k)]) + double(start[size_t(k) + 1] - 1));
}

// Segment and weight of coordinate `at` between tile centres: the coordinate is clamped to the
// first and last centre; the segment advances from `seg` while it is below n - 2 and the
// coordinate lies beyond the next centre.
double SegmentWeight(const std::vector<double>& centre, double at, int32_t& seg)
{
    const auto n = int32_t(centre.size());
    if (n == 1)
    {
        seg = 0;
        return 0;
    }
    at = std::clamp(at, centre.front(), centre.back());
    while (seg < n - 2 && at > centre[size_t(seg) + 1])
        ++seg;
    return (at - centre[size_t(seg)]) / std::max(1e-9, centre[size_t(seg) + 1] - centre[size_t(seg)]);
}

// Tiles along an axis: max(1, round(size / tile)), halves to even.
int32_t TileCount(int32_t size, double tile)
{
    return int32_t(std::max(1.0, std::nearbyint(double(size) / tile)));
}

} // namespace

void RobustLevelAndNoise(const TDoubleImage& image, double& level, double& noise)
{
    level = 0;
    noise = kMinNoise;
    const int32_t h = image.Height();
    const int32_t w = image.Width();
    if (h == 0)
        return;
    const int32_t s = SampleStep(double(w) * double(h), 200000.0f);
    std::vector<double> samples;
    samples.reserve(size_t(h / s + 1) * size_t(w / s + 1));
    for (int32_t y = 0; y < h; y += s)
    {
        const double* row = image[y];
        for (int32_t x = (y / s) % s; x < w; x += s)
            if (std::isfinite(row[x]))
                samples.push_back(row[x]);
    }
    if (int64_t(samples.size()) < kMinSamples)
        return;
    std::vector<double> scratch;
    const double lv = UpperMiddle(samples, scratch);
    for (double& v : samples)
        v = std::abs(v - lv);
    const double dev = UpperMiddle(samples, scratch);
    level = lv;
    noise = std::max(kMinNoise, 1.4826 * dev);
}

void TileBackground(TDoubleImage& background, const TDoubleImage& image, double tileSize)
{
    const int32_t h = image.Height();
    const int32_t w = image.Width();
    background.Assign(h, w, 0.0);
    if (h == 0)
        return;
    // A tile size that is not a number, or below 16, gives 16-pixel tiles; a huge one a single
    // tile (the cap only keeps the rounding inside the integers).
    const double t = std::isfinite(tileSize) ? std::max(16.0, std::nearbyint(std::min(tileSize, 1e9))) : 16.0;
    const int32_t nty = TileCount(h, t);
    const int32_t ntx = TileCount(w, t);
    std::vector<int32_t> ys, xs;
    std::vector<double> cy, cx;
    TileSpans(h, nty, ys, cy);
    TileSpans(w, ntx, xs, cx);

    // Tile medians; a tile without a finite sample is NaN until its neighbours fill it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> tile(size_t(nty) * size_t(ntx), nan);
    ForEachIndex(nty, 1,
                 [&](int32_t ty0, int32_t ty1)
                 {
                     std::vector<double> samples, scratch;
                     for (int32_t ty = ty0; ty <= ty1; ++ty)
                         for (int32_t tx = 0; tx < ntx; ++tx)
                         {
                             const int32_t y0 = ys[size_t(ty)], y1 = ys[size_t(ty) + 1];
                             const int32_t x0 = xs[size_t(tx)], x1 = xs[size_t(tx) + 1];
                             const int32_t step = SampleStep(double(y1 - y0) * double(x1 - x0), 1500.0f);
                             samples.clear();
                             for (int32_t y = y0; y < y1; y += step)
                             {
                                 const double* row = image[y];
                                 for (int32_t x = x0; x < x1; x += step)
                                     if (std::isfinite(row[x]))
                                         samples.push_back(row[x]);
                             }
                             if (!samples.empty())
                                 tile[size_t(ty) * size_t(ntx) + size_t(tx)] = UpperMiddle(samples, scratch);
                         }
                 });

    // 3 x 3 median of the tile values that exist (and are numbers); none at all gives 0.
    std::vector<double> smooth(tile.size());
    for (int32_t ty = 0; ty < nty; ++ty)
        for (int32_t tx = 0; tx < ntx; ++tx)
        {
            double v[9];
            int32_t n = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                {
                    const int32_t yy = ty + dy, xx = tx + dx;
                    if (yy < 0 || yy >= nty || xx < 0 || xx >= ntx)
                        continue;
                    const double e = tile[size_t(yy) * size_t(ntx) + size_t(xx)];
                    if (!std::isnan(e))
                        v[n++] = e;
                }
            smooth[size_t(ty) * size_t(ntx) + size_t(tx)] = n > 0 ? framework::SelectMedian(v, v + n) : 0.0;
        }

    // Bilinear interpolation between the tile centres. The column segments and weights are
    // the same for every row, so they are found once.
    std::vector<int32_t> colSeg(static_cast<size_t>(w));
    std::vector<double> colWeight(static_cast<size_t>(w));
    int32_t seg = 0;
    for (int32_t x = 0; x < w; ++x)
    {
        colWeight[size_t(x)] = SegmentWeight(cx, double(x), seg);
        colSeg[size_t(x)] = seg;
    }
    const int32_t nextX = ntx > 1 ? 1 : 0;
    const int32_t nextY = nty > 1 ? 1 : 0;
    int32_t rowSeg = 0;
    for (int32_t y = 0; y < h; ++y)
    {
        const double wy = SegmentWeight(cy, double(y), rowSeg);
        const double* t0 = smooth.data() + size_t(rowSeg) * size_t(ntx);
        const double* t1 = smooth.data() + size_t(rowSeg + nextY) * size_t(ntx);
        double* out = background[y];
        for (int32_t x = 0; x < w; ++x)
        {
            const int32_t i = colSeg[size_t(x)];
            const double wx = colWeight[size_t(x)];
            const double top = (1 - wx) * t0[i] + wx * t0[i + nextX];
            const double bottom = (1 - wx) * t1[i] + wx * t1[i + nextX];
            out[x] = (1 - wy) * top + wy * bottom;
        }
    }
}

void BoxSmooth3(const TDoubleImage& image, TDoubleImage& smoothed)
{
    const int32_t h = image.Height();
    const int32_t w = image.Width();
    // Reallocated for any size difference (a row count alone would leave short rows).
    if (smoothed.Height() != h || smoothed.Width() != w || &smoothed == &image)
    {
        TDoubleImage fresh(h, w, 0.0);
        if (&smoothed == &image)
        {
            BoxSmooth3(image, fresh);
            smoothed = std::move(fresh);
            return;
        }
        smoothed = std::move(fresh);
    }
    if (h == 0)
        return;
    // Horizontal pass into the output, then the vertical pass through three row buffers.
    for (int32_t y = 0; y < h; ++y)
    {
        const double* in = image[y];
        double* out = smoothed[y];
        for (int32_t x = 0; x < w; ++x)
        {
            const double l = in[std::max(0, x - 1)];
            const double r = in[std::min(w - 1, x + 1)];
            out[x] = (l + in[x] + r) / 3;
        }
    }
    std::vector<double> above(smoothed[0], smoothed[0] + w);
    std::vector<double> here(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y)
    {
        std::copy(smoothed[y], smoothed[y] + w, here.begin());
        const double* below = smoothed[std::min(h - 1, y + 1)];
        double* out = smoothed[y];
        for (int32_t x = 0; x < w; ++x)
            out[x] = (above[size_t(x)] + here[size_t(x)] + below[x]) / 3;
        above.swap(here);
    }
}

void RemoveLinePattern(TSpotField& field)
{
    TDoubleImage& c = field.Corrected;
    const TDoubleImage& s = field.Smoothed;
    const int32_t h = c.Height();
    const int32_t w = c.Width();
    if (h == 0 || s.Height() != h || s.Width() != w)
        return;
    const double th = 3 * field.SmoothNoise;

    // Columns, in blocks of adjacent columns so that the rows are read in order; the blocks side
    // by side.
    constexpr int32_t kBlock = 64;
    std::vector<double> offset(size_t(w), 0.0);
    ForEachIndex((w + kBlock - 1) / kBlock, 1,
                 [&](int32_t b0, int32_t b1)
                 {
                     std::vector<std::vector<double>> col(kBlock);
                     std::vector<double> scratch;
                     for (int32_t x0 = b0 * kBlock; x0 <= b1 * kBlock; x0 += kBlock)
                     {
                         const int32_t n = std::min(kBlock, w - x0);
                         for (int32_t k = 0; k < n; ++k)
                             col[size_t(k)].clear();
                         for (int32_t y = 0; y < h; ++y)
                         {
                             const double* cr = c[y] + x0;
                             const double* sr = s[y] + x0;
                             for (int32_t k = 0; k < n; ++k)
                                 if (sr[k] < th && std::isfinite(cr[k]))
                                     col[size_t(k)].push_back(cr[k]);
                         }
                         for (int32_t k = 0; k < n; ++k)
                             if (int64_t(col[size_t(k)].size()) >= kMinSamples)
                                 offset[size_t(x0 + k)] = UpperMiddle(col[size_t(k)], scratch);
                     }
                 });

    // Rows, from the column-corrected values (each row takes its columns' offsets first); the
    // mask is still the smoothed image's. The rows side by side.
    ForEachIndex(h, 16,
                 [&](int32_t y0, int32_t y1)
                 {
                     std::vector<double> row, scratch;
                     row.reserve(size_t(w));
                     for (int32_t y = y0; y <= y1; ++y)
                     {
                         double* cr = c[y];
                         const double* sr = s[y];
                         for (int32_t x = 0; x < w; ++x)
                             cr[x] -= offset[size_t(x)];
                         row.clear();
                         for (int32_t x = 0; x < w; ++x)
                             if (sr[x] < th && std::isfinite(cr[x]))
                                 row.push_back(cr[x]);
                         if (int64_t(row.size()) < kMinSamples)
                             continue;
                         const double off = UpperMiddle(row, scratch);
                         for (int32_t x = 0; x < w; ++x)
                             cr[x] -= off;
                     }
                 });
}

void BuildSpotField(TSpotField& field, TDoubleImage&& image, double pitch, double saturationLevel)
{
    TDoubleImage taken = std::move(image); // the image may be the field's own Raw
    field = TSpotField{};
    field.Raw = std::move(taken);
    field.SaturationLevel = saturationLevel;
    field.Pitch = pitch;
    const TDoubleImage& raw = field.Raw;
    const int32_t h = raw.Height();
    const int32_t w = raw.Width();
    if (h == 0)
        return;

    TDoubleImage& corr = field.Corrected;
    TileBackground(corr, raw, pitch);
    double noise = 0;
    RobustLevelAndNoise(corr, field.Background, noise);
    // Corrected = Raw - background model, in the background's own storage.
    for (int32_t y = 0; y < h; ++y)
    {
        const double* in = raw[y];
        double* out = corr[y];
        for (int32_t x = 0; x < w; ++x)
            out[x] = in[x] - out[x];
    }
    double m = 0;
    RobustLevelAndNoise(corr, m, field.Noise);
    for (double& v : corr.Values())
        v -= m;
    field.Background += m;

    double level = 0;
    BoxSmooth3(corr, field.Smoothed);
    RobustLevelAndNoise(field.Smoothed, level, field.SmoothNoise);
    RemoveLinePattern(field);

    RobustLevelAndNoise(corr, level, field.Noise);
    BoxSmooth3(corr, field.Smoothed);
    RobustLevelAndNoise(field.Smoothed, level, field.SmoothNoise);
}

void BuildSpotField(TSpotField& field, const TDoubleImage& image, double pitch, double saturationLevel)
{
    BuildSpotField(field, image.Clone(), pitch, saturationLevel);
}

} // namespace shartman
