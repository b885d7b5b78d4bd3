/*
 * Converts analysis data into the text, indexes and check states that a form shows, and takes user
 * input back. Options go out through OptionsToControls and return through ControlsToOptions, which
 * limits what was typed before it is stored. Frames, pairs and statistics become grids whose first
 * row is a header, and a changed frame cell returns through ApplyFrameCellEdit. The functions keep
 * no state between calls; what ties them together is the column order of the constant header
 * lists, which the row builders and the cell editor both follow by position.
 */
#include "roddier/multiframe/MultiFrameFormRules.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/classlib/UserDecimal.h"
#include "roddier/multiframe/MultiFrameLines.h"
#include "roddier/multiframe/MultiFrameProtocol.h"

#include <algorithm>
#include <cmath>

namespace roddier
{

// The position of a title is its column number: FrameGridRow fills the cells in this order and
// ApplyFrameCellEdit switches on 0, 3, 4 and 7. Moving or inserting a column means changing both.
const std::vector<std::string> kFrameGridHeader = {"Use",
                                                   "Type",
                                                   "File",
                                                   "Defocus [mm; +/- opt.; 0=instr.]",
                                                   "Diameter [px; 0=auto]",
                                                   "Dimensions",
                                                   "Status",
                                                   "Pair #",
                                                   "Measured dia. [px]"};
// One width per title of the list above, matched by position, so the two lists must stay equally
// long. The same holds for the other two pairs of lists.
const std::vector<int32_t> kFrameGridWidths = {55, 65, 310, 105, 90, 90, 130, 60, 120};
const std::vector<std::string> kPairGridHeader = {"Pair",
                                                  "INTRA",
                                                  "EXTRA",
                                                  "|defocus| [mm]",
                                                  "INTRA dia.",
                                                  "EXTRA dia.",
                                                  "Correlation",
                                                  "RMS [nm]",
                                                  "PV [nm]",
                                                  "Map dev. [nm]",
                                                  "Quality control",
                                                  "Asym. [%]",
                                                  "Scale I / E",
                                                  "Model, registration, consistency"};
const std::vector<int32_t> kPairGridWidths = {45, 130, 130, 95, 80, 80, 80, 80, 80, 100, 220, 75, 110, 320};
const std::vector<std::string> kStatisticsGridHeader = {
    "n",        "m",        "Aberration", "Median [nm]",   "Mean [nm]",   "SD [nm]",
    "SEM [nm]", "Min [nm]", "Max [nm]",   "Combined [nm]", "95% CI [nm]", "Group spread [nm]"};
const std::vector<int32_t> kStatisticsGridWidths = {35, 35, 190, 85, 85, 85, 85, 85, 85, 95, 95, 130};

// The pattern is written with a decimal point whatever the user's settings are. Every point in the
// finished text is then exchanged, so a pattern must not hold a point meant as plain text.
std::string MultiFrameNumber(const char* pattern, double value)
{
    std::string text = FormatFloatOrNA(pattern, value);
    const char sep = platform::UserDecimalSeparator();
    if (sep != '.')
        std::replace(text.begin(), text.end(), '.', sep);
    return text;
}

namespace
{

std::string N(const char* pattern, double value)
{
    return MultiFrameNumber(pattern, value);
}

// An index outside the array, such as a negative one, gives an empty cell instead of an invalid
// access.
std::string FileOf(const TRoddierFrameArray& frames, int32_t index)
{
    return index >= 0 && index < int32_t(frames.size()) ? platform::ExtractFileName(frames[size_t(index)].FileName)
                                                        : std::string();
}

// Header plus rows, at least one (empty) data row.
TMultiFrameGrid WithHeader(const std::vector<std::string>& header, std::vector<std::vector<std::string>> rows)
{
    TMultiFrameGrid grid{header};
    // With no data the grid still gets one row with as many empty strings as there are titles, so
    // a frame grid without frames is the header plus nine blank cells.
    if (rows.empty())
        rows.emplace_back(header.size());
    for (auto& r : rows)
        grid.push_back(std::move(r));
    return grid;
}

} // namespace

// The counterpart of ControlsToOptions, except that the default defocus comes from the instrument
// and is not read back there. Texts are rounded by their patterns, so an option may come back from
// the controls with fewer digits.
void OptionsToControls(const TMultiFrameOptions& o, const TRoddierInstrument& instrument, TMultiFrameControls& c)
{
    c.DefaultDefocus = N("0.000000", std::abs(instrument.DefocusMm));
    c.RobustSigma = N("0.0##", o.RobustSigmaLimit);
    c.MinCorrelation = N("0.000", o.MinCorrelation);
    c.UseRegistration = o.UseRegistration;
    c.RotateExtra = o.RotateExtra180;
    c.RobustMedian = o.UseMedian;
    c.Pairing = int32_t(o.PairingMode);
    c.PairTolerance = N("0.000", o.PairingToleranceMm);
    c.Registration = int32_t(o.RegistrationMethod);
    c.AutoModel = o.AutoModelByAsymmetry;
    // Shown in percent with one decimal: a threshold of 0.1234 appears as 12.3 and is read back as
    // 0.123.
    c.AsymThreshold = N("0.0", 100 * o.AsymmetryThreshold);
    c.RejectInconsistent = o.RejectInconsistentPairs;
    c.ResidualWeights = o.CombineWeighting == TCombineWeighting::cwResidual;
    c.AllGroups = o.GroupCombination == TGroupCombination::gcAllGroups;
    c.Mode = o.Model == TMultiFrameModel::mfmDiffraction ? 1 : 0;
}

// Each number is parsed with the present option as the fallback, so `o` has to hold valid settings
// on entry and must not be a blank object. Limits are applied after parsing and therefore cover
// the fallback too.
void ControlsToOptions(const TMultiFrameControls& c, TMultiFrameOptions& o)
{
    o.Model = c.Mode == 1 ? TMultiFrameModel::mfmDiffraction : TMultiFrameModel::mfmSOR;
    o.UseRegistration = c.UseRegistration;
    o.RotateExtra180 = c.RotateExtra;
    o.UseMedian = c.RobustMedian;
    // The lower limit keeps the sigma limit above zero: an entry of 0 is stored as 0.1.
    o.RobustSigmaLimit = std::max(0.1, ParseNumberText(c.RobustSigma, o.RobustSigmaLimit));
    o.MinCorrelation = std::clamp(ParseNumberText(c.MinCorrelation, o.MinCorrelation), -1.0, 1.0);
    // A negative index, as with nothing selected, leaves the option as it was; an index above 2 is
    // cut to 2 so that the cast stays within the three choices. The registration method below
    // follows the same rule.
    if (c.Pairing >= 0)
        o.PairingMode = TPairingMode(std::min(c.Pairing, 2));
    if (c.Registration >= 0)
        o.RegistrationMethod = TRegistrationMethod(std::min(c.Registration, 2));
    o.PairingToleranceMm = std::max(0.0, ParseNumberText(c.PairTolerance, o.PairingToleranceMm));
    o.AutoModelByAsymmetry = c.AutoModel;
    // The fallback is multiplied by 100 because the division applies to it as well. Without that,
    // unreadable text would turn a threshold of 0.05 into 0.0005.
    o.AsymmetryThreshold = std::max(0.0, ParseNumberText(c.AsymThreshold, 100 * o.AsymmetryThreshold) / 100);
    o.RejectInconsistentPairs = c.RejectInconsistent;
    o.CombineWeighting = c.ResidualWeights ? TCombineWeighting::cwResidual : TCombineWeighting::cwEqual;
    o.GroupCombination = c.AllGroups ? TGroupCombination::gcAllGroups : TGroupCombination::gcConsistentGroupsOnly;
}

std::vector<std::string> FrameGridRow(const TRoddierFrame& f)
{
    std::string status = FrameStatusName(f.Status);
    if (!f.StatusText.empty())
        status += ": " + f.StatusText;
    // A signed defocus of 0 means that no sign is known, so the plain magnitude is shown;
    // otherwise the two-part pattern forces a sign, and 1.5 reads +1.500000. A measured diameter
    // that is not positive shows as n/a.
    return {f.Use ? "YES" : "NO",
            FrameKindName(f.Kind),
            platform::ExtractFileName(f.FileName),
            f.SignedDefocusMm == 0 ? N("0.000000", f.DefocusMm) : N("+0.000000;-0.000000", f.SignedDefocusMm),
            N("0.00", f.DiscDiameterPx),
            platform::Format("%d x %d", {f.Image.Width(), f.Image.Height()}),
            status,
            std::to_string(f.PairId),
            f.MeasuredDiscPx > 0 ? N("0.00", f.MeasuredDiscPx) + " +/- " + N("0.00", f.MeasuredDiscSigmaPx) : "n/a"};
}

TMultiFrameGrid FrameGridRows(const TRoddierFrameArray& frames)
{
    std::vector<std::vector<std::string>> rows;
    for (const TRoddierFrame& f : frames)
        rows.push_back(FrameGridRow(f));
    return WithHeader(kFrameGridHeader, std::move(rows));
}

// Builds one line from parts joined by semicolons, leaving out those that do not apply. The
// verdict comes first, and only an accepted diffraction pair reports whether its refinement
// improved the result.
std::string PairQualityText(const TRoddierPairResult& p)
{
    const bool dm = p.Model == TMultiFrameModel::mfmDiffraction;
    std::string text;
    if (p.Accepted)
    {
        text = "ACCEPTED";
        if (dm)
            text += p.Diagnostics.Improved ? platform::Format("; DM improved (%d passes, %d evaluations)",
                                                              {p.Diagnostics.Passes, p.Diagnostics.Evaluations})
                                           : std::string("; DM retained SOR result");
    }
    else
        text = "REJECTED: " + p.RejectionReason;
    if (!p.Backend.empty())
        text += platform::Format("; %s, %d SOR it.%s",
                                 {p.Backend, p.SorIterations,
                                  std::string(dm && p.Diagnostics.ContextReused ? ", CUDA context reused" : "")});
    text += platform::Format("; dz I %s (%s) / E %s (%s) mm; dia. %s/%s",
                             {N("0.0000", p.IntraDefocusMm), DefocusSourceName(p.IntraDefocusSource),
                              N("0.0000", p.ExtraDefocusMm), DefocusSourceName(p.ExtraDefocusSource),
                              DiameterSourceName(p.IntraDiameterSource), DiameterSourceName(p.ExtraDiameterSource)});
    if (p.ArtificialStarCorrectionNm != 0)
        text += "; art. star W040 " + N("0.0", p.ArtificialStarCorrectionNm) + " nm removed";
    if (!p.Warnings.empty())
        text += "; WARNING: " + p.Warnings;
    return text;
}

std::string PairModelText(const TRoddierPairResult& p)
{
    std::string text = platform::Format("%s; %s (%s); %s; shift %s, %s px; centroid-edge %s px; group %d",
                                        {PairKindName(p.Kind), MultiFrameModelName(p.Model), p.ModelReason,
                                         RegistrationMethodName(p.RegistrationMethod), N("0.00", p.Mapping.ShiftX),
                                         N("0.00", p.Mapping.ShiftY), N("0.00", p.Mapping.CenterDiscrepancy), p.Group});
    // NaN marks a deviation that has no value, and its part is then left out. The stored figures
    // are fractions: 0.012 is shown as 1.20 %.
    if (!std::isnan(p.DiameterRatioDeviation))
        text += UserFormat("; D-ratio dev. %.2f %%", {100 * p.DiameterRatioDeviation});
    if (!std::isnan(p.GeometryDeviation))
        text += UserFormat("; geometry dev. %.2f %%", {100 * p.GeometryDeviation});
    // Weight and leave-one-out figure are shown for accepted pairs only, as rejected ones take no
    // part in the combination.
    if (p.Accepted)
    {
        text += "; weight " + N("0.0000", p.Weight);
        if (!std::isnan(p.LeaveOneOutNm))
            text += UserFormat("; LOO %.3f nm", {p.LeaveOneOutNm});
    }
    return text;
}

// Pairs refer to their frames by index, so `frames` must be the array those indexes were made for,
// in unchanged order. Pair numbers are shown counting from 1.
TMultiFrameGrid PairGridRows(const TRoddierPairResultArray& pairs, const TRoddierFrameArray& frames)
{
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        const TRoddierPairResult& p = pairs[i];
        rows.push_back({std::to_string(i + 1), FileOf(frames, p.IntraFrame), FileOf(frames, p.ExtraFrame),
                        N("0.000000", p.EffectiveDefocusMm), N("0.00", p.IntraDiscPx), N("0.00", p.ExtraDiscPx),
                        p.Registered ? N("0.0000", p.Correlation) : "n/a", N("0.000", p.RmsNm), N("0.000", p.PvNm),
                        N("0.000", p.DeviationNm), PairQualityText(p), N("0.00", 100 * p.Asymmetry),
                        N("0.0000", p.IntraScale) + " / " + N("0.0000", p.ExtraScale), PairModelText(p)});
    }
    return WithHeader(kPairGridHeader, std::move(rows));
}

// Without an available result the coefficients are ignored, even if `s` still holds some, and the
// grid is the header with one blank row. A mode not tested for drift shows a dash instead of a
// spread.
TMultiFrameGrid StatisticsGridRows(const TMultiFrameStatistics& s, bool resultAvailable)
{
    std::vector<std::vector<std::string>> rows;
    if (resultAvailable)
        for (const TCoefficientStatistics& c : s.Coefficients)
            rows.push_back({std::to_string(c.N), std::to_string(c.M), c.Name, N("0.000", c.Median), N("0.000", c.Mean),
                            N("0.000", c.SD), N("0.000", c.SEM), N("0.000", c.Min), N("0.000", c.Max),
                            N("0.000", c.Combined), N("0.000", c.CI95),
                            c.DriftTested ? N("0.000", c.GroupSpreadNm) + (c.Drift ? " DRIFT" : "") : "-"});
    return WithHeader(kStatisticsGridHeader, std::move(rows));
}

// Columns without a case ignore the edit. The row is not rebuilt here, so the caller has to
// refresh it to show the value as stored.
void ApplyFrameCellEdit(TRoddierFrame& f, int32_t column, const std::string& text)
{
    switch (column)
    {
    case 0:
        // Any text other than NO switches the frame on, an empty cell included.
        f.Use = !platform::SameText(platform::Trim(text), "NO");
        break;
    case 3:
    {
        // Both fields are set together so that the magnitude always matches the signed value: -1.5
        // stores -1.5 and 1.5.
        const double v = ParseNumberText(text, f.SignedDefocusMm);
        f.SignedDefocusMm = v;
        f.DefocusMm = std::abs(v);
        break;
    }
    case 4:
    {
        const double v = ParseNumberText(text, f.DiscDiameterPx);
        // A negative diameter is ignored and the old one stays, while 0 is accepted as the request
        // for automatic measurement.
        if (v >= 0)
            f.DiscDiameterPx = v;
        break;
    }
    case 7:
    {
        int32_t v = f.PairId;
        // The old number is put back after a failed conversion, so the result does not depend on
        // what the call left in `v`. Negative numbers become 0.
        if (!platform::TryStrToInt(platform::Trim(text), v))
            v = f.PairId;
        f.PairId = std::max(0, v);
        break;
    }
    default:
        break;
    }
}

// Works in two passes: the first finds the range of the finite samples, the second stretches that
// range over the grey levels 0 to 255. An empty image gives an empty picture.
TRgbImage PreviewPicture(const TDoubleImage& image)
{
    const int32_t w = image.Width(), h = image.Height();
    if (w <= 0 || h <= 0)
        return {};
    // Samples that are not finite take no part in the range (and show black).
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (std::isfinite(image[y][x]))
            {
                lo = std::min(lo, image[y][x]);
                hi = std::max(hi, image[y][x]);
            }
    // The start values are still crossed only if no finite sample was found; a range of zero then
    // replaces the infinities.
    if (lo > hi)
        lo = hi = 0;
    // A flat image would divide by zero below. Raising the top by 1 makes its samples come out as
    // 0, that is black.
    const double top = std::abs(hi - lo) <= 1e-30 ? lo + 1 : hi;
    TRgbImage picture = NewRgbImage(w, h);
    for (int32_t y = 0; y < h; ++y)
    {
        uint8_t* line = RgbImageLine(picture, y);
        for (int32_t x = 0; x < w; ++x)
        {
            // With a range of 100 to 300, a sample of 150 gives 0.25 and grey level 64. The
            // argument order matters: std::max returns its first argument when the second is NaN,
            // so a NaN sample becomes 0 before the conversion to a byte.
            const double t = std::min(1.0, std::max(0.0, (image[y][x] - lo) / (top - lo)));
            SetGreyPixel(line, x, uint8_t(platform::Round(255 * t)));
        }
    }
    return picture;
}

// The page title is quoted literally in the text and has to be changed along with the title on the
// form.
std::string AnalysisFinishedStatus(const TMultiFrameStatistics& s)
{
    return UserFormat("Finished (%s): %d of %d pairs used; combined map RMS %.3f nm, PV %.3f nm, Strehl %.4f. "
                      "Details on the \"Result and statistics\" page.",
                      {MultiFrameModelName(s.Model), s.UsedPairs, s.PairCount, s.RmsNm, s.PvNm, s.Strehl});
}

} // namespace roddier
