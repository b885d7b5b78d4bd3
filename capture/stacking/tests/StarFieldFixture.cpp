/*
 * Renders star fields from a parameter record. FieldTruth moves the stars into the frame, has the
 * shared generator draw them with the sky, and adds the trails; MakeStarField turns that picture
 * into samples with gain, noise and clipping, and sets the hot pixels last. RandomStars supplies
 * repeatable star lists for such a record.
 */
#include "StarFieldFixture.h"

#include "testing/OrvoStarField.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace capture::testing
{

namespace
{

// Splits each pixel's offset into a part along the line and a distance across it. For a trail from
// (0, 0) to (30, 40), pixel (10, 5) lies 10 along and 5 across. The end points must differ, since
// len is a divisor.
void AddTrail(std::vector<double>& img, int32_t w, int32_t h, const TFieldTrail& t)
{
    const double lx = t.X1 - t.X0, ly = t.Y1 - t.Y0, len = std::hypot(lx, ly);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double px = x - t.X0, py = y - t.Y0;
            const double along = (px * lx + py * ly) / len;
            if (along < 0 || along > len)
                continue;
            const double d = (px * ly - py * lx) / len;
            // Past five sigma the profile is below 0.000004 of Height.
            if (std::fabs(d) > 5 * t.Width)
                continue;
            img[size_t(y) * size_t(w) + size_t(x)] += t.Height * std::exp(-d * d / (2 * t.Width * t.Width));
        }
}

} // namespace

// A and B act as cosine and sine: A = 0, B = 1 takes (10, 0) to (0, 10) before the shift, and A =
// -1, B = 0 is a half turn.
void ToFrame(const TStackTransform& T, double x, double y, double& fx, double& fy)
{
    fx = T.A * x - T.B * y + T.TX;
    fy = T.B * x + T.A * y + T.TY;
}

std::vector<double> FieldTruth(const TFieldParams& s)
{
    // The shared generator's sky (sub-pixel sampled stars at their frame positions), then the trails.
    orvo::testing::TSkyField sky;
    sky.Width = s.Width;
    sky.Height = s.Height;
    sky.Sky = s.Sky;
    sky.GradX = s.GradX;
    sky.GradY = s.GradY;
    sky.Sampling = orvo::testing::TStarSampling::ssSubPixel;
    for (const TFieldStar& st : s.Stars)
    {
        double fx, fy;
        // Only positions are transformed; flux and sigma pass through unchanged, and gradient and
        // trails stay fixed to the frame.
        ToFrame(s.T, st.X, st.Y, fx, fy);
        sky.Stars.push_back(
            {.X = fx, .Y = fy, .Flux = st.Flux, .Sigma = st.Sigma, .Moffat = st.Moffat, .Beta = st.Beta});
    }
    std::vector<double> img = orvo::testing::RenderSkyField(sky);
    for (const TFieldTrail& t : s.Trails)
        AddTrail(img, s.Width, s.Height, t);
    return img;
}

TQVFrame MakeStarField(const TFieldParams& s)
{
    const std::vector<double> sky = FieldTruth(s);
    std::mt19937 rng(s.Seed);
    std::normal_distribution<double> noise(0, 1);
    TQVFrame f;
    const int32_t planes = s.Bayer ? 1 : s.Planes;
    f.SetSize(s.Width, s.Height, planes);
    f.MaxValue = s.MaxValue;
    f.Exposure = s.Exposure;
    f.FrameNumber = s.Seed;
    f.SensorType = s.Bayer ? TSensorType::stRGGB : (planes == 3 ? TSensorType::stColor : TSensorType::stMono);
    // Noise below zero becomes 0, and the lower of 65535 and MaxValue is the ceiling, so the cast
    // stays in range.
    auto put = [&](size_t index, double v)
    { f.Pixels[index] = uint16_t(std::clamp(std::nearbyint(v), 0.0, double(std::min(65535, s.MaxValue)))); };
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
        {
            const size_t pix = size_t(y) * size_t(s.Width) + size_t(x);
            if (s.Bayer)
            {
                const int32_t c = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
                // Gain scales the sky but not the noise, whose sigma is equal in all channels.
                put(pix, sky[pix] * s.PlaneGain[c] + s.Noise * noise(rng));
            }
            else
                for (int32_t p = 0; p < planes; ++p)
                    put(pix * size_t(planes) + size_t(p), sky[pix] * s.PlaneGain[p] + s.Noise * noise(rng));
        }
    // Written last, so neither gain nor noise alters them. Coordinates must lie inside the frame.
    // put still clips: HotValue 60000 with MaxValue 4095 stores 4095.
    for (const auto& [x, y] : s.HotPixels)
        for (int32_t p = 0; p < planes; ++p)
            put((size_t(y) * size_t(s.Width) + size_t(x)) * size_t(planes) + size_t(p), s.HotValue);
    return f;
}

std::vector<TFieldStar> RandomStars(int32_t n, int32_t width, int32_t height, uint32_t seed, double fluxLo,
                                    double fluxHi, double sigma, double margin, double separation)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<TFieldStar> stars;
    for (const orvo::testing::TSkyStar& s : orvo::testing::PlaceSkyStars(n, width, height, margin, separation, fluxLo,
                                                                         fluxHi, sigma, [&] { return u(rng); }))
    {
        // Moffat and Beta keep their defaults, so these stars are Gaussian unless the caller
        // changes them.
        TFieldStar star;
        star.X = s.X;
        star.Y = s.Y;
        star.Flux = s.Flux;
        star.Sigma = s.Sigma;
        stars.push_back(star);
    }
    return stars;
}

} // namespace capture::testing
