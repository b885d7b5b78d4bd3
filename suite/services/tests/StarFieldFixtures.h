#pragma once
// Seeded star fields with a known truth for the services' tests and benchmarks: point-sampled
// elliptical Gaussian stars on a flat background with Gaussian noise, optionally clipped at a
// saturation level.

#include "framework/image/shared/OrvoTypes.h"
#include "testing/OrvoStarField.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace suite::testing
{

struct TStarParams
{
    double X = 0;
    double Y = 0;
    double Sigma = 2;     // along the major axis, pixels
    double AxisRatio = 1; // minor / major
    double Angle = 0;     // of the major axis, radians
    double Flux = 10000;  // total, above the background
};

struct TFieldParams
{
    int32_t Width = 256;
    int32_t Height = 256;
    double Background = 1000;
    double Noise = 5;
    double Saturation = 0; // values are clipped here when above 0
    uint64_t Seed = 1;
};

inline orvo::testing::TSkyStar SkyStar(const TStarParams& s)
{
    return {.X = s.X, .Y = s.Y, .Flux = s.Flux, .Sigma = s.Sigma, .AxisRatio = s.AxisRatio, .Angle = s.Angle};
}

inline framework::TDoubleMatrix RenderField(const TFieldParams& f, const std::vector<TStarParams>& stars)
{
    framework::TDoubleMatrix img(f.Height, f.Width, f.Background);
    for (const TStarParams& s : stars)
        orvo::testing::AddSkyStar(SkyStar(s), f.Width, f.Height, orvo::testing::TStarSampling::ssPoint,
                                  [&](int32_t x, int32_t y, double v) { img[y][x] += v; });
    framework::TOrvoRandom rnd;
    framework::RandomSeed(rnd, f.Seed);
    for (double& v : img.Values())
    {
        if (f.Noise > 0)
            v += f.Noise * framework::RandomGauss(rnd);
        if (f.Saturation > 0)
            v = std::min(v, f.Saturation);
    }
    return img;
}

// `count` stars placed at random at least `margin` from the edges and `spacing` from each other,
// with fluxes spread over a factor of ten, brightest first.
inline std::vector<TStarParams> RandomStars(const TFieldParams& f, int32_t count, double sigma, double margin,
                                            double spacing, uint64_t seed)
{
    framework::TOrvoRandom rnd;
    framework::RandomSeed(rnd, seed);
    std::vector<TStarParams> stars;
    for (int32_t tries = 0; int32_t(stars.size()) < count && tries < count * 200; ++tries)
    {
        TStarParams s;
        s.X = margin + framework::RandomNext(rnd) * (f.Width - 1 - 2 * margin);
        s.Y = margin + framework::RandomNext(rnd) * (f.Height - 1 - 2 * margin);
        s.Sigma = sigma;
        s.Flux = 20000 * std::pow(10.0, framework::RandomNext(rnd));
        bool free = true;
        for (const auto& o : stars)
            free = free && std::hypot(o.X - s.X, o.Y - s.Y) >= spacing;
        if (free)
            stars.push_back(s);
    }
    std::sort(stars.begin(), stars.end(), [](const TStarParams& a, const TStarParams& b) { return a.Flux > b.Flux; });
    return stars;
}

} // namespace suite::testing
