/*
 * Turns analyser values into text and typed text back into values, without touching a window.
 * Field input passes through one chain: the text is trimmed, its first comma becomes a point, it
 * is parsed, and then it is checked against a range. The other direction formats finished results
 * into short sentences, a one-line figure text and the multi-line summary with the Zernike table.
 * The functions keep no state between calls. NaN marks a value that does not exist, and a NaN
 * field value, noise figure or conic is left out of the text instead of being printed.
 */
#include "interferogram/model/IFTexts.h"

#include "framework/image/OrvoZernike.h"
#include "interferogram/model/IFReport.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace interferogram
{

namespace
{

// The first comma as a point, blanks around the number ignored.
std::string NumberText(const std::string& text)
{
    // Just the first comma is replaced, so "1,5" becomes "1.5", while "1,234,5" becomes "1.234,5"
    // and is left for the parser to refuse.
    std::string s = platform::Trim(text);
    const size_t comma = s.find(',');
    if (comma != std::string::npos)
        s[comma] = '.';
    return s;
}

std::string Fixed(double value, int digits)
{
    return platform::FormatFixed(value, digits);
}

} // namespace

std::string FloatToEditText(double value)
{
    // NaN has to be caught before formatting; otherwise an unset value would appear in the field
    // as text instead of leaving it blank.
    if (std::isnan(value))
        return {};
    return platform::FormatGeneral(value, 10);
}

std::string ItemQualityText(const TIFPhaseResult& phase)
{
    std::string text;
    // The noise sentence hangs on the intensity noise alone. The two tests below are "> 0", which
    // is false for zero and for NaN, so those sentences drop out in both cases. The record holds
    // fractions: 0.0123 is printed as 1.2 %.
    if (!std::isnan(phase.IntensityNoise))
        text += platform::Format(" Noise %.1f %% of the level, phase noise %.3f rad.",
                                 {100 * phase.IntensityNoise, phase.PhaseNoise});
    if (phase.LowContrastFraction > 0)
        text += platform::Format(" %.1f %% of the pupil left out (low contrast).", {100 * phase.LowContrastFraction});
    if (phase.BandingLevel > 0)
        text += platform::Format(" Sensor banding %.1f %% removed.", {100 * phase.BandingLevel});
    return text;
}

bool ParseEditNumber(const std::string& text, double& value)
{
    return platform::TryStrToFloat(NumberText(text), value);
}

bool ReadBoundedFloat(const std::string& text, const std::string& label, double& value, double minimum, double maximum,
                      std::string& error)
{
    double v = 0;
    // Both limits are inclusive. A NaN fails both comparisons and is refused like a number out of
    // range, and value is written just on success, so the caller keeps its old setting.
    if (ParseEditNumber(text, v) && v >= minimum && v <= maximum)
    {
        value = v;
        return true;
    }
    // An earlier message is kept, so a caller can read several fields with one error string and
    // show the first field that failed.
    if (error.empty())
        error = platform::Format("%s: enter a number from %s to %s.",
                                 {label, FloatToEditText(minimum), FloatToEditText(maximum)});
    return false;
}

std::string ResultFigures(const TIFResult& result, double wavelengthNm)
{
    // The floor of 1e-9 nm keeps the division finite for a perfect wavefront with RMS 0. With
    // 632.8 nm and an RMS of 21.234 nm the text reads lambda/29.8.
    return "wavefront RMS " + Fixed(result.RmsNm, 1) + " nm (lambda/" +
           Fixed(wavelengthNm / std::max(result.RmsNm, 1e-9), 1) + "), PV " + Fixed(result.FitPvNm, 1) +
           " nm, Strehl " + Fixed(result.Strehl, 3) + ", reliability " + IFReliabilityName(result.Reliability);
}

std::string ResultSummaryLines(const TIFResult& r, const TIFMeasurement& meas)
{
    const double wl = meas.Optics.WavelengthNm;
    std::vector<std::string> lines;
    // The summary text comes as several CR LF lines; joining them with commas makes it the single
    // first line here.
    lines.push_back(platform::ReplaceAll(ResultSummaryText(r, meas), "\r\n", ",  "));
    lines.push_back("PV of the map " + Fixed(r.PvNm, 1) + " nm, RMS of the Zernike part " + Fixed(r.FitRmsNm, 1) +
                    " nm, non-modal residual " + Fixed(r.ResidualRmsNm, 1) + " nm");
    if (meas.Optics.TestType == TIFTestType::ttCenterOfCurvature)
    {
        std::string line = "Surface PV " + Fixed(r.SurfacePvNm, 1) + " nm, RMS " + Fixed(r.SurfaceRmsNm, 1) + " nm";
        // A conic that was not fitted is NaN and is left out of the line.
        if (std::isfinite(r.BestFitConic))
            line += ", best fit conic " + Fixed(r.BestFitConic, 4);
        lines.push_back(line);
    }
    lines.push_back(
        platform::Format("Interferograms used: %d, Zernike radial order %d", {r.UsedCount, meas.Options.ZernikeOrder}));
    if (r.AnnularObstruction > 0)
        lines.push_back("Annular Zernike coefficients (obstruction " + Fixed(r.AnnularObstruction, 3) +
                        ", orthonormal on the pupil)");
    lines.push_back("");
    const TDoubleVector& coefs = r.Wavefront.Coefs;
    // Takes an ANSI index. The flag list may be shorter than the coefficient list or empty, so an
    // index outside it counts as not removed.
    const auto removedText = [&r](int32_t k) {
        return std::string(k >= 0 && size_t(k) < r.RemovedTerms.size() && r.RemovedTerms[size_t(k)] ? "  removed" : "");
    };
    if (meas.Options.ShowFringe)
    {
        lines.push_back("Fringe  term                         nm        waves");
        const TDoubleVector fringe = framework::AnsiToFringeCoefficients(coefs);
        // The index test uses |m|, the higher ANSI index of a +m/-m pair, so both terms of a pair
        // are shown or skipped together. A fit of order 4 has 15 coefficients, and n = 6, m = 0
        // has index 24, so that term is skipped.
        for (int32_t j = 1; j <= 25; ++j)
        {
            int32_t n = 0, m = 0;
            // Terms beyond the fitted order are not shown.
            if (!framework::FringeZernikeNM(j, n, m) ||
                framework::AnsiZernikeIndex(n, std::abs(m)) >= int32_t(coefs.size()))
                continue;
            // Fringe numbers count from 1 and the vector from 0. The removed flags are kept in
            // ANSI order, so the lookup below converts back through n and m.
            const double c = fringe[size_t(j - 1)];
            lines.push_back(platform::Format("Z%-5d %-28s %9s %9s%s",
                                             {j, framework::ZernikeTermName(n, m), Fixed(c, 1), Fixed(c / wl, 4),
                                              removedText(framework::AnsiZernikeIndex(n, m))}));
        }
    }
    else
    {
        lines.push_back(" n   m  term                         nm        waves");
        // Index 27 is the last term of radial order 6. With no coefficients, last is -1 and the
        // loop does not run; index 0, the piston, is left out of this table.
        const int32_t last = std::min(int32_t(coefs.size()) - 1, 27);
        for (int32_t k = 1; k <= last; ++k)
        {
            int32_t n = 0, m = 0;
            framework::AnsiZernikeNM(k, n, m);
            const double c = coefs[size_t(k)];
            lines.push_back(
                platform::Format("%2d %3d  %-28s %9s %9s%s", {n, m, framework::ZernikeTermName(n, m), Fixed(c, 1),
                                                              Fixed(c / wl, 4), removedText(k)}));
        }
    }
    std::string text;
    // The line feed goes before each line but the first, so the text has no trailing line end.
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

} // namespace interferogram
