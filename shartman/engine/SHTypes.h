#pragma once
// What a Shack-Hartmann measurement tests and how its images are evaluated: the tested optics,
// the evaluation options with their defaults and clamps, the check of the tested system and the
// fixed texts of the test modes and reliability grades. The set file, the window and the
// protocol store, edit and print these records; the engine reads them.

#include "framework/image/OrvoImageLoad.h"

#include <cstdint>
#include <string>

namespace shartman
{

enum class TSHTestMode
{
    tmSinglePass,       // the wavefront passes the optics once
    tmDoublePass,       // autocollimation: the measured slopes are twice those of the optics
    tmCenterOfCurvature // a mirror measured from its centre of curvature
};

enum class TSHReconstruction
{
    rcModal, // Zernike fit of the slopes
    rcZonal  // zonal least-squares integration of the slopes
};

// Ordered from worst to best.
enum class TSHReliability
{
    srLow,
    srLimited,
    srNormal,
    srHigh
};

struct TSHSystem
{
    double DiameterMm = 200;   // clear aperture D
    double FocalMm = 1600;     // focal length; the radius of curvature at the centre of curvature
    double ObstructionPct = 0; // central obstruction, percent of the diameter
    double ConicTarget = -1;   // target conic constant
    TSHTestMode TestMode = TSHTestMode::tmSinglePass;
};

// A pupil circle on the sensor image, in pixels.
struct TSHPupil
{
    bool Valid = false;
    double CenterX = 0;
    double CenterY = 0;
    double Radius = 0;
};

struct TSHOptions
{
    framework::TOrvoChannel Channel = framework::TOrvoChannel::ocAuto;
    int32_t ZernikeOrder = 6; // highest radial order of the modal fit, used clamped to 1..10
    TSHReconstruction Reconstruction = TSHReconstruction::rcModal;
    bool RemoveDefocus = true;
    bool FlipX = false;       // the pupil x axis runs against the image columns
    bool FlipY = false;       // the pupil y axis runs with the image rows
    bool InvertSign = false;  // the sign of the wavefront is reversed
    double ThresholdPct = 15; // detection threshold, percent of the bright-spot level (1..90)
    double MinFluxPct = 50;   // minimum spot flux, percent of the median flux (1..95)
    TSHPupil Pupil;           // manual pupil, used when valid with a radius above 2 px
};

// Detection settings of one evaluation.
struct TSpotOptions
{
    double ThresholdFraction = 0.15;
    double MinFluxFraction = 0.5;
};

TSHSystem DefaultSystem();
TSHOptions DefaultOptions();
// The percentages clamped (threshold 1..90 %, minimum flux 1..95 %) and turned into fractions.
// A NaN percentage is taken as its lower clamp.
TSpotOptions SpotOptionsFromOptions(const TSHOptions& options);
// Empty when the system is usable, else the first failed check.
void CheckSystem(std::string& msg, const TSHSystem& system);
std::string TestModeText(TSHTestMode mode);
std::string SHReliabilityName(TSHReliability grade);

} // namespace shartman
