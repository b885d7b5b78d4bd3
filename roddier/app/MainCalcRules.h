#pragma once
// The rules of image input, pair registration, the wavefront calculation and its timing that need
// no window: the display range of an image, the derived edits a new load resets, the texts of the
// status line and of the calculation report, the check of the pair and the timing log's heading.

#include "roddier/core/PairEvaluationText.h"
#include "roddier/core/RoddierCore_Advanced.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierPupilGeometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace roddier
{

// ---- image display --------------------------------------------------------------------------

// lo and hi at the sample indices round(0.0025 (N - 1)) and round(0.9975 (N - 1)) of the sorted
// finite samples (halves to even), found by selection; min and max when they differ by at most
// 1e-30, and hi = lo + 1 when those do too. An image without a finite sample gives 0 and 1.
void DisplayRange(const TDoubleImage& image, double& lo, double& hi);
// round(255 clamp((v - lo) / (hi - lo), 0, 1)); 0 for NaN.
uint8_t GreyLevel(double value, double lo, double hi);
// The grey picture of the image, row by row (Height x Width bytes).
std::vector<uint8_t> GreyPicture(const TDoubleImage& image);

// ---- image input ----------------------------------------------------------------------------

// The edit's text after a new load: "0" when the program wrote `autoText` there and the edit
// still holds it (trimmed), else unchanged.
std::string ClearAutoFilledText(const std::string& editText, const std::string& autoText);
// "FITS BITPIX %d, %d x %d px" and ", %d planes (first used)" for more than one plane.
std::string FitsLoadInfo(int32_t bitpix, int32_t width, int32_t height, int32_t planes);
// The extension + " via 24-bit RGB (8 bits per channel)".
std::string PictureLoadInfo(const std::string& fileName);
// Format("%s: %d — %d px") of the extension and the size.
std::string PictureDescription(const std::string& fileName, int32_t width, int32_t height);
// ", " + the info from its "calibrated:" onwards, or empty.
std::string CalibrationNote(const std::string& info);
// "INTRA: " + INTRA warnings, "; " and "EXTRA: " + EXTRA warnings; a side without warnings adds
// nothing.
std::string JoinHeaderWarnings(const std::string& intraWarnings, const std::string& extraWarnings);

// ---- the pair check -------------------------------------------------------------------------

struct TPairCheckInput
{
    int32_t IntraWidth = 0, IntraHeight = 0; // 0: not loaded
    int32_t ExtraWidth = 0, ExtraHeight = 0;
    bool RegisterOn = true;
    int32_t CropIntraWidth = 0, CropIntraHeight = 0; // 0: no crop
    int32_t CropExtraWidth = 0, CropExtraHeight = 0;
    TRegistrationMethod Method = TRegistrationMethod::rmDiscCentroid;
    double Correlation = 0;
};
// The first problem that keeps the pair from being calculated, or empty.
std::string PairProblemText(const TPairCheckInput& in);

// ---- report texts ---------------------------------------------------------------------------

// The status after a calculation: what was calculated, the note of the solve when there is one,
// then the warning suffixes.
std::string CalculationStatusText(bool registerOn, double filteredRms, double modalRms, double sorResidual,
                                  const std::string& smallDefocusWarning, const std::string& causticsWarning,
                                  const std::string& solveNote = {});

// ---- the DM road ----------------------------------------------------------------------------

// Whether a DM solve's result is the SOR solution it started from: a diffraction-model fit that did
// not improve on it (the multi-plane kernel's result is always its own map).
bool DmKeptSorStart(const TAdvancedDiagnostics& d, TAdvancedPairKernel kernel);
// The provenance source of such a result.
inline constexpr const char* DmKeptSorSource = "single pair, SOR (TIE) result retained by DM (diffraction model)";
// What the status line and the result page say of such a result: the fit's summary ("No
// improvement: SOR result retained (back end).") and " Reason: " with the fit's reason, or that the
// model did not lower the joint objective when the fit names none.
std::string DmKeptSorText(const TAdvancedDiagnostics& d);

// ---- timing ---------------------------------------------------------------------------------

// The two heading lines and the empty line of a new timing log (CR LF line ends).
std::string TimingLogHeading(const std::string& localTime, int32_t threads, bool threadLibrary, double tolerance);
// The three DM lines of the timing report, with their line end.
std::string DmTimingText(const TAdvancedDiagnostics& d, int32_t startSorIterations);

} // namespace roddier
