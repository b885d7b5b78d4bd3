#pragma once
// The synthetic interferogram: the fringe pattern a Fizeau or Twyman-Green interferometer would
// show of a measured wavefront, with a tilt carrier, computed inside the pupil mask. Qt-free; the
// drawing into a control lives in roddier/views.

#include "framework/image/shared/OrvoTypes.h"
#include "roddier/shared/RoddierCore.h"

namespace roddier
{

struct TInterferogramOptions
{
    double WavelengthNm = 632.8;
    double CarrierFringes = 5.0; // tilt fringes across the pupil diameter
    double CarrierAngleDeg = 0;  // 0: fringes vertical, tilt along x
    double PhaseOffsetDeg = 0;   // constant phase added everywhere
    double Visibility = 0.95;    // clamped to 0 .. 1
    double MeanLevel = 127.5;    // clamped to 0 .. 255
    double Noise = 0;            // amplitude as a fraction of 255 (absolute value used)
    bool BlackOutside = true;    // outside the pupil black, else the mean level
    bool DoublePass = false;     // the wavefront counts twice (autocollimation)
};

void InterferogramDefaults(TInterferogramOptions& options);

// Raises platform::Exception unless the map is at least 2 x 2, the mask has its size and no map
// value (inside or outside the mask) is NaN or infinite.
void ValidateWavefront(const TDoubleImage& map, const TByteMask& mask);
// Centroid of the mask pixels and the largest distance from it to a mask pixel.
void PupilCentreRadius(const TByteMask& mask, double& cx, double& cy, double& radius);

// The program's noise generator of the interferograms; seeding it makes the noise repeatable.
void SeedInterferogramNoise(uint64_t seed);

// Intensity 0 .. 255 (not clamped) of the map in nm; raises the validation texts.
void RenderInterferogram(const TDoubleImage& map, const TByteMask& mask, const TInterferogramOptions& options,
                         TDoubleImage& intensity);

} // namespace roddier
