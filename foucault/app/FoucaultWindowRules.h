#pragma once
// The rules of the Foucault main window that need no window: the program's literals, the column
// widths of its tables, the enabled states of its buttons, the staleness of the image runs and
// the texts of the Analyze road. The window (FoucaultMainFormUnit) applies them to its controls.

#include "foucault/engine/FoucaultSeries.h"
#include "foucault/engine/FoucaultSet.h"
#include "framework/runtime/OrvoContract.h"
#include "platform/classlib/IniFiles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace foucault
{

inline constexpr const char* FoucaultProgramName = "OrvoFoucault";
// The settings file an older version kept beside the program.
inline constexpr const char* FoucaultLegacySettingsName = "Dunsefa.ini";
inline constexpr const char* FoucaultSelfTestFolderPrefix = "orvofoucault-test-";
// The status line when an image evaluation is asked for while one runs.
inline constexpr const char* FoucaultEvaluationBusyText = "An evaluation of the Foucaultgrams is running - wait for its end.";
// The self test's outcome when the protocol could not be printed (the first three are the
// contract's).
inline constexpr int32_t FoucaultSelfTestPrintFailed = 3;

// The program's own keys of its settings file: the four defaults that survive "New".
struct TFoucaultDefaults
{
    double WavelengthNm = 550;
    int32_t Source = 0;
    bool ReadingsIncreaseAway = true;
    double ReadingErrorMm = 0.02;
};
TFoucaultDefaults DefaultsOf(const TFoucaultMirror& mirror);
void ApplyDefaults(const TFoucaultDefaults& defaults, TFoucaultMirror& mirror);
// Reads [Defaults] over `defaults`: numbers with a point or a comma, unreadable text keeps the
// value, Source clamped to 0..1.
void ReadFoucaultDefaults(platform::TMemIniFile& ini, TFoucaultDefaults& defaults);
void WriteFoucaultDefaults(platform::TMemIniFile& ini, const TFoucaultDefaults& defaults);

// ---- tables ---------------------------------------------------------------------------------

// The design widths (96 dpi) and the stretch column (-1: none) of the window's five tables.
struct TGridColumnsDesign
{
    std::vector<int32_t> Widths;
    int32_t StretchColumn = -1;
};
// Column widths for `columnCount` columns: column i takes entry min(i, k - 1) of the scaled
// widths; a positive spare (client width - sum - 2) goes to the stretch column, or is spread over
// the columns from fixedColumns on in proportion to their widths, the last taking the rest.
std::vector<int32_t> FitColumnWidths(const std::vector<int32_t>& scaledWidths, int32_t columnCount,
                                     int32_t fixedColumns, int32_t stretchColumn, int32_t clientWidth);

// ---- control states -------------------------------------------------------------------------

struct TFoucaultControlStates
{
    bool ShowProtocol = false; // also save protocol and export
    bool Analyze = false;
    bool EvaluateImages = false;
    bool EvaluateSingle = false;
    bool KeepImageRun = false;
    bool RemoveImage = false;
    bool ClearImages = false; // also the automatic pupil
    bool RemoveRun = false;
    bool RemoveZone = false;
    bool AddZone = false;
    bool AddRun = false;
};
int32_t EnabledImageCount(const TFoucaultMeasurement& m);
TFoucaultControlStates FoucaultControlStates(const TFoucaultMeasurement& m, bool resultOk, int32_t selectedRun,
                                             int32_t selectedImage);

// ---- image runs -----------------------------------------------------------------------------

// The input of an image evaluation of the measurement: its items, mirror, zones and options,
// without calibration frames and progress report.
TImageEvaluation ImageEvaluationOf(const TFoucaultMeasurement& m);

// The run axis of a new image run: the angle rounded, taken into 0..179; 90 for 45..134, else 0.
int32_t AxisClassDeg(double axisDeg);
// A single-image run exists, is in use, and the measurement's single image is a valid index.
bool SingleRunUsable(const TFoucaultMeasurement& m);

// Equal options of the image evaluations: a hand-entered pupil moved by at most 0.051 px (the
// rounding of its spin edits) counts as unchanged.
bool SameSeriesOptions(const TImageSeriesOptions& a, const TImageSeriesOptions& b);

// Where the Foucaultgram of w x h (binned by bin) lies in a picture of pw x ph: scale, left, top.
struct TPupilViewGeometry
{
    double S = 1;
    int32_t X0 = 0;
    int32_t Y0 = 20;
    int32_t Bin = 1;
};
TPupilViewGeometry FoucaultgramViewGeometry(int32_t w, int32_t h, int32_t bin, int32_t pw, int32_t ph);

// ---- protocol and job ------------------------------------------------------------------------

// "Version V; TITLE; D 200.0 mm, R 2000.0 mm, reliability HIGH" ("; " after the title only when
// there is one).
std::string ProtocolHeaderLine(const std::string& version, const TFoucaultMeasurement& m,
                               const TFoucaultResult& result);
// result.ini of a successful job: the totals with the astigmatism, its uncertainty combined.
framework::TOrvoContractResult JobContractResult(const TFoucaultResult& result, const TFoucaultMirror& mirror,
                                                 const std::string& version, const std::string& jobFile);

// ---- texts ----------------------------------------------------------------------------------

// "Done: wavefront PV ..." with the astigmatism sentence when the result holds one.
std::string AnalyzeDoneText(const TFoucaultResult& result);
// The information line of the mirror; `error` gets the CHECK text ("" when the data are sound).
std::string MirrorInfoText(const TFoucaultMirror& mirror, const TCouderZones& zones, std::string& error);

} // namespace foucault

namespace foucault
{

// The ANSI Zernike coefficients (nm) up to radial order `order` of a square map over its mask:
// cell (j, k) is the sample x = (k - c) / c, y = (c - j) / c with c = (n - 1) / 2. Empty for a map
// that is not square with more than 7 columns, or when the fit fails.
void MapZernikeCoefficients(TDoubleVector& coefficients, const TDoubleMatrix& map, const TByteMask& mask,
                            int32_t order);

} // namespace foucault
