#include "roddier/shared/RoddierRegistration.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace roddier
{

bool IsValidImage(const TDoubleImage& img)
{
    if (img.Height() < 1 || img.Width() < 1)
        return false;
    return std::all_of(img.Values().begin(), img.Values().end(), [](double v) { return std::isfinite(v); });
}

double BilinearSample(const TDoubleImage& img, double x, double y, double fill)
{
    const double fxf = std::floor(x), fyf = std::floor(y);
    if (!(fxf >= 0 && fyf >= 0 && fxf + 1 < img.Width() && fyf + 1 < img.Height()))
        return fill;
    const int32_t ix = int32_t(fxf), iy = int32_t(fyf);
    const double fx = x - ix, fy = y - iy;
    return (1 - fx) * (1 - fy) * img[iy][ix] + fx * (1 - fy) * img[iy][ix + 1] + (1 - fx) * fy * img[iy + 1][ix] +
           fx * fy * img[iy + 1][ix + 1];
}

bool MeasureDefocusedDisk(const TDoubleImage& img, TDefocusedDiskMeasurement& d)
{
    d = TDefocusedDiskMeasurement{};
    const int32_t w = img.Width(), h = img.Height();
    if (!IsValidImage(img) || w < 16 || h < 16)
        return false;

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
    double peak = 0;
    for (const double v : img.Values())
        peak = std::max(peak, v - background);
    if (peak <= 0)
        return false;

    const double t = background + 0.18 * peak;
    double sw = 0, sx = 0, sy = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double wgt = std::max(0.0, img[y][x] - t);
            sw += wgt;
            sx += wgt * x;
            sy += wgt * y;
        }
    if (sw <= 0)
        return false;
    const double cx = sx / sw, cy = sy / sw;
    d.CenterX = cx;
    d.CenterY = cy;

    std::vector<double> ex, ey;
    for (int32_t k = 0; k < 96; ++k)
    {
        const double a = 2 * std::numbers::pi * k / 96, u = std::cos(a), v = std::sin(a);
        const double length = std::min({(cy - 1) / std::max(-v, 1e-12), (h - 2 - cy) / std::max(v, 1e-12),
                                        (cx - 1) / std::max(-u, 1e-12), (w - 2 - cx) / std::max(u, 1e-12)});
        if (length < 10)
            continue;
        double prev = BilinearSample(img, cx, cy, background), crossing = -1;
        for (double s = 0.5; s < length; s += 0.5)
        {
            const double cur = BilinearSample(img, cx + s * u, cy + s * v, background);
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
    if (n < 48)
        return false;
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
    const double det = suu * svv - suv * suv;
    if (det <= 1e-9)
        return false;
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
    d.EdgeRms = std::sqrt(r2 / double(std::max<size_t>(1, n - 3)));
    if (!(radius > 4 && fx - radius > 2 && fy - radius > 2 && fx + radius < w - 3 && fy + radius < h - 3))
        return false;
    d.Diameter = 2 * radius;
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
    if (x < 0 || y < 0 || w < 1 || h < 1 || src.Width() < int64_t(x) + w || src.Height() < int64_t(y) + h)
        throw platform::Exception("Invalid image crop.");
    TDoubleImage out(h, w);
    for (int32_t i = 0; i < h; ++i)
        std::copy_n(src[y + i] + x, w, out[i]);
    dst = std::move(out);
}

void CropCentered(TDoubleImage& dst, const TDoubleImage& src, int32_t margin)
{
    if (!IsValidImage(src))
        throw platform::Exception("Invalid image for cropping.");
    const int32_t m = margin < 1 ? 0 : margin;
    const int32_t side = std::min(src.Width(), src.Height()) - 2 * m;
    if (side < 8)
        throw platform::Exception("The image is too small after cropping.");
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

void CropCommonSquare(const TDoubleImage& a, const TDoubleImage& b, TDoubleImage& a2, TDoubleImage& b2)
{
    const int32_t side = CommonRegistrationSize(a, b);
    CropImage(a2, a, (a.Width() - side) / 2, (a.Height() - side) / 2, side, side);
    CropImage(b2, b, (b.Width() - side) / 2, (b.Height() - side) / 2, side, side);
}

void GradientMagnitude(TDoubleImage& dst, const TDoubleImage& src)
{
    const int32_t w = src.Width(), h = src.Height();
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

double ShiftedGradientCorrelation(const TDoubleImage& a, const TDoubleImage& b, int32_t marginPx, double dx, double dy)
{
    const int32_t m = std::max(2, marginPx);
    const double meanA = InteriorMean(a, m);
    std::vector<double> bs;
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
    if (saa <= 1e-30 || sbb <= 1e-30)
        return -1;
    return sab / std::sqrt(saa * sbb);
}

void SearchIntegerShift(const TDoubleImage& ga, const TDoubleImage& gb, int32_t maxShiftPx, int32_t& dx, int32_t& dy,
                        double& best)
{
    dx = dy = 0;
    best = -std::numeric_limits<double>::infinity();
    const int32_t m = std::min(maxShiftPx, std::min(ga.Width(), ga.Height()) / 4);
    for (int32_t sy = -m; sy <= m; ++sy)
        for (int32_t sx = -m; sx <= m; ++sx)
        {
            const double c = ShiftedGradientCorrelation(ga, gb, m + 3, sx, sy);
            if (c > best) // ties keep the first shift in row-then-column order
            {
                best = c;
                dx = sx;
                dy = sy;
            }
        }
}

void SearchSubPixelShift(const TDoubleImage& ga, const TDoubleImage& gb, double radiusPx, double& dx, double& dy,
                         double& best, double startX, double startY, double step)
{
    if (!(step > 0))
        step = 0.05;
    if (!(radiusPx >= 0))
        radiusPx = 0;
    dx = startX;
    dy = startY;
    best = -std::numeric_limits<double>::infinity();
    const int32_t margin = int32_t(std::ceil(std::max(std::abs(startX), std::abs(startY)) + radiusPx + 3));
    const int64_t n = platform::Round(radiusPx / step);
    for (int64_t i = -n; i <= n; ++i)
        for (int64_t j = -n; j <= n; ++j)
        {
            const double c =
                ShiftedGradientCorrelation(ga, gb, margin, startX + double(j) * step, startY + double(i) * step);
            if (c > best)
            {
                best = c;
                dx = startX + double(j) * step;
                dy = startY + double(i) * step;
            }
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
    TRegistrationResult out;
    TDoubleImage a, b, ga, gb;
    CropCommonSquare(intra, extra, a, b);
    GradientMagnitude(ga, a);
    GradientMagnitude(gb, b);
    int32_t ix = 0, iy = 0;
    double best = 0;
    SearchIntegerShift(ga, gb, maxShiftPx, ix, iy, best);
    SearchSubPixelShift(ga, gb, subPixelRadiusPx, out.ShiftX, out.ShiftY, out.Correlation, ix, iy, subPixelStep);

    double cxA = 0, cyA = 0, rA = 0, cxB = 0, cyB = 0, rB = 0;
    if (!DefocusedDiskCenter(a, cxA, cyA, rA))
        throw platform::Exception("Cannot determine the INTRA disk center.");
    if (!DefocusedDiskCenter(b, cxB, cyB, rB))
        throw platform::Exception("Cannot determine the EXTRA disk center.");
    out.CenterDiscrepancy = std::hypot(cxA - (cxB + out.ShiftX), cyA - (cyB + out.ShiftY));

    const double m = std::max(2, marginPx);
    auto half = [m](const TDoubleImage& img, double x, double y) {
        return std::min({x - m, y - m, img.Width() - 1 - x - m, img.Height() - 1 - y - m});
    };
    const double hA = half(a, cxA, cyA), hB = half(b, cxA - out.ShiftX, cyA - out.ShiftY);
    const double p = std::floor(std::min(hA, hB));
    const double side = 2 * p + 1;
    if (!(side >= 16))
        throw platform::Exception("No sufficiently large common centered crop remains.");
    const int32_t s = int32_t(side), pi = int32_t(p);
    out.Intra = TDoubleImage(s, s);
    out.Extra = TDoubleImage(s, s);
    for (int32_t i = 0; i < s; ++i)
        for (int32_t j = 0; j < s; ++j)
        {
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
