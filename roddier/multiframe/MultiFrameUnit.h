#pragma once
// The vocabulary of the multi-frame analysis, which evaluates many INTRA- and EXTRA-focal images
// of one star at once (pairing, per-pair reconstruction, combination): the frame record with its
// enumerations and display texts, and the small frame-array routines that the engine, the
// window and the multi-plane solver share. Plain functions without state.

#include "framework/image/FitsSimple.h"
#include "roddier/core/RoddierCore_Advanced.h"
#include "roddier/shared/InstrumentCalibration.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierPupilGeometry.h"

#include <limits>
#include <string>
#include <vector>

namespace roddier
{

enum class TRoddierFrameKind
{
    rfkIntra,
    rfkExtra
};
enum class TRoddierFrameStatus
{
    rfsLoaded,
    rfsSolved,
    rfsRejected,
    rfsError
};
enum class TMultiFrameModel
{
    mfmSOR,
    mfmDiffraction
};
enum class TDefocusSource
{
    dsUnknown,
    dsFrame,
    dsInstrument,
    dsDiscDerived
};
enum class TDiameterSource
{
    dmsUnknown,
    dmsFrame,
    dmsDiscFit,
    dmsThresholdEstimate,
    dmsLegacyDiscFit
};
enum class TPairingMode
{
    pmSymmetric,
    pmAllowAsymmetric,
    pmManual
};
enum class TPairKind
{
    pkSymmetric,
    pkAsymmetric,
    pkManual
};
enum class TCombineWeighting
{
    cwEqual,
    cwResidual
};
enum class TGroupCombination
{
    gcAllGroups,
    gcConsistentGroupsOnly
};

// Display texts; any other ordinal gives "Unknown" (kind, status, model) or "unknown".
std::string FrameKindName(TRoddierFrameKind kind);
std::string FrameStatusName(TRoddierFrameStatus status);
std::string MultiFrameModelName(TMultiFrameModel model);
std::string DefocusSourceName(TDefocusSource source);
std::string DiameterSourceName(TDiameterSource source);
std::string PairingModeName(TPairingMode mode);
std::string PairKindName(TPairKind kind);

// One loaded image of the series. Lengths in mm, disc sizes in pixels of the image.
struct TRoddierFrame
{
    TRoddierFrameKind Kind = TRoddierFrameKind::rfkIntra;
    std::string FileName;
    double DefocusMm = 0;       // magnitude entered for this frame (0 = none)
    double SignedDefocusMm = 0; // with its sign as entered or read; only the sign checks use the sign
    int32_t PairId = 0;         // manual pair number (0 or less = none)
    double DiscDiameterPx = 0;  // entered (0 = measure; negative is an error)
    double MeasuredDiscPx = 0;
    double MeasuredDiscSigmaPx = 0;
    double DiscCentroidX = 0;
    double DiscCentroidY = 0;
    double EffectiveDefocusMm = 0;
    TDefocusSource DefocusSource = TDefocusSource::dsUnknown;
    bool Use = true;
    TRoddierFrameStatus Status = TRoddierFrameStatus::rfsLoaded;
    std::string StatusText;
    framework::TFitsHeader FitsHeader;
    TDoubleImage Image;
    std::string CalibrationText; // the photometric calibration applied (empty = none)
};
using TRoddierFrameArray = std::vector<TRoddierFrame>;

struct TUnpairedFrame
{
    int32_t FrameIndex = 0;
    std::string Reason;
};
using TUnpairedFrameArray = std::vector<TUnpairedFrame>;

// All settings of one analysis.
struct TMultiFrameOptions
{
    TMultiFrameModel Model = TMultiFrameModel::mfmSOR;
    TAdvancedOptions DM; // options of the diffraction-model fit
    int32_t MaxShiftPx = 0;
    int32_t Iterations = 0;
    int32_t ZernikeOrder = 0;
    double SubPixelStep = 0;
    bool RotateExtra180 = false;
    bool UseRegistration = false;
    bool AutoCollimation = false;
    bool RemoveTilt = false;
    bool RemoveDefocus = false;
    bool RemoveComa = false;
    bool RemoveAstigmatism = false;
    bool RemoveSpherical = false;
    double RobustSigmaLimit = 0;
    double MinCorrelation = 0;
    bool UseMedian = false;
    int32_t SubPixelRadius = 0;
    double SORRelaxation = 0;
    double ArtificialStarDistanceM = 0;
    TPairingMode PairingMode = TPairingMode::pmSymmetric;
    double PairingToleranceMm = 0;
    double MaxAsymmetry = 0;
    TRegistrationMethod RegistrationMethod = TRegistrationMethod::rmDiscCentroid;
    bool ScaleToCommonPupil = false;
    double DiameterRatioTolerance = 0;
    double GeometryTolerance = 0;
    bool RejectInconsistentPairs = false;
    bool AutoModelByAsymmetry = false;
    double AsymmetryThreshold = 0;
    TCombineWeighting CombineWeighting = TCombineWeighting::cwEqual;
    TGroupCombination GroupCombination = TGroupCombination::gcAllGroups;
    double GroupDriftToleranceNm = 0;
    double RobustMinRelativeDeviation = 0;
};

constexpr double kMfNaN = std::numeric_limits<double>::quiet_NaN();

// Everything known about one pair: pairing, defocus and disc geometry, consistency checks,
// mapping, calibration, the solve and its figures, and the combination's weights.
struct TRoddierPairResult
{
    int32_t IntraFrame = 0;
    int32_t ExtraFrame = 0;
    double EffectiveDefocusMm = 0; // harmonic mean of the two defocus values
    double IntraDefocusMm = 0;
    double ExtraDefocusMm = 0;
    TDefocusSource IntraDefocusSource = TDefocusSource::dsUnknown;
    TDefocusSource ExtraDefocusSource = TDefocusSource::dsUnknown;
    bool MechanicalDefocus = false; // both defocus values from the frame or the instrument
    double IntraDiscPx = 0;         // diameters before the pupil mapping
    double ExtraDiscPx = 0;
    double MeanDiscPx = 0; // mean of the two mapped diameters
    bool DiscsMeasured = false;
    TDiameterSource IntraDiameterSource = TDiameterSource::dmsUnknown;
    TDiameterSource ExtraDiameterSource = TDiameterSource::dmsUnknown;
    double IntraDiscSigmaPx = 0;
    double ExtraDiscSigmaPx = 0;
    double DeviationNm = 0;
    TPairKind Kind = TPairKind::pkSymmetric;
    double Asymmetry = 0;
    int32_t Group = 0;
    double MeanDefocusMm = 0;
    double IntraScale = 1;
    double ExtraScale = 1;
    std::string ScaleSource;
    double DiameterRatioDeviation = kMfNaN;
    double GeometryDeviation = kMfNaN;
    bool Consistent = true;
    std::string ModelReason;
    TRegistrationMethod RegistrationMethod = TRegistrationMethod::rmDiscCentroid;
    TPupilMappingResult Mapping;
    TRegistrationResult Registration;
    TRoddierCalibration Calibration;
    TWavefrontResult Wavefront;
    TMultiFrameModel Model = TMultiFrameModel::mfmSOR;
    TAdvancedDiagnostics Diagnostics;
    bool Accepted = false;
    std::string RejectionReason;
    double RmsNm = 0;
    double PvNm = 0;
    double Strehl = 0;
    double Correlation = 0;
    bool Registered = false;
    std::string Backend;
    int32_t SorIterations = 0;
    double SorResidual = 0;
    std::string CpuFallback;
    double ArtificialStarCorrectionNm = 0;
    std::string Warnings;
    double Weight = 0;
    double WeightDeviationNm = 0;
    double LeaveOneOutNm = 0;
    bool Failed = false;
};
using TRoddierPairResultArray = std::vector<TRoddierPairResult>;

struct TCoefficientStatistics
{
    int32_t N = 0;
    int32_t M = 0;
    std::string Name;
    double Mean = 0;
    double SD = 0;
    double SEM = 0;
    double Median = 0;
    double Min = 0;
    double Max = 0;
    int32_t Pairs = 0;
    bool Used = false;
    double Combined = 0;
    double CI95 = 0;
    double GroupSpreadNm = 0;
    double ChiSquare = 0;
    double ChiSquareCritical = 0;
    bool DriftTested = false;
    bool Drift = false;
};
using TCoefficientStatisticsArray = std::vector<TCoefficientStatistics>;

struct TDefocusGroupStatistics
{
    int32_t Group = 0;
    double DefocusMm = 0;
    int32_t Pairs = 0;
    int32_t Used = 0;
    double RmsMean = 0;
    double RmsMedian = 0;
    double RmsSD = 0;
    std::vector<double> CoefficientMeans; // per mode of the reference list, NaN where none has it
    bool Combined = false;
};
using TDefocusGroupStatisticsArray = std::vector<TDefocusGroupStatistics>;

// A self-contained row per pair for texts and grids.
struct TPairSummary
{
    std::string Label;
    int32_t Group = 0;
    bool Accepted = false;
    double Weight = 0;
    double RmsNm = 0;
    double LeaveOneOutNm = 0;
    double DeviationNm = 0;
    std::string Reason;
    TPairKind Kind = TPairKind::pkSymmetric;
    TMultiFrameModel Model = TMultiFrameModel::mfmSOR;
    std::string ModelReason;
    double IntraDefocusMm = 0;
    double ExtraDefocusMm = 0;
    TDefocusSource IntraDefocusSource = TDefocusSource::dsUnknown;
    TDefocusSource ExtraDefocusSource = TDefocusSource::dsUnknown;
    double IntraDiscPx = 0;
    double ExtraDiscPx = 0;
    TDiameterSource IntraDiameterSource = TDiameterSource::dmsUnknown;
    TDiameterSource ExtraDiameterSource = TDiameterSource::dmsUnknown;
    double IntraScale = 0;
    double ExtraScale = 0;
    std::string ScaleSource;
    double Asymmetry = 0;
    std::string Backend;
    int32_t SorIterations = 0;
    double SorResidual = 0;
    bool ContextReused = false;
    std::string DiagnosticsText;
};
using TPairSummaryArray = std::vector<TPairSummary>;

// A row per frame as entered.
struct TFrameSummary
{
    std::string FileName;
    TRoddierFrameKind Kind = TRoddierFrameKind::rfkIntra;
    bool Use = false;
    double SignedDefocusMm = 0;
    double DefocusMm = 0;
    double DiscDiameterPx = 0;
    double MeasuredDiscPx = 0;
    int32_t PairId = 0;
    std::string CalibrationText;
};
using TFrameSummaryArray = std::vector<TFrameSummary>;

// A zeroed record with the analysis defaults set.
TMultiFrameOptions DefaultMultiFrameOptions();
// The checks at the start of an analysis, in order; the first message that applies, else "".
std::string CheckMultiFrameOptions(double defaultDiscPx, const TMultiFrameOptions& options);

// The combined result and everything the texts report.
struct TMultiFrameStatistics
{
    TMultiFrameModel Model = TMultiFrameModel::mfmSOR;
    int32_t PairCount = 0;
    int32_t UsedPairs = 0;
    int32_t RejectedPairs = 0;
    double PairRmsMean = 0, PairRmsSD = 0, PairRmsSEM = 0, PairRmsCI95 = 0;
    double PairPvMean = 0, PairPvSD = 0, PairPvSEM = 0;
    double PairStrehlMean = 0, PairStrehlSD = 0;
    double CorrelationMean = 0, CorrelationMin = 0;
    int32_t RegisteredPairs = 0;
    int32_t DiscDerivedPairs = 0;
    std::string Backends;
    std::string Warnings;
    double RepeatabilityNm = 0;
    double DefocusMeanMm = 0, DefocusSDMm = 0;
    double DiscMeanPx = 0, DiscSDPx = 0;
    TCoefficientStatisticsArray Coefficients;
    TUnpairedFrameArray Unpaired;
    int32_t AsymmetricPairs = 0, SorPairs = 0, DmPairs = 0;
    int32_t GroupCount = 0;
    double RmsNm = 0, PvNm = 0;
    double ModalRmsNm = 0, ModalPvNm = 0;
    double ResidualPairRmsNm = 0, ResidualMapRmsNm = 0, ResidualExpectedNm = 0;
    double ResidualCorrelation = 0;
    double BasisMaxDeviationNm = 0;
    std::string BasisMaxDeviationMode;
    double Strehl = 0;
    double LowOrderRmsNm = 0, LowOrderStrehl = 0;
    double NoiseBiasNm2 = 0;
    double RmsCorrectedNm = 0;
    double RmsSigmaNm = 0, RmsCI95Nm = 0;
    double PairNoiseBiasNm2 = 0;
    double PairRmsCorrectedNm = 0;
    double AstigmatismNm = 0, AstigmatismSigmaNm = 0;
    double EdgeEllipticityPx = 0;
    std::string Advice;
    std::string RemovedModes;
    std::string WavefrontKind;
    double ReferenceRadiusPx = 0;
    int32_t GridWidth = 0, GridHeight = 0;
    double UncoveredFraction = 0;
    std::string WeightingText;
    double EffectivePairs = 0;
    double StudentT = 0;
    double CombinedMapUncertaintyNm = 0;
    TDefocusGroupStatisticsArray Groups;
    bool Drift = false;
    std::string DriftText;
    int32_t CombinedGroup = 0;
    double DriftToleranceNm = 0;
    TPairSummaryArray PairSummaries;
    TMultiFrameOptions Options;
    // The solver settings the analysis took when it started and handed to every pair's solve, for
    // the texts that describe them afterwards (the current record may have changed since).
    TRoddierSolverSettings Settings;
    TRoddierInstrument Instrument;
    double DefaultDiscPx = 0;
    double Obstruction = 0;
    int32_t DefocusSign = 0;
    std::string VersionText;
    std::string AnalysisTime;
    int32_t GpuContextsCreated = 0, GpuContextsReused = 0;
    TFrameSummaryArray Frames;
};

// The program version that analyses record; the main window sets it once at start.
void SetMultiFrameVersionText(const std::string& text);
std::string MultiFrameVersionText();

// "#%d %s %s": index + 1, the kind name, the file name without its folder ("" outside the array).
std::string FrameLabel(const TRoddierFrameArray& frames, int32_t index);
// Clears every field but Kind (Use true, status Loaded, empty header and image).
void InitRoddierFrame(TRoddierFrame& frame);
void AppendRoddierFrame(TRoddierFrameArray& frames, const TRoddierFrame& frame);
// Removes the frame at `index`; an index outside the array changes nothing.
void DeleteRoddierFrame(TRoddierFrameArray& frames, int32_t index);
// Measured diameter, its sigma and the flux centroid of every frame (MeasureDisc with the
// obstruction); 0 for a frame without image or whose measurement fails.
void MeasureFrameDiscs(TRoddierFrameArray& frames, double obstruction);
// EffectiveDefocusMm and DefocusSource of every frame from ResolveDefocus, with the entered disc
// diameter when positive, else the measured one.
void ResolveFrameDefocus(TRoddierFrameArray& frames, const TRoddierInstrument& instrument);

} // namespace roddier
