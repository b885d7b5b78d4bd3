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

// The shared generator's noiseless sky (point-sampled stars), then the framework's Gaussian
// noise and the clipping, pixel by pixel.
inline framework::TDoubleMatrix RenderField(const TFieldParams& f, const std::vector<TStarParams>& stars)
{
    orvo::testing::TSkyField sky;
    sky.Width = f.Width;
    sky.Height = f.Height;
    sky.Sky = f.Background;
    for (const TStarParams& s : stars)
        sky.Stars.push_back(SkyStar(s));
    const std::vector<double> truth = orvo::testing::RenderSkyField(sky);
    framework::TDoubleMatrix img(f.Height, f.Width, 0.0);
    std::copy(truth.begin(), truth.end(), img.Values().begin());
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
// with fluxes spread over a factor of ten, brightest first (the shared placement, drawing from the
// framework's random numbers).
inline std::vector<TStarParams> RandomStars(const TFieldParams& f, int32_t count, double sigma, double margin,
                                            double spacing, uint64_t seed)
{
    framework::TOrvoRandom rnd;
    framework::RandomSeed(rnd, seed);
    std::vector<TStarParams> stars;
    for (const orvo::testing::TSkyStar& s :
         orvo::testing::PlaceSkyStars(count, f.Width, f.Height, margin, spacing, 20000, 200000, sigma,
                                      [&] { return framework::RandomNext(rnd); }))
        stars.push_back({.X = s.X, .Y = s.Y, .Sigma = s.Sigma, .Flux = s.Flux});
    return stars;
}

} // namespace suite::testing
