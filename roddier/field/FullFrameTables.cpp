/*
 * Turns the stars of a field analysis into text grids and CSV, and converts between edit texts,
 * stored option lines and the option structures used for detection and analysis. The tables share
 * one number format, and the result tables list solved stars only, in array order, which
 * IndexOfSolvedStar follows to get from a row back to its star. Option lines are read into edit
 * texts first, and numbers are parsed and limited only when the detection options are built. The
 * rest prepares the picture and the plot: FieldGreyRange supplies limits that FieldPreview can
 * divide by, MtfCurve smooths a curve, and StarAtImagePoint finds the star near a position.
 */
#include "roddier/field/FullFrameTables.h"

#include "interferogram/model/IFTexts.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"
#include "platform/classlib/UserDecimal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roddier
{

namespace
{

bool Solved(const TFullFrameStar& s)
{
    return s.Status == TFullFrameStarStatus::ffsSolved;
}

// The columns of a result row: number, X, Y, field X, Y, r, RMS, PV, SR, then the MTF columns.
std::vector<std::string> ResultRow(const TFullFrameStar& s, int32_t index, int32_t w, int32_t h, bool allMtf)
{
    // The number is the star's position in the full array, so it agrees with SelectionTable and
    // may skip values where stars were not solved.
    std::vector<std::string> row = {std::to_string(index + 1),
                                    FieldNumber("0.0", s.IntraX),
                                    FieldNumber("0.0", s.IntraY),
                                    FieldNumber("0.000", StarFieldX(s, w, h)),
                                    FieldNumber("0.000", StarFieldY(s, w, h)),
                                    FieldNumber("0.000", s.FieldR),
                                    FieldNumber("0.000", s.RmsNm),
                                    FieldNumber("0.000", s.PvNm),
                                    FieldNumber("0.0000", s.Strehl)};
    // These two columns depend on the same flag as the heading in ResultTable; both must change
    // together or the cells shift under the wrong titles.
    if (allMtf)
    {
        row.push_back(FieldNumber("0.000", s.Mtf10));
        row.push_back(FieldNumber("0.000", s.Mtf20));
    }
    row.push_back(FieldNumber("0.000", s.Mtf40));
    return row;
}

TTextGrid ResultTable(const TFullFrameStarArray& stars, int32_t w, int32_t h, bool allMtf)
{
    TTextGrid grid;
    if (allMtf)
        grid.push_back(
            {"#", "X", "Y", "Field X", "Field Y", "Field r", "RMS nm", "PV nm", "SR", "MTF10", "MTF20", "MTF40"});
    else
        grid.push_back({"#", "X", "Y", "Field X", "Field Y", "Field r", "RMS nm", "PV nm", "SR", "MTF40"});
    for (size_t i = 0; i < stars.size(); ++i)
        if (Solved(stars[i]))
            grid.push_back(ResultRow(stars[i], int32_t(i), w, h, allMtf));
    // Without a solved star the grid gets one blank row as wide as its heading, so it always has a
    // body row. That row stands for no star.
    if (grid.size() < 2)
        grid.emplace_back(grid[0].size());
    return grid;
}

} // namespace

std::string FieldNumber(const char* pattern, double value)
{
    if (!std::isfinite(value))
        return "n/a";
    // The number is formatted with a point, which is then exchanged for the user's separator.
    // GridToCsv separates cells with semicolons, so a decimal comma does not split a number.
    std::string text = platform::FormatFloat(pattern, value);
    const char sep = platform::UserDecimalSeparator();
    std::replace(text.begin(), text.end(), '.', sep);
    return text;
}

TTextGrid SelectionTable(const TFullFrameStarArray& stars, int32_t width, int32_t height)
{
    TTextGrid grid = {
        {"Use", "#", "X", "Y", "Field X", "Field r", "RMS nm", "PV nm", "SR", "MTF10", "MTF20", "MTF40 / status"}};
    for (size_t i = 0; i < stars.size(); ++i)
    {
        const TFullFrameStar& s = stars[i];
        std::vector<std::string> row = {s.Selected ? "YES" : "NO",
                                        std::to_string(i + 1),
                                        FieldNumber("0.0", s.IntraX),
                                        FieldNumber("0.0", s.IntraY),
                                        FieldNumber("0.000", StarFieldX(s, width, height)),
                                        FieldNumber("0.000", s.FieldR)};
        if (Solved(s))
        {
            row.push_back(FieldNumber("0.000", s.RmsNm));
            row.push_back(FieldNumber("0.000", s.PvNm));
            row.push_back(FieldNumber("0.0000", s.Strehl));
            row.push_back(FieldNumber("0.000", s.Mtf10));
            row.push_back(FieldNumber("0.000", s.Mtf20));
            row.push_back(FieldNumber("0.000", s.Mtf40));
        }
        else
        {
            // Six cells are filled so far. Growing the row to 11 leaves the columns RMS to MTF20
            // empty and puts the message in the twelfth column, which doubles as the status
            // column.
            row.resize(11);
            row.push_back(s.Message);
        }
        grid.push_back(std::move(row));
    }
    if (grid.size() < 2)
        grid.emplace_back(12);
    return grid;
}

TTextGrid FieldResultsTable(const TFullFrameStarArray& stars, int32_t width, int32_t height)
{
    return ResultTable(stars, width, height, true);
}

TTextGrid StarResultsTable(const TFullFrameStarArray& stars, int32_t width, int32_t height)
{
    return ResultTable(stars, width, height, false);
}

// Translates a body row of the result tables, counted from 0, into an index in the star array.
// With the states solved, failed, solved, row 1 gives index 2. A negative or too large row gives
// -1, and so does the blank row of an empty table.
int32_t IndexOfSolvedStar(const TFullFrameStarArray& stars, int32_t k)
{
    if (k < 0)
        return -1;
    // The countdown runs only for solved stars, because the && skips the decrement for the others.
    for (size_t i = 0; i < stars.size(); ++i)
        if (Solved(stars[i]) && k-- == 0)
            return int32_t(i);
    return -1;
}

// Inner quotes are doubled, and the cell is wrapped in quotes only if it holds a separator, a
// quote or a line break. The text a"b becomes "a""b", while plain text stays unchanged.
std::string CsvCell(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        out += c;
        if (c == '"')
            out += '"';
    }
    if (out.find_first_of(";\"\n\r") != std::string::npos)
        out = '"' + out + '"';
    return out;
}

std::string GridToCsv(const TTextGrid& grid)
{
    std::string text;
    for (const std::vector<std::string>& row : grid)
    {
        for (size_t c = 0; c < row.size(); ++c)
        {
            if (c > 0)
                text += ';';
            text += CsvCell(row[c]);
        }
        text += '\n';
    }
    return text;
}

// The number is parsed into a local variable, so a failed attempt yields exactly the fallback and
// no partial value.
double ParseFloatOr(const std::string& text, double fallback)
{
    double v = 0;
    return interferogram::ParseEditNumber(platform::Trim(text), v) ? v : fallback;
}

int32_t ParseIntOr(const std::string& text, int32_t fallback)
{
    int32_t v = 0;
    return platform::TryStrToInt(platform::Trim(text), v) ? v : fallback;
}

// Keys that are absent leave the edits as they were, so the caller's values act as defaults. The
// four numeric fields are taken over as text without a check, since DetectionOptionsFromEdits
// parses and limits them.
void ReadFullFrameOptions(const std::vector<std::string>& lines, TFullFrameEdits& edits)
{
    // The first line with a matching name wins, and letter case does not matter. The split is at
    // the first equals sign, so any further ones belong to the value.
    const auto value = [&lines](const char* name, std::string& out)
    {
        for (const std::string& line : lines)
        {
            const size_t eq = line.find('=');
            if (eq != std::string::npos && platform::SameText(line.substr(0, eq), name))
            {
                out = line.substr(eq + 1);
                return true;
            }
        }
        return false;
    };
    std::string v;
    if (value("ThresholdSigma", v))
        edits.Threshold = v;
    if (value("MaxStars", v))
        edits.MaxStars = v;
    if (value("MatchTolerancePx", v))
        edits.MatchTolerance = v;
    if (value("Separation", v))
        edits.Separation = v;
    // Unreadable text becomes -1 and fails the range test, so a damaged entry keeps the current
    // choice just as an out-of-range one does.
    if (value("Preselect", v))
        if (const int32_t i = ParseIntOr(v, -1); i >= 0 && i < 4)
            edits.Preselect = i;
    if (value("Model", v))
        if (const int32_t i = ParseIntOr(v, -1); i >= 0 && i < 2)
            edits.Model = i;
}

// The names must stay the same as those looked up in ReadFullFrameOptions, or a saved value would
// not be found again.
std::vector<std::string> WriteFullFrameOptions(const TFullFrameEdits& edits)
{
    return {"ThresholdSigma=" + platform::Trim(edits.Threshold),
            "MaxStars=" + platform::Trim(edits.MaxStars),
            "MatchTolerancePx=" + platform::Trim(edits.MatchTolerance),
            "Separation=" + platform::Trim(edits.Separation),
            "Preselect=" + std::to_string(edits.Preselect),
            "Model=" + std::to_string(edits.Model)};
}

TFullFrameDetectionOptions DetectionOptionsFromEdits(const TFullFrameEdits& edits)
{
    // Starting from the defaults keeps every option that has no edit field. Unreadable text takes
    // the fallback, and readable but too small values are raised: a threshold of 1 becomes 2, and
    // 0 stars becomes 1.
    TFullFrameDetectionOptions o = DefaultFullFrameDetectionOptions();
    o.ThresholdSigma = std::max(2.0, ParseFloatOr(edits.Threshold, 5));
    o.MaxStars = std::max(1, ParseIntOr(edits.MaxStars, 20));
    o.MatchTolerancePx = std::max(2.0, ParseFloatOr(edits.MatchTolerance, 35));
    o.Separation = std::max(1.0, ParseFloatOr(edits.Separation, 1.35));
    return o;
}

// Options that the settings do not supply here, such as CropFactor and DM, keep their default
// values.
TFullFrameAnalysisOptions AnalysisOptionsFromSettings(const TMultiFrameOptions& s, bool diffraction)
{
    TFullFrameAnalysisOptions o = DefaultFullFrameAnalysisOptions();
    o.Model = diffraction ? TMultiFrameModel::mfmDiffraction : TMultiFrameModel::mfmSOR;
    o.Iterations = s.Iterations;
    o.ZernikeOrder = s.ZernikeOrder;
    // Half the multi-frame shift is allowed, in whole pixels but at least 3: 20 gives 10, and 5
    // gives 2 and is raised to 3.
    o.MaxShiftPx = std::max(3, s.MaxShiftPx / 2);
    o.SubPixelStep = s.SubPixelStep;
    o.RotateExtra180 = s.RotateExtra180;
    o.AutoCollimation = s.AutoCollimation;
    o.RemoveTilt = s.RemoveTilt;
    o.RemoveDefocus = s.RemoveDefocus;
    o.RemoveComa = s.RemoveComa;
    o.RemoveAstigmatism = s.RemoveAstigmatism;
    o.RemoveSpherical = s.RemoveSpherical;
    return o;
}

std::string PreselectDirectionName(int32_t direction)
{
    switch (direction)
    {
    case 1:
        return "Vertical";
    case 2:
        return "Diagonal (\\)";
    case 3:
        return "Diagonal (/)";
    default:
        return "Horizontal";
    }
}

// Finds the limits of the finite values and always returns a maximum above the minimum, which
// FieldPreview needs for its division.
void FieldGreyRange(const TDoubleImage& image, double& minimum, double& maximum)
{
    minimum = std::numeric_limits<double>::infinity();
    maximum = -minimum;
    for (double v : image.Values())
        if (std::isfinite(v))
        {
            minimum = std::min(minimum, v);
            maximum = std::max(maximum, v);
        }
    // The minimum is still infinite when no finite value was found. The range then becomes 0 to 1,
    // and an image with the constant value 7 gets 7 to 8.
    if (!std::isfinite(minimum))
        minimum = maximum = 0;
    if (!(maximum > minimum))
        maximum = minimum + 1;
}

void FieldPreviewPlacement(int32_t imageWidth, int32_t imageHeight, int32_t width, int32_t height, double& scale,
                           int32_t& offsetX, int32_t& offsetY)
{
    // The smaller ratio makes the whole image fit without distortion. A 1000 x 500 image in a 400
    // x 400 area gets the scale 0.4 and the offsets 0 and 100. An empty image gets the scale 1,
    // which avoids dividing by zero.
    scale =
        imageWidth > 0 && imageHeight > 0 ? std::min(double(width) / imageWidth, double(height) / imageHeight) : 1.0;
    offsetX = int32_t(platform::Round((width - imageWidth * scale) / 2));
    offsetY = int32_t(platform::Round((height - imageHeight * scale) / 2));
}

TRgbImage FieldPreview(const TDoubleImage& image, int32_t width, int32_t height, int32_t level, double minimum,
                       double maximum)
{
    TRgbImage out = NewRgbImage(width, height);
    const int32_t iw = image.Width(), ih = image.Height();
    if (iw <= 0 || ih <= 0)
        return out;
    double s = 1;
    int32_t ox = 0, oy = 0;
    FieldPreviewPlacement(iw, ih, out.Width, out.Height, s, ox, oy);
    // The scaled size is rounded separately from the offsets, so a pixel may fall just outside the
    // output. The checks in both loops skip such pixels.
    const int32_t dw = int32_t(platform::Round(iw * s)), dh = int32_t(platform::Round(ih * s));
    const double range = maximum - minimum;
    for (int32_t y = 0; y < dh; ++y)
    {
        const int32_t py = oy + y;
        if (py < 0 || py >= out.Height)
            continue;
        // Each output row goes back to the source row it covers: at scale 0.4, row 199 reads
        // source row 497. The clamp covers a scaled height that was rounded up.
        const int32_t row = std::clamp(int32_t(std::floor(y / s)), 0, ih - 1);
        uint8_t* line = RgbImageLine(out, py);
        for (int32_t x = 0; x < dw; ++x)
        {
            const int32_t px = ox + x;
            if (px < 0 || px >= out.Width)
                continue;
            const double v = image[row][std::clamp(int32_t(std::floor(x / s)), 0, iw - 1)];
            // Values outside the limits saturate and non-finite ones are drawn black. The square
            // root below lifts the dark parts: a quarter of the range already gives half of level,
            // which must fit into a byte.
            const double t = std::isfinite(v) ? std::clamp((v - minimum) / range, 0.0, 1.0) : 0.0;
            SetGreyPixel(line, px, uint8_t(platform::Round(level * std::sqrt(t))));
        }
    }
    return out;
}

// Returns segments + 1 evenly spaced points from the first to the last x, or nothing for fewer
// than two samples or no segment. The x values must ascend.
std::vector<double> MtfCurve(const std::vector<double>& x, const std::vector<double>& y, int32_t segments)
{
    const size_t n = std::min(x.size(), y.size());
    std::vector<double> out;
    if (n < 2 || segments < 1)
        return out;
    // The spline needs at least one inner point, and it divides by the distances between
    // neighbours. Two samples, or two x values that nearly coincide, therefore switch the whole
    // curve to straight lines.
    bool spline = n >= 3;
    for (size_t i = 1; i < n; ++i)
        spline = spline && std::fabs(x[i] - x[i - 1]) >= 1e-12;
    // Second derivatives of the natural spline (zero at both ends), by the tridiagonal sweep.
    std::vector<double> m(n, 0.0);
    if (spline)
    {
        std::vector<double> c(n, 0.0), d(n, 0.0);
        for (size_t i = 1; i + 1 < n; ++i)
        {
            const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
            const double a = h0, b = 2 * (h0 + h1), cc = h1;
            // For x = 0, 1, 2 and y = 0, 1, 0 this gives r = -12 and a denominator of 4, so the
            // middle second derivative is -3. At t = 0.5 the curve then reaches 0.6875 instead of
            // the straight line's 0.5.
            const double r = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
            const double denom = b - a * c[i - 1];
            c[i] = cc / denom;
            d[i] = (r - a * d[i - 1]) / denom;
        }
        // The back substitution starts from the zero at the last point. It stops at 1, so the
        // unsigned index does not wrap and the first derivative stays zero.
        for (size_t i = n - 2; i >= 1; --i)
            m[i] = d[i] - c[i] * m[i + 1];
    }
    for (int32_t k = 0; k <= segments; ++k)
    {
        const double t = x[0] + (x[n - 1] - x[0]) * k / segments;
        size_t i = 0;
        // The index stops at n - 2, so x[i + 1] exists even if rounding puts t slightly above the
        // last sample.
        while (i + 2 < n && t > x[i + 1])
            ++i;
        const double h = x[i + 1] - x[i];
        double v;
        if (spline)
        {
            const double a = (x[i + 1] - t) / h, b = (t - x[i]) / h;
            v = a * y[i] + b * y[i + 1] + ((a * a * a - a) * m[i] + (b * b * b - b) * m[i + 1]) * h * h / 6;
        }
        else
            v = std::fabs(h) < 1e-300 ? y[i] : y[i] + (y[i + 1] - y[i]) * (t - x[i]) / h;
        // A spline can swing beyond its samples, so the result is limited to the range of an MTF.
        out.push_back(std::clamp(v, 0.0, 1.0));
    }
    return out;
}

int32_t StarAtImagePoint(const TFullFrameStarArray& stars, bool showExtra, double x, double y)
{
    int32_t best = -1;
    double bestD = 0;
    for (size_t i = 0; i < stars.size(); ++i)
    {
        // The distance is measured in the frame being shown, since a star has a different position
        // in each of the two.
        const double sx = showExtra ? stars[i].ExtraX : stars[i].IntraX;
        const double sy = showExtra ? stars[i].ExtraY : stars[i].IntraY;
        const double d = std::hypot(sx - x, sy - y);
        // The strict comparison keeps the earlier star when two are equally near.
        if (best < 0 || d < bestD)
        {
            best = int32_t(i);
            bestD = d;
        }
    }
    // The nearest star counts only within 1.5 times its intra radius and at least 8 pixels: radius
    // 10 allows 15 pixels, radius 4 allows 8. An empty array stops at the first condition, before
    // the index is used.
    if (best < 0 || bestD > std::max(8.0, 1.5 * stars[size_t(best)].IntraRadius))
        return -1;
    return best;
}

} // namespace roddier
