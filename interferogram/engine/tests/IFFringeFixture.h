#pragma once
// A seeded interferogram generator for the engine tests: a mirror (circular or elliptical) with
// an optional central obstruction, carrier fringes at a chosen angle, a wavefront from Zernike
// terms, contrast, noise, sensor row and column banding, a bright surround larger than the
// mirror, and a saturation level. The truth (outline, phase) comes with the image, and
// WriteTruth puts it in a text file beside an image a test saves.

#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/ImageTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace if_fixture
{

using framework::TByteMask;
using framework::TDoubleImage;

struct TFringeParams
{
    int32_t Width = 512;
    int32_t Height = 512;
    double CX = 255.5;
    double CY = 255.5;
    double R = 200;
    double Ellipticity = 0;  // (a - b) / R of an elliptical outline; 0 = circle
    double EllipseAngle = 0; // radians, direction of the long axis
    double Obstruction = 0;  // diameter ratio
    double ObsDX = 0;        // obstruction offset in units of R
    double ObsDY = 0;
    double Fringes = 0;               // carrier fringes across the pupil diameter; 0 = none
    double FringeAngle = 0;           // radians, direction of the carrier (x to the right, y down)
    std::vector<double> ZernikeWaves; // ANSI coefficients in waves (unit RMS)
    double Mean = 1000;               // mean level inside the mirror
    double Contrast = 0.8;            // fringe visibility
    double Harmonic = 0;              // relative amplitude of the second harmonic of the fringes
    double Background = 50;           // level outside everything
    double Surround = 0;              // relative level of a bright surround (0 = none)
    double SurroundR = 0;             // its radius
    double Noise = 0;                 // Gaussian noise, relative to Mean
    double RowBanding = 0;            // per-row offsets, relative to Mean (RMS)
    double ColumnBanding = 0;         // per-column offsets, relative to Mean (RMS)
    double Saturation = 0;            // clip level; 0 = none
    uint64_t Seed = 1;
};

struct TFringeFixture
{
    TFringeParams Params;
    TDoubleImage Image;
    TDoubleImage Phase; // true fringe phase (carrier + wavefront), radians
    TDoubleImage Wave;  // wavefront phase alone, radians
    TByteMask Inside;   // pixels fully inside the mirror and outside the obstruction
    std::vector<double> RowOffsets, ColumnOffsets;
};

// Coverage of a pixel by an outline given the signed distance (positive inside), 1-px ramp.
inline double Coverage(double inside)
{
    return std::clamp(inside + 0.5, 0.0, 1.0);
}

inline TFringeFixture MakeFringes(const TFringeParams& p)
{
    TFringeFixture f;
    f.Params = p;
    f.Image.Assign(p.Height, p.Width);
    f.Phase.Assign(p.Height, p.Width);
    f.Wave.Assign(p.Height, p.Width);
    f.Inside.Assign(p.Height, p.Width);
    std::mt19937_64 gen(p.Seed);
    std::normal_distribution<double> gauss;
    f.RowOffsets.resize(size_t(p.Height));
    f.ColumnOffsets.resize(size_t(p.Width));
    for (auto& v : f.RowOffsets)
        v = p.RowBanding * p.Mean * gauss(gen);
    for (auto& v : f.ColumnOffsets)
        v = p.ColumnBanding * p.Mean * gauss(gen);
    const double k = p.Fringes > 0 ? 2 * std::numbers::pi * p.Fringes / (2 * p.R) : 0;
    const double kx = k * std::cos(p.FringeAngle), ky = k * std::sin(p.FringeAngle);
    const double a = p.R * (1 + p.Ellipticity / 2), b = p.R * (1 - p.Ellipticity / 2);
    const double ca = std::cos(p.EllipseAngle), sa = std::sin(p.EllipseAngle);
    const double ox = p.CX + p.ObsDX * p.R, oy = p.CY + p.ObsDY * p.R, orad = p.Obstruction * p.R;
    for (int32_t y = 0; y < p.Height; ++y)
        for (int32_t x = 0; x < p.Width; ++x)
        {
            const double dx = x - p.CX, dy = y - p.CY;
            // Distance inside the (elliptical) rim, approximately in pixels.
            const double u = dx * ca + dy * sa, v = -dx * sa + dy * ca;
            const double rho = std::sqrt(u * u / (a * a) + v * v / (b * b));
            const double rim = (1 - rho) * std::sqrt(a * b);
            const double shadow = orad > 0 ? std::hypot(x - ox, y - oy) - orad : 1e9;
            const double cover = Coverage(rim) * Coverage(shadow);
            const double wave = 2 * std::numbers::pi * framework::ZernikeSum(p.ZernikeWaves, 0, dx / p.R, -dy / p.R);
            const double phase = kx * dx + ky * dy + wave;
            f.Wave[y][x] = wave;
            f.Phase[y][x] = phase;
            f.Inside[y][x] = rim >= 1 && shadow >= 1;
            double fringe = 1 + p.Contrast * (std::cos(phase) + p.Harmonic * std::cos(2 * phase)) / (1 + p.Harmonic);
            if (p.Fringes <= 0 && p.ZernikeWaves.empty())
                fringe = 1;
            double level = p.Background;
            if (p.Surround > 0 && std::hypot(dx, dy) < p.SurroundR)
                level = p.Background + p.Surround * p.Mean * Coverage(p.SurroundR - std::hypot(dx, dy));
            double value = level * (1 - cover) + p.Mean * fringe * cover;
            value += p.Noise * p.Mean * gauss(gen) + f.RowOffsets[y] + f.ColumnOffsets[x];
            if (p.Saturation > 0)
                value = std::min(value, p.Saturation);
            f.Image[y][x] = std::max(value, 0.0);
        }
    return f;
}

// ANSI terms of the standard mirror of the analysis tests in waves: astigmatism, coma and
// spherical, plus the piston, tilt and defocus that the evaluation removes.
inline std::vector<double> StandardMirrorTerms()
{
    std::vector<double> z(13, 0.0);
    z[1] = 0.05;
    z[4] = 0.15;
    z[5] = 0.06;
    z[7] = -0.04;
    z[12] = 0.05;
    return z;
}

// The standard mirror as a small seeded interferogram: 320 x 300 pixels, 24 carrier fringes.
inline TFringeParams StandardMirrorParams(uint64_t seed)
{
    TFringeParams p;
    p.Width = 320;
    p.Height = 300;
    p.CX = 156.3;
    p.CY = 151.7;
    p.R = 120;
    p.Fringes = 24;
    p.FringeAngle = 0.6;
    p.ZernikeWaves = StandardMirrorTerms();
    p.Mean = 20000;
    p.Background = 800;
    p.Contrast = 0.75;
    p.Noise = 0.01;
    p.Seed = seed;
    return p;
}

// The truth as "key=value" lines beside an image a test writes.
inline void WriteTruth(const TFringeFixture& f, const std::string& file)
{
    const TFringeParams& p = f.Params;
    std::ofstream out(file);
    out.precision(17);
    out << "Width=" << p.Width << "\nHeight=" << p.Height << "\nCX=" << p.CX << "\nCY=" << p.CY << "\nR=" << p.R
        << "\nEllipticity=" << p.Ellipticity << "\nObstruction=" << p.Obstruction << "\nObsDX=" << p.ObsDX
        << "\nObsDY=" << p.ObsDY << "\nFringes=" << p.Fringes << "\nFringeAngle=" << p.FringeAngle
        << "\nContrast=" << p.Contrast << "\nNoise=" << p.Noise << "\nSeed=" << p.Seed << "\n";
    for (size_t j = 0; j < p.ZernikeWaves.size(); ++j)
        out << "Z" << j << "=" << p.ZernikeWaves[j] << "\n";
}

} // namespace if_fixture
