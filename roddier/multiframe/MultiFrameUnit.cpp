/*
 * Turns enumeration values into display texts, supplies and checks the analysis settings, and
 * maintains the array of frames. Frames enter it through AppendRoddierFrame, get their disc
 * figures from MeasureFrameDiscs and leave through DeleteRoddierFrame. Apart from the version
 * text, which the whole program shares under a mutex, the functions keep no state between calls.
 */
#include "roddier/multiframe/MultiFrameUnit.h"

#include "platform/classlib/Paths.h"
#include "roddier/shared/RoddierPupilGeometry.h"

#include <mutex>

namespace roddier
{

// The switch has no default branch, so a compiler can warn when a new enumerator lacks a text; a
// value outside the enumeration reaches the last return. The other name functions follow the same
// scheme.
std::string FrameKindName(TRoddierFrameKind kind)
{
    switch (kind)
    {
    case TRoddierFrameKind::rfkIntra:
        return "INTRA";
    case TRoddierFrameKind::rfkExtra:
        return "EXTRA";
    }
    return "Unknown";
}

std::string FrameStatusName(TRoddierFrameStatus status)
{
    switch (status)
    {
    case TRoddierFrameStatus::rfsLoaded:
        return "Loaded";
    case TRoddierFrameStatus::rfsSolved:
        return "Analyzed";
    case TRoddierFrameStatus::rfsRejected:
        return "Rejected";
    case TRoddierFrameStatus::rfsError:
        return "Error";
    }
    return "Unknown";
}

std::string MultiFrameModelName(TMultiFrameModel model)
{
    switch (model)
    {
    case TMultiFrameModel::mfmSOR:
        return "SOR Neumann";
    case TMultiFrameModel::mfmDiffraction:
        return "DM (diffraction model)";
    }
    return "Unknown";
}

std::string DefocusSourceName(TDefocusSource source)
{
    switch (source)
    {
    case TDefocusSource::dsUnknown:
        return "unknown";
    case TDefocusSource::dsFrame:
        return "frame";
    case TDefocusSource::dsInstrument:
        return "instrument";
    case TDefocusSource::dsDiscDerived:
        return "derived from disc";
    }
    return "unknown";
}

std::string DiameterSourceName(TDiameterSource source)
{
    switch (source)
    {
    case TDiameterSource::dmsUnknown:
        return "unknown";
    case TDiameterSource::dmsFrame:
        return "entered";
    case TDiameterSource::dmsDiscFit:
        return "robust disc fit";
    case TDiameterSource::dmsThresholdEstimate:
        return "threshold estimate";
    case TDiameterSource::dmsLegacyDiscFit:
        return "disc fit (fallback)";
    }
    return "unknown";
}

std::string PairingModeName(TPairingMode mode)
{
    switch (mode)
    {
    case TPairingMode::pmSymmetric:
        return "symmetric";
    case TPairingMode::pmAllowAsymmetric:
        return "asymmetric allowed";
    case TPairingMode::pmManual:
        return "manual";
    }
    return "unknown";
}

std::string PairKindName(TPairKind kind)
{
    switch (kind)
    {
    case TPairKind::pkSymmetric:
        return "symmetric";
    case TPairKind::pkAsymmetric:
        return "asymmetric";
    case TPairKind::pkManual:
        return "manual";
    }
    return "unknown";
}

namespace
{

std::mutex gVersionLock;
std::string gVersionText;

} // namespace

void SetMultiFrameVersionText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(gVersionLock);
    gVersionText = text;
}

std::string MultiFrameVersionText()
{
    std::lock_guard<std::mutex> lock(gVersionLock);
    // The returned copy is made before the lock is released, so the caller never holds a reference
    // to the shared text.
    return gVersionText;
}

// Most of the record's own initialisers are zero or false, so the working values live here, and a
// field added to TMultiFrameOptions needs a line here unless its initialiser suits.
// SorStartFromPair starts from these values too and overrides some, so a change here can reach the
// start of the joint fit.
TMultiFrameOptions DefaultMultiFrameOptions()
{
    TMultiFrameOptions o;
    o.Model = TMultiFrameModel::mfmSOR;
    o.DM = DefaultAdvancedOptions();
    o.MaxShiftPx = 40;
    o.Iterations = 2500;
    o.ZernikeOrder = 8;
    o.SubPixelStep = 0.05;
    o.RotateExtra180 = true;
    o.UseRegistration = true;
    o.AutoCollimation = false;
    o.RemoveTilt = true;
    o.RemoveDefocus = true;
    o.RemoveComa = true;
    o.RemoveAstigmatism = false;
    o.RemoveSpherical = false;
    o.RobustSigmaLimit = 3.5;
    o.MinCorrelation = -1.0;
    o.UseMedian = true;
    o.SubPixelRadius = 1;
    o.SORRelaxation = 1.65;
    o.ArtificialStarDistanceM = 0;
    o.PairingMode = TPairingMode::pmSymmetric;
    o.PairingToleranceMm = 0.05;
    // A ratio, not a length: SorStartFromPair compares it with the distance difference over the
    // mean distance, which reaches 0.5 when one distance is 5/3 of the other.
    o.MaxAsymmetry = 0.5;
    o.RegistrationMethod = TRegistrationMethod::rmDiscCentroid;
    o.ScaleToCommonPupil = true;
    o.DiameterRatioTolerance = 0.1;
    o.GeometryTolerance = 0.05;
    o.RejectInconsistentPairs = false;
    o.AutoModelByAsymmetry = false;
    o.AsymmetryThreshold = 0.3;
    o.CombineWeighting = TCombineWeighting::cwResidual;
    o.GroupCombination = TGroupCombination::gcConsistentGroupsOnly;
    o.GroupDriftToleranceNm = 0;
    o.RobustMinRelativeDeviation = 0.25;
    return o;
}

std::string CheckMultiFrameOptions(double defaultDiscPx, const TMultiFrameOptions& options)
{
    if (defaultDiscPx < 0)
        return "The default disc diameter must not be negative.";
    // Successive over-relaxation converges only strictly between 0 and 2. The negated form also
    // rejects NaN, for which both comparisons are false.
    if (!(options.SORRelaxation > 0 && options.SORRelaxation < 2))
        return "SOR relaxation must be in the open interval (0, 2).";
    if (options.PairingToleranceMm < 0)
        return "Pairing tolerance must not be negative.";
    return "";
}

// Index 0 of an INTRA frame loaded from data/a.fits gives "#1 INTRA a.fits".
std::string FrameLabel(const TRoddierFrameArray& frames, int32_t index)
{
    if (index < 0 || size_t(index) >= frames.size())
        return "";
    const TRoddierFrame& f = frames[size_t(index)];
    return "#" + std::to_string(index + 1) + " " + FrameKindName(f.Kind) + " " + platform::ExtractFileName(f.FileName);
}

void InitRoddierFrame(TRoddierFrame& frame)
{
    const TRoddierFrameKind kind = frame.Kind;
    frame = TRoddierFrame{};
    frame.Kind = kind;
}

// Copies field by field, so a field added to TRoddierFrame arrives with its default value unless
// it gets a line here. The copy is complete before push_back may move the storage, so `frame` may
// itself be an element of `frames`.
void AppendRoddierFrame(TRoddierFrameArray& frames, const TRoddierFrame& frame)
{
    TRoddierFrame copy;
    copy.Kind = frame.Kind;
    copy.FileName = frame.FileName;
    copy.DefocusMm = frame.DefocusMm;
    copy.SignedDefocusMm = frame.SignedDefocusMm;
    copy.PairId = frame.PairId;
    copy.DiscDiameterPx = frame.DiscDiameterPx;
    copy.MeasuredDiscPx = frame.MeasuredDiscPx;
    copy.MeasuredDiscSigmaPx = frame.MeasuredDiscSigmaPx;
    copy.DiscCentroidX = frame.DiscCentroidX;
    copy.DiscCentroidY = frame.DiscCentroidY;
    copy.EffectiveDefocusMm = frame.EffectiveDefocusMm;
    copy.DefocusSource = frame.DefocusSource;
    copy.Use = frame.Use;
    copy.Status = frame.Status;
    copy.StatusText = frame.StatusText;
    copy.FitsHeader = frame.FitsHeader;
    copy.Image = frame.Image.Clone();
    copy.CalibrationText = frame.CalibrationText;
    frames.push_back(std::move(copy));
}

void DeleteRoddierFrame(TRoddierFrameArray& frames, int32_t index)
{
    if (index < 0 || size_t(index) >= frames.size())
        return;
    // Later frames move down by one: once index 1 is gone, the former frame 2 is frame 1. Indices
    // kept elsewhere, such as IntraFrame and ExtraFrame of a pair record, do not follow.
    frames.erase(frames.begin() + index);
}

// Leaves the defocus fields alone. ResolveFrameDefocus can use the measured diameter, so this has
// to run before it.
void MeasureFrameDiscs(TRoddierFrameArray& frames, double obstruction)
{
    for (TRoddierFrame& f : frames)
    {
        // Clearing first means that a frame skipped below shows 0 and not the figures of an
        // earlier measurement.
        f.MeasuredDiscPx = f.MeasuredDiscSigmaPx = f.DiscCentroidX = f.DiscCentroidY = 0;
        if (f.Image.Width() < 1)
            continue;
        TDiscMeasurement m;
        if (!MeasureDisc(f.Image, m, obstruction))
            continue;
        f.MeasuredDiscPx = m.Diameter;
        f.MeasuredDiscSigmaPx = m.DiameterSigma;
        f.DiscCentroidX = m.CentroidX;
        f.DiscCentroidY = m.CentroidY;
    }
}

} // namespace roddier
