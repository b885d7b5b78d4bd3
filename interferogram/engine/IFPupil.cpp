/*
 * Finds the circular pupil of an interferogram and its central shadow, or follows a known pupil
 * into another frame. DetectPupil lets FindOutline search a binned image while the edge images are
 * made alongside, then measures the edges at full resolution. FindOutline takes its blur radius
 * from the fringe period, looks for a bright disc and a disc of fringe amplitude, settles on one,
 * and reads the obstruction from radial profiles. TrackPupilInFrame skips the search and refines
 * the rim from the given circle. Circles are in pixels of the image at hand, obstructions are
 * fractions of the radius, and a result that is not Valid means nothing usable was found.
 */
#include "interferogram/engine/IFPupil.h"

#include "framework/image/shared/OrvoImageTools.h"
#include "framework/image/shared/OrvoTypes.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFPupilRays.h"
#include "platform/classlib/FloatText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace interferogram
{

using framework::BinFactor;
using framework::BinImage;
using framework::BoxMeanImage;
using framework::ImagePercentile;
using namespace pupilrays;

namespace
{

constexpr double kPi = std::numbers::pi;

} // namespace

// Three box means in a row come close to a Gaussian blur at a cost that depends little on its
// width. The result is moved into res at the end, so res may be the input image itself. Radii
// below 1 are raised to 1.
void BoxBlur3(const TDoubleImage& img, int32_t r, TDoubleImage& res)
{
    r = std::max(1, r);
    if (img.Empty())
    {
        res.Clear();
        return;
    }
    // Two buffers for the three passes: the first result takes the third.
    TDoubleImage a, b;
    BoxMeanImage(img, r, a, false, EngineThreads());
    BoxMeanImage(a, r, b, false, EngineThreads());
    BoxMeanImage(b, r, a, false, EngineThreads());
    res = std::move(a);
}

// Subtracting the blurred image s removes the background and leaves the fringes. For r above 2 a
// further blur of a third of that radius damps pixel noise; for r = 9 it has radius 3, narrow
// against a fringe of about 19 pixels.
void FringeBandPass(const TDoubleImage& i, const TDoubleImage& s, int32_t r, TDoubleImage& res)
{
    TDoubleImage d(i.Height(), i.Width());
    const size_t n = std::min(i.Size(), s.Size());
    ParallelRanges(n, 0, 65536,
                   [&](size_t k0, size_t k1)
                   {
                       for (size_t k = k0; k < k1; ++k)
                           d.Data()[k] = i.Data()[k] - s.Data()[k];
                   });
    if (r > 2)
        BoxBlur(d, r / 3, res);
    else
        res = std::move(d);
}

// Squares the band-passed fringes, averages them locally and takes the root, which gives a map
// that is high where fringes are and low elsewhere, whatever their phase.
void LocalRmsMap(const TDoubleImage& m, int32_t r, TDoubleImage& res)
{
    TDoubleImage sq(m.Height(), m.Width());
    ParallelRanges(m.Size(), 0, 65536,
                   [&](size_t k0, size_t k1)
                   {
                       for (size_t k = k0; k < k1; ++k)
                           sq.Data()[k] = m.Data()[k] * m.Data()[k];
                   });
    // BoxBlur3 with sq, which is not needed after the first pass, as the second buffer: one
    // plane fewer to allocate and clear.
    const int32_t radius = std::max(4, r);
    if (sq.Empty())
        res.Clear();
    else
    {
        BoxMeanImage(sq, radius, res, false, EngineThreads());
        BoxMeanImage(res, radius, sq, false, EngineThreads());
        BoxMeanImage(sq, radius, res, false, EngineThreads());
    }
    ParallelRanges(res.Size(), 0, 65536,
                   [&](size_t k0, size_t k1)
                   {
                       for (size_t k = k0; k < k1; ++k)
                           res.Data()[k] = std::sqrt(std::max(res.Data()[k], 0.0));
                   });
    // Limits isolated strong spots to 1.5 times the 95th percentile, so that they do not pull up
    // the threshold FindFringeDisc derives from this map.
    const double clip = 1.5 * ImagePercentile(res, 95);
    if (clip > 0)
        ParallelRanges(res.Size(), 0, 65536,
                       [&](size_t k0, size_t k1)
                       {
                           for (size_t k = k0; k < k1; ++k)
                               res.Data()[k] = std::min(res.Data()[k], clip);
                       });
}

// Returns the fringe period in pixels of img, or 0 when no usable carrier is found, from the
// strongest weighted peak of the windowed spectrum. The image is first binned to at most 512
// pixels on its longer side.
double EstimateFringePeriod(const TDoubleImage& img)
{
    if (img.Width() < 32 || img.Height() < 32)
        return 0;
    const int32_t c = std::max<int32_t>(1, int32_t(std::ceil(std::max(img.Width(), img.Height()) / 512.0)));
    const TDoubleImage b = BinImage(img, c);
    const int32_t bw = b.Width(), bh = b.Height();
    double mean = 0;
    for (double v : b.Values())
        mean += v;
    mean /= double(b.Size());
    const int32_t n = CeilPowerOfTwo(std::max(bw, bh));
    TComplexImage f;
    ComplexImageCreate(f, n, n);
    // The window runs down to nearly zero at the borders. Without it the jump between opposite
    // edges would put a bright cross along the spectrum's axes.
    auto hann = [](int32_t i, int32_t len) { return 0.5 - 0.5 * std::cos(2 * kPi * (i + 0.5) / len); };
    std::vector<double> wx(static_cast<size_t>(bw)), wy(static_cast<size_t>(bh));
    for (int32_t k = 0; k < bw; ++k)
        wx[k] = hann(k, bw);
    for (int32_t j = 0; j < bh; ++j)
        wy[j] = hann(j, bh);
    for (int32_t j = 0; j < bh; ++j)
        for (int32_t k = 0; k < bw; ++k)
            f.Re(j, k) = (b[j][k] - mean) * wx[k] * wy[j];
    ComplexFFT2D(f, false);
    double best = 0;
    int32_t bl = 0, bd = 0;
    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t d = k > n / 2 ? k - n : k;
        // The input is real, so its spectrum is point-symmetric and half of the columns holds all
        // peaks.
        for (int32_t l = 0; l <= n / 2; ++l)
        {
            const double q = double(l) * l + double(d) * d;
            // Frequencies below three cycles per grid belong to the illumination and the pupil's
            // shape. This also guarantees that the larger of |l| and |d| is at least 3, so the
            // division for the period cannot be by zero.
            if (q < 9)
                continue;
            // Weighting the power by the squared frequency offsets the steep fall of the spectrum,
            // so fringes can win against slow brightness changes.
            const double score = std::norm(f[k][l]) * q;
            if (score > best)
            {
                best = score;
                bl = l;
                bd = d;
            }
        }
    }
    if (!(best > 0))
        return 0;
    // The period is measured along the axis on which the fringes are denser, not across them. With
    // n = 512, c = 2 and a peak at (40, 30) it is 1024 / 40 = 25.6 pixels. A period above a
    // quarter of the shorter side is reported as none.
    const double period = double(n) * c / std::max(std::abs(bl), std::abs(bd));
    return period > 0.25 * std::min(img.Width(), img.Height()) ? 0 : period;
}

// Thresholds the amplitude map, takes the largest region above the threshold and shoots rays from
// its centroid to locate its outer border, to which a circle is fitted. The result stays not Valid
// for a small region, for fewer than 180 crossings, or if the fit fails or gives a radius of 5
// pixels or less.
TIFPupil FindFringeDisc(const TDoubleImage& m)
{
    TIFPupil result;
    const int32_t w = m.Width(), h = m.Height();
    if (w < 16 || h < 16)
        return result;
    const double d = OtsuThreshold(m);
    const std::vector<int32_t> region = LargestRegionAbove(m, d);
    if (region.size() < 200)
        return result;
    std::vector<uint8_t> member(m.Size(), 0);
    double cx = 0, cy = 0;
    for (int32_t p : region)
    {
        member[size_t(p)] = 1;
        cx += p % w;
        cy += p / w;
    }
    cx /= double(region.size());
    cy /= double(region.size());
    auto pixel = [&](double x, double y, int32_t& ix, int32_t& iy)
    {
        const double rx = NearestEven(x), ry = NearestEven(y);
        // The range is tested on doubles, before the conversion, and the negated form turns NaN
        // away too.
        if (!(rx >= 0 && ry >= 0 && rx < w && ry < h))
            return false;
        ix = int32_t(rx);
        iy = int32_t(ry);
        return true;
    };
    const double reach = std::sqrt(double(w) * w + double(h) * h);
    // The crossing of ray k: the last pixel of the region along it, placed where the amplitude
    // passes the threshold; NaN for none.
    const auto rayEdge = [&](int32_t k)
    {
        double c, s;
        RimRayDirection(k, c, s);
        double a = 0;
        int32_t ix, iy;
        // Walks to the end of the image and remembers the last member seen, so that gaps, such as
        // a central shadow, do not end the ray early.
        for (double t = 0; t <= reach; t += 0.5)
        {
            if (!pixel(cx + t * c, cy + t * s, ix, iy))
                break;
            if (member[size_t(iy) * w + ix])
                a = t;
        }
        // If the pixel just beyond lies outside the image, the region is cut by the border there
        // and the ray says nothing about the rim.
        if (a <= 0 || !pixel(cx + (a + 1) * c, cy + (a + 1) * s, ix, iy))
            return std::numeric_limits<double>::quiet_NaN();
        double edge = a;
        double previous = RaySample(m, cx, cy, c, s, a + 1.75);
        for (double f = a + 1.5; f > a - 2; f -= 0.25)
        {
            const double v = RaySample(m, cx, cy, c, s, f);
            if (v > d)
            {
                // Coming from outside, v is the first sample above the threshold and previous the
                // one 0.25 further out. With d = 10, v = 12 and previous = 8 at f = 50 the edge is
                // 50 + 0.25 * 2 / 4 = 50.125.
                edge = f + 0.25 * (v - d) / std::max(v - previous, 1e-12);
                break;
            }
            previous = v;
        }
        return edge;
    };
    // The rays are independent: walked on the engine's threads, gathered in their order.
    std::vector<double> edges(kRimRays);
    ParallelRanges(edges.size(), 0, 90,
                   [&](size_t k0, size_t k1)
                   {
                       for (size_t k = k0; k < k1; ++k)
                           edges[k] = rayEdge(int32_t(k));
                   });
    TDoubleVector xs, ys;
    RimRayPoints(edges, cx, cy, xs, ys);
    double fx, fy, fr;
    if (xs.size() < 180 || !RobustCircleFit(xs, ys, fx, fy, fr))
        return result;
    result.CX = fx;
    result.CY = fy;
    result.R = fr;
    result.Valid = fr > 5;
    return result;
}

namespace
{

// What one ray of RefineRimOnBrightness finds: the contrast across the rim where the ray lies
// inside the image, and the rim crossing where the inside is the brighter.
struct TRimRay
{
    bool Contrast = false;
    double ContrastValue = 0;
    bool Edge = false;
    double X = 0, Y = 0;
};

// Estimates the brightness inside and outside the rim and returns the place where the ray passes
// halfway between them. Reading the levels a full band away from r keeps them clear of the blurred
// transition.
TRimRay RimRayOnBrightness(const TDoubleImage& s, double cx, double cy, double r, double band, int32_t k,
                           bool extrapolate, double hint)
{
    TRimRay ray;
    double c, sn;
    RimRayDirection(k, c, sn);
    const double e = r + band, in = r - band;
    // Rays leaving the image are skipped, and so is a band so wide that the inner level would come
    // from near the centre.
    if (!Inside(s, cx + e * c, cy + e * sn) || in < 0.3 * r)
        return ray;
    double a = RaySample(s, cx, cy, c, sn, in);
    // Distance between the two inner readings, at most half a band. With a hint it shrinks so that
    // the inner one stays 1.1 bands outside the expected shadow. For r = 100, band = 16 and no
    // hint it is min(8, 84 - 20) = 8.
    const double q = hint > 0 ? std::min(0.5 * band, in - std::max(0.2 * r, hint * r + 1.1 * band))
                              : std::min(0.5 * band, in - 0.2 * r);
    // Extends the slope between the two readings from r - band to the rim, so that uneven
    // illumination does not shift the halfway level. A base that is too short would mostly amplify
    // noise.
    if (extrapolate && q > 0.15 * band)
        a += (a - RaySample(s, cx, cy, c, sn, in - q)) * band / q;
    double b = RaySample(s, cx, cy, c, sn, e);
    const double far = r + 1.5 * band;
    // The same on the outside: the readings are half a band apart and the rim a whole band away,
    // hence the factor 2.
    if (extrapolate && Inside(s, cx + far * c, cy + far * sn))
        b += 2 * (b - RaySample(s, cx, cy, c, sn, far));
    ray.Contrast = true;
    ray.ContrastValue = a > 1e-12 ? std::max(0.0, (a - b) / a) : 0.0;
    if (!(a > b))
        return ray;
    const double mid = (a + b) / 2;
    double previous = b;
    // The walk goes from the dark side inwards, so the outermost crossing is found and fringes
    // further inside cannot take its place.
    for (double pos = e; pos > in; pos -= 0.25)
    {
        const double v = RaySample(s, cx, cy, c, sn, pos);
        if (v >= mid)
        {
            const double edge = pos + 0.25 * (v - mid) / std::max(v - previous, 1e-12);
            ray.Edge = true;
            ray.X = cx + edge * c;
            ray.Y = cy + edge * sn;
            return ray;
        }
        previous = v;
    }
    return ray;
}

} // namespace

// Refits the circle to the halfway crossings of the blurred image s, where p is the blur radius.
// On failure start is returned unchanged, which TrackPupilInFrame uses to recognise it;
// edgeContrast then still holds the median of the last pass measured. Valid and Obstruction are
// carried over from start.
TIFPupil RefineRimOnBrightness(const TDoubleImage& s, const TIFPupil& start, double p, double& edgeContrast,
                               bool extrapolate, double hint)
{
    edgeContrast = 0;
    const double band = 3 * p + 4;
    double cx = start.CX, cy = start.CY, r = start.R;
    if (!PlausibleCircle(cx, cy, r) || !(band < 1e6))
        return start;
    TDoubleVector xs, ys, contrasts;
    std::vector<TRimRay> found(kRimRays);
    // The second pass measures from the circle of the first, so that the bands on either side sit
    // evenly around the rim even if the start was off.
    for (int pass = 0; pass < 2; ++pass)
    {
        // The rays are independent: measured on the engine's threads, gathered in their order.
        ParallelRanges(found.size(), 0, 90,
                       [&](size_t k0, size_t k1)
                       {
                           for (size_t k = k0; k < k1; ++k)
                               found[k] = RimRayOnBrightness(s, cx, cy, r, band, int32_t(k), extrapolate, hint);
                       });
        xs.clear();
        ys.clear();
        contrasts.clear();
        for (const TRimRay& ray : found)
        {
            if (ray.Contrast)
                contrasts.push_back(ray.ContrastValue);
            if (ray.Edge)
            {
                xs.push_back(ray.X);
                ys.push_back(ray.Y);
            }
        }
        edgeContrast = contrasts.empty() ? 0.0 : SelectMedian(contrasts);
        double fx, fy, fr;
        // A circle needs 90 crossings, and a radius more than a fifth away from the previous one
        // is taken as a wrong edge.
        if (xs.size() < 90 || !RobustCircleFit(xs, ys, fx, fy, fr) || !(std::fabs(fr - r) <= 0.2 * r))
            return start;
        cx = fx;
        cy = fy;
        r = fr;
    }
    TIFPupil result = start;
    result.CX = cx;
    result.CY = cy;
    result.R = r;
    return result;
}

// The tolerance is a fraction of the larger radius: at 0.12 and radii of 200 and 190, radius and
// centre may each differ by 24 pixels.
bool SameCircle(const TIFPupil& a, const TIFPupil& b, double tol)
{
    const double m = std::max(a.R, b.R);
    return a.Valid && b.Valid && std::fabs(a.R - b.R) <= tol * m && std::hypot(a.CX - b.CX, a.CY - b.CY) <= tol * m;
}

namespace
{

// The ring trunc(100 |(dx, dy)| / r) of a pixel, 100 or more (at most 255) outside the circle.
// The square root of the sum of squares is a few times faster than std::hypot and within a few
// units of the last place of it: only where the ring's number is that close to a whole number,
// hypot decides.
size_t RingOf(double dx, double dy, double r)
{
    double q = 100 * std::sqrt(dx * dx + dy * dy) / r;
    // Capped before the conversion, since the ring is stored in a byte and a huge or NaN quotient
    // has no integer value. The offset (30, 40) with r = 200 gives 25, a whole number, and so
    // takes the hypot branch below.
    if (!(q < 255))
        return 255;
    // q >= 0: the conversion truncates like std::trunc, without its call.
    const double f = q - double(int32_t(q));
    if (f < 1e-9 || f > 1 - 1e-9)
        q = 100 * std::hypot(dx, dy) / r;
    return q < 255 ? size_t(int32_t(q)) : 255;
}

} // namespace

// Looks for a centre darker than ratio times the outer level in the radial profile of ring
// medians, and returns the radius of that shadow as a fraction of R, or 0. The median suppresses
// fringes crossing a ring. OuterLevel is set once the outer rings suffice, even if no shadow is
// found.
double DarkObstructionFromProfile(const TDoubleImage& s, const TIFPupil& p, double blur, double& outerLevel,
                                  double ratio)
{
    outerLevel = 0;
    if (!p.Valid || !(p.R >= 20) || !PlausibleCircle(p.CX, p.CY, p.R))
        return 0;
    const int32_t w = s.Width(), h = s.Height();
    const int32_t x0 = ClampedFloor(p.CX - p.R, 0, w - 1), x1 = ClampedFloor(std::ceil(p.CX + p.R), -1, w - 1);
    const int32_t y0 = ClampedFloor(p.CY - p.R, 0, h - 1), y1 = ClampedFloor(std::ceil(p.CY + p.R), -1, h - 1);
    // The median of each ring does not depend on the order of its samples. The rows are binned
    // in bands on the engine's threads: first the ring of every pixel and the count of each ring,
    // then the samples are placed ring by ring into one array, and the rings' medians are taken
    // on the threads too.
    constexpr size_t kRings = 100;
    std::vector<double> prof(kRings, 0.0);
    std::vector<uint8_t> defined(kRings, 0);
    if (y1 >= y0 && x1 >= x0)
    {
        const auto rows = size_t(y1 - y0 + 1), cols = size_t(x1 - x0 + 1);
        const size_t bands = std::min(rows, size_t(std::max(EngineThreads(), 1)));
        const size_t bandRows = (rows + bands - 1) / bands;
        std::vector<uint8_t> ring(rows * cols);
        std::vector<size_t> counts(bands * kRings, 0); // [band][ring], then the band's first place
        // Both parallel passes must divide the rows by this same rule, since the places counted
        // for a band fit only the pixels of that band. Bands past the last row come out empty.
        const auto bandRange = [&](size_t b, int32_t& ya, int32_t& yb)
        {
            ya = int32_t(std::min(size_t(y1) + 1, size_t(y0) + b * bandRows));
            yb = int32_t(std::min(size_t(y1) + 1, size_t(ya) + bandRows));
        };
        ParallelRanges(bands, int32_t(bands), 1,
                       [&](size_t begin, size_t end)
                       {
                           for (size_t b = begin; b < end; ++b)
                           {
                               int32_t ya, yb;
                               bandRange(b, ya, yb);
                               size_t* count = &counts[b * kRings];
                               for (int32_t y = ya; y < yb; ++y)
                               {
                                   uint8_t* out = &ring[size_t(y - y0) * cols];
                                   for (int32_t x = x0; x <= x1; ++x)
                                   {
                                       const size_t k = RingOf(x - p.CX, y - p.CY, p.R);
                                       out[x - x0] = uint8_t(k);
                                       if (k < kRings)
                                           ++count[k];
                                   }
                               }
                           }
                       });
        // Turns the counts into first places, ring by ring and within a ring band by band. If ring
        // k starts at 40 and two bands counted 3 and 5 pixels, they write from 40 and 43, and ring
        // k + 1 starts at 48. The bands' slots do not overlap, so the threads need no lock.
        std::vector<size_t> ringStart(kRings + 1, 0);
        size_t place = 0;
        for (size_t k = 0; k < kRings; ++k)
        {
            ringStart[k] = place;
            for (size_t b = 0; b < bands; ++b)
            {
                const size_t n = counts[b * kRings + k];
                counts[b * kRings + k] = place;
                place += n;
            }
        }
        ringStart[kRings] = place;
        std::vector<double> values(place);
        ParallelRanges(bands, int32_t(bands), 1,
                       [&](size_t begin, size_t end)
                       {
                           for (size_t b = begin; b < end; ++b)
                           {
                               int32_t ya, yb;
                               bandRange(b, ya, yb);
                               size_t* next = &counts[b * kRings];
                               for (int32_t y = ya; y < yb; ++y)
                               {
                                   const uint8_t* in = &ring[size_t(y - y0) * cols];
                                   const double* row = s[y];
                                   for (int32_t x = x0; x <= x1; ++x)
                                       if (in[x - x0] < kRings)
                                           values[next[in[x - x0]]++] = row[x];
                               }
                           }
                       });
        ParallelRanges(kRings, 0, 8,
                       [&](size_t begin, size_t end)
                       {
                           for (size_t k = begin; k < end; ++k)
                               if (ringStart[k + 1] > ringStart[k])
                               {
                                   prof[k] =
                                       SelectMedian(values.data() + ringStart[k], values.data() + ringStart[k + 1]);
                                   defined[k] = 1;
                               }
                       });
    }
    auto medianOf = [&](int32_t from, int32_t to, size_t least, double& value)
    {
        TDoubleVector v;
        for (int32_t k = from; k <= to; ++k)
            if (defined[k])
                v.push_back(prof[k]);
        if (v.size() < least)
            return false;
        value = MedianInPlace(v, int32_t(v.size()));
        return true;
    };
    double outer, g;
    // The outer level comes from 60 to 89 % of the radius, as the outermost rings are darkened by
    // the blurred rim. The centre level is taken from the innermost six rings.
    if (!medianOf(60, 89, 10, outer))
        return 0;
    outerLevel = outer;
    if (!medianOf(0, 5, 2, g) || outer <= 0 || g > ratio * outer)
        return 0;

    double result = 0, ref = outer;
    // The first round places the edge halfway between centre and outer level. The second replaces
    // the outer level by the one just outside the edge found, which matters when the illumination
    // falls off towards the rim. If the second round fails, the first result stands.
    for (int round = 0; round < 2; ++round)
    {
        const double mid = (g + ref) / 2;
        double e = 0;
        for (int32_t k = 1; k <= 74; ++k)
        {
            if (!defined[k] || !defined[k - 1] || prof[k] < mid)
                continue;
            int32_t above = 0;
            for (int32_t i = k; i <= std::min(99, k + 5); ++i)
                above += defined[i] && prof[i] >= mid;
            // Five of the six rings from k on must reach the level, so that a single bright ring
            // inside the shadow is not taken for its edge.
            if (above < 5)
                continue;
            // The middle of ring k - 1 lies at k - 0.5. For k = 30, profile values 40 and 60 and
            // mid = 55 the edge is (29.5 + 0.75) / 100 = 0.3025.
            e = (k - 0.5 + (mid - prof[k - 1]) / std::max(prof[k] - prof[k - 1], 1e-12)) / 100;
            break;
        }
        if (e < 0.06 || e > 0.75)
            return result;
        result = e;
        // Goes three blur radii and two pixels outwards, past the reach of the blur.
        const double o = std::nearbyint(100 * (e + (3 * blur + 2) / p.R));
        if (o > 89 || o < 0 || !defined[size_t(o)] || !(prof[size_t(o)] > g))
            return result;
        ref = prof[size_t(o)];
    }
    return result;
}

// Answers which radius the profile method would report for a dark disc of radius x after BoxBlur3
// with radius p. It draws the disc, blurs it and repeats the two rounds of
// DarkObstructionFromProfile with the same outward offset; the two must stay alike for the
// correction in FindOutline to hold. Sizes outside the limit return x uncorrected.
double BlurredDiscRadius(double p, double x)
{
    // Three passes of radius p spread a pixel by 3 p; twice that and eight pixels keep the image
    // border away from the profile.
    const double nD = std::ceil(x + 6 * p + 8);
    if (!(nD >= 1 && nD <= 20000))
        return x;
    const int32_t n = int32_t(nD);
    const int32_t side = 2 * n + 1;
    TDoubleImage disc(side, side);
    // The disc is 0 inside and 1 outside, with a ramp one pixel wide at the edge so that fractions
    // of a pixel in x have an effect.
    for (int32_t y = 0; y < side; ++y)
        for (int32_t k = 0; k < side; ++k)
            disc[y][k] = std::clamp(std::hypot(k - n, y - n) - x + 0.5, 0.0, 1.0);
    TDoubleImage blurred;
    BoxBlur3(disc, int32_t(std::nearbyint(p)), blurred);
    std::vector<double> prof(size_t(n) + 1);
    for (int32_t j = 0; j <= n; ++j)
        prof[j] = (blurred[n][n + j] + blurred[n][n - j] + blurred[n + j][n] + blurred[n - j][n]) / 4;
    const double b = prof[0];
    double c = 1;
    for (int round = 0; round < 2; ++round)
    {
        const double half = (b + c) / 2;
        for (int32_t j = 1; j <= n; ++j)
            if (prof[j] >= half)
            {
                x = j - 1 + (half - prof[j - 1]) / std::max(prof[j] - prof[j - 1], 1e-12);
                break;
            }
        const double at = std::clamp(std::nearbyint(x + 3 * p + 2), 0.0, double(n));
        c = prof[size_t(at)];
    }
    return x;
}

// Measures the shadow on the band-passed fringes: along 360 rays, the first radius at which the
// signal reaches about 0.85 of level. The median over the rays is returned as a fraction of R, or
// 0 with fewer than 120 hits.
double ObstructionOnRays(const TDoubleImage& bp, const TIFPupil& p, double e, double level)
{
    if (!(e > 0) || !(level > 0) || !PlausibleCircle(p.CX, p.CY, p.R) || !(e < 100))
        return 0;
    // The search is held near the first estimate e. For e = 0.3 it runs from 0.15 R to 0.53 R.
    const double limit = std::min(0.85, 1.6 * e + 0.05) * p.R, threshold = 0.848528137423857 * level;
    TDoubleVector found;
    const TSampler sample(bp);
    for (int32_t k = 0; k < 360; ++k)
    {
        const double a = k * kPi / 180, c = std::cos(a), s = std::sin(a);
        for (double t = 0.5 * e * p.R; t < limit; t += 0.5)
        {
            const double x = p.CX + t * c, y = p.CY + t * s;
            if (!Inside(bp, x, y))
                break;
            if (std::fabs(sample(x, y)) >= threshold)
            {
                found.push_back(t / p.R);
                break;
            }
        }
    }
    if (found.size() < 120)
        return 0;
    return MedianInPlace(found, int32_t(found.size()));
}

namespace
{

// NaN and infinite samples read as 0 (no light), so that they cannot spread through the box means.
const TDoubleImage& FiniteImage(const TDoubleImage& img, TDoubleImage& holder)
{
    const auto values = img.Values();
    if (std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
        return img;
    holder = img.Clone();
    for (double& v : holder.Values())
        if (!std::isfinite(v))
            v = 0;
    return holder;
}

} // namespace

namespace
{

// The outline before its edges are measured on the full image: the bright disc, the disc of the
// fringes, and the obstruction from the radial profile; not Valid when none was found.
TIFPupil FindOutline(const TDoubleImage& img, double obstructionHint)
{
    const int32_t bin = BinFactor(img.Width(), img.Height(), 1200);
    TDoubleImage binned = bin < 2 ? TDoubleImage() : BinImage(img, bin);
    const TDoubleImage& i = bin < 2 ? img : binned;

    const double period = EstimateFringePeriod(i);
    // The box of 2 p + 1 pixels spans about one period, so the blur averages the fringes away: a
    // period of 21 gives p = 10. An eighth of the shorter side is the ceiling, and 3 serves when
    // there are no fringes.
    const int32_t p = period <= 0 ? 3
                                  : std::min(std::max(2, std::min(i.Width(), i.Height()) / 8),
                                             std::max<int32_t>(2, int32_t(platform::Round((period - 1) / 2))));
    TDoubleImage s;
    BoxBlur3(i, p, s);
    // The bright disc and the disc of the fringes are found independently from the blurred image:
    // side by side.
    TIFPupil pupil, fringe;
    double contrast = 0;
    TDoubleImage bp, amplitude;
    // The two tasks write separate variables and only read i, s and p. Without a period bp and
    // amplitude stay empty, so their later uses are inside tests for period > 0.
    RunSideBySide(
        [&]
        {
            pupil = FindBrightDisc(s);
            if (pupil.Valid)
                pupil = RefineRimOnBrightness(s, pupil, p, contrast, true, obstructionHint);
        },
        [&]
        {
            if (period <= 0)
                return;
            FringeBandPass(i, s, p, bp);
            LocalRmsMap(bp, p, amplitude);
            fringe = FindFringeDisc(amplitude);
        });

    if (period > 0)
    {
        // The fringe disc takes over when there is no bright disc or when that one reaches more
        // than 4 % beyond it. With a fringe radius of 200, a bright radius of 215 and centres 5
        // apart, the excess of 20 is above 8: the bright area is probably more than the pupil.
        if (fringe.Valid &&
            (!pupil.Valid ||
             std::hypot(pupil.CX - fringe.CX, pupil.CY - fringe.CY) + pupil.R - fringe.R > 0.04 * fringe.R))
        {
            double c1 = 0, c2 = 0;
            // A wider band first, as the fringe disc is a rough start. If brightness shows a clear
            // rim close to it, that rim is refined with the normal band; otherwise the rim is
            // measured on the amplitude map.
            const TIFPupil q = RefineRimOnBrightness(s, fringe, 2 * p + 1, c1, true, obstructionHint);
            if (c1 >= 0.15 && SameCircle(q, fringe, 0.12))
                pupil = RefineRimOnBrightness(s, q, p, c2, true, obstructionHint);
            else
                pupil = RefineRimOnBrightness(amplitude, fringe, p, c2, false, obstructionHint);
        }
    }
    if (!pupil.Valid)
        return TIFPupil();

    if (period > 0)
    {
        double level = 0;
        const double d = DarkObstructionFromProfile(s, pupil, p, level, 0.5);
        pupil.Obstruction = d;
        if (d > 0)
        {
            const double d0 = d * pupil.R;
            double radius = d0;
            // Blurring shifts the measured edge, so the radius is sought whose blurred image
            // measures d0. If a disc of 30 measures 28 where 30 was found, the next guess is 32.
            // Three rounds are run, and a result outside the plausible range leaves the
            // uncorrected value.
            for (int k = 0; k < 3; ++k)
                radius = radius + d0 - BlurredDiscRadius(p, radius);
            if (radius > 0 && radius < 0.8 * pupil.R)
                pupil.Obstruction = radius / pupil.R;
        }
        else
        {
            // The shadow is not dark in brightness but may still lack fringes, so the amplitude
            // map is tried. Its blur radius is at least 4, as in LocalRmsMap.
            const double e = DarkObstructionFromProfile(amplitude, pupil, std::max(p, 4), level, 0.35);
            pupil.Obstruction = e;
            if (e > 0)
            {
                const double e2 = ObstructionOnRays(bp, pupil, e, level);
                // The averaging in the amplitude map lets fringes spill into the shadow and makes
                // it look smaller, so the ray result is accepted only as a moderate enlargement.
                if (e < e2 && e2 < 1.3 * e)
                    pupil.Obstruction = e2;
            }
        }
    }
    if (bin > 1)
    {
        // Undoes the binning: the middle of binned pixel 100 at a factor of 3 is 100 * 3 + 1 =
        // 301. The obstruction is a ratio and needs no change.
        pupil.CX = pupil.CX * bin + (bin - 1) / 2.0;
        pupil.CY = pupil.CY * bin + (bin - 1) / 2.0;
        pupil.R = pupil.R * bin;
    }
    return pupil;
}

} // namespace

TIFPupil DetectPupil(const TDoubleImage& image, double obstructionHint)
{
    if (image.Width() <= 15 || image.Height() <= 15)
        return TIFPupil();
    TDoubleImage finite;
    const TDoubleImage& img = FiniteImage(image, finite);
    if (!std::isfinite(obstructionHint))
        obstructionHint = 0;
    // The images the edges are measured on depend on the image alone: made while the outline
    // is searched.
    TIFPupil pupil;
    TEdgeImages edges;
    // Both tasks only read img, which may refer to finite, and RunSideBySide must have finished
    // both before pupil and edges are used.
    RunSideBySide([&] { pupil = FindOutline(img, obstructionHint); }, [&] { edges = MakeEdgeImages(img); });
    if (!pupil.Valid)
        return TIFPupil();
    return RefineEdgesOn(edges, pupil, obstructionHint);
}

// Returns the circle re-found in image, with the obstruction of the given pupil, and Valid False
// when the rim could not be measured. It needs a start close to the true rim, as the search band
// is 3 * 4 + 4 = 16 pixels to either side.
TIFPupil TrackPupilInFrame(const TDoubleImage& image, const TIFPupil& pupil)
{
    if (!pupil.Valid || image.Empty())
        return TIFPupil();
    TDoubleImage finite, s;
    const TDoubleImage& img = FiniteImage(image, finite);
    BoxBlur3(img, 1, s);
    double contrast = 0;
    TIFPupil q = RefineRimOnBrightness(s, pupil, 4, contrast, true, pupil.Obstruction);
    // RefineRimOnBrightness hands back its start on failure, so a circle equal to the given one in
    // all three values counts as not found.
    q.Valid = contrast >= 0.1 && (q.CX != pupil.CX || q.CY != pupil.CY || q.R != pupil.R);
    if (!q.Valid)
        return q;
    // The rim crossings of single rays are pulled by the fringes inside; the sector-averaged
    // edge search that ends the detection places the re-found circle to a fraction of a pixel.
    // Only the rim is taken from it: the frame's shadow is the common outline's.
    TIFPupil rim = q;
    rim.Obstruction = 0;
    const TIFPupil edge = RefineEdges(img, rim, 0);
    q.CX = edge.CX;
    q.CY = edge.CY;
    q.R = edge.R;
    q.Valid = q.CX != pupil.CX || q.CY != pupil.CY || q.R != pupil.R;
    return q;
}

} // namespace interferogram
