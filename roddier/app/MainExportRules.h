#pragma once
// The texts of the main window's exports and of its job outputs that need no window: the base
// names of the exported files, the provenance block, the lines of the result text file, and the
// reliability input and warning list of a result. The window fills the records from its controls
// and its result (MainUnitExport.cpp, MainUnitJob.cpp); tests reach the rules alone.

#include "roddier/core/RoddierReliability.h"
#include "roddier/shared/InstrumentCalibration.h"
#include "roddier/shared/RoddierCore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace roddier
{

// ---- base names ---------------------------------------------------------------------------------

// The INTRA file's name without folder and extension, with an "INTRA " / "INTRA_" / "INTRA-"
// prefix (any case) cut, then the first occurrence of each of these forms removed (any case),
// trimmed; "Roddier" when nothing is left.
std::string DefaultBaseName(const std::string& intraFile);
// The file name without folder and extension; emptyName when that is empty.
std::string PlainBaseName(const std::string& file, const std::string& emptyName);

// ---- provenance ---------------------------------------------------------------------------------

struct TProvenanceInput
{
    std::string Version; // of the results; empty: unknown
    std::string ResultTime, ResultSource, Backend;
    bool CudaContextReuse = false;
    bool PrecisionFp64 = true;
    std::string GpuStatus; // GpuBackendStatusText
    std::string ModeText;  // the selected item of the mode group
    int32_t SorIterations = 0, ZernikeOrder = 0, DmPasses = 0, FftGrid = 0;
    double InitialStepNm = 0, MinStepNm = 0;
    bool RemoveTilt = false, RemoveDefocus = false, RemoveComa = false, RemoveSpherical = false,
         RemoveAstigmatism = false;
    bool Autocollimation = false, RotateExtra = false;
    int32_t DefocusSign = 1;
    bool RegistrationOn = false;
    std::string RegistrationMethod, SubPixelText;
    bool CompensateStar = false;
    std::string StarDistanceText;
    TRoddierCalibration Calibration;
    std::string IntraFile, ExtraFile;
    // The multi-frame statistics, when they hold pairs.
    bool MultiFrame = false;
    int32_t UsedPairs = 0, Pairs = 0;
    std::string AnalysisTime, Backends, MultiFrameOptions;
};

// The provenance lines joined by CR LF, without a trailing line break.
std::string ProvenanceText(const TProvenanceInput& in);

// ---- the result text file -----------------------------------------------------------------------

struct TResultTextInput
{
    std::string Provenance;
    std::string BaseName, IntraFile, ExtraFile, ModeText;
    bool RegistrationOn = false;
    std::string DisplayedMapName;
    TRoddierInstrument Instrument;
    TRoddierCalibration Calibration;
    // The star means of a field analysis.
    bool StarMeans = false;
    int32_t StarCount = 0;
    double StarMeanRms = 0, StarMeanPv = 0, StarMeanStrehl = 0;
    // Of the displayed map (or the filtered values when it cannot be measured).
    double DisplayedRms = 0, DisplayedPv = 0;
    double ModalRms = 0, FilteredRms = 0, FilteredPv = 0;
    double Strehl = 0;
    std::string ReliabilityText;
    std::string SmallDefocusWarning, CausticsWarning;
    std::string CalcReport, DisplayedMapNote;
    bool MultiFrame = false;
    std::string MultiFrameSummary, MultiFrameProtocol;
    bool FullFrame = false;
    int32_t FullFrameSolved = 0, FullFrameSelected = 0, FullFrameCandidates = 0;
    double FullFrameMeanRms = 0, FullFrameRmsSd = 0;
    std::string FullFrameIntra, FullFrameExtra;
    bool MultiPlane = false;
    std::string MultiPlaneProtocol;
    TZernikeCoefficientArray Coefficients;
};

// Every line of the result text file, in file order.
std::vector<std::string> ResultTextLines(const TResultTextInput& in);
// A multi-line text as lines, trailing blanks and line breaks removed first (CR LF, LF or CR).
void AppendTextLines(std::vector<std::string>& lines, const std::string& text);

// ---- reliability and warnings ----------------------------------------------------------------

// What the verdict and the warning list of the current result are made of, by result kind.
struct TResultFacts
{
    TRoddierResultKind Kind = TRoddierResultKind::rkNone;
    // Pair.
    bool SolvedBySor = false;
    double SorResidual = 0;
    std::string SmallDefocusWarning, PairWarning, CalibrationWarnings;
    // Multi-frame (pairs), field stars (stars), multi-plane (planes).
    int32_t Count = 0, Total = 0, Positions = 0;
    double MeanRmsNm = 0, SpreadNm = 0;
    std::string Warning, SecondWarning;
};

void FillReliabilityInputOf(const TResultFacts& facts, TRoddierReliabilityInput& input);
// The texts that apply, each without line breaks, joined by " | ".
std::string CollectResultWarningsOf(const TResultFacts& facts);
// The note on non-finite pupil pixels of the job outputs ("" for none).
std::string NonFinitePixelNote(int32_t badCount, int32_t finiteCount);
// More than 5 % of the pupil pixels are not finite.
bool NonFiniteAboveLimit(int32_t badCount, int32_t finiteCount);

} // namespace roddier
