#pragma once
// The seeded star-field generator of the services' and the capture stacking tests: random star
// placement, the light of one star, and the noiseless sky of a field (level, gradient, stars).
// Each caller adds its own noise and quantisation (the services' tests draw from the framework's
// random numbers, the capture tests from std::mt19937) and any extras (trails, hot pixels, a
// mosaic). The two sampling rules are kept as they are because the tests' fixtures and
// tolerances were made with them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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

// `count` stars at random positions at least `margin` from the edges and `spacing` from each
// other (200 tries a star at most), fluxes log-uniform in [fluxLo, fluxHi], all of one sigma,
// brightest first. `next01()` gives the next uniform number in [0, 1); each try draws x, y and
// the flux, in that order.
template <class TNext01>
std::vector<TSkyStar> PlaceSkyStars(int32_t count, int32_t width, int32_t height, double margin, double spacing,
                                    double fluxLo, double fluxHi, double sigma, TNext01&& next01)
{
    std::vector<TSkyStar> stars;
    for (int32_t tries = 0; int32_t(stars.size()) < count && tries < count * 200; ++tries)
    {
        TSkyStar s;
        s.X = margin + next01() * (width - 1 - 2 * margin);
        s.Y = margin + next01() * (height - 1 - 2 * margin);
        s.Sigma = sigma;
        s.Flux = fluxLo * std::pow(fluxHi / fluxLo, next01());
        bool free = true;
        for (const TSkyStar& o : stars)
            free = free && std::hypot(o.X - s.X, o.Y - s.Y) >= spacing;
        if (free)
            stars.push_back(s);
    }
    std::sort(stars.begin(), stars.end(), [](const TSkyStar& a, const TSkyStar& b) { return a.Flux > b.Flux; });
    return stars;
}

// A field's sky without noise.
struct TSkyField
{
    int32_t Width = 256;
    int32_t Height = 256;
    double Sky = 0;
    double GradX = 0, GradY = 0; // sky change per pixel, about the centre
    TStarSampling Sampling = TStarSampling::ssPoint;
    std::vector<TSkyStar> Stars; // in image coordinates
};

// The sky row by row: the level with its gradient, then the stars in their order.
inline std::vector<double> RenderSkyField(const TSkyField& f)
{
    std::vector<double> img(size_t(f.Width) * size_t(f.Height));
    for (int32_t y = 0; y < f.Height; ++y)
        for (int32_t x = 0; x < f.Width; ++x)
            img[size_t(y) * size_t(f.Width) + size_t(x)] =
                f.Sky + f.GradX * (x - f.Width / 2.0) + f.GradY * (y - f.Height / 2.0);
    for (const TSkyStar& s : f.Stars)
        AddSkyStar(s, f.Width, f.Height, f.Sampling,
                   [&](int32_t x, int32_t y, double v) { img[size_t(y) * size_t(f.Width) + size_t(x)] += v; });
    return img;
}

} // namespace orvo::testing
