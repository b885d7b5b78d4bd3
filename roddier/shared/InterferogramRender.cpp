/*
 * Simulates the fringe picture of a wavefront map over a pupil mask. RenderInterferogram checks
 * its input with ValidateWavefront, takes the centre and radius from PupilCentreRadius to
 * normalise pixel coordinates, then computes a cosine fringe for each pupil pixel. Optional noise
 * comes from one generator shared by all renders behind a mutex, which SeedInterferogramNoise
 * restarts; without noise the rows are computed in parallel.
 */
#include "roddier/shared/InterferogramRender.h"

#include "platform/classlib/Exception.h"
#include "platform/os/Parallel.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace roddier
{

namespace
{

std::mutex NoiseLock;
// The constant seed makes a fresh run start from the same noise sequence until
// SeedInterferogramNoise sets another.
framework::TOrvoRandom NoiseGenerator = []
{
    framework::TOrvoRandom r;
    framework::RandomSeed(r, 20260101);
    return r;
}();

} // namespace

void InterferogramDefaults(TInterferogramOptions& options)
{
    options = TInterferogramOptions{};
}

void ValidateWavefront(const TDoubleImage& map, const TByteMask& mask)
{
    const int32_t w = map.Width(), h = map.Height();
    if (w < 2 || h < 2)
        throw platform::Exception("The wavefront must be at least 2 × 2 pixels.");
    if (mask.Height() != h)
        throw platform::Exception("The mask height does not match the wavefront.");
    // The arrays are one block each, so every map row has the width of the first.
    if (mask.Width() != w)
        throw platform::Exception("The mask width does not match the wavefront.");
    // The whole map is checked, so a NaN outside the mask is refused too.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (!std::isfinite(map[y][x]))
                throw platform::Exception("The wavefront contains an invalid NaN or Inf value.");
}

void PupilCentreRadius(const TByteMask& mask, double& cx, double& cy, double& radius)
{
    cx = cy = radius = 0;
    double sx = 0, sy = 0, n = 0;
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x] != 0)
                sx += x, sy += y, n += 1;
    if (n == 0)
        throw platform::Exception("The pupil mask is empty.");
    cx = sx / n;
    cy = sy / n;
    // The radius reaches from the centroid to the farthest set pixel: x = 2, 3, 4 in one row give
    // centre 3 and radius 1. A lone pixel gives 0 and is refused, since the renderer divides by
    // the radius.
    double r2 = 0;
    for (int32_t y = 0; y < mask.Height(); ++y)
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (mask[y][x] != 0)
                r2 = std::max(r2, (x - cx) * (x - cx) + (y - cy) * (y - cy));
    radius = std::sqrt(r2);
    if (!(radius > 0))
        throw platform::Exception("The pupil-mask radius cannot be determined.");
}

void SeedInterferogramNoise(uint64_t seed)
{
    std::lock_guard<std::mutex> hold(NoiseLock);
    framework::RandomSeed(NoiseGenerator, seed);
}

void RenderInterferogram(const TDoubleImage& map, const TByteMask& mask, const TInterferogramOptions& options,
                         TDoubleImage& intensity)
{
    ValidateWavefront(map, mask);
    if (!(options.WavelengthNm > 0))
        throw platform::Exception("The wavelength for interferogram simulation must be greater than zero.");
    double cx, cy, r;
    PupilCentreRadius(mask, cx, cy, r);
    const double pi = std::numbers::pi;
    const double vis = std::clamp(options.Visibility, 0.0, 1.0);
    const double mean = std::clamp(options.MeanLevel, 0.0, 255.0);
    const double amp = std::fabs(options.Noise) * 255;
    const double theta = options.CarrierAngleDeg * pi / 180;
    const double phi0 = options.PhaseOffsetDeg * pi / 180;
    const double k = options.DoublePass ? 2 : 1;
    const double ct = std::cos(theta), st = std::sin(theta);
    const int32_t w = map.Width(), h = map.Height();
    TDoubleImage out(h, w, options.BlackOutside ? 0.0 : mean);
    // Both bounds are inclusive. A call writes only its own rows of out, so parallel chunks need
    // no lock while no noise is drawn.
    auto rows = [&](int64_t y0, int64_t y1)
    {
        for (int32_t y = int32_t(y0); y <= int32_t(y1); ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                // Pixels outside the mask keep the fill value and use up no noise draw, so the
                // mask also decides which draw a pixel gets.
                if (mask[y][x] == 0)
                    continue;
                const double u = (x - cx) / r, v = (y - cy) / r;
                // Along the carrier direction the pupil spans -1 to 1, so 10 fringes sweep the
                // phase from -10 pi to 10 pi, ten full turns over the diameter.
                const double carrier = options.CarrierFringes * pi * (u * ct + v * st);
                // A map value of 250 nm at a wavelength of 500 nm shifts the phase by pi, or by 2
                // pi in double pass.
                const double phase = carrier + 2 * pi * k * map[y][x] / options.WavelengthNm + phi0;
                // A draw of 0.75 with Noise 0.1 adds 0.5 x 25.5 = 12.75.
                const double noise = amp > 0 ? (2 * framework::RandomNext(NoiseGenerator) - 1) * amp : 0.0;
                out[y][x] = mean * (1 + vis * std::cos(phase)) + noise;
            }
    };
    if (amp > 0)
    {
        // The noise draws follow the pixels in scan order: one thread under the generator's lock.
        std::lock_guard<std::mutex> hold(NoiseLock);
        rows(0, h - 1);
    }
    else
        platform::ParallelChunks(0, h - 1, 16, platform::ThreadBudget(platform::ProcessorCount()), rows);
    // Assigned last, so an exception leaves intensity as it was, and the map itself may be passed
    // as the output.
    intensity = std::move(out);
}

} // namespace roddier
