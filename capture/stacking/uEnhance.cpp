/*
 * Improves a 16-bit picture through float copies of its planes: red and blue are shifted onto
 * green, coloured fringes around bright objects are toned down, and fine detail is sharpened.
 * EnhanceFrame runs the chain in that order, because the halo step compares the channels pixel by
 * pixel and needs them in register first. Shifts are measured by trying offsets for the smallest
 * squared difference against green, then refined to a fraction of a pixel. The functions share no
 * state; they work on planes the caller owns, and the heavy loops run in bands of rows.
 */
#include "capture/stacking/uEnhance.h"

#include "capture/pipeline/uParallel.h"
#include "framework/image/shared/OrvoMedian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace capture
{

namespace
{

constexpr int32_t kMinBand = 64;
// Must exceed kSearch: Ssd reads plane a up to kSearch pixels away from x and y without a bounds
// check, and this border keeps those reads inside the plane.
constexpr int32_t kSsdMargin = 12;
constexpr int32_t kSearch = 10;

using TPlane = std::vector<float>;

bool ManualShiftActive(const TEnhanceSettings& s)
{
    return std::fabs(s.ShiftRX) >= 0.01 || std::fabs(s.ShiftRY) >= 0.01 || std::fabs(s.ShiftBX) >= 0.01 ||
           std::fabs(s.ShiftBY) >= 0.01;
}

// Mirrored at the border without repeating the edge pixel, then clipped.
inline int32_t Mirror(int32_t i, int32_t n)
{
    // With n = 5, index -2 becomes 2 and index 5 becomes 3. The clamp below matters for planes
    // smaller than the reach: with n = 3, index -8 mirrors to 8 and ends at 2.
    if (i < 0)
        i = -i;
    else if (i > n - 1)
        i = 2 * (n - 1) - i;
    return std::clamp(i, 0, n - 1);
}

void ExtractPlane(const TQVFrame& f, int32_t plane, float* out)
{
    const int32_t w = f.Width, p = f.Planes;
    const uint16_t* s = f.Pixels.data();
    ParallelForBands(
        0, f.Height - 1,
        [&](int32_t from, int32_t to, int32_t)
        {
            for (int64_t i = int64_t(from) * w; i < int64_t(to + 1) * w; ++i)
                out[i] = float(s[i * p + plane]);
        },
        kMinBand);
}

// Rounds and clips to 0..white, as halo removal, interpolation and sharpening leave fractions and
// sharpening can overshoot both ends.
void WritePlane(TQVFrame& f, int32_t plane, const float* in, int32_t white)
{
    const int32_t w = f.Width, p = f.Planes;
    uint16_t* d = f.Pixels.data();
    const float top = float(std::max(1, white));
    ParallelForBands(
        0, f.Height - 1,
        [&](int32_t from, int32_t to, int32_t)
        {
            for (int64_t i = int64_t(from) * w; i < int64_t(to + 1) * w; ++i)
            {
                const float v = std::nearbyint(in[i]); // halves to even
                d[i * p + plane] = uint16_t(std::clamp(v, 0.0f, top));
            }
        },
        kMinBand);
}

// Sum of squared differences between a, read at (x + dx, y + dy) and multiplied by scale, and b at
// (x, y). A positive dx therefore means that a's content lies to the right of b's. Sums are
// comparable only for the same step, since a larger step visits fewer pixels.
double Ssd(const float* a, const float* b, int32_t w, int32_t h, int32_t dx, int32_t dy, int32_t step, double scale)
{
    const int32_t y0 = kSsdMargin, y1 = h - kSsdMargin - 1, x0 = kSsdMargin, x1 = w - kSsdMargin - 1;
    auto rows = [&](int32_t from, int32_t to)
    {
        double sum = 0;
        for (int32_t y = from; y <= to; y += step)
        {
            const float* ra = a + int64_t(y + dy) * w + dx;
            const float* rb = b + int64_t(y) * w;
            for (int32_t x = x0; x <= x1; x += step)
            {
                const double d = ra[x] * scale - rb[x];
                sum += d * d;
            }
        }
        return sum;
    };
    // Coarse sums stay in one run: each band would restart the stepping at its own first row and
    // so sample other rows.
    if (step != 1)
        return rows(y0, y1);
    // One slot per band index, so that bands never write to the same sum; the slots are added
    // afterwards.
    std::array<double, 64> sums{};
    ParallelForBands(
        y0, y1, [&](int32_t from, int32_t to, int32_t index) { sums[size_t(index)] = rows(from, to); }, kMinBand);
    double total = 0;
    for (const double s : sums)
        total += s;
    return total;
}

// Offset of the lowest point of the parabola through a, b, c at -1, 0, 1. For 4, 1, 2 the
// curvature d is 4 and the result 0.25, towards the smaller neighbour. A flat or downward curve
// has no usable minimum and gives 0; the clamp keeps the result within half a pixel.
double Vertex(double a, double b, double c)
{
    const double d = a - 2 * b + c;
    if (d <= 1e-12)
        return 0;
    return std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
}

// Deep copy that also takes a frame without a picture.
void CopyFrame(const TQVFrame& source, TQVFrame& destination)
{
    if (source.Width > 0 && source.Height > 0)
    {
        destination.Assign(source);
        return;
    }
    destination.Empty();
    destination.Planes = source.Planes;
    destination.AssignInfo(source);
}

} // namespace

bool EnhanceIsActive(const TEnhanceSettings& s)
{
    return s.AutoAlign || s.HaloPct > 0 || ManualShiftActive(s) || s.Sharpen[0] != 0 || s.Sharpen[1] != 0 ||
           s.Sharpen[2] != 0;
}

bool IsLargeFrame(const TQVFrame& frame)
{
    // Widened before multiplying so that the product cannot overflow 32 bits; 2000 x 2000 already
    // counts as large.
    return int64_t(frame.Width) * frame.Height >= 4000000;
}

// Background level taken from the outermost rows and columns; being a median, it is hardly moved
// by a few stars on the edge. Corner pixels enter twice. Needs w and h of at least 1.
float BorderMedian(const float* plane, int32_t w, int32_t h)
{
    std::vector<float> v;
    v.reserve(size_t(2 * w + 2 * h));
    for (int32_t x = 0; x < w; ++x)
    {
        v.push_back(plane[x]);
        v.push_back(plane[int64_t(h - 1) * w + x]);
    }
    for (int32_t y = 0; y < h; ++y)
    {
        v.push_back(plane[int64_t(y) * w]);
        v.push_back(plane[int64_t(y) * w + w - 1]);
    }
    return framework::SelectUpperMedian(v.data(), v.data() + v.size(), 0.0f);
}

// Smooths with the weights 1 4 6 4 1 over 16, first along rows, then along columns, with the taps
// step pixels apart. The weights sum to 1, so flat areas keep their level. tmp must be a separate
// buffer from src and dst.
void AtrousSmooth(const float* src, float* tmp, float* dst, int32_t w, int32_t h, int32_t step)
{
    constexpr float k0 = 6.0f / 16, k1 = 4.0f / 16, k2 = 1.0f / 16;
    ParallelForBands(
        0, h - 1,
        [&](int32_t from, int32_t to, int32_t)
        {
            for (int32_t y = from; y <= to; ++y)
            {
                const float* r = src + int64_t(y) * w;
                float* o = tmp + int64_t(y) * w;
                for (int32_t x = 0; x < w; ++x)
                    o[x] = k2 * r[Mirror(x - 2 * step, w)] + k1 * r[Mirror(x - step, w)] + k0 * r[x] +
                           k1 * r[Mirror(x + step, w)] + k2 * r[Mirror(x + 2 * step, w)];
            }
        },
        kMinBand);
    // A second parallel run, because the column pass reads rows of tmp that other bands fill; the
    // row pass has to be complete first.
    ParallelForBands(
        0, h - 1,
        [&](int32_t from, int32_t to, int32_t)
        {
            for (int32_t y = from; y <= to; ++y)
            {
                const float* a = tmp + int64_t(Mirror(y - 2 * step, h)) * w;
                const float* b = tmp + int64_t(Mirror(y - step, h)) * w;
                const float* c = tmp + int64_t(y) * w;
                const float* d = tmp + int64_t(Mirror(y + step, h)) * w;
                const float* e = tmp + int64_t(Mirror(y + 2 * step, h)) * w;
                float* o = dst + int64_t(y) * w;
                for (int32_t x = 0; x < w; ++x)
                    o[x] = k2 * a[x] + k1 * b[x] + k0 * c[x] + k1 * d[x] + k2 * e[x];
            }
        },
        kMinBand);
}

// Splits the plane into detail layers, each the difference between two successive smoothings, and
// adds every layer back times its gain. A gain of 0 leaves a layer as it is, and -1 removes it.
// gains must hold highestScale + 1 values.
void WaveletSharpen(float* plane, int32_t w, int32_t h, const double* gains, int32_t highestScale)
{
    int32_t last = -1;
    // Smoothing can stop after the last scale in use, but not skip earlier ones, as each scale is
    // built from the one before: gains 0, 0.5, 0 still run scales 0 and 1.
    for (int32_t s = 0; s <= highestScale; ++s)
        if (gains[s] != 0)
            last = s;
    if (last < 0 || w <= 0 || h <= 0)
        return;
    const size_t n = size_t(w) * size_t(h);
    // cur is a copy, so the layers come from the unsharpened picture while plane collects the
    // result.
    TPlane cur(plane, plane + n), next(n), tmp(n);
    for (int32_t s = 0; s <= last; ++s)
    {
        AtrousSmooth(cur.data(), tmp.data(), next.data(), w, h, 1 << s);
        const float gain = float(gains[s]);
        if (gain != 0)
            ParallelForBands(
                0, h - 1,
                [&](int32_t from, int32_t to, int32_t)
                {
                    for (int64_t i = int64_t(from) * w; i < int64_t(to + 1) * w; ++i)
                        plane[i] += gain * (cur[size_t(i)] - next[size_t(i)]);
                },
                kMinBand);
        // The smoothed plane is the input of the next scale; the old input becomes its scratch
        // output.
        std::swap(cur, next);
    }
}

// Finds the offset at which a matches b best, in the sign that ShiftPlane expects for moving a
// onto b. When it returns false, dx and dy are 0.
bool MeasureShiftSsd(const float* a, const float* b, int32_t w, int32_t h, double& dx, double& dy)
{
    dx = 0;
    dy = 0;
    // At 40 pixels the margins on both sides leave 16 to compare.
    if (w < 40 || h < 40)
        return false;
    double sumA = 0, sumB = 0;
    const int64_t n = int64_t(w) * h;
    for (int64_t i = 0; i < n; ++i)
    {
        sumA += a[i];
        sumB += b[i];
    }
    // Written as a negation so that a NaN sum is refused too; it also guards the division below.
    if (!(sumA > 0) || !(sumB > 0))
        return false;
    // Brings both planes to the same total, so that a difference in channel brightness does not
    // pass for misalignment.
    const double scale = sumB / sumA;

    // The coarse search samples every second pixel or sparser: a 1600 pixel side gives a step of
    // 10.
    const int32_t coarse = std::max(2, std::max(w, h) / 160);
    double best = std::numeric_limits<double>::max();
    int32_t bx = 0, by = 0;
    for (int32_t y = -kSearch; y <= kSearch; ++y)
        for (int32_t x = -kSearch; x <= kSearch; ++x)
        {
            const double v = Ssd(a, b, w, h, x, y, coarse, scale);
            if (v < best)
            {
                best = v;
                bx = x;
                by = y;
            }
        }
    // A minimum on the rim of the search square may only be the slope towards a better one outside
    // it, so it is not accepted.
    if (std::abs(bx) == kSearch || std::abs(by) == kSearch)
        return false;

    double grid[3][3];
    auto fill = [&]
    {
        for (int32_t oy = -1; oy <= 1; ++oy)
            for (int32_t ox = -1; ox <= 1; ++ox)
                grid[oy + 1][ox + 1] = Ssd(a, b, w, h, bx + ox, by + oy, 1, scale);
    };
    fill();
    // Full-resolution sums may favour a neighbour of the coarse result. The break leaves just the
    // inner loop, so the scan goes on with the next row of the refilled grid and the centre moves
    // at most three times.
    for (int32_t oy = -1; oy <= 1; ++oy)
        for (int32_t ox = -1; ox <= 1; ++ox)
            if (grid[oy + 1][ox + 1] < grid[1][1])
            {
                bx += ox;
                by += oy;
                // Besides refusing rim results, this keeps the next fill, which looks one pixel
                // further, within the Ssd margin.
                if (std::abs(bx) >= kSearch || std::abs(by) >= kSearch)
                    return false;
                fill();
                break;
            }
    // The fraction is fitted per axis, through the middle row and the middle column of the grid.
    dx = bx + Vertex(grid[1][0], grid[1][1], grid[1][2]);
    dy = by + Vertex(grid[0][1], grid[1][1], grid[2][1]);
    return true;
}

// Each output pixel is read from (x + dx, y + dy) with bilinear interpolation, so a positive dx
// moves the content left. Positions beyond the border are clamped, which repeats the edge.
void ShiftPlane(float* plane, int32_t w, int32_t h, double dx, double dy)
{
    if ((std::fabs(dx) < 0.01 && std::fabs(dy) < 0.01) || w <= 0 || h <= 0)
        return;
    TPlane out(size_t(w) * size_t(h));
    // Keeps the right and lower neighbours inside: for w = 100 the largest position is 98.999,
    // which reads pixels 98 and 99. For a side of 1 the limit is negative, hence the max with 0
    // below.
    const double maxX = w - 1.001, maxY = h - 1.001;
    ParallelForBands(
        0, h - 1,
        [&](int32_t from, int32_t to, int32_t)
        {
            for (int32_t y = from; y <= to; ++y)
            {
                const double sy = std::clamp(y + dy, 0.0, std::max(0.0, maxY));
                const int32_t y0 = int32_t(sy);
                const int32_t y1 = std::min(y0 + 1, h - 1);
                const double fy = sy - y0;
                for (int32_t x = 0; x < w; ++x)
                {
                    const double sx = std::clamp(x + dx, 0.0, std::max(0.0, maxX));
                    const int32_t x0 = int32_t(sx);
                    const int32_t x1 = std::min(x0 + 1, w - 1);
                    const double fx = sx - x0;
                    const float* r0 = plane + int64_t(y0) * w;
                    const float* r1 = plane + int64_t(y1) * w;
                    const double top = r0[x0] + (r0[x1] - r0[x0]) * fx;
                    const double bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
                    out[size_t(y) * size_t(w) + size_t(x)] = float(top + (bottom - top) * fy);
                }
            }
        },
        kMinBand);
    std::copy(out.begin(), out.end(), plane);
}

// All or nothing: both channels are measured before either is moved, so on false the planes are
// untouched and shift is at its defaults.
bool AlignRGB(float* r, const float* g, float* b, int32_t w, int32_t h, TRGBShift& shift)
{
    shift = TRGBShift{};
    TRGBShift measured;
    if (!MeasureShiftSsd(r, g, w, h, measured.RX, measured.RY) ||
        !MeasureShiftSsd(b, g, w, h, measured.BX, measured.BY))
        return false;
    measured.Ok = true;
    shift = measured;
    ShiftPlane(r, w, h, shift.RX, shift.RY);
    ShiftPlane(b, w, h, shift.BX, shift.BY);
    return true;
}

void AlignAndShift(float* r, const float* g, float* b, int32_t w, int32_t h, const TEnhanceSettings& s,
                   TRGBShift& shift)
{
    shift = TRGBShift{};
    if (s.AutoAlign)
    {
        TRGBShift measured;
        if (MeasureShiftSsd(r, g, w, h, measured.RX, measured.RY) &&
            MeasureShiftSsd(b, g, w, h, measured.BX, measured.BY))
        {
            measured.Ok = true;
            shift = measured;
        }
    }
    // Measured and manual shift are combined so that the plane is interpolated only once. The
    // manual part is subtracted, so a positive ShiftRX moves red to the right: measured 1.5 and
    // manual 0.5 read at x + 1.0. The manual part applies even when the measurement failed, and
    // shift reports the measured part alone.
    ShiftPlane(r, w, h, shift.RX - s.ShiftRX, shift.RY - s.ShiftRY);
    ShiftPlane(b, w, h, shift.BX - s.ShiftBX, shift.BY - s.ShiftBY);
}

// Near bright objects, pulls red and blue in the faint surroundings towards the colour of the
// bright cores; green is the reference and stays unchanged. Returns false, with the planes
// untouched, when there is no signal to work from.
bool RemoveColorHalo(float* r, const float* g, float* b, int32_t w, int32_t h, double strength)
{
    const int64_t n = int64_t(w) * h;
    if (n <= 63 || !(strength > 0))
        return false;
    const double bgR = BorderMedian(r, w, h), bgG = BorderMedian(g, w, h), bgB = BorderMedian(b, w, h);
    double peak = 0;
    for (int64_t i = 0; i < n; ++i)
        peak = std::max(peak, g[i] - bgG);
    if (peak <= 0)
        return false;
    const double threshold = 0.25 * peak;
    std::vector<float> bright;
    for (int64_t i = 0; i < n; ++i)
        if (g[i] - bgG >= threshold)
            bright.push_back(float(g[i] - bgG));
    if (bright.size() <= 3)
        return false;
    // Typical brightness of the bright pixels above background. Pixels from 0.6 of it upwards are
    // cores: they supply the colour ratios and are never altered.
    const double starLevel = framework::SelectUpperMedian(bright.data(), bright.data() + bright.size(), 0.0f);

    double sr = 0, sg = 0, sb = 0;
    for (int64_t i = 0; i < n; ++i)
        if (g[i] - bgG >= 0.6 * starLevel)
        {
            sr += r[i] - bgR;
            sg += g[i] - bgG;
            sb += b[i] - bgB;
        }
    if (sg <= 0)
        return false;
    const double ratioR = float(std::max(0.0, sr / sg)), ratioB = float(std::max(0.0, sb / sg));
    const double power = std::clamp(strength, 0.0, 1.0);

    // Objects: 4-connected components of the bright mask, numbered in row-major order.
    std::vector<int32_t> owner(size_t(n), -1);
    std::vector<float> radius;
    std::vector<int64_t> stack;
    for (int64_t start = 0; start < n; ++start)
    {
        if (owner[size_t(start)] >= 0 || g[start] - bgG < threshold)
            continue;
        const int32_t id = int32_t(radius.size());
        int64_t count = 0;
        owner[size_t(start)] = id;
        stack.assign(1, start);
        while (!stack.empty())
        {
            const int64_t p = stack.back();
            stack.pop_back();
            ++count;
            const int32_t x = int32_t(p % w), y = int32_t(p / w);
            // -1 marks a neighbour outside the picture; without the x tests, p - 1 and p + 1 would
            // wrap into the adjacent row.
            const int64_t next[4] = {x > 0 ? p - 1 : -1, x < w - 1 ? p + 1 : -1, y > 0 ? p - w : -1,
                                     y < h - 1 ? p + w : -1};
            for (const int64_t q : next)
                if (q >= 0 && owner[size_t(q)] < 0 && g[q] - bgG >= threshold)
                {
                    // Marked when pushed, not when popped, so that no pixel enters the stack twice
                    // and count stays right.
                    owner[size_t(q)] = id;
                    stack.push_back(q);
                }
        }
        // Reach of the halo: the radius of a circle of the same area plus 6, at least 16. An
        // object of 1257 pixels gives about 20 + 6 = 26.
        radius.push_back(std::max(16.0f, float(std::sqrt(double(count) / M_PI)) + 6.0f));
    }

    // Chamfer distance to the nearest object, carrying its owner.
    std::vector<float> dist(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        dist[size_t(i)] = owner[size_t(i)] >= 0 ? 0.0f : 1e9f;
    auto relax = [&](int64_t p, int32_t qx, int32_t qy, float step)
    {
        if (qx < 0 || qx >= w || qy < 0 || qy >= h)
            return;
        const int64_t q = int64_t(qy) * w + qx;
        if (dist[size_t(q)] + step < dist[size_t(p)])
        {
            dist[size_t(p)] = dist[size_t(q)] + step;
            owner[size_t(p)] = owner[size_t(q)];
        }
    };
    // This pass carries distances down from the neighbours already visited, the second one back up
    // from the opposite side. Both need their scan direction, because relax builds on values
    // settled earlier in the same pass.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const int64_t p = int64_t(y) * w + x;
            relax(p, x - 1, y, 1.0f);
            relax(p, x, y - 1, 1.0f);
            relax(p, x - 1, y - 1, 1.414f);
            relax(p, x + 1, y - 1, 1.414f);
        }
    for (int32_t y = h - 1; y >= 0; --y)
        for (int32_t x = w - 1; x >= 0; --x)
        {
            const int64_t p = int64_t(y) * w + x;
            relax(p, x + 1, y, 1.0f);
            relax(p, x, y + 1, 1.0f);
            relax(p, x + 1, y + 1, 1.414f);
            relax(p, x - 1, y + 1, 1.414f);
        }

    ParallelForBands(
        0, h - 1,
        [&](int32_t from, int32_t to, int32_t)
        {
            for (int64_t i = int64_t(from) * w; i < int64_t(to + 1) * w; ++i)
            {
                const int32_t k = owner[size_t(i)];
                if (k < 0 || dist[size_t(i)] > radius[size_t(k)])
                    continue;
                const double gv = g[i] - bgG;
                if (gv >= 0.6 * starLevel)
                    continue;
                // Full strength up to 0.3 of the star level, fading to none at 0.6: with level 500
                // and strength 1, a green value of 225 gets (300 - 225) / 150 = 0.5.
                double weight = gv <= 0.3 * starLevel ? power : power * (0.6 * starLevel - gv) / (0.3 * starLevel);
                // Fades out over the outer 30 percent of the reach, so no ring shows at its end:
                // radius 20 and distance 17 give 3 / 6 = 0.5.
                weight *= std::min(1.0, (radius[size_t(k)] - dist[size_t(i)]) / (0.3 * radius[size_t(k)]));
                if (weight <= 0)
                    continue;
                const double gp = std::max(0.0, gv);
                // At weight 1 red becomes background plus ratio times green. With red 300,
                // background 100, ratio 0.8 and green 100 the excess is 120, so weight 0.5 gives
                // 240. Red below that target is raised likewise.
                r[i] = float(std::max(0.0, r[i] - weight * (r[i] - bgR - ratioR * gp)));
                b[i] = float(std::max(0.0, b[i] - weight * (b[i] - bgB - ratioB * gp)));
            }
        },
        kMinBand);
    return true;
}

TRGBShift EnhanceFrame(const TQVFrame& source, TQVFrame& destination, const TEnhanceSettings& s)
{
    TRGBShift shift;
    // Copied first, so that the early return below still leaves a complete, unenhanced frame in
    // destination.
    CopyFrame(source, destination);
    const int32_t w = source.Width, h = source.Height;
    if (w <= 0 || h <= 0 || source.Planes >= 4 || source.Pixels.size() < source.SampleCount())
        return shift;
    const size_t n = size_t(w) * size_t(h);
    const int32_t white = std::max(1, source.MaxValue);
    // All three planes are held at once only when a step compares channels; otherwise one buffer
    // serves the planes in turn, which saves memory.
    const bool colour = source.Planes == 3 && (s.AutoAlign || s.HaloPct > 0 || ManualShiftActive(s));
    std::vector<TPlane> planes;
    if (colour)
    {
        for (int32_t p = 0; p < 3; ++p)
        {
            planes.emplace_back(n);
            ExtractPlane(source, p, planes.back().data());
        }
        if (s.AutoAlign || ManualShiftActive(s))
            AlignAndShift(planes[0].data(), planes[1].data(), planes[2].data(), w, h, s, shift);
        if (s.HaloPct >= 1)
            RemoveColorHalo(planes[0].data(), planes[1].data(), planes[2].data(), w, h, s.HaloPct / 100.0);
    }
    TPlane work;
    for (int32_t p = 0; p < source.Planes; ++p)
    {
        float* plane = nullptr;
        if (colour)
            plane = planes[size_t(p)].data();
        else
        {
            work.resize(n);
            ExtractPlane(source, p, work.data());
            plane = work.data();
        }
        WaveletSharpen(plane, w, h, s.Sharpen.data(), 2);
        WritePlane(destination, p, plane, white);
    }
    return shift;
}

// Gains beyond the third are ignored; those not given, and the manual shifts, keep their defaults.
TRGBShift EnhanceFrameWith(const TQVFrame& source, TQVFrame& destination, const double* gains, int32_t gainCount,
                           bool autoAlign, int32_t haloPct)
{
    TEnhanceSettings s;
    for (int32_t i = 0; i < std::min(gainCount, 3); ++i)
        s.Sharpen[size_t(i)] = gains[i];
    s.AutoAlign = autoAlign;
    s.HaloPct = haloPct;
    return EnhanceFrame(source, destination, s);
}

TRGBShift ApplyEnhancement(const TQVFrame& source, TQVFrame& destination, const TEnhanceSettings& settings)
{
    // With nothing switched on, the frame is copied without the detour through float planes, and
    // the returned shift holds its defaults.
    if (EnhanceIsActive(settings))
        return EnhanceFrame(source, destination, settings);
    CopyFrame(source, destination);
    return {};
}

} // namespace capture
