#pragma once
// The vocabulary of the multi-frame analysis, which evaluates many INTRA- and EXTRA-focal images
// of one star at once (pairing, per-pair reconstruction, combination): the frame record with its
// enumerations and display texts, and the small frame-array routines that the engine, the
// window and the multi-plane solver share. Plain functions without state.

#include "framework/image/FitsSimple.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierPupilGeometry.h"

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

// All settings of one analysis. The options of the diffraction-model fit (field DM, between Model
// and MaxShiftPx) join when that fit's option record is part of the solver.
struct TMultiFrameOptions
{
    TMultiFrameModel Model = TMultiFrameModel::mfmSOR;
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

// A zeroed record with the analysis defaults set.
TMultiFrameOptions DefaultMultiFrameOptions();
// The checks at the start of an analysis, in order; the first message that applies, else "".
std::string CheckMultiFrameOptions(double defaultDiscPx, const TMultiFrameOptions& options);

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

} // namespace roddier
