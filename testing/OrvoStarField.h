#pragma once
// Stars of the seeded star-field fixtures: the light of one star added to an image, for the
// fixture generators of the services' and the capture stacking tests. The two sampling rules
// are kept as they are because the tests' fixtures and tolerances were made with them.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvo::testing
{

struct TSkyStar
{
    double X = 0; // image coordinates, pixel centres at integers
    double Y = 0;
    double Flux = 0;      // total, above the sky
    double Sigma = 2;     // Gaussian sigma along the major axis; a Moffat star has the same FWHM
    double AxisRatio = 1; // minor / major (Gaussian stars of the point rule only)
    double Angle = 0;     // of the major axis, radians
    bool Moffat = false;
    double Beta = 4;
};

enum class TStarSampling
{
    ssPoint,    // one sample at each pixel centre out to ceil(7 sigma); elliptical Gaussian
    ssSubPixel, // the mean of 3 x 3 samples within each pixel (keeps the centroid), round Gaussian or
                // Moffat, out to 6 sigma + 3 (Moffat: 12 sigma + 10)
};

// The elliptical Gaussian's value at (x, y).
inline double GaussianStarValue(const TSkyStar& s, double x, double y)
{
    const double c = std::cos(s.Angle), sn = std::sin(s.Angle);
    const double dx = x - s.X, dy = y - s.Y;
    const double u = c * dx + sn * dy, v = -sn * dx + c * dy;
    const double sx = s.Sigma, sy = s.Sigma * s.AxisRatio;
    return s.Flux / (2 * M_PI * sx * sy) * std::exp(-0.5 * (u * u / (sx * sx) + v * v / (sy * sy)));
}

// Adds the star to a `width` x `height` image through `add(x, y, value)`.
template <class TAdd>
void AddSkyStar(const TSkyStar& s, int32_t width, int32_t height, TStarSampling sampling, TAdd&& add)
{
    if (sampling == TStarSampling::ssPoint)
    {
        const int32_t r = static_cast<int32_t>(std::ceil(7 * s.Sigma));
        const int32_t x0 = std::max(0, int32_t(std::floor(s.X)) - r), x1 = std::min(width - 1, int32_t(s.X) + r);
        const int32_t y0 = std::max(0, int32_t(std::floor(s.Y)) - r), y1 = std::min(height - 1, int32_t(s.Y) + r);
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
                add(x, y, GaussianStarValue(s, x, y));
        return;
    }
    const double cx = s.X, cy = s.Y;
    const double reach = s.Moffat ? 12 * s.Sigma + 10 : 6 * s.Sigma + 3;
    const int32_t x0 = std::max(0, int32_t(std::floor(cx - reach))),
                  x1 = std::min(width - 1, int32_t(std::ceil(cx + reach)));
    const int32_t y0 = std::max(0, int32_t(std::floor(cy - reach))),
                  y1 = std::min(height - 1, int32_t(std::ceil(cy + reach)));
    const double fwhm = 2.3548 * s.Sigma;
    const double alpha = fwhm / (2 * std::sqrt(std::pow(2.0, 1.0 / s.Beta) - 1));
    const double norm =
        s.Moffat ? s.Flux * (s.Beta - 1) / (M_PI * alpha * alpha) : s.Flux / (2 * M_PI * s.Sigma * s.Sigma);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            double sum = 0;
            for (int32_t j = -1; j <= 1; ++j)
                for (int32_t i = -1; i <= 1; ++i)
                {
                    const double dx = x + i / 3.0 - cx, dy = y + j / 3.0 - cy;
                    const double q = dx * dx + dy * dy;
                    sum +=
                        s.Moffat ? std::pow(1 + q / (alpha * alpha), -s.Beta) : std::exp(-q / (2 * s.Sigma * s.Sigma));
                }
            add(x, y, norm * sum / 9);
        }
}

} // namespace orvo::testing
