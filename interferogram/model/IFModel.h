#pragma once
// The plain records of an interferogram measurement and its results: the optics under test, the
// analysis options, the interferograms, the calibration choice, the whole measurement, the outline
// found in an image, the phase of one interferogram, the wavefront of one interferogram and the
// combined result. The evaluator window owns them; every engine routine passes them by value or by
// reference. They have no methods.
//
// Field names of TIFOptics, TIFOptions and TIFImageItem are the keys under which the set file
// stores them. Lengths are in mm, wavelengths and wavefront values in nm, angles in degrees.
//
// Arrays are values (framework::TArray2D): a record copy copies them, which gives the same
// observable result as shared arrays that a routine copies before it changes them.
// TIFImageItem, TIFPhaseResult, TIFWavefront and TIFResult start empty (every number 0, every
// flag False); TIFOptics and TIFOptions start with the defaults of a new measurement.

#include "framework/image/OrvoCalibration.h"
#include "framework/image/OrvoImageLoad.h"
#include "framework/image/shared/ImageTypes.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace interferogram
{

using framework::TByteMask;
using framework::TDoubleImage;
using framework::TDoubleVector;
using framework::TOrvoCalibFiles;
using framework::TOrvoCalibMasters;
using framework::TOrvoChannel;

enum class TIFMethod : int32_t
{
    imFFT, // Fourier analysis of single interferograms with carrier fringes
    imPSI  // phase-shifting analysis of a series of frames
};

enum class TIFTestType : int32_t
{
    ttAutocollimation,   // double pass against a flat
    ttCenterOfCurvature, // test at the centre of curvature
    ttSinglePass
};

// Reliability of a result, worst first.
enum class TIFReliability : int32_t
{
    irLow,
    irLimited,
    irNormal,
    irHigh
};

// The optics and the test set-up, with their defaults.
struct TIFOptics
{
    std::string Title;
    double DiameterMm = 200;
    double FocalMm = 1000; // also the Bath distance in autocollimation
    double RocMm = 2000;   // Bath distance and artificial null at the centre of curvature
    double ConicTarget = -1;
    double ObstructionRatio = 0; // central obstruction diameter / pupil diameter
    double WavelengthNm = 632.8;
    TIFTestType TestType = TIFTestType::ttAutocollimation;
    // At the centre of curvature, subtract the aberration that the target conic shows there.
    bool ArtificialNull = true;
    bool BathCorrection = false; // subtract the astigmatism of a Bath interferometer
    double BeamSepMm = 0;        // separation of the Bath reference and test beams
    double BeamAngleDeg = 0;     // direction of that separation
};

// The analysis options, with their defaults.
struct TIFOptions
{
    TIFMethod Method = TIFMethod::imFFT;
    int32_t ZernikeOrder = 8; // highest radial order of the fits
    int32_t MaxPupilPx = 800; // largest pupil diameter analysed without binning
    double DCRadius = 3.0;    // left out around zero frequency, fringes across the pupil diameter
    double FilterRel = 0.6;   // sideband window relative to the carrier distance
    int32_t ExtrapolateIter = 12;
    bool Refine = true;       // second demodulation against a smooth model phase
    double EdgeMaskPct = 1.0; // edge band left out, percent of the radius
    bool RemoveComa = false;
    bool RemoveAstig = false;
    bool RemoveSpherical = false;
    bool AutoInvert = true;
    double SmoothPx = 0; // Gaussian smoothing sigma of the map in map pixels; 0 = none
    TOrvoChannel Channel = TOrvoChannel::ocAuto;
    bool ShowFringe = false; // a display option; the engine does not read it
    bool AnnularZernike = true;
    bool RemoveStandAstig = true;
    bool RejectOutliers = true;
    bool AutoSignAgreement = true;
    bool RemoveStripes = true;
    bool AdaptiveFilter = true;
    double MinContrastRel = 0.35; // below this fraction of the median contrast a pixel is left out
};

// The mirror outline and the central obstruction in full-resolution image pixels (pixel centres
// at integers, x = column, y = row). An empty outline has every number 0 and both flags False.
struct TIFPupil
{
    bool Valid = false;
    double CX = 0;
    double CY = 0;
    double R = 0;
    double Obstruction = 0; // obstruction diameter / pupil diameter; 0 = none
    double ObsDX = 0;       // obstruction centre offset from the pupil centre, in units of R
    double ObsDY = 0;
    bool Manual = false; // entered or confirmed by the user; never set by the engine
};

// One interferogram or one imported .wft wavefront.
struct TIFImageItem
{
    std::string File;
    bool Enabled = false;
    double RotationDeg = 0;
    bool Invert = false;
    double PsiStepDeg = 0; // NaN = no step entered
    int32_t Group = 0;     // PSI series of the frame
    TIFPupil Pupil;
    bool Loaded = false;
    TDoubleImage Image; // calibrated plane; for a .wft item the wavefront in nm
    TByteMask ItemMask; // valid samples of an imported wavefront; empty for images
    double SaturationLevel = 0;
    TOrvoChannel ChannelUsed = TOrvoChannel::ocAuto;
    std::string Info;
    std::string Error;
};

using TIFImageItems = std::vector<TIFImageItem>;

// Calibration choice.
struct TIFDarkFrame
{
    bool Enabled = false;
    std::string DarkFile; // single dark of older set files; goes in front of the dark list
    TOrvoCalibFiles CalibFiles;
    TOrvoCalibMasters Masters;
};

// One set.
struct TIFMeasurement
{
    TIFOptics Optics;
    TIFOptions Options;
    TIFDarkFrame Dark;
    TIFImageItems Items;
};

// Phase and demodulation result of one interferogram or PSI series. Maps lie on the crop grid of
// the demodulation (h x w); spectrum maps are FFTSize x FFTSize with zero frequency at the centre.
struct TIFPhaseResult
{
    bool Ok = false;
    std::string Error;
    int32_t Binning = 0;
    int32_t CropX = 0;  // left column of the crop in the binned image
    int32_t CropY = 0;  // top row
    double CenterX = 0; // pupil centre in crop pixels
    double CenterY = 0;
    double Radius = 0;     // pupil radius in crop pixels
    TByteMask Mask;        // pixels used downstream
    TDoubleImage Phase;    // wrapped, (-pi, pi]; 0 outside the pupil mask
    TDoubleImage Contrast; // modulation / background, 0..2; 0 outside the pupil mask
    TDoubleImage Unwrapped;
    TByteMask ErrorMask; // pixels at unwrapping discontinuities
    TDoubleImage Spectrum;
    int32_t FFTSize = 0;
    double CarrierX = 0; // sub-pixel carrier frequency, spectrum pixels
    double CarrierY = 0;
    double WindowRadius = 0;
    double DCRadiusPx = 0;
    double CarrierFringes = 0; // carrier fringes across the pupil diameter (NaN for PSI)
    double CarrierAngle = 0;   // degrees (NaN for PSI)
    int32_t Residues = 0;
    int32_t Regions = 0;
    int32_t UnwrapErrors = 0;
    TDoubleImage FringeImage; // crop minus MeanIntensity inside the pupil mask, 0 outside
    TByteMask PupilMask;
    double MeanIntensity = 0;
    int32_t CarrierIX = 0; // integer carrier frequency used for the shift
    int32_t CarrierIY = 0;
    bool Refined = false;
    double MeanContrast = 0;
    double Saturated = 0; // fraction of pupil-mask pixels at or above 0.995 of saturation
    bool IsImportedWft = false;
    bool IsPSI = false;
    int32_t FrameCount = 0;
    std::string MethodText;
    TDoubleVector StepsEntered;   // degrees, NaN where not entered
    TDoubleVector StepsEstimated; // degrees
    bool StepsConverged = false;
    int32_t StepIterations = 0;
    double StepScale = 0;
    double StepResidual = 0;
    double FrameShift = 0;
    double IntensityNoise = 0; // relative to the mean intensity; NaN when not estimated
    double PhaseNoise = 0;     // radians; NaN when not estimated
    bool WindowNarrowed = false;
    double LowContrastFraction = 0;
    double BandingLevel = 0;
    TByteMask MaskBeforeContrast;
    TDoubleImage Background;
};

// Wavefront of one interferogram or PSI series, or the combined one.
struct TIFWavefront
{
    bool Ok = false;
    int32_t GridSize = 0;
    TDoubleImage Map; // nm OPD, single pass; meaningful where Mask is set
    TByteMask Mask;
    TDoubleVector Coefs; // ANSI order, unit-RMS normalisation, nm
    int32_t TermCount = 0;
    bool Inverted = false;
    bool AutoInverted = false;
    TDoubleImage Removed; // subtracted part (artificial null, Bath astigmatism); empty for none
    TDoubleVector RemovedCoefs;
    std::string Notes; // lines ending in CR LF
};

// Combined result of a measurement; wavefront values in nm OPD unless named surface.
struct TIFResult
{
    bool Ok = false;
    TIFWavefront Wavefront;
    TDoubleImage EvalMap; // combined map without the removed terms
    std::vector<bool> RemovedTerms;
    TDoubleImage ResidualMap;
    double PvNm = 0;
    double RmsNm = 0;
    double FitPvNm = 0;
    double FitRmsNm = 0;
    double ResidualRmsNm = 0;
    TDoubleVector CoefStdErr;
    TDoubleVector ReportCoefs;
    TDoubleVector ReportCoefErr;
    double AnnularObstruction = 0;
    double Strehl = 0;
    double StrehlMarechal = 0;
    double SurfacePvNm = 0;
    double SurfaceRmsNm = 0;
    double BestFitConic = 0;
    TIFReliability Reliability = TIFReliability::irLow;
    std::string Checks;
    std::string Warnings;
    std::string Notes;
    int32_t UsedCount = 0;
    double RmsStdErr = 0;
    std::vector<int32_t> ItemIndex;
    std::vector<bool> Used;
    TDoubleVector ItemRotationDeg;
    TDoubleVector ItemRmsNm;
    TDoubleVector ItemAstig0;
    TDoubleVector ItemAstig45;
    std::vector<int32_t> Rejected;
    bool StandAstigFitted = false;
    double StandAstig0 = 0;
    double StandAstig45 = 0;
    double OpticsAstig0 = 0;
    double OpticsAstig45 = 0;
    double StandFitResidual = 0;
};

TIFOptics DefaultIFOptics();
TIFOptions DefaultIFOptions();
// An enabled item of FileName without a PSI step (NaN), in group 1, without an outline.
TIFImageItem InitIFImageItem(const std::string& fileName);

// "Autocollimation (double pass)", "Centre of curvature", else "Single pass".
std::string IFTestTypeName(TIFTestType testType);
// "LIMITED", "NORMAL", "HIGH", else "LOW".
std::string IFReliabilityName(TIFReliability reliability);
// 0.5 for autocollimation (the light meets the optics twice), else 1.0.
double TestTypeFactor(TIFTestType testType);

} // namespace interferogram
