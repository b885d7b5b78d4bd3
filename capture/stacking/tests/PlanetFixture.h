#pragma once
// Seeded lucky-imaging sequences with a known truth for the planetary stacker's tests: a
// limb-darkened disc with bands and craters on a dark sky; every frame moves it by a global jitter,
// bends it by a smooth random displacement field (the seeing), blurs it by its own Gaussian and adds
// noise. Frames can be mono, RGB or one RGGB mosaic plane. The undistorted, unblurred picture is
// available for comparison at any offset.

#include "capture/devices/uFrame.h"

#include <cstdint>
#include <vector>

namespace capture::testing
{

struct TPlanetParams
{
    int32_t Width = 256;
    int32_t Height = 192;
    double DiscX = 128; // disc centre of the truth, pixel centres at integers
    double DiscY = 96;
    double Radius = 50;
    double Level = 30000; // brightness at the disc centre
    double Limb = 0.6;    // linear limb-darkening coefficient
    double Sky = 400;
    int32_t Planes = 1; // 1 or 3 (PlaneGain scales the planes, or the Bayer channels)
    double PlaneGain[3] = {1.0, 0.85, 0.7};
    bool Bayer = false;
    int32_t MaxValue = 65535;
    double Exposure = 0.01;
    uint32_t Seed = 1;
    double Jitter = 3;       // global shift per frame, uniform in -Jitter..Jitter in x and y
    double Seeing = 0.8;     // amplitude in pixels of the local displacement field; 0 = none
    double SeeingScale = 48; // wavelength in pixels of the displacement waves
    double BlurMin = 0.7;    // Gaussian sigma of the per-frame blur, uniform in BlurMin..BlurMax
    double BlurMax = 2.2;
    double Noise = 120;    // Gaussian sigma per sample
    bool Structure = true; // bands and craters; false: a bare limb-darkened disc
};

struct TPlanetFrameInfo
{
    double DX = 0, DY = 0; // global jitter: the frame shows the truth at (x - DX, y - DY)
    double Blur = 0;       // Gaussian sigma
};

// The undistorted brightness (grey, before plane gains) at position (x, y) of the truth.
double PlanetTruthAt(const TPlanetParams& Params, double x, double y);
// Truth samples w x h whose pixel (0, 0) lies at (x0, y0) of the truth, 2 x 2 sub-sampled.
std::vector<double> PlanetTruth(const TPlanetParams& Params, double x0, double y0, int32_t w, int32_t h);
// The frames of one sequence. The truth is rastered once at 4 x the resolution and sampled
// bilinearly through each frame's displacement, so a frame costs about as much as its blur.
class TPlanetSequence
{
public:
    explicit TPlanetSequence(const TPlanetParams& Params);
    // Frame `index` (FrameNumber = index); the same parameters and index give the same frame.
    TQVFrame Frame(int32_t index, TPlanetFrameInfo* Info = nullptr) const;
    // Frame `index` as it would be without blur and noise (grey, before plane gains): the jitter
    // and the seeing displacement alone.
    std::vector<double> Geometry(int32_t index) const;
    const TPlanetParams& Params() const { return FParams; }

private:
    std::vector<double> Render(int32_t index, TPlanetFrameInfo& info) const;

    TPlanetParams FParams;
    std::vector<float> FFine; // truth at (x0 + i / 4, y0 + j / 4)
    int32_t FFineW = 0, FFineH = 0;
    double FX0 = 0, FY0 = 0;
};

TQVFrame MakePlanetFrame(const TPlanetParams& Params, int32_t index, TPlanetFrameInfo* Info = nullptr);

} // namespace capture::testing
