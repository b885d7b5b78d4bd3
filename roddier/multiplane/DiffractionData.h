#pragma once
// The data model of the multi-plane diffraction solver: the measured planes with their axial
// positions and detector data, the sampled pupil, a plane prepared for the fit, the options of a
// reconstruction, its diagnostics and the noise-fit record; the validation of a plane list and of
// a pupil, the construction of pupils, and the texts that name planes, kinds and sources.
// Plain data and free functions; nothing here keeps state between calls.
//
// Units: plane positions in mm (signed: < 0 inside focus, 0 the reference focus, > 0 outside),
// diameter and focal length in mm, pixel pitch in um, wavelengths and OPD in nm.

#include "framework/image/shared/ImageTypes.h"
#include "platform/classlib/Progress.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace roddier
{

using TDoubleVector = std::vector<double>;
using TMpIntArray = std::vector<int32_t>;

enum class TPlanePositionSource
{
    ppsUnknown,
    ppsExplicit,
    ppsFocuser,
    ppsLegacy,
    ppsDiscEstimate
};

enum class TPlaneKind
{
    plkUnknown,
    plkIntra,
    plkFocus,
    plkExtra
};

enum class TDiffractionPropagation
{
    dpmFocalScale,
    dpmFresnel
};

enum class TDiffractionPositionMode
{
    dpoCalibrated,
    dpoUnknownFocusOffset
};

enum class TDiffractionInitialization
{
    dinAuto,
    dinGiven,
    dinSORPair,
    dinMultiStart
};

enum class TDiffractionVarianceModel
{
    dvmUniform,
    dvmBackground,
    dvmGainReadNoise,
    dvmGiven,
    dvmBalanced
};

enum class TDiffractionCriterion
{
    dcLeastSquares,
    dcPoissonGauss
};

enum class TDiscScaleMode
{
    dsmOff,
    dsmCheck,
    dsmScale
};

struct TMeasurementPlane
{
    std::string Name;
    std::string FileName;
    bool Enabled = false;
    bool HasPosition = false;
    double ZMm = 0;
    double SigmaMm = 0;
    TPlanePositionSource Source = TPlanePositionSource::ppsUnknown;
    framework::TDoubleImage Image;
    framework::TByteMask ValidMask; // empty: every pixel usable
    double PitchXUm = 0;
    double PitchYUm = 0;
    double CentreX = 0;
    double CentreY = 0;
    double Rotation = 0; // radians
    bool FlipX = false;
    bool FlipY = false;
    double ExposureS = 0;
    double GainElectronsPerADU = 0;
    double ReadNoiseElectrons = 0;
    double SaturationADU = 0;
    double Weight = 0;
    double WavelengthNm = 0;
};
using TMeasurementPlaneArray = std::vector<TMeasurementPlane>;

struct TPupilModel
{
    int32_t Samples = 0;
    framework::TByteMask Mask;
    framework::TDoubleImage Amplitude;
    double SamplePitchMm = 0;
    double DiameterMm = 0;
    double Obstruction = 0;
    double FocalLengthMm = 0;
    double WavelengthNm = 0;
    double GridScale = 0;
    TDoubleVector EdgeHarmonics; // pairs (a_k, b_k) for the angular orders k + 2
    double ObstructionOffsetX = 0;
    double ObstructionOffsetY = 0;
    TMpIntArray AmplitudeN;
    TMpIntArray AmplitudeM;
    TDoubleVector AmplitudeCoefficients;
};

struct TPreparedPlane
{
    int32_t PlaneIndex = 0;
    framework::TDoubleImage Data;
    framework::TByteMask Valid;
    framework::TDoubleImage Variance;
    // Values the objective keeps per plane; the first two are NaN after preparation.
    double WorkA = 0;
    double WorkB = 0;
    double WorkC = 0;
    double WorkD = 0;
    int32_t WorkCount = 0;
    int32_t ValidCount = 0;
    int32_t SaturatedCount = 0;
    double BackgroundADU = 0;
    double BackgroundSigmaADU = 0;
    std::string NoiseModelText;
    std::string NoiseNote;
    double Weight = 0;
    double GainElectronsPerADU = 0;
    double GaussVarianceE2 = 0;
};
using TPreparedPlaneArray = std::vector<TPreparedPlane>;

struct TDiffractionOptions
{
    int32_t Order = 0;
    TDiffractionPropagation Propagation = TDiffractionPropagation::dpmFocalScale;
    TDiffractionPositionMode PositionMode = TDiffractionPositionMode::dpoCalibrated;
    TDiffractionInitialization Start = TDiffractionInitialization::dinAuto;
    TDoubleVector GivenStart;
    int32_t PupilSamples = 0;
    int32_t GridSize = 0;
    int32_t PixelSubsamples = 0;
    int32_t MinPad = 0;
    int32_t PupilEdgeSubsamples = 0;
    int32_t MaxIterations = 0;
    bool FitShifts = false;
    bool UserWeights = false;
    TDiffractionVarianceModel Variance = TDiffractionVarianceModel::dvmUniform;
    TDiffractionCriterion Criterion = TDiffractionCriterion::dcLeastSquares;
    bool FitBackground = false;
    bool LeaveOneOut = false;
    bool EstimateGain = false;
    double StartAstigmatismNm = 0;
    int32_t OutputRadiusPx = 0;
    bool FitPlanePositions = false;
    TDiscScaleMode DiscScale = TDiscScaleMode::dsmOff;
    TDiscScaleMode ObstructionFromDiscs = TDiscScaleMode::dsmOff;
    TDiscScaleMode PupilShapeFromDiscs = TDiscScaleMode::dsmOff;
    TDiscScaleMode ObstructionOffsetFromDiscs = TDiscScaleMode::dsmOff;
    bool AmplitudeFromResiduals = false;
    bool RemeasureWithFit = false;
    TDoubleVector PreviousCoefficients;
    bool MaskEdgeDefects = false;
    TDoubleVector DefectAngles;
    bool WeightCheck = false;
    bool ExactDefocus = false;
    double BandNm = 0;
    int32_t BandSamples = 0;
    bool FitBlur = false;
    bool FitPupilAmplitude = false;
    int32_t AmplitudeOrder = 0;
    bool FitComaSlope = false;
    bool RemoveTilt = false;
    bool RemoveDefocus = false;
    bool RemoveComa = false;
    bool RemoveAstigmatism = false;
    bool RemoveSpherical = false;
    bool Autocollimation = false;
    // Told of each step of the reconstruction (the fraction is 0: the steps are not counted); an
    // answer of stop ends it with EDiffractionCancelled. Empty: nobody listens.
    platform::TProgressReport Report;
};

struct TNoiseFit
{
    bool Valid = false;
    double VarianceAtZeroADU2 = 0;
    double SlopeADUPerElectron = 0;
    double ExcessCoefficient = 0;
    double SlopeSigma = 0;
    int32_t SampleCount = 0;
    int32_t BinCount = 0;
    double MaxLevelADU = 0;
    std::string Source;
    std::string Reason;
};

struct TPlaneDiagnostics
{
    int32_t PlaneIndex = 0;
    std::string Name;
    double ZMm = 0;
    TPlanePositionSource Source = TPlanePositionSource::ppsUnknown;
    TPlaneKind Kind = TPlaneKind::plkUnknown;
    int32_t ValidPixels = 0;
    double CriterionSum = 0;
    double ReducedChi2 = 0;
    double Flux = 0;
    double BackgroundADU = 0;
    double ShiftXPx = 0;
    double ShiftYPx = 0;
    int32_t FftGrid = 0;
    std::string Note;
    double ElongationC = 0;
    double ElongationS = 0;
    double PositionCorrectionMm = 0;
    double SigmaMm = 0;
    double WavelengthNm = 0;
    double BlurMajorPx = 0;
    double BlurMinorPx = 0;
    double BlurAngleDeg = 0;
    double DiscRadiusPx = 0;
    double ModelDiscRadiusPx = 0;
    double PositionScale = 0;
};
using TPlaneDiagnosticsArray = std::vector<TPlaneDiagnostics>;

struct TDiffractionDiagnostics
{
    TPlaneDiagnosticsArray Planes;
    int32_t PlanesInFit = 0;
    int32_t DistinctPositions = 0;
    std::string StartText;
    int32_t ModeCount = 0;
    std::string ModelText;
    std::string MultiStartText;
    std::string StopText;
    std::string BackendText;
    std::string PrecisionText;
    std::string Warnings;
    double StartJ = 0;
    double FinalJ = 0;
    double ElapsedMs = 0;
    TMpIntArray ModeN;
    TMpIntArray ModeM;
    TDoubleVector Coefficients;
    std::string GridText;
    std::string LeaveOneOutText;
    int32_t Evaluations = 0;
    double FocusOffsetMm = 0;
    std::string PositionsText;
    TNoiseFit BackgroundNoise;
    TNoiseFit ResidualNoise;
    bool GainEstimated = false;
    double EstimatedGain = 0;
    double EstimatedBackgroundNoiseE = 0;
    std::string NoiseText;
    double DiscAstigmatismNm = 0;
    double DiscElongation = 0;
    double StartAstigmatismNm = 0;
    std::string DiscShapeText;
    double EvenFraction = 0;
    double EvenFractionInterior = 0;
    double EvenFractionEdge = 0;
    double EvenRmsPercent = 0;
    double OddRmsPercent = 0;
    TMpIntArray EvenAmplitudeN;
    TMpIntArray EvenAmplitudeM;
    TDoubleVector EvenAmplitudeCoefficients;
    std::string ObstructionOffsetText;
    std::string AmplitudeCorrectionText;
    TDoubleVector DefectX;
    TDoubleVector DefectY;
    TDoubleVector DefectCentres;
    TDoubleVector DefectRadiusPx;
    std::string EdgeDefectText;
    double WeightChangeNm = 0;
    std::string ReliabilityText;
    std::string SymmetryText;
    std::string DiscPositionText;
    std::string ObstructionText;
    double ObstructionUsed = 0;
    std::string PupilEdgeText;
    std::string AmplitudeFitText;
    std::string ComaSlopeText;
};

// The reset a reconstruction starts with: everything zeroed, then the values that are NaN until
// measured.
void ResetDiffractionDiagnostics(TDiffractionDiagnostics& d);

// Planes
void InitMeasurementPlane(TMeasurementPlane& plane, const std::string& name);
// Raises "A known plane position needs a position source." for ppsUnknown.
void SetKnownPosition(TMeasurementPlane& plane, TPlanePositionSource source, double zMm, double sigmaMm);
TPlaneKind PlaneKindOf(const TMeasurementPlane& plane);
std::string PlaneKindName(TPlaneKind kind);
std::string PositionSourceName(TPlanePositionSource source);
std::string PlanePositionText(const TMeasurementPlane& plane);
std::string PlaneLabel(const TMeasurementPlaneArray& planes, int32_t index);
bool SamePosition(double a, double b);
int32_t CountDistinctPositions(const TMeasurementPlaneArray& planes);
int64_t ValidPixelCount(const TMeasurementPlane& plane);
std::string CheckMeasurementPlane(const TMeasurementPlane& plane);
bool ValidatePlanes(const TMeasurementPlaneArray& planes, std::string& errors, std::string& warnings);
void AppendPlaneMessage(std::string& text, const std::string& message);

// Pupils. Raise "Pupil grid needs at least 16 samples across.", "Invalid pupil diameter or
// obstruction." and (deformed pupils) "Pupil boundary deformation above 20 %.".
void BuildCircularPupil(TPupilModel& pupil, int32_t samples, int32_t subsamples, double diameterMm, double obstruction,
                        double focalLengthMm, double wavelengthNm);
void BuildPupil(TPupilModel& pupil, int32_t samples, int32_t subsamples, const TDoubleVector& edgeHarmonics,
                double diameterMm, double obstruction, double focalLengthMm, double wavelengthNm,
                double obstructionOffsetX, double obstructionOffsetY);
void RebuildPupil(TPupilModel& pupil, const TPupilModel& source, int32_t samples, int32_t subsamples);
double PupilBoundaryRadius(const TDoubleVector& edgeHarmonics, double theta);
double AmplitudeZernikeTerm(int32_t n, int32_t m, double rho, double theta);
double GridDiameter(const TPupilModel& pupil);
int64_t CountInsideSamples(const TPupilModel& pupil);
bool CheckPupilModel(const TPupilModel& pupil, std::string& error);

TDiffractionOptions DefaultDiffractionOptions();

} // namespace roddier
