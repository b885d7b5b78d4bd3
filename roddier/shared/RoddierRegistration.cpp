/*
 * Registers a defocused INTRA/EXTRA pair by sliding one gradient image over the other and cutting
 * matching windows about the INTRA disc centre. RegisterPair drives the sequence: common square
 * crops, gradient magnitudes, a whole-pixel search, a finer grid around its result, then the disc
 * measurement on the crops themselves and the final resampling. Both searches fill a table with
 * one correlation per shift on several threads and pick the maximum afterwards. Their four-wide
 * kernels have to agree with ShiftedGradientCorrelation, which evaluates the shifts left over in
 * each row. No state is kept between calls.
 */
#include "roddier/shared/RoddierRegistration.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace roddier
{

bool IsValidImage(const TDoubleImage& img)
{
    // The size test has to come first, because all_of is true for an empty range and would accept
    // an image without samples.
    if (img.Height() < 1 || img.Width() < 1)
        return false;
    return std::all_of(img.Values().begin(), img.Values().end(), [](double v) { return std::isfinite(v); });
}

namespace
{

// floor(x) + 1 < W is x < W - 1; inside that range floor is the truncation (no call to floor in
// the searches' inner loops), and NaN fails the first test.
inline double Bilinear(const TDoubleImage& img, double x, double y, double fill)
{
    // A position exactly on the last column or row gives fill too, since its right or lower
    // neighbour does not exist: with a width of 100, x = 98.5 is interpolated but x = 99 is not.
    if (!(x >= 0 && y >= 0 && x < img.Width() - 1 && y < img.Height() - 1))
        return fill;
    const int32_t ix = int32_t(x), iy = int32_t(y);
    const double fx = x - ix, fy = y - iy;
    // The weights sum to 1. At x = 2.25 on a whole row, fx is 0.25, so the value is 0.75 of column
    // 2 plus 0.25 of column 3.
    return (1 - fx) * (1 - fy) * img[iy][ix] + fx * (1 - fy) * img[iy][ix + 1] + (1 - fx) * fy * img[iy + 1][ix] +
           fx * fy * img[iy + 1][ix + 1];
}

} // namespace

double BilinearSample(const TDoubleImage& img, double x, double y, double fill)
{
    return Bilinear(img, x, y, fill);
}

// Finds a rough centroid, casts rays from it to locate the edge, then fits a circle to the edge
// points. How much of d is filled on failure depends on the step reached: all zero before the
// centroid, only the centroid when the rays or the fit fail, and the circle without Diameter and
// DiameterSigma when just the border test at the end fails.
bool MeasureDefocusedDisk(const TDoubleImage& img, TDefocusedDiskMeasurement& d)
{
    d = TDefocusedDiskMeasurement{};
    const int32_t w = img.Width(), h = img.Height();
    if (!IsValidImage(img) || w < 16 || h < 16)
        return false;

    // The background is the mean of a frame 5 pixels wide. The minimum size of 16 keeps the frame
    // from swallowing the image: at 16 x 16 it takes 220 samples and leaves a 6 x 6 core.
    double bsum = 0;
    int64_t bn = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (x < 5 || y < 5 || x >= w - 5 || y >= h - 5)
            {
                bsum += img[y][x];
                ++bn;
            }
    const double background = bsum / double(bn);
    // Starting at 0 rather than at the first sample makes a flat image end with peak 0 and fail
    // below.
    double peak = 0;
    for (const double v : img.Values())
        peak = std::max(peak, v - background);
    if (peak <= 0)
        return false;

    // The same level serves as the centroid's cut and as the edge definition for the rays. With a
    // background of 100 and a peak 1000 above it, t is 280.
    const double t = background + 0.18 * peak;
    double sw = 0, sx = 0, sy = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // Weighting by the excess over t, not over the background, keeps faint noise far from
            // the disc from pulling the centroid.
            const double wgt = std::max(0.0, img[y][x] - t);
            sw += wgt;
            sx += wgt * x;
            sy += wgt * y;
        }
    if (sw <= 0)
        return false;
    const double cx = sx / sw, cy = sy / sw;
    // Stored before the edge search so that DefocusedDiskCenter can still hand out the centroid if
    // a later step fails; a successful fit overwrites it.
    d.CenterX = cx;
    d.CenterY = cy;

    std::vector<double> ex, ey;
    for (int32_t k = 0; k < 96; ++k)
    {
        const double a = 2 * std::numbers::pi * k / 96, u = std::cos(a), v = std::sin(a);
        // The distance along the ray until it comes within about a pixel of the border. A
        // direction that moves away from a border gets the divisor 1e-12, so that border's limit
        // becomes huge and drops out of the minimum. From (50, 50) in a 100 x 100 image, the ray
        // to the right is limited only by (100 - 2 - 50) / 1 = 48.
        const double length = std::min({(cy - 1) / std::max(-v, 1e-12), (h - 2 - cy) / std::max(v, 1e-12),
                                        (cx - 1) / std::max(-u, 1e-12), (w - 2 - cx) / std::max(u, 1e-12)});
        if (length < 10)
            continue;
        double prev = BilinearSample(img, cx, cy, background), crossing = -1;
        for (double s = 0.5; s < length; s += 0.5)
        {
            const double cur = BilinearSample(img, cx + s * u, cy + s * v, background);
            // Only a fall from at or above t to below it counts, so the rising inner edge of a
            // central hole is ignored, and a later fall replaces an earlier one caused by a dark
            // ring. The position is interpolated within the half-pixel step: with t = 280, prev =
            // 300 and cur = 260 the crossing is s - 0.5 + 0.5 * 20 / 40 = s - 0.25.
            if (prev >= t && cur < t)
                crossing = s - 0.5 + 0.5 * (prev - t) / std::max(prev - cur, 1e-12);
            prev = cur;
        }
        // The last crossing of the ray counts, beyond 5 px.
        if (crossing > 5)
        {
            ex.push_back(cx + crossing * u);
            ey.push_back(cy + crossing * v);
        }
    }
    const size_t n = ex.size();
    // At least half of the 96 rays must have given an edge point. Rays skipped as too short count
    // as missing, so a disc near a corner can fail here.
    if (n < 48)
        return false;
    // Subtracting the means first removes the constant term of the circle equation x^2 + y^2 = 2
    // fx x + 2 fy y + c, which leaves a 2 x 2 system and smaller numbers to cancel.
    double mx = 0, my = 0, mz = 0;
    for (size_t i = 0; i < n; ++i)
    {
        mx += ex[i];
        my += ey[i];
        mz += ex[i] * ex[i] + ey[i] * ey[i];
    }
    mx /= double(n);
    my /= double(n);
    mz /= double(n);
    double suu = 0, suv = 0, svv = 0, suz = 0, svz = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double uu = ex[i] - mx, vv = ey[i] - my, zz = ex[i] * ex[i] + ey[i] * ey[i] - mz;
        suu += uu * uu;
        suv += uu * vv;
        svv += vv * vv;
        suz += uu * zz;
        svz += vv * zz;
    }
    // The determinant vanishes when the points lie on one line, where no circle is defined.
    const double det = suu * svv - suv * suv;
    if (det <= 1e-9)
        return false;
    // The squares in zz use uncentred coordinates, so fx and fy are already image positions and
    // mx, my must not be added back. For the points (2, 0), (4, 0), (3, 1), (3, -1): suu = svv =
    // 2, suz = 12, suv = svz = 0, det = 4, and fx = 24 / 8 = 3.
    const double fx = (suz * svv - svz * suv) / (2 * det), fy = (svz * suu - suz * suv) / (2 * det);
    double rsum = 0;
    for (size_t i = 0; i < n; ++i)
        rsum += std::hypot(ex[i] - fx, ey[i] - fy);
    const double radius = rsum / double(n);
    double r2 = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double dd = std::hypot(ex[i] - fx, ey[i] - fy) - radius;
        r2 += dd * dd;
    }
    d.CenterX = fx;
    d.CenterY = fy;
    d.Radius = radius;
    d.EdgePoints = int32_t(n);
    // n is unsigned, so n - 3 would wrap for tiny counts; the 48-point minimum above already keeps
    // it at 45 or more.
    d.EdgeRms = std::sqrt(r2 / double(std::max<size_t>(1, n - 3)));
    // The whole circle must lie clear of the border, because rays stop there and a cut disc would
    // give a biased edge. The negated form also rejects NaN.
    if (!(radius > 4 && fx - radius > 2 && fy - radius > 2 && fx + radius < w - 3 && fy + radius < h - 3))
        return false;
    d.Diameter = 2 * radius;
    // Treats the edge points as independent: an EdgeRms of 0.5 from 64 points gives 2 * 0.5 / 8 =
    // 0.125.
    d.DiameterSigma = 2 * d.EdgeRms / std::sqrt(double(n));
    return true;
}

bool DefocusedDiskCenter(const TDoubleImage& img, double& cx, double& cy, double& r)
{
    TDefocusedDiskMeasurement d;
    const bool ok = MeasureDefocusedDisk(img, d);
    cx = d.CenterX;
    cy = d.CenterY;
    r = d.Radius;
    return ok;
}

void CropImage(TDoubleImage& dst, const TDoubleImage& src, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // The sums are formed in 64 bits, so a large offset plus a large size cannot overflow and slip
    // through the test.
    if (x < 0 || y < 0 || w < 1 || h < 1 || src.Width() < int64_t(x) + w || src.Height() < int64_t(y) + h)
        throw platform::Exception("Invalid image crop.");
    // Built apart and moved at the end, so dst may be the same image as src and keeps its content
    // when the crop is refused.
    TDoubleImage out(h, w);
    for (int32_t i = 0; i < h; ++i)
        std::copy_n(src[y + i] + x, w, out[i]);
    dst = std::move(out);
}

void CropCentered(TDoubleImage& dst, const TDoubleImage& src, int32_t margin)
{
    if (!IsValidImage(src))
        throw platform::Exception("Invalid image for cropping.");
    // A negative margin counts as 0 and does not enlarge the crop.
    const int32_t m = margin < 1 ? 0 : margin;
    const int32_t side = std::min(src.Width(), src.Height()) - 2 * m;
    if (side < 8)
        throw platform::Exception("The image is too small after cropping.");
    // An odd remainder goes to the right or bottom. A 101 x 80 image with margin 5 gives side 70
    // at x = 15, y = 5, leaving 15 columns on the left and 16 on the right.
    CropImage(dst, src, (src.Width() - side) / 2, (src.Height() - side) / 2, side, side);
}

void ShiftImage(TDoubleImage& dst, const TDoubleImage& src, double dx, double dy, double fill)
{
    if (!IsValidImage(src))
        throw platform::Exception("Invalid image for shifting.");
    TDoubleImage out(src.Height(), src.Width(), fill);
    for (int32_t i = 0; i < src.Height(); ++i)
        for (int32_t j = 0; j < src.Width(); ++j)
            out[i][j] = BilinearSample(src, j - dx, i - dy, fill);
    dst = std::move(out);
}

int32_t CommonRegistrationSize(const TDoubleImage& a, const TDoubleImage& b)
{
    const int32_t side = std::min({a.Width(), a.Height(), b.Width(), b.Height()});
    if (side < 16)
        throw platform::Exception("The images are too small for registration.");
    return side;
}

// Both crops have the same size but may start at different offsets: widths of 100 and 120 with
// side 100 start at 0 and 10. Shifts measured on the crops therefore refer to crop coordinates. b
// is read after a2 has been written, so a2 must not be b.
void CropCommonSquare(const TDoubleImage& a, const TDoubleImage& b, TDoubleImage& a2, TDoubleImage& b2)
{
    const int32_t side = CommonRegistrationSize(a, b);
    CropImage(a2, a, (a.Width() - side) / 2, (a.Height() - side) / 2, side, side);
    CropImage(b2, b, (b.Width() - side) / 2, (b.Height() - side) / 2, side, side);
}

void GradientMagnitude(TDoubleImage& dst, const TDoubleImage& src)
{
    const int32_t w = src.Width(), h = src.Height();
    // The outermost rows and columns have no central difference and stay 0; the correlations keep
    // a margin of at least 2 in A so that this frame does not enter its sums.
    TDoubleImage out(h, w, 0.0);
    for (int32_t y = 1; y <= h - 2; ++y)
        for (int32_t x = 1; x <= w - 2; ++x)
        {
            const double gx = 0.5 * (src[y][x + 1] - src[y][x - 1]);
            const double gy = 0.5 * (src[y + 1][x] - src[y - 1][x]);
            out[y][x] = std::sqrt(gx * gx + gy * gy);
        }
    dst = std::move(out);
}

double InteriorMean(const TDoubleImage& img, int32_t margin)
{
    const int32_t m = std::max(0, margin);
    double sum = 0;
    int64_t n = 0;
    for (int32_t y = m; y <= img.Height() - m - 1; ++y)
        for (int32_t x = m; x <= img.Width() - m - 1; ++x)
        {
            sum += img[y][x];
            ++n;
        }
    return n > 0 ? sum / double(n) : 0.0;
}

// Keeps the largest centred square of dst positions whose counterparts (x - dx, y - dy) can be
// interpolated. The inclusive limit w - 2 + dx leaves room for the right neighbour. With w = h =
// 100, margin 2, dx = 3.4 and dy = 0, columns 4 .. 97 and rows 2 .. 97 remain, so side is 94 and
// the crop starts at (4, 3).
void CropCommonArea(TDoubleImage& dst, const TDoubleImage& src, int32_t marginPx, double dx, double dy)
{
    const int32_t w = src.Width(), h = src.Height();
    const int32_t x0 = std::max({0, int32_t(std::ceil(dx)), marginPx});
    const int32_t x1 = std::min({w - 1, int32_t(std::floor(w - 2 + dx)), w - marginPx - 1});
    const int32_t y0 = std::max({0, int32_t(std::ceil(dy)), marginPx});
    const int32_t y1 = std::min({h - 1, int32_t(std::floor(h - 2 + dy)), h - marginPx - 1});
    const int32_t side = std::min(x1 - x0 + 1, y1 - y0 + 1);
    if (side < 16)
        throw platform::Exception("No sufficiently large common area remains after registration.");
    CropImage(dst, src, x0 + (x1 - x0 - side + 1) / 2, y0 + (y1 - y0 - side + 1) / 2, side, side);
}

// Pearson correlation in two passes: the first samples B and finds its mean, the second sums the
// products. Positions outside B enter as 0 and are still counted, so the window is the same for
// every shift.
double ShiftedGradientCorrelation(const TDoubleImage& a, const TDoubleImage& b, int32_t marginPx, double dx, double dy)
{
    const int32_t m = std::max(2, marginPx);
    const double meanA = InteriorMean(a, m);
    std::vector<double> bs;
    // The clamps at 0 matter because a negative extent cast to size_t would request an enormous
    // reservation.
    bs.reserve(size_t(std::max(0, a.Height() - 2 * m)) * size_t(std::max(0, a.Width() - 2 * m)));
    double sumB = 0;
    for (int32_t y = m; y <= a.Height() - m - 1; ++y)
        for (int32_t x = m; x <= a.Width() - m - 1; ++x)
        {
            bs.push_back(BilinearSample(b, x - dx, y - dy, 0));
            sumB += bs.back();
        }
    if (bs.empty())
        return -1;
    const double meanB = sumB / double(bs.size());
    double saa = 0, sbb = 0, sab = 0;
    size_t i = 0;
    for (int32_t y = m; y <= a.Height() - m - 1; ++y)
        for (int32_t x = m; x <= a.Width() - m - 1; ++x, ++i)
        {
            const double da = a[y][x] - meanA, db = bs[i] - meanB;
            saa += da * da;
            sbb += db * db;
            sab += da * db;
        }
    // Without variance the quotient is undefined; -1, the lowest possible correlation, lets any
    // better shift win the search.
    if (saa <= 1e-30 || sbb <= 1e-30)
        return -1;
    return sab / std::sqrt(saa * sbb);
}

namespace
{

// Correlations of A with B moved by K whole-pixel shifts (dx0 .. dx0 + K - 1, dy), computed side by
// side so that the additions of one shift do not wait on each other; each shift's sums run in the
// order of ShiftedGradientCorrelation. At whole coordinates BilinearSample is the sample itself
// (the other weights are 0 and B is finite), with the same fill where a neighbour is missing.
template <int K>
void IntegerShiftCorrelations(const TDoubleImage& a, const TDoubleImage& b, int32_t m, double meanA, double saa,
                              int32_t dx0, int32_t dy, double* out)
{
    const int32_t w = b.Width(), h = b.Height();
    const int32_t y0 = m, y1 = a.Height() - m - 1, x0 = m, x1 = a.Width() - m - 1;
    if (y1 < y0 || x1 < x0)
    {
        for (int k = 0; k < K; ++k)
            out[k] = -1;
        return;
    }
    // Shift dx0 + k reads column x - dx0 - k, so the K shifts together span columns x0 - dx1 to x1
    // - dx0. With x0 = 10, dx0 = 4 and K = 4, dx1 is 7 and the first column read is 3.
    const int32_t dx1 = dx0 + K - 1;
    // Every sample inside B (as in the searches, whose margin exceeds the shift): plain row reads.
    const bool inside = x0 - dx1 >= 0 && x1 - dx0 + 1 < w && y0 - dy >= 0 && y1 - dy + 1 < h;
    auto sample = [&](int32_t x, int32_t y) -> double
    { return (x >= 0 && y >= 0 && x + 1 < w && y + 1 < h) ? b[y][x] : 0.0; };
    double sumB[K] = {};
    for (int32_t y = y0; y <= y1; ++y)
    {
        if (inside)
        {
            const double* row = b[y - dy];
            for (int32_t x = x0; x <= x1; ++x)
                for (int k = 0; k < K; ++k)
                    sumB[k] += row[x - dx0 - k];
        }
        else
            for (int32_t x = x0; x <= x1; ++x)
                for (int k = 0; k < K; ++k)
                    sumB[k] += sample(x - dx0 - k, y - dy);
    }
    // The product is taken in 64 bits, since the pixel count of a large window may exceed 32 bits.
    const double count = double(int64_t(y1 - y0 + 1) * int64_t(x1 - x0 + 1));
    double meanB[K], sbb[K] = {}, sab[K] = {};
    for (int k = 0; k < K; ++k)
        meanB[k] = sumB[k] / count;
    for (int32_t y = y0; y <= y1; ++y)
    {
        const double* arow = a[y];
        const double* row = inside ? b[y - dy] : nullptr;
        for (int32_t x = x0; x <= x1; ++x)
        {
            const double da = arow[x] - meanA;
            for (int k = 0; k < K; ++k)
            {
                const double db = (inside ? row[x - dx0 - k] : sample(x - dx0 - k, y - dy)) - meanB[k];
                sbb[k] += db * db;
                sab[k] += da * db;
            }
        }
    }
    for (int k = 0; k < K; ++k)
        out[k] = (saa <= 1e-30 || sbb[k] <= 1e-30) ? -1 : sab[k] / std::sqrt(saa * sbb[k]);
}

// The same for K sub-pixel shifts (dx[k], dy) of one row of the search grid, each sample taken as
// BilinearSample takes it (in both passes, rather than kept).
template <int K>
void SubPixelShiftCorrelations(const TDoubleImage& a, const TDoubleImage& b, int32_t m, double meanA, double saa,
                               const double* dx, double dy, double* out)
{
    const int32_t y0 = m, y1 = a.Height() - m - 1, x0 = m, x1 = a.Width() - m - 1;
    if (y1 < y0 || x1 < x0)
    {
        for (int k = 0; k < K; ++k)
            out[k] = -1;
        return;
    }
    // The extremes are searched for, so the range test does not rely on the order of the shifts in
    // dx.
    double lo = dx[0], hi = dx[0];
    for (int k = 1; k < K; ++k)
    {
        lo = std::min(lo, dx[k]);
        hi = std::max(hi, dx[k]);
    }
    // Every sample inside B (as in the searches): the bilinear formula without its range test.
    const bool inside = x0 - hi >= 0 && x1 - lo < b.Width() - 1 && y0 - dy >= 0 && y1 - dy < b.Height() - 1;
    auto sample = [&](int32_t x, int32_t y, int k) -> double
    {
        if (!inside)
            return Bilinear(b, x - dx[k], y - dy, 0);
        // Inside the tested range xs and ys are not negative, so truncation equals floor, and
        // column ix + 1 and row iy + 1 exist.
        const double xs = x - dx[k], ys = y - dy;
        const int32_t ix = int32_t(xs), iy = int32_t(ys);
        const double fx = xs - ix, fy = ys - iy;
        const double *r0 = b[iy], *r1 = b[iy + 1];
        return (1 - fx) * (1 - fy) * r0[ix] + fx * (1 - fy) * r0[ix + 1] + (1 - fx) * fy * r1[ix] +
               fx * fy * r1[ix + 1];
    };
    double sumB[K] = {};
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            for (int k = 0; k < K; ++k)
                sumB[k] += sample(x, y, k);
    const double count = double(int64_t(y1 - y0 + 1) * int64_t(x1 - x0 + 1));
    double meanB[K], sbb[K] = {}, sab[K] = {};
    for (int k = 0; k < K; ++k)
        meanB[k] = sumB[k] / count;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            const double da = a[y][x] - meanA;
            for (int k = 0; k < K; ++k)
            {
                const double db = sample(x, y, k) - meanB[k];
                sbb[k] += db * db;
                sab[k] += da * db;
            }
        }
    for (int k = 0; k < K; ++k)
        out[k] = (saa <= 1e-30 || sbb[k] <= 1e-30) ? -1 : sab[k] / std::sqrt(saa * sbb[k]);
}

// Sum of (a - meanA)^2 over the interior of margin m, in the order of ShiftedGradientCorrelation.
double InteriorSquares(const TDoubleImage& a, int32_t m, double meanA)
{
    double saa = 0;
    for (int32_t y = m; y <= a.Height() - m - 1; ++y)
        for (int32_t x = m; x <= a.Width() - m - 1; ++x)
            saa += (a[y][x] - meanA) * (a[y][x] - meanA);
    return saa;
}

// The workers of a search: the calling thread's budget, else every processor.
int32_t SearchThreads()
{
    return platform::ThreadBudget(platform::ProcessorCount());
}

// The first strict maximum of a grid of correlations in row-then-column order.
void FirstMaximum(const std::vector<double>& c, int64_t side, int64_t& row, int64_t& col, double& best)
{
    best = -std::numeric_limits<double>::infinity();
    // The strict comparison keeps the earliest of equal maxima and never picks a NaN. If every
    // element is NaN, best stays at minus infinity and row and col are left alone, which the
    // callers test for. With side 5, element 13 is row 2, column 3.
    for (int64_t i = 0; i < int64_t(c.size()); ++i)
        if (c[size_t(i)] > best)
        {
            best = c[size_t(i)];
            row = i / side;
            col = i % side;
        }
}

} // namespace

void SearchIntegerShift(const TDoubleImage& ga, const TDoubleImage& gb, int32_t maxShiftPx, int32_t& dx, int32_t& dy,
                        double& best)
{
    dx = dy = 0;
    best = -std::numeric_limits<double>::infinity();
    // The range is capped at a quarter of the smaller side so that a window remains once the
    // margin m + 3 is taken off both ends. For 200 pixels and a request of 60, m is 50, the margin
    // 53, and 94 columns are compared.
    const int32_t m = std::min(maxShiftPx, std::min(ga.Width(), ga.Height()) / 4);
    if (m < 0)
        return;
    const int64_t side = 2 * int64_t(m) + 1;
    std::vector<double> c(size_t(side * side));
    // Every shift is evaluated on its own and the first maximum is chosen afterwards, so the
    // result and its tie rule do not depend on how the rows of shifts are spread over threads.
    const bool finite = std::all_of(gb.Values().begin(), gb.Values().end(), [](double v) { return std::isfinite(v); });
    const int32_t margin = m + 3;
    // The mean and the squares of A do not depend on the shift, so they are computed once. The
    // clamp to 2 repeats the one in ShiftedGradientCorrelation, so that both paths cover the same
    // window.
    const double meanA = InteriorMean(ga, std::max(2, margin));
    const double saa = InteriorSquares(ga, std::max(2, margin), meanA);
    platform::ParallelChunks(0, side - 1, 1, SearchThreads(),
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int64_t row = lo; row <= hi; ++row)
                                 {
                                     // Each row of shifts owns its own side elements of c, so the
                                     // threads write without locking.
                                     double* out = c.data() + row * side;
                                     const int32_t sy = int32_t(row) - m;
                                     int32_t k = 0;
                                     // The fast path reads samples directly, whereas the bilinear
                                     // formula multiplies neighbours by 0, which gives NaN for an
                                     // infinite or NaN neighbour. The two agree only when B is
                                     // finite.
                                     if (finite)
                                         for (; k + 4 <= side; k += 4)
                                             IntegerShiftCorrelations<4>(ga, gb, std::max(2, margin), meanA, saa, k - m,
                                                                         sy, out + k);
                                     // side is odd, so one or three shifts are left in every row.
                                     for (; k < side; ++k)
                                         out[k] = ShiftedGradientCorrelation(ga, gb, margin, k - m, sy);
                                 }
                             });
    int64_t row = 0, col = 0;
    FirstMaximum(c, side, row, col, best);
    if (best > -std::numeric_limits<double>::infinity())
    {
        dx = int32_t(col) - m;
        dy = int32_t(row) - m;
    }
}

// Evaluates a square grid of shifts centred on (startX, startY). dx and dy return the start when
// no correlation is a number.
void SearchSubPixelShift(const TDoubleImage& ga, const TDoubleImage& gb, double radiusPx, double& dx, double& dy,
                         double& best, double startX, double startY, double step)
{
    // The negated comparisons here and below also catch NaN.
    if (!(step > 0))
        step = 0.05;
    if (!(radiusPx >= 0))
        radiusPx = 0;
    dx = startX;
    dy = startY;
    best = -std::numeric_limits<double>::infinity();
    // Covers the largest shift of the grid plus 3 pixels, so the samples of B stay off its zero
    // gradient frame. A start of (7, -3) with radius 1 gives 7 + 1 + 3 = 11.
    const int32_t margin = int32_t(std::ceil(std::max(std::abs(startX), std::abs(startY)) + radiusPx + 3));
    // The grid reaches n steps to each side: radius 1 at step 0.05 gives n = 20, side 41 and 1681
    // shifts. Radius 0 leaves the start alone.
    const int64_t n = platform::Round(radiusPx / step);
    const int64_t side = 2 * n + 1;
    std::vector<double> c(size_t(side * side));
    const bool finite = std::all_of(gb.Values().begin(), gb.Values().end(), [](double v) { return std::isfinite(v); });
    const int32_t m = std::max(2, margin);
    const double meanA = InteriorMean(ga, m), saa = InteriorSquares(ga, m, meanA);
    platform::ParallelChunks(0, side - 1, 1, SearchThreads(),
                             [&](int64_t lo, int64_t hi)
                             {
                                 for (int64_t i = lo; i <= hi; ++i)
                                 {
                                     // Positions come from the index and not from repeated
                                     // addition, so rounding does not build up and the expressions
                                     // after the search reproduce exactly the shift that was
                                     // evaluated.
                                     const double sy = startY + double(i - n) * step;
                                     double* out = c.data() + i * side;
                                     int64_t j = 0;
                                     if (finite)
                                         for (; j + 4 <= side; j += 4)
                                         {
                                             double dxs[4];
                                             for (int k = 0; k < 4; ++k)
                                                 dxs[k] = startX + double(j + k - n) * step;
                                             SubPixelShiftCorrelations<4>(ga, gb, m, meanA, saa, dxs, sy, out + j);
                                         }
                                     for (; j < side; ++j)
                                         out[j] = ShiftedGradientCorrelation(ga, gb, margin,
                                                                             startX + double(j - n) * step, sy);
                                 }
                             });
    int64_t row = 0, col = 0;
    FirstMaximum(c, side, row, col, best);
    if (best > -std::numeric_limits<double>::infinity())
    {
        dx = startX + double(col - n) * step;
        dy = startY + double(row - n) * step;
    }
}

void RegisterPair(TRegistrationResult& r, const TDoubleImage& intra, const TDoubleImage& extra, int32_t maxShiftPx,
                  int32_t subPixelRadiusPx, int32_t marginPx, double subPixelStep)
{
    if (!IsValidImage(intra) || !IsValidImage(extra))
        throw platform::Exception("Images must be rectangular and must not contain NaN/Inf.");
    if (maxShiftPx < 0)
        throw platform::Exception("MaxShiftPx must be non-negative.");
    if (!(subPixelStep > 0))
        throw platform::Exception("SubPixelStep must be positive.");
    // Everything is collected in a local result, so r is unchanged if one of the checks raises.
    TRegistrationResult out;
    TDoubleImage a, b, ga, gb;
    CropCommonSquare(intra, extra, a, b);
    GradientMagnitude(ga, a);
    GradientMagnitude(gb, b);
    int32_t ix = 0, iy = 0;
    double best = 0;
    SearchIntegerShift(ga, gb, maxShiftPx, ix, iy, best);
    // The whole-pixel result is the centre of this grid. The reported correlation is the one found
    // here, over a margin that follows the found shift and not the search range.
    SearchSubPixelShift(ga, gb, subPixelRadiusPx, out.ShiftX, out.ShiftY, out.Correlation, ix, iy, subPixelStep);

    double cxA = 0, cyA = 0, rA = 0, cxB = 0, cyB = 0, rB = 0;
    // The discs are measured on the crops, not on the gradients, where a disc appears as a ring.
    // Both must succeed, although the EXTRA centre serves only the discrepancy and the reported
    // values.
    if (!DefocusedDiskCenter(a, cxA, cyA, rA))
        throw platform::Exception("Cannot determine the INTRA disk center.");
    if (!DefocusedDiskCenter(b, cxB, cyB, rB))
        throw platform::Exception("Cannot determine the EXTRA disk center.");
    // Compares two independent estimates of the offset. Centres at x = 100.2 and 95.0 with a
    // ShiftX of 5 disagree by 0.2 pixels in x.
    out.CenterDiscrepancy = std::hypot(cxA - (cxB + out.ShiftX), cyA - (cyB + out.ShiftY));

    const double m = std::max(2, marginPx);
    // The room from a centre to the nearest border, less the margin.
    auto half = [m](const TDoubleImage& img, double x, double y) {
        return std::min({x - m, y - m, img.Width() - 1 - x - m, img.Height() - 1 - y - m});
    };
    // The EXTRA window is centred on the INTRA centre carried over by the shift, not on the
    // measured EXTRA centre, so both windows show corresponding positions.
    const double hA = half(a, cxA, cyA), hB = half(b, cxA - out.ShiftX, cyA - out.ShiftY);
    // Rounding down keeps the window inside both images. With 200 pixels, a centre at (99.6,
    // 101.3) and margin 2, the tightest room is 199 - 101.3 - 2 = 95.7, so p is 95 and side 191 if
    // EXTRA has as much room.
    const double p = std::floor(std::min(hA, hB));
    const double side = 2 * p + 1;
    // side is odd, so the smallest accepted window is 17. The test is made on doubles before the
    // conversion to int32_t and also refuses NaN.
    if (!(side >= 16))
        throw platform::Exception("No sufficiently large common centered crop remains.");
    const int32_t s = int32_t(side), pi = int32_t(p);
    out.Intra = TDoubleImage(s, s);
    out.Extra = TDoubleImage(s, s);
    for (int32_t i = 0; i < s; ++i)
        for (int32_t j = 0; j < s; ++j)
        {
            // Puts the INTRA disc centre exactly on pixel (pi, pi). As that centre is usually
            // fractional, INTRA is interpolated as well as EXTRA.
            const double x = cxA + (j - pi), y = cyA + (i - pi);
            out.Intra[i][j] = BilinearSample(a, x, y, 0);
            out.Extra[i][j] = BilinearSample(b, x - out.ShiftX, y - out.ShiftY, 0);
        }
    out.IntraCenterX = cxA;
    out.IntraCenterY = cyA;
    out.ExtraCenterX = cxB;
    out.ExtraCenterY = cyB;
    out.IntraRadius = rA;
    r = std::move(out);
}

} // namespace roddier
