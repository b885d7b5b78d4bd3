#pragma once
// Seeded star fields with a known truth for the detection, gradient and stacking tests: Gaussian and
// Moffat stars at given positions and fluxes on a sky level with an optional gradient, Gaussian
// noise, hot pixels, satellite trails, clipping at the white level and an optional RGGB mosaic.
// Star positions are given in reference coordinates and put through a reference-to-frame transform,
// so a sequence of frames shows one sky shifted, turned or flipped.

#include "capture/devices/uFrame.h"
#include "capture/stacking/uLiveStack.h"

#include <cstdint>
#include <vector>

namespace capture::testing
{

struct TFieldStar
{
    double X = 0; // reference coordinates, pixel centres at integers
    double Y = 0;
    double Flux = 0;  // total flux in sample units
    double Sigma = 2; // Gaussian sigma; for a Moffat star its FWHM is 2.3548 x Sigma as well
    bool Moffat = false;
    double Beta = 4;
};

struct TFieldTrail
{
    double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0; // frame coordinates
    double Width = 1.5;                    // Gaussian sigma across the line
    double Height = 2000;                  // above the sky
};

struct TFieldParams
{
    int32_t Width = 256;
    int32_t Height = 256;
    int32_t Planes = 1; // 1 or 3 (the same sky in every plane, scaled by PlaneGain)
    double PlaneGain[3] = {1, 1, 1};
    bool Bayer = false; // one RGGB plane; PlaneGain gives the R, G, B response
    double Sky = 1000;
    double GradX = 0, GradY = 0; // sky change per pixel across the frame
    double Noise = 10;           // Gaussian sigma
    uint32_t Seed = 1;
    int32_t MaxValue = 65535;
    double Exposure = 10;
    TStackTransform T; // reference to frame
    std::vector<TFieldStar> Stars;
    std::vector<TFieldTrail> Trails;
    std::vector<std::pair<int32_t, int32_t>> HotPixels; // frame (x, y), set to HotValue
    double HotValue = 60000;
};

// The frame, metadata filled (Exposure, MaxValue, sensor type, FrameNumber = Seed).
TQVFrame MakeStarField(const TFieldParams& Spec);
// The field of the sky without noise as doubles (one plane), for oracles.
std::vector<double> FieldTruth(const TFieldParams& Spec);

// n stars at random positions at least `margin` from the edges and `separation` from each other,
// fluxes log-uniform in [fluxLo, fluxHi], brightest first.
std::vector<TFieldStar> RandomStars(int32_t n, int32_t width, int32_t height, uint32_t seed, double fluxLo,
                                    double fluxHi, double sigma, double margin = 24, double separation = 24);

// The frame position of a reference point.
void ToFrame(const TStackTransform& T, double x, double y, double& fx, double& fy);

} // namespace capture::testing
