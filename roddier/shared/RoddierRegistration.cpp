#include "roddier/shared/RoddierRegistration.h"

#include <algorithm>
#include <cmath>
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

} // namespace roddier
