#include "StarFieldFixture.h"

#include "testing/OrvoStarField.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace capture::testing
{

namespace
{

void AddStar(std::vector<double>& img, int32_t w, int32_t h, double cx, double cy, const TFieldStar& s)
{
    const orvo::testing::TSkyStar star{
        .X = cx, .Y = cy, .Flux = s.Flux, .Sigma = s.Sigma, .Moffat = s.Moffat, .Beta = s.Beta};
    orvo::testing::AddSkyStar(star, w, h, orvo::testing::TStarSampling::ssSubPixel,
                              [&](int32_t x, int32_t y, double v) { img[size_t(y) * size_t(w) + size_t(x)] += v; });
}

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
            if (std::fabs(d) > 5 * t.Width)
                continue;
            img[size_t(y) * size_t(w) + size_t(x)] += t.Height * std::exp(-d * d / (2 * t.Width * t.Width));
        }
}

} // namespace

void ToFrame(const TStackTransform& T, double x, double y, double& fx, double& fy)
{
    fx = T.A * x - T.B * y + T.TX;
    fy = T.B * x + T.A * y + T.TY;
}

std::vector<double> FieldTruth(const TFieldParams& s)
{
    std::vector<double> img(size_t(s.Width) * size_t(s.Height));
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            img[size_t(y) * size_t(s.Width) + size_t(x)] =
                s.Sky + s.GradX * (x - s.Width / 2.0) + s.GradY * (y - s.Height / 2.0);
    for (const TFieldStar& st : s.Stars)
    {
        double fx, fy;
        ToFrame(s.T, st.X, st.Y, fx, fy);
        AddStar(img, s.Width, s.Height, fx, fy, st);
    }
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
    auto put = [&](size_t index, double v)
    { f.Pixels[index] = uint16_t(std::clamp(std::nearbyint(v), 0.0, double(std::min(65535, s.MaxValue)))); };
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
        {
            const size_t pix = size_t(y) * size_t(s.Width) + size_t(x);
            if (s.Bayer)
            {
                const int32_t c = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
                put(pix, sky[pix] * s.PlaneGain[c] + s.Noise * noise(rng));
            }
            else
                for (int32_t p = 0; p < planes; ++p)
                    put(pix * size_t(planes) + size_t(p), sky[pix] * s.PlaneGain[p] + s.Noise * noise(rng));
        }
    for (const auto& [x, y] : s.HotPixels)
        for (int32_t p = 0; p < planes; ++p)
            put((size_t(y) * size_t(s.Width) + size_t(x)) * size_t(planes) + size_t(p), s.HotValue);
    return f;
}

std::vector<TFieldStar> RandomStars(int32_t n, int32_t width, int32_t height, uint32_t seed, double fluxLo,
                                    double fluxHi, double sigma, double margin, double separation)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(margin, width - 1 - margin), uy(margin, height - 1 - margin), u(0, 1);
    std::vector<TFieldStar> stars;
    for (int32_t tries = 0; int32_t(stars.size()) < n && tries < n * 200; ++tries)
    {
        TFieldStar s;
        s.X = ux(rng);
        s.Y = uy(rng);
        s.Sigma = sigma;
        s.Flux = fluxLo * std::pow(fluxHi / fluxLo, u(rng));
        bool close = false;
        for (const TFieldStar& o : stars)
            close = close || std::hypot(o.X - s.X, o.Y - s.Y) < separation;
        if (!close)
            stars.push_back(s);
    }
    std::sort(stars.begin(), stars.end(), [](const TFieldStar& a, const TFieldStar& b) { return a.Flux > b.Flux; });
    return stars;
}

} // namespace capture::testing
