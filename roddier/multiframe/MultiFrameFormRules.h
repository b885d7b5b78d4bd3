#pragma once
// What the multi-frame window shows and how it reads its controls, Qt-free: the option controls
// as a record of texts, ticks and item indices with the conversion both ways, the cells of the
// frame, pairs and statistics tables (numbers with the user's decimal separator), the edits of a
// frame table cell, the grey levels of the preview and the status texts.

#include "roddier/multiframe/MultiFrameUnit.h"
#include "roddier/shared/ResultsPicture.h"

#include <string>
#include <vector>

namespace roddier
{

// Rows of cells; row 0 is the header.
using TMultiFrameGrid = std::vector<std::vector<std::string>>;

// What the option controls of the window show.
struct TMultiFrameControls
{
    std::string DefaultDefocus; // edDefaultDefocus
    std::string RobustSigma;    // edRobustSigma
    std::string MinCorrelation; // edMinCorrelation
    std::string PairTolerance;  // EditPairTol
    std::string AsymThreshold;  // EditAsymThreshold, percent
    bool UseRegistration = false;
    bool RotateExtra = false;
    bool RobustMedian = false;
    bool AutoModel = false;
    bool RejectInconsistent = false;
    bool ResidualWeights = false;
    bool AllGroups = false;
    int32_t Pairing = 0;      // ComboPairing item index (-1 = none selected)
    int32_t Registration = 0; // ComboRegMethod item index (-1 = none selected)
    int32_t Mode = 0;         // rbMode item index: 1 = DM
};

// The options into the controls; the default defocus shows the instrument's |defocus|.
void OptionsToControls(const TMultiFrameOptions& options, const TRoddierInstrument& instrument,
                       TMultiFrameControls& controls);
// The controls back into the options, every number with ParseNumberText and the option as the
// fallback: robust sigma at least 0.1, correlation -1 .. 1, tolerance and threshold at least 0;
// the item indices only when an item is selected. The default defocus is no option.
void ControlsToOptions(const TMultiFrameControls& controls, TMultiFrameOptions& options);

// A FormatFloat pattern with the user's decimal separator; "n/a" for NaN and the infinities.
std::string MultiFrameNumber(const char* pattern, double value);

// The nine cells of a frame's row in the frame table.
std::vector<std::string> FrameGridRow(const TRoddierFrame& frame);
// Header and rows of the three tables, at least two rows each (an empty row 1 without data).
TMultiFrameGrid FrameGridRows(const TRoddierFrameArray& frames);
TMultiFrameGrid PairGridRows(const TRoddierPairResultArray& pairs, const TRoddierFrameArray& frames);
TMultiFrameGrid StatisticsGridRows(const TMultiFrameStatistics& statistics, bool resultAvailable);
// The pairs table's "Quality control" and "Model, registration, consistency" texts.
std::string PairQualityText(const TRoddierPairResult& pair);
std::string PairModelText(const TRoddierPairResult& pair);

// The column headers and initial widths (design pixels) of the three tables.
extern const std::vector<std::string> kFrameGridHeader, kPairGridHeader, kStatisticsGridHeader;
extern const std::vector<int32_t> kFrameGridWidths, kPairGridWidths, kStatisticsGridWidths;

// An edited cell of the frame table into its frame: column 0 (Use: "NO" in any case disables),
// 3 (signed defocus), 4 (disc diameter, stored when 0 or more), 7 (pair number, at least 0);
// other columns change nothing.
void ApplyFrameCellEdit(TRoddierFrame& frame, int32_t column, const std::string& text);

// The preview picture: grey 255 x clamp((v - lo) / (top - lo)), rounded half to even, with lo
// and hi the extremes (top = lo + 1 when they are equal within 1e-30). An empty image gives an
// empty picture (Width 0).
TRgbImage PreviewPicture(const TDoubleImage& image);

// The status after a successful analysis.
std::string AnalysisFinishedStatus(const TMultiFrameStatistics& statistics);

} // namespace roddier
