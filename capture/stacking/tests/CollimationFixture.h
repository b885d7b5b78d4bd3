#pragma once
// Seeded generator of single-star frames with a known truth for the collimation analyses:
// defocused stars (a uniform pupil disc with an obstruction shadow at a chosen offset) and stars
// seen through focusing masks (spikes as straight lines at chosen angles and offsets). Edges are
// anti-aliased by their pixel coverage, so sub-pixel truths survive the rendering.

#include "capture/devices/uFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace capture::test
{

enum class TStarColour
{
    Mono,
    Rgb,
    Bayer
};

struct TDefocusTruth
{
    double CX = 0; // pupil disc centre
    double CY = 0;
    double Ro = 0; // disc radius
    double Ri = 0; // shadow radius (0: no shadow)
    double DX = 0; // shadow centre minus disc centre
    double DY = 0;
};

// One spike: a line through (X, Y) at AngleDeg, Gaussian across (Sigma px), fading along its
// length up to HalfLength on either side of the point.
struct TSpikeLine
{
    double X = 0;
    double Y = 0;
    double AngleDeg = 0;
    double HalfLength = 300;
    double Peak = 3000;
    double Sigma = 1.0;
};

struct TNoise
{
    double Background = 1000;
    double Sigma = 15;
    uint32_t Seed = 1;
};

inline TQVFrame MakeFrame(int32_t w, int32_t h, TStarColour colour)
{
    TQVFrame f;
    f.SetSize(w, h, colour == TStarColour::Rgb ? 3 : 1);
    f.SensorType = colour == TStarColour::Bayer ? TSensorType::stRGGB : TSensorType::stMono;
    return f;
}

// Adds `signal(x, y)` (the mono level) with background and noise; colour frames scale the signal
// per channel (RGGB mosaic for Bayer).
template <class Signal> void Render(TQVFrame& f, TStarColour colour, const TNoise& noise, Signal signal)
{
    std::mt19937 rng(noise.Seed);
    std::normal_distribution<double> gauss(0.0, noise.Sigma);
    const double gains[3] = {0.8, 1.0, 0.6};
    const int32_t planes = f.Planes;
    for (int32_t y = 0; y < f.Height; ++y)
        for (int32_t x = 0; x < f.Width; ++x)
        {
            const double s = signal(x, y);
            for (int32_t p = 0; p < planes; ++p)
            {
                double g = 1;
                if (colour == TStarColour::Rgb)
                    g = gains[p];
                else if (colour == TStarColour::Bayer)
                    g = gains[(x & 1) + (y & 1)]; // R, G, G, B
                const double v = noise.Background + g * s + (noise.Sigma > 0 ? gauss(rng) : 0.0);
                f.Pixels[(size_t(y) * f.Width + x) * planes + p] =
                    uint16_t(std::clamp(std::nearbyint(v), 0.0, 65535.0));
            }
        }
}

// Pixel coverage of a disc edge by the distance of the pixel centre from it.
inline double Coverage(double radius, double distance)
{
    return std::clamp(0.5 + radius - distance, 0.0, 1.0);
}

inline TQVFrame MakeDefocusedStar(int32_t w, int32_t h, const TDefocusTruth& t, TStarColour colour, const TNoise& noise,
                                  double level = 20000)
{
    TQVFrame f = MakeFrame(w, h, colour);
    Render(f, colour, noise,
           [&](int32_t x, int32_t y)
           {
               const double disc = t.Ro > 0 ? Coverage(t.Ro, std::hypot(x - t.CX, y - t.CY)) : 0.0;
               if (disc == 0)
                   return 0.0;
               const double shadow = t.Ri > 0 ? Coverage(t.Ri, std::hypot(x - t.CX - t.DX, y - t.CY - t.DY)) : 0.0;
               return level * std::max(0.0, disc - shadow);
           });
    return f;
}

// A star core (Gaussian of CoreSigma) at (cx, cy) and the spikes.
inline TQVFrame MakeSpikeStar(int32_t w, int32_t h, double cx, double cy, const std::vector<TSpikeLine>& spikes,
                              const TNoise& noise, double core = 30000, double coreSigma = 2.5,
                              TStarColour colour = TStarColour::Mono)
{
    TQVFrame f = MakeFrame(w, h, colour);
    std::vector<double> c, s;
    for (const TSpikeLine& l : spikes)
    {
        c.push_back(std::cos(l.AngleDeg * M_PI / 180));
        s.push_back(std::sin(l.AngleDeg * M_PI / 180));
    }
    Render(f, colour, noise,
           [&](int32_t x, int32_t y)
           {
               const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
               double v = core * std::exp(-r2 / (2 * coreSigma * coreSigma));
               for (size_t i = 0; i < spikes.size(); ++i)
               {
                   const TSpikeLine& l = spikes[i];
                   const double dx = x - l.X, dy = y - l.Y;
                   const double across = -dx * s[i] + dy * c[i], along = std::fabs(dx * c[i] + dy * s[i]);
                   if (along > l.HalfLength || std::fabs(across) > 6 * l.Sigma)
                       continue;
                   v += l.Peak * std::exp(-across * across / (2 * l.Sigma * l.Sigma)) / (1 + along / 200);
               }
               return v;
           });
    return f;
}

// A Bahtinov pattern: the outer spikes cross at (cx, cy), at middleDeg -/+ spread / 2; the middle
// spike lies so that the crossing minus a point of it, along the middle spike's normal turned to
// growing y, is `focusError`.
inline std::vector<TSpikeLine> BahtinovSpikes(double cx, double cy, double middleDeg, double spreadDeg,
                                              double focusError, double peak = 3000, double halfLength = 300)
{
    const double m = middleDeg * M_PI / 180;
    double nx = -std::sin(m), ny = std::cos(m);
    if (ny < 0 || (ny == 0 && nx < 0))
    {
        nx = -nx;
        ny = -ny;
    }
    return {{cx, cy, middleDeg - spreadDeg / 2, halfLength, peak},
            {cx - focusError * nx, cy - focusError * ny, middleDeg, halfLength, peak},
            {cx, cy, middleDeg + spreadDeg / 2, halfLength, peak}};
}

} // namespace capture::test

namespace capture::test
{

// Tri-Bahtinov pattern: set k (k = 0, 1, 2) has its middle spike at rotationDeg + 120 k and its
// outer spikes crossing at (cx, cy); its focus error is measured along the set's normal at
// rotationDeg + 90 + 120 k, the orientation the analysis gives the sets of a mask turned by less
// than 60 degrees.
inline std::vector<TSpikeLine> TriBahtinovSpikes(double cx, double cy, double rotationDeg, double spreadDeg,
                                                 const double (&errors)[3], double peak = 3000, double halfLength = 300)
{
    std::vector<TSpikeLine> spikes;
    for (int k = 0; k < 3; ++k)
    {
        const double m = rotationDeg + 120 * k;
        const double n = (m + 90) * M_PI / 180;
        spikes.push_back({cx, cy, m - spreadDeg / 2, halfLength, peak});
        spikes.push_back({cx - errors[k] * std::cos(n), cy - errors[k] * std::sin(n), m, halfLength, peak});
        spikes.push_back({cx, cy, m + spreadDeg / 2, halfLength, peak});
    }
    return spikes;
}

} // namespace capture::test
