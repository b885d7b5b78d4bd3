/*
 * Builds planet frames in two stages from one analytic surface. Truth gives the brightness at any
 * point, and the TPlanetSequence constructor samples it once into FFine. For each frame, Render
 * draws the motion and blur from the seed and index and looks the displaced surface up in FFine;
 * Frame then blurs, applies gains, adds noise and rounds. Both seed their own generators and leave
 * the object unchanged, so frames can be requested in any order.
 */
#include "PlanetFixture.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace capture::testing
{

namespace
{

// Centre and radius are in truth pixels. Depth is the fraction of brightness lost at the centre,
// where Truth multiplies by 1 - Depth.
struct TCrater
{
    double X, Y, R, Depth;
};

// Craters placed from the seed alone, so that every frame of a sequence shows the same surface.
std::vector<TCrater> Craters(const TPlanetParams& s)
{
    std::mt19937 rng(s.Seed * 7919u + 17u);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<TCrater> out;
    for (int32_t k = 0; k < 40; ++k)
    {
        // The square root spreads the centres evenly over the area instead of crowding them at the
        // middle: a draw of 0.25 lands at half the largest distance.
        const double a = u(rng) * 2 * M_PI, r = std::sqrt(u(rng)) * 0.85 * s.Radius;
        // Braced initialisers are evaluated left to right, so the radius takes its draw before the
        // depth does.
        out.push_back({s.DiscX + r * std::cos(a), s.DiscY + r * std::sin(a), 1.5 + u(rng) * 0.08 * s.Radius,
                       0.15 + 0.25 * u(rng)});
    }
    return out;
}

// KX and KY are in radians per pixel, AX and AY are shifts in pixels. Both axes share one phase,
// so each wave pushes along a fixed direction.
struct TWave
{
    double KX, KY, Phase, AX, AY;
};

// One axis of a separable Gaussian; a pass along each axis gives the full blur. sigma must be
// above zero because it divides the exponent. A sigma of 0.7 gives a reach of 3, hence 7 weights.
void Blur1D(std::vector<double>& img, int32_t w, int32_t h, double sigma, bool alongX)
{
    const int32_t reach = std::max(1, int32_t(std::ceil(3 * sigma)));
    std::vector<double> k(2 * reach + 1);
    double sum = 0;
    for (int32_t i = -reach; i <= reach; ++i)
        sum += k[i + reach] = std::exp(-0.5 * i * i / (sigma * sigma));
    // With weights summing to 1, a flat area keeps its level although the tails are cut off.
    for (auto& v : k)
        v /= sum;
    std::vector<double> out(img.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            double acc = 0;
            for (int32_t i = -reach; i <= reach; ++i)
            {
                // Clamping repeats the border pixel, so the weights still sum to 1 and the edges
                // do not darken.
                const int32_t xx = alongX ? std::clamp(x + i, 0, w - 1) : x;
                const int32_t yy = alongX ? y : std::clamp(y + i, 0, h - 1);
                acc += k[i + reach] * img[size_t(yy) * w + xx];
            }
            out[size_t(y) * w + x] = acc;
        }
    img.swap(out);
}

// Without structure, a point 40 pixels from the centre of a radius 50 disc has r2 = 0.64 and a
// root of 0.6. Limb 0.6 then leaves a factor of 0.76, so Level 30000 and Sky 400 give 23200.
double Truth(const TPlanetParams& s, const std::vector<TCrater>& craters, double x, double y)
{
    const double dx = x - s.DiscX, dy = y - s.DiscY;
    const double r2 = (dx * dx + dy * dy) / (s.Radius * s.Radius);
    if (r2 >= 1)
        return s.Sky;
    if (!s.Structure)
        return s.Sky + s.Level * (1 - s.Limb * (1 - std::sqrt(1 - r2)));
    const double mu = std::sqrt(1 - r2);
    double v = s.Level * (1 - s.Limb * (1 - mu));
    // Bands across the disc, a coarse and a fine one.
    v *= 1 + 0.12 * std::sin(2 * M_PI * dy / (s.Radius * 0.45)) + 0.05 * std::sin(2 * M_PI * dy / (s.Radius * 0.13));
    for (const auto& c : craters)
    {
        // q is the squared distance in crater radii. Beyond q = 1 a weak positive term joins in
        // and wins farther out: at q = 4 the factor is about 1 + 0.027 Depth, a faint bright rim.
        const double q = ((x - c.X) * (x - c.X) + (y - c.Y) * (y - c.Y)) / (c.R * c.R);
        if (q < 9)
            v *= 1 - c.Depth * std::exp(-q) + 0.5 * c.Depth * std::exp(-q * 0.3) * (q > 1 ? 0.3 : 0);
    }
    return s.Sky + v;
}

} // namespace

// Gives a point value without pixel averaging, and places the craters anew on each call, so
// PlanetTruth suits whole areas better.
double PlanetTruthAt(const TPlanetParams& Params, double x, double y)
{
    return Truth(Params, Craters(Params), x, y);
}

std::vector<double> PlanetTruth(const TPlanetParams& Params, double x0, double y0, int32_t w, int32_t h)
{
    const auto craters = Craters(Params);
    std::vector<double> out(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            double sum = 0;
            // Samples lie a quarter pixel either side of the centre, the same spacing Render uses,
            // so both average over a pixel alike.
            for (int32_t j = 0; j < 2; ++j)
                for (int32_t i = 0; i < 2; ++i)
                    sum += Truth(Params, craters, x0 + x - 0.25 + 0.5 * i, y0 + y - 0.25 + 0.5 * j);
            out[size_t(y) * w + x] = sum / 4;
        }
    return out;
}

TPlanetSequence::TPlanetSequence(const TPlanetParams& Params) : FParams(Params)
{
    // A margin of 16 pixels covers any jitter and seeing displacement the tests use.
    FX0 = -16;
    FY0 = -16;
    // Width 256 gives (256 + 32) * 4 = 1152 columns; column 64 is x = 0.
    FFineW = (Params.Width + 32) * 4;
    FFineH = (Params.Height + 32) * 4;
    const auto craters = Craters(Params);
    FFine.resize(size_t(FFineW) * FFineH);
    for (int32_t j = 0; j < FFineH; ++j)
        for (int32_t i = 0; i < FFineW; ++i)
            FFine[size_t(j) * FFineW + i] = float(Truth(Params, craters, FX0 + i * 0.25, FY0 + j * 0.25));
}

// Rasters the whole surface for a single frame; for several frames, keep one TPlanetSequence.
TQVFrame MakePlanetFrame(const TPlanetParams& Params, int32_t index, TPlanetFrameInfo* Info)
{
    return TPlanetSequence(Params).Frame(index, Info);
}

// Render makes the same draws here as for Frame, so the result matches that frame's motion
// exactly.
std::vector<double> TPlanetSequence::Geometry(int32_t index) const
{
    TPlanetFrameInfo info;
    return Render(index, info);
}

std::vector<double> TPlanetSequence::Render(int32_t index, TPlanetFrameInfo& info) const
{
    const TPlanetParams& Params = FParams;
    std::mt19937 rng(Params.Seed * 1000003u + uint32_t(index) * 2654435761u);
    std::uniform_real_distribution<double> u(0, 1);
    // The draw order from here on is part of the result: adding or moving a draw changes the
    // seeded frames.
    info.DX = (2 * u(rng) - 1) * Params.Jitter;
    info.DY = (2 * u(rng) - 1) * Params.Jitter;
    info.Blur = Params.BlurMin + u(rng) * (Params.BlurMax - Params.BlurMin);
    std::vector<TWave> waves;
    for (int32_t k = 0; k < 4; ++k)
    {
        const double a = u(rng) * 2 * M_PI, len = Params.SeeingScale * (0.7 + 0.6 * u(rng));
        // Each amplitude is at most half of Seeing, so four waves shift a point by at most twice
        // Seeing per axis, 1.6 pixels for 0.8.
        waves.push_back({2 * M_PI * std::cos(a) / len, 2 * M_PI * std::sin(a) / len, u(rng) * 2 * M_PI,
                         Params.Seeing * (2 * u(rng) - 1) * 0.5, Params.Seeing * (2 * u(rng) - 1) * 0.5});
    }
    auto fine = [&](double x, double y)
    {
        // The upper limit keeps ix at FFineW - 2 or less, and iy likewise, so the right and lower
        // neighbours read below exist.
        const double fx = std::clamp((x - FX0) * 4, 0.0, FFineW - 1.001),
                     fy = std::clamp((y - FY0) * 4, 0.0, FFineH - 1.001);
        const int32_t ix = int32_t(fx), iy = int32_t(fy);
        const double ax = fx - ix, ay = fy - iy;
        const float* r0 = &FFine[size_t(iy) * FFineW + ix];
        const float* r1 = r0 + FFineW;
        return (r0[0] * (1 - ax) + r0[1] * ax) * (1 - ay) + (r1[0] * (1 - ax) + r1[1] * ax) * ay;
    };
    const int32_t w = Params.Width, h = Params.Height;
    // sin(kx x + ky y + phase) = sin(kx x) cos(ky y + phase) + cos(kx x) sin(ky y + phase): the
    // waves are tabled per sub-sampled column and row.
    const size_t nw = waves.size();
    std::vector<double> sx(nw * 2 * w), cx(nw * 2 * w), sy(nw * 2 * h), cy(nw * 2 * h);
    for (size_t k = 0; k < nw; ++k)
    {
        for (int32_t i = 0; i < 2 * w; ++i)
        {
            // Entries 2x and 2x + 1 belong to x - 0.25 and x + 0.25: pixel 3 uses entries 6 and 7,
            // at 2.75 and 3.25.
            const double a = waves[k].KX * (i * 0.5 - 0.25);
            sx[k * 2 * w + i] = std::sin(a);
            cx[k * 2 * w + i] = std::cos(a);
        }
        for (int32_t j = 0; j < 2 * h; ++j)
        {
            const double b = waves[k].KY * (j * 0.5 - 0.25) + waves[k].Phase;
            sy[k * 2 * h + j] = std::sin(b);
            cy[k * 2 * h + j] = std::cos(b);
        }
    }
    std::vector<double> img(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            double sum = 0;
            for (int32_t j = 0; j < 2; ++j)
                for (int32_t i = 0; i < 2; ++i)
                {
                    const int32_t col = 2 * x + i, row = 2 * y + j;
                    // Works backwards from the frame pixel to its source in the truth, so no pixel
                    // is left unfilled. The waves are evaluated at the frame position, before the
                    // jitter is taken off.
                    double px = x - 0.25 + 0.5 * i - info.DX, py = y - 0.25 + 0.5 * j - info.DY;
                    for (size_t k = 0; k < nw; ++k)
                    {
                        const double s =
                            sx[k * 2 * w + col] * cy[k * 2 * h + row] + cx[k * 2 * w + col] * sy[k * 2 * h + row];
                        px -= waves[k].AX * s;
                        py -= waves[k].AY * s;
                    }
                    sum += fine(px, py);
                }
            img[size_t(y) * w + x] = sum / 4;
        }
    return img;
}

TQVFrame TPlanetSequence::Frame(int32_t index, TPlanetFrameInfo* Info) const
{
    const TPlanetParams& Params = FParams;
    TPlanetFrameInfo info;
    std::vector<double> img = Render(index, info);
    const int32_t w = Params.Width, h = Params.Height;
    // Noise has its own generator, so it cannot disturb the draws in Render.
    std::mt19937 rng(Params.Seed * 7777u + uint32_t(index) * 40503u);
    // A smaller sigma would leave practically one weight, and zero would divide by zero. Blurring
    // comes before the noise, which therefore stays independent between samples.
    if (info.Blur > 0.05)
    {
        Blur1D(img, w, h, info.Blur, true);
        Blur1D(img, w, h, info.Blur, false);
    }
    std::normal_distribution<double> noise(0, Params.Noise);
    TQVFrame f;
    const int32_t planes = Params.Bayer ? 1 : Params.Planes;
    f.SetSize(w, h, planes);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t p = 0; p < planes; ++p)
            {
                // RGGB: red at even rows and columns, blue at odd ones, green elsewhere.
                const int32_t ch = Params.Bayer ? ((y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2)) : p;
                // A single mono plane ignores PlaneGain.
                const double g = planes == 1 && !Params.Bayer ? 1.0 : Params.PlaneGain[ch];
                const double v = img[size_t(y) * w + x] * g + noise(rng);
                // Planes are interleaved: x = 2, y = 0, p = 1 of three planes is sample 7.
                // Clamping precedes the cast because converting an out-of-range double is
                // undefined.
                f.Pixels[(size_t(y) * w + x) * planes + p] =
                    uint16_t(std::clamp(std::nearbyint(v), 0.0, double(Params.MaxValue)));
            }
    f.MaxValue = Params.MaxValue;
    f.SensorType = Params.Bayer ? TSensorType::stRGGB : (planes == 3 ? TSensorType::stColor : TSensorType::stMono);
    f.Exposure = Params.Exposure;
    f.FrameNumber = index;
    if (Info)
        *Info = info;
    return f;
}

} // namespace capture::testing
