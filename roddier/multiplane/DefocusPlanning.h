#pragma once
// Defocus planning: how far out of focus the star images should be taken for the three
// reconstruction methods (the SOR pair solver, the DM fit of a pair, the multi-plane solver). From
// the optics, the detector, the wavelength, the planned defocus in waves and the Zernike order it
// computes the focuser travel, the disc size, the Fresnel blur of the disc edge, the attenuation
// of the highest order, a suggested defocus, an image crop and the FFT grid the method would use,
// with notes and warnings graded by severity. A pure computation: no files, threads or windows.

#include <cstdint>
#include <string>
#include <vector>

namespace roddier
{

enum class TDefocusMethod
{
    dfmSOR,
    dfmDM,
    dfmMultiPlane
};

enum class TDefocusLevel
{
    dflOK,
    dflNote,
    dflWarning
};

struct TDefocusInput
{
    TDefocusMethod Method = TDefocusMethod::dfmSOR;
    double ApertureMm = 0;
    double FocalLengthMm = 0;
    double PixelSizeUm = 0; // before binning
    double Binning = 0;
    double WavelengthNm = 0;
    double DefocusWaves = 0;     // W020 of the outer planes
    int32_t MaxOrder = 0;        // highest radial Zernike order, 2..20
    double NearDefocusWaves = 0; // multi-plane: W020 of the near-focus planes; 0 = none
    int32_t ImageSizePx = 0;     // 0: the planner recommends one
};

struct TDefocusPlan
{
    double FocalRatio = 0;
    double EffectivePixelUm = 0;
    double LambdaNUm = 0;
    double PixelPerLambdaN = 0;
    double DefocusMm = 0; // one-sided
    double TravelMm = 0;  // intra to extra
    double DiscPx = 0;
    double EdgeBlurFraction = 0; // of the disc radius
    double EdgeBlurPx = 0;
    double OrderFactor = 0; // F of the highest order
    double OrderGain = 0;   // fraction of the highest order that survives
    double OrderDefocusWaves = 0;
    double SuggestedDefocusWaves = 0;
    double NearDefocusMm = 0;
    double NearDiscPx = 0;
    int32_t ImageSizePx = 0;
    int32_t FftGrid = 0; // 0: no grid for the method, or none fits
    std::string GridText;
    std::vector<std::string> Messages;
    TDefocusLevel Level = TDefocusLevel::dflOK;
};

// Resets the plan and the error, validates the input (the first failed rule's text becomes the
// error, the plan stays all zero, false) and fills the plan. A grid that does not fit is no
// failure: the plan says so with a warning.
bool PlanDefocus(const TDefocusInput& input, TDefocusPlan& plan, std::string& error);

// 8 N^2 lambda W in mm.
double DefocusMmForWaves(const TDefocusInput& input, double focalRatio, double waves);
// 2 ceil(0.625 max(diameter, 0)) + 25: an odd crop of at least 1.25 disc diameters plus 25 px.
int32_t RecommendedImageSizePx(double discDiameterPx);
// Appends "Note: " + text, "Warning: " + text or the text itself (dflOK), raising the plan's level.
void AddPlanMessage(TDefocusPlan& plan, TDefocusLevel level, const std::string& text);

// The FFT grids of the DM fit (the pair solver's chooser) and of the multi-plane sampling plan
// (three or five planes): FftGrid, GridText and, when none fits, a warning.
void CheckDmGrid(const TDefocusInput& input, TDefocusPlan& plan);
void CheckMultiPlaneGrid(const TDefocusInput& input, TDefocusPlan& plan);

} // namespace roddier
