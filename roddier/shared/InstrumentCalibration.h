#pragma once
// The optical set-up behind a Roddier pair (aperture, focal length, camera pixel, binning,
// wavelength, defocus) and the calibration of one pair derived from it and the measured disc:
// f-ratio, effective pixel, defocus in mm, nm and waves, and the signed scale from the solver's
// map to optical path difference in nm. Also the one-line description of a calibration and the
// two warnings shown with every result. Nothing here raises and nothing keeps state.

#include <cstdint>
#include <string>

namespace roddier
{

struct TRoddierInstrument
{
    double ApertureMm = 0;    // clear aperture (diameter)
    double FocalLengthMm = 0; // focal length
    double PixelSizeUm = 0;   // camera pixel size
    double Binning = 0;       // pixel binning (a real number)
    double WavelengthNm = 0;  // wavelength of the light
    double DefocusMm = 0;     // distance of each image from focus; 0: derived from the disc
};

struct TRoddierCalibration
{
    double FRatio = 0;
    double PixelUm = 0; // PixelSizeUm x Binning
    double DiscRadiusPx = 0;
    double DiscDiameterPx = 0;
    double MaskSizePx = 0;
    double Obstruction = 0; // fraction of the diameter
    double DefocusMm = 0;   // defocus in force
    double DefocusNm = 0;
    double DefocusWaves = 0;
    double MapScaleNm = 0; // signed factor from the solver's map to optical path difference
    bool DefocusSpecified = false;
};

// The first rule that fails gives the error text (aperture, focal length, pixel, binning,
// wavelength > 0, defocus not negative); NaN fails each of them.
bool ValidateRoddierInstrument(const TRoddierInstrument& instrument, std::string& error);
// The calibration of one pair. defocusSign < 0 is the reversed sign convention. On a failure
// the error text says which input was refused.
bool BuildRoddierCalibration(const TRoddierInstrument& instrument, int32_t defocusSign, TRoddierCalibration& c,
                             std::string& error, double discRadiusPx, double maskSizePx, double obstruction);
std::string RoddierCalibrationText(const TRoddierCalibration& c);
// The defocus coefficient W020 in waves: DefocusWaves / (8 FRatio^2); NaN without an f-ratio.
double DefocusWarningRatio(const TRoddierCalibration& c);
// Empty unless 0 < W020 < 15 waves.
std::string SmallDefocusWarningText(const TRoddierCalibration& c);
// Empty unless the larger of the two caustic ratios that are numbers reaches 2.2.
std::string CausticsWarningText(double intraRatio, double extraRatio);

} // namespace roddier
