#pragma once
// The chromatic analysis of one colour INTRA/EXTRA pair: the check that a colour image holds three
// independent planes, the disc of every channel, the focus-geometry checks, one reconstruction per
// channel on a common normalised pupil grid, and the chromatic metrics derived from the three
// results (longitudinal colour, RC, polychromatic Strehl and best common focus). Qt-free; runs in
// the caller's thread and keeps no state between calls. Every failure raises platform::Exception.

#include "framework/image/FitsSimple.h"
#include "roddier/chromatic/ChromaticOptions.h"
#include "roddier/shared/InstrumentCalibration.h"
#include "roddier/shared/RoddierCore.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace roddier
{

using framework::TFitsColorInfo;
using framework::TFitsRGBImage;

enum class TChromaticChannel : int32_t
{
    ccBlue,
    ccGreen,
    ccRed
};
constexpr int32_t ChromaticChannelCount = 3;
// "Blue", "Green", "Red"; any other ordinal gives "Red".
std::string ChromaticChannelName(TChromaticChannel channel);
// The channel's plane of a colour image.
const TDoubleImage& ChromaticChannelPlane(const TFitsRGBImage& image, TChromaticChannel channel);

// Called with each progress message; may be empty.
using TChromaticProgress = std::function<void(const std::string& message)>;

struct TChromaticInput
{
    double ApertureMm = 0;
    double FocalLengthMm = 0;
    double PixelSizeUm = 0; // without binning
    double Binning = 1.0;
    double Obstruction = 0; // linear ratio
    double DiscThreshold = 0.15;
    std::array<double, ChromaticChannelCount> WavelengthNm{486.1, 546.1, 656.3}; // blue, green, red
    std::array<double, ChromaticChannelCount> Weight{0.25, 0.5, 0.25};           // normalised before use
    TChromaticSolverOptions Solver = DefaultChromaticOptions();
};
TChromaticInput DefaultChromaticInput();

// One measured defocused disc of one channel in one image.
struct TDiscStats
{
    double DiameterPx = 0;
    double DiameterSigmaPx = 0;
    double CentreSigmaPx = 0;
    double EdgeSigmaPx = 0;
    int32_t EdgePoints = 0;
    double ThresholdSensitivityPx = 0;
    double LowThreshold = 0;
    double HighThreshold = 0;
    double DiameterLowPx = 0;
    double DiameterHighPx = 0;
    bool ThresholdPairValid = false;
    double CentreX = 0;
    double CentreY = 0;
    double Background = 0;
    double BackgroundSigma = 0;
    double Peak = 0;
    double Flux = 0;
    double Snr = 0;
    bool Valid = false;
};

struct TChromaticChannelResult
{
    double WavelengthNm = 0;
    double Weight = 0;
    TDiscStats IntraDisc;
    TDiscStats ExtraDisc;
    double FocusShiftUm = 0;
    double FocusRelGreenUm = 0;
    double FocusShiftSigmaUm = 0;
    double FocusRelGreenSigmaUm = 0;
    double FocusThresholdSensitivityUm = 0;
    double HalfSeparationMm = 0;
    double HalfSeparationSigmaMm = 0;
    double HalfSeparationExcessMm = 0;
    double BracketRatio = 0;
    double CentreShiftX = 0;
    double CentreShiftY = 0;
    double CentreShiftDeviationPx = 0;
    double CentreShiftTolerancePx = 0;
    double IntraDefocusMm = 0;
    double ExtraDefocusMm = 0;
    double GridRadiusPx = 0;
    double IntraScale = 0;
    double ExtraScale = 0;
    double GridPixelUm = 0;
    double RmsNm = 0;
    double PvNm = 0;
    double StrehlOwnFocus = 0;
    double StrehlCommonFocus = 0;
    double SphericalNm = 0;
    TWavefrontResult Wavefront;
    TRoddierCalibration Calibration;
    bool Valid = false;
};

struct TChromaticResult
{
    std::array<TChromaticChannelResult, ChromaticChannelCount> Channels;
    double FRatio = 0;
    double EffectivePixelUm = 0;
    double GridRadiusPx = 0;
    int32_t GridSize = 0;
    TChromaticSolverOptions Solver;
    double ToleranceUm = 0;
    double RC = 0;
    double RCSigma = 0;
    double RCMaxGreen = 0;
    double RCMaxGreenSigma = 0;
    TChromaticChannel DominantChannel = TChromaticChannel::ccBlue;
    bool DominantAmbiguous = false;
    double RCThresholdSensitivity = 0;
    double RCMaxGreenThresholdSensitivity = 0;
    bool ThresholdSensitivityValid = false;
    double ReferenceHalfSeparationMm = 0;
    double HalfSeparationSpreadMm = 0;
    double HalfSeparationToleranceMm = 0;
    bool HalfSeparationConsistent = false;
    std::string FastProfileChannels;
    bool CentreShiftConsistent = false;
    std::vector<std::string> Notes;
    double FocalSpanUm = 0;
    double BlueRedFocusUm = 0;
    double RelativeSecondarySpectrum = 0;
    double StrehlAtGreen = 0;
    double BestStrehl = 0;
    double BestFocusUm = 0;
    double StrehlGain = 0;
    bool BestAtGreen = false;
    int32_t LocalMaxima = 0;
    double SearchFromUm = 0;
    double SearchToUm = 0;
    double WeightedRmsAtGreenNm = 0;
    double WeightedRmsAtBestNm = 0;
    double SpherochromatismNm = 0;
    double LateralShiftPx = 0;
    bool Valid = false;
};

// Robust pixel noise from the horizontal differences in the border band of a plane; 0 for planes
// of 15 samples or fewer on a side, or with too few differences.
double ChromaticPlaneNoise(const TDoubleImage& plane);
// Raises when the image cannot serve a chromatic analysis: too small, unequal planes, decoded as
// monochrome, NaN or infinite samples, a flat plane, or two planes that are copies of each other
// up to gain and offset (exactly, or within a tenth of the pixel noise's variance).
void CheckRgbIndependence(const TFitsRGBImage& image, const std::string& fileName, const TFitsColorInfo& info);

// The auxiliary threshold estimate of a disc at threshold fraction t (background, peak, flux,
// centroid, 99 % radius diameter, SNR); all zero for planes of 15 samples or fewer on a side.
TDiscStats MeasureDiscByThreshold(const TDoubleImage& plane, double threshold);
// The circle-edge disc of a plane with the threshold estimates at t, 0.75 t and 1.25 t.
TDiscStats MeasureChannelDisc(const TDoubleImage& plane, double threshold);
// The plane resampled to an n x n grid on which the disc has radius r, centred; s x s bilinear
// points per grid sample.
void ResampleToNormalizedPupil(TDoubleImage& grid, const TDoubleImage& plane, const TDiscStats& disc, int32_t n,
                               double r);

// RMS (nm) of the defocus of a longitudinal offset dz (um) at f-ratio N and obstruction epsilon.
double DefocusRmsFromShift(double dzUm, double fRatio, double obstruction);
// The polychromatic Strehl and weighted RMS at offset z (um) from the green focus.
void PolychromaticStrehl(const TChromaticResult& r, double obstruction, double zUm, double& strehl, double& rmsNm);

// A Strehl curve: value and weighted RMS at z.
using TStrehlCurve = std::function<void(double zUm, double& strehl, double& rmsNm)>;
struct TGoldenResult
{
    double X = 0;
    double Value = 0;
    double RmsNm = 0;
};
TGoldenResult GoldenSectionMaximum(const TStrehlCurve& f, double a, double b);
// The sample count of the best-focus search over [from, to] with tolerance T.
int32_t BestFocusSampleCount(double fromUm, double toUm, double toleranceUm);
// The search over the channels' foci and ToleranceUm of the result with curve f (the closed-form
// polychromatic Strehl in the analysis); fills the best-focus fields.
void FindBestCommonFocus(TChromaticResult& r, const TStrehlCurve& f);

// The checks and metrics of the analysis, on a result whose discs are measured (for the
// longitudinal metrics also FocusRelGreenUm). The bracketing check empties the notes first.
void CheckFocusBracketing(TChromaticResult& r);
void CheckCentreShift(TChromaticResult& r);
void ComputeLongitudinalMetrics(TChromaticResult& r);

// The whole analysis; `result` is reset first and Valid only after a complete run.
void AnalyzeChromatic(const TFitsRGBImage& intra, const TFitsRGBImage& extra, const TChromaticInput& input,
                      TChromaticResult& result, const TChromaticProgress& progress);

} // namespace roddier
