#pragma once
// The measurement report of the Roddier analyser: a multi-page A4 PDF 1.4 file built byte by byte
// (instrument, Zernike summary, false-colour map, synthetic interferogram, MTF, horizontal
// profile, coefficient table, provenance), and the small PDF writer it needs: pages of plain-text
// content streams in Helvetica and Helvetica-Bold, lines and rectangles, uncompressed 8-bit RGB
// images, an exact cross-reference table. Texts are 7-bit ASCII; the numbers of the page texts
// follow the user's regional settings, every drawing operator uses PdfNum's point.
//
// Pixels inside the pupil whose value is not finite count as outside it: they are left out of
// the range, the MTF sums and the profile, and drawn black.

#include "roddier/shared/InstrumentCalibration.h"
#include "roddier/shared/RoddierCore.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace roddier
{

// ---- the PDF writer ----

// An object's body: a dictionary text, or a stream object with its dictionary.
using TPdfObject = std::string;
using TPdfObjectList = std::vector<TPdfObject>;

// Fixed notation with four decimals and a point: 42 -> "42.0000", -0.5 -> "-0.5000".
std::string PdfNum(double x);
// The text as the body of a PDF literal string: the Czech accented letters as their base
// letters, any other non-ASCII character as one "?", "(", ")" and "\" escaped.
std::string PdfEscape(std::string_view text);
void PdfAppendLine(std::string& content, std::string_view line);
void PdfResetGraphics(std::string& content);
void PdfText(std::string& content, std::string_view text, bool bold, double x, double y, double size);
TPdfObject PdfObjectFromText(std::string_view text);
TPdfObject PdfStreamObject(std::string_view data, std::string_view extraDictionary);
void PdfAddObject(TPdfObjectList& objects, TPdfObject object);
// The whole file: header, the objects numbered from 1, cross-reference table and trailer.
std::string PdfFileBytes(const TPdfObjectList& objects, int32_t rootNumber);
// Writes the file through the durable writer: a failed write leaves an older file whole.
// Raises platform::EInOutError naming the file.
void PdfWriteFile(const std::string& path, const TPdfObjectList& objects, int32_t rootNumber);

// ---- the report's computations ----

struct TRgb
{
    uint8_t R = 0, G = 0, B = 0;
    bool operator==(const TRgb&) const = default;
};

// Blue (0) over cyan, green and yellow to red (1); t clamped to 0 .. 1.
TRgb MapColour(double t);

struct TReportRange
{
    double Min = 0;
    double Max = 0;
};

// The map the report shows: the filtered map when asked for and it matches the raw map's size.
const TDoubleImage& ReportMap(const TWavefrontResult& wavefront, bool filtered);
TReportRange ReportMapRange(const TDoubleImage& map, const TByteMask& mask);
// RGB bytes, rows from the last map row to the first.
std::string ReportMapImage(const TDoubleImage& map, const TByteMask& mask, const TReportRange& range);
// Five tilt fringes bent by the wavefront, grey RGB bytes, rows from the last to the first.
std::string ReportInterferogramImage(const TDoubleImage& map, const TByteMask& mask, double wavelengthNm);

struct TReportMtf
{
    std::vector<double> Frequency; // 0 .. 1 in 101 steps
    std::vector<double> Ideal;     // the pupil's own overlap
    std::vector<double> Measured;  // modulus of the pupil function's autocorrelation
};
TReportMtf ReportMtfCurves(const TDoubleImage& map, const TByteMask& mask, double wavelengthNm);

struct TReportProfile
{
    std::vector<double> Position; // -1 .. 1 across the pupil
    std::vector<double> Value;    // nm; NaN in the gaps
    double Min = 0;
    double Max = 0;
};
TReportProfile ReportProfile(const TDoubleImage& map, const TByteMask& mask);

// Tabs become two blanks; a line longer than `width` is cut at its last blank in the second half
// of the width (else at the width) and continues with four blanks. Widths below 8 count as 8,
// where a continuation is still shorter than the line it came from.
void WrapReportLines(std::vector<std::string>& lines, int32_t width);

void DrawColourBar(std::string& content, double min, double max, double x, double y, double w, double h);
void DrawMtfPlot(std::string& content, const TReportMtf& mtf, double x, double y, double w, double h);
void DrawProfilePlot(std::string& content, const TReportProfile& profile, double x, double y, double w, double h);

bool ModeUsed(const TZernikeCoefficientArray& coefficients, int32_t n, int32_t absM);
int32_t UsedModeCount(const TZernikeCoefficientArray& coefficients);
const char* YesNo(bool b);

struct TReportInput
{
    std::string Title;
    std::string IntraFile;
    std::string ExtraFile;
    TRoddierInstrument Instrument;
    TRoddierCalibration Calibration;
    const TWavefrontResult* Wavefront = nullptr;
    bool Filtered = false;
    std::string Provenance;
    std::string MapLabel;
};

// The report's objects, ready for the file; raises the checks' messages (EReportError).
TPdfObjectList BuildReportObjects(const TReportInput& input);
// Checks and builds everything first; only then is the file written.
void BuildReportPdf(const std::string& path, const std::string& title, const std::string& intraFile,
                    const std::string& extraFile, const TRoddierInstrument& instrument,
                    const TRoddierCalibration& calibration, const TWavefrontResult& wavefront, bool filtered,
                    const std::string& provenance, const std::string& mapLabel);

class EReportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace roddier
