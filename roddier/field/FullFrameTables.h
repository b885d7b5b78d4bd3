#pragma once
// What the field-star window shows and keeps, Qt-free: the three star tables with their number
// formats in the user's regional settings, the CSV text of a table, the option lines of the
// window, the number edits, the options built from edits and solver settings, the grey levels of
// the field previews, the spline of the MTF field plot and the mapping of clicks onto stars.

#include "roddier/field/FullFrameUnit.h"
#include "roddier/shared/ResultsPicture.h"

#include <string>
#include <vector>

namespace roddier
{

// Rows of cells; row 0 is the header.
using TTextGrid = std::vector<std::vector<std::string>>;

// A number with the pattern ("0.0", "0.000", "0.0000") and the user's decimal separator; "n/a"
// for NaN and the infinities.
std::string FieldNumber(const char* pattern, double value);
// Selection table (12 columns, every star), field results (12) and star results (10 columns,
// the solved stars); each at least 2 rows. Width and height are those of the loaded image that
// gives the field coordinates (StarFieldX).
TTextGrid SelectionTable(const TFullFrameStarArray& stars, int32_t width, int32_t height);
TTextGrid FieldResultsTable(const TFullFrameStarArray& stars, int32_t width, int32_t height);
TTextGrid StarResultsTable(const TFullFrameStarArray& stars, int32_t width, int32_t height);
// The list index of the k-th solved star (k from 0), -1 when there are fewer.
int32_t IndexOfSolvedStar(const TFullFrameStarArray& stars, int32_t k);

// Quotes doubled, then enclosed in quotes when the text holds ";", a quote, LF or CR.
std::string CsvCell(const std::string& text);
// One line per row, cells joined with ";", each line ended by "\n".
std::string GridToCsv(const TTextGrid& grid);

// The number edits: trimmed, "," or "." as the decimal separator; the default for anything else.
double ParseFloatOr(const std::string& text, double fallback);
int32_t ParseIntOr(const std::string& text, int32_t fallback);

// The texts and item indices the option lines carry.
struct TFullFrameEdits
{
    std::string Threshold = "5.0";
    std::string MaxStars = "10";
    std::string MatchTolerance = "35";
    std::string Separation = "1.35";
    int32_t Preselect = 0; // of 4 items
    int32_t Model = 0;     // of 2 items: SOR, DM
};
// name=value lines (names case-insensitive, the first line of a name counts): only present keys
// change the edits; "Preselect" and "Model" read as integers with -1 for garbage and apply only
// inside their item range.
void ReadFullFrameOptions(const std::vector<std::string>& lines, TFullFrameEdits& edits);
// The six keys with the trimmed texts and the item indices.
std::vector<std::string> WriteFullFrameOptions(const TFullFrameEdits& edits);

// The detection options of the Detect step: floors 2, 1, 2 and 1; fallbacks 5, 20, 35, 1.35.
TFullFrameDetectionOptions DetectionOptionsFromEdits(const TFullFrameEdits& edits);
// The analysis options of the Analyze step from the solver settings.
TFullFrameAnalysisOptions AnalysisOptionsFromSettings(const TMultiFrameOptions& settings, bool diffraction);
// "Horizontal", "Vertical", "Diagonal (\)", "Diagonal (/)"; the first for any other index.
std::string PreselectDirectionName(int32_t direction);

// The grey-level range of a whole image (maximum at least minimum + 1); non-finite pixels left out.
void FieldGreyRange(const TDoubleImage& image, double& minimum, double& maximum);
// The image scaled into width x height (s = min(width / W, height / H), centred, offsets rounded)
// on black, grey nearest(level x sqrt(clamp((v - min) / (max - min), 0, 1))).
TRgbImage FieldPreview(const TDoubleImage& image, int32_t width, int32_t height, int32_t level, double minimum,
                       double maximum);
// The scale and offsets of that placement.
void FieldPreviewPlacement(int32_t imageWidth, int32_t imageHeight, int32_t width, int32_t height, double& scale,
                           int32_t& offsetX, int32_t& offsetY);

// The curve of a series through its points (x ascending) from the first to the last x in
// `segments` segments: a natural cubic spline, or straight lines when it cannot be built (fewer
// than 3 points, or neighbouring x closer than 1e-12). segments + 1 values, clamped to 0..1.
std::vector<double> MtfCurve(const std::vector<double>& x, const std::vector<double>& y, int32_t segments);

// The star nearest to the image point (INTRA centroids, EXTRA while showExtra; the first on equal
// distance) when it lies within max(8, 1.5 x its INTRA radius); -1 otherwise.
int32_t StarAtImagePoint(const TFullFrameStarArray& stars, bool showExtra, double x, double y);

} // namespace roddier
