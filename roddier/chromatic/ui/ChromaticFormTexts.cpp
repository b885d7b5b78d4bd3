/*
 * Turns a finished chromatic result into the texts of the window and the report. The functions
 * keep no state and touch no file or widget, so they can be called in any order. Summary captions
 * and table cells are matched by position alone: the base captions, the filled captions and the
 * report share one index order, and so do the header, the widths and the channel rows. The memo
 * lines, the captions and the table rows are finally handed to ChromaticReportLines, whose output
 * JoinReportLines makes into one text.
 */
#include "roddier/chromatic/ui/ChromaticFormTexts.h"

#include "platform/classlib/UserDecimal.h"
#include "roddier/multiframe/MultiFrameProtocol.h"

#include <algorithm>
#include <cmath>

namespace roddier
{
namespace
{

// Three sections for positive, negative and zero values: 0.25 gives "+0.250", -0.25 gives "-0.250"
// and 0 gives "0.000" without a sign.
constexpr const char* kSigned = "+0.000;-0.000;0.000";
constexpr const char* kRuler = "- - - - - - - - - - - - - - - - - - - -";

// A FormatFloat pattern with the user's separator; "n/a" for NaN and the infinities.
std::string UserFloat(const char* pattern, double value)
{
    // The number is formatted with a point first and the point is exchanged afterwards. The
    // patterns used here have no thousands separator, so a point in the text can only be the
    // decimal one: 486.1 becomes "486,1" for a user with a decimal comma.
    std::string text = FormatFloatOrNA(pattern, value);
    const char separator = platform::UserDecimalSeparator();
    if (separator != '.' && text != "n/a")
        std::replace(text.begin(), text.end(), '.', separator);
    return text;
}

// The result is passed to UserFormat as a %s argument. A plain %+.3f would write a zero shift as
// "+0.000", while this gives "0.000".
std::string Signed(double value)
{
    return UserFloat(kSigned, value);
}

// Fixes the order of the per-channel memo lines. The loops index r.Channels with the value of the
// enumerator, not with the position in this array.
const TChromaticChannel kChannels[ChromaticChannelCount] = {TChromaticChannel::ccBlue, TChromaticChannel::ccGreen,
                                                            TChromaticChannel::ccRed};

// A focus position rests on both discs of a channel, so one failed threshold pair is enough to
// make its sensitivity "n/a". The table and the memo both ask here and therefore agree for the
// same channel.
bool ThresholdPairs(const TChromaticChannelResult& c)
{
    return c.IntraDisc.ThresholdPairValid && c.ExtraDisc.ThresholdPairValid;
}

} // namespace

TChromaticSummary ChromaticSummaryBaseCaptions()
{
    // The initializer reads row by row, so the first line holds indices 0 and 1. The order has to
    // match ChromaticSummaryCaptions, because the window writes both sets into the same labels by
    // index.
    return {"RC (sum) / RCMaxGreen (worst channel):", "Polychromatic Strehl, common plane at green focus (0.000 um):",
            "Weighted RMS at best common focus:",     "Polychromatic Strehl at best common focus:",
            "Weighted RMS at green focus:",           "Relative secondary spectrum |B-R|/(2f):"};
}

TChromaticSummary ChromaticSummaryCaptions(const TChromaticResult& r)
{
    TChromaticSummary s;
    // Worked numbers: green at 546.1 nm and f/5 give T = 2 * 0.5461 * 25 = 27.305 um. With |B-G| =
    // 30 um and |R-G| = 50 um, RC is 80 / 54.61 = 1.465 and RCMaxGreen is 50 / 27.305 = 1.831.
    s[0] = UserFormat("RC (sum, (|B-G|+|R-G|)/2T): %.3f +/- %.3f     RCMaxGreen (worst, max|C-G|/T): %.3f +/- %.3f",
                      {r.RC, r.RCSigma, r.RCMaxGreen, r.RCMaxGreenSigma});
    s[1] = UserFormat("Polychromatic Strehl, common plane at green focus (0.000 um): %.4f", {r.StrehlAtGreen});
    s[2] = UserFormat("Weighted RMS at best common focus: %.2f nm", {r.WeightedRmsAtBestNm});
    s[3] = UserFormat("Polychromatic Strehl at best common focus: %.4f at %s um from green focus (gain %.4f)",
                      {r.BestStrehl, Signed(r.BestFocusUm), r.StrehlGain});
    s[4] = UserFormat("Weighted RMS at green focus:       %.2f nm", {r.WeightedRmsAtGreenNm});
    // The reciprocal is formed only for a positive value, which keeps the division away from zero.
    // A value of 0.0005 reads "0.00050000 (approximately 1 / 2000)".
    if (r.RelativeSecondarySpectrum > 0)
        s[5] = UserFormat("Relative secondary spectrum |B-R|/(2f): %.8f (approximately 1 / %.0f)",
                          {r.RelativeSecondarySpectrum, 1.0 / r.RelativeSecondarySpectrum});
    else
        s[5] = "Relative secondary spectrum |B-R|/(2f): 0";
    return s;
}

TChromaticGridRow ChromaticGridHeader()
{
    // The position of a title ties it to its width and to its cell in ChromaticGridChannelRow. A
    // missing entry would still compile and leave an empty string at the end, so a new column must
    // be added in all three places and in ChromaticGridColumns.
    return {"Channel",         "lambda nm", "weight",         "D intra px",     "D extra px",
            "focus rel. G um", "RMS nm",    "PV nm",          "SR own focus",   "SR best common",
            "Z4,0 RMS nm",     "min SNR",   "u(f-G) stat um", "thr sens f-G um"};
}

std::array<int32_t, ChromaticGridColumns> ChromaticGridDesignWidths()
{
    // Starting widths only: SetupChannelGrid scales them for the screen and then fits the columns
    // to their texts. They add up to 1299 design pixels, more than the initial window width of
    // 1100.
    return {75, 85, 65, 92, 92, 110, 85, 85, 95, 115, 95, 80, 110, 115};
}

TChromaticGridRow ChromaticGridChannelRow(const TChromaticChannelResult& c, TChromaticChannel channel)
{
    // Cells follow the header from left to right. The SNR cell shows the weaker of the two discs,
    // so 40 and 25 give "25.0". The last cell needs a valid threshold pair in both discs.
    return {ChromaticChannelName(channel),
            UserFloat("0.0", c.WavelengthNm),
            UserFloat("0.000", c.Weight),
            UserFloat("0.00", c.IntraDisc.DiameterPx),
            UserFloat("0.00", c.ExtraDisc.DiameterPx),
            UserFloat(kSigned, c.FocusRelGreenUm),
            UserFloat("0.00", c.RmsNm),
            UserFloat("0.00", c.PvNm),
            UserFloat("0.0000", c.StrehlOwnFocus),
            UserFloat("0.0000", c.StrehlCommonFocus),
            UserFloat("+0.00;-0.00;0.00", c.SphericalNm),
            UserFloat("0.0", std::min(c.IntraDisc.Snr, c.ExtraDisc.Snr)),
            UserFloat("0.000", c.FocusRelGreenSigmaUm),
            ThresholdPairs(c) ? UserFloat("0.000", c.FocusThresholdSensitivityUm) : "n/a"};
}

std::string ChromaticGridHint()
{
    // Explains the abbreviated titles of ChromaticGridHeader, so a renamed column has to be
    // renamed here too.
    return "focus rel. G: longitudinal focus of the channel minus the green focus; positive = towards the EXTRA "
           "plane.\r\n"
           "RMS/PV: channel wavefront after the imported mode removal (defocus removed = measured at its own "
           "focus).\r\n"
           "SR own focus: Marechal Strehl of the channel at its OWN best focus (no chromatic defocus).\r\n"
           "SR best common: Strehl of the channel in the single common plane of best polychromatic Strehl.\r\n"
           "Z4,0 RMS nm: annular Z(4,0) spherical coefficient (RMS-normalized on the actual pupil mask).\r\n"
           "u(f-G) stat: statistical 1-sigma of focus rel. G; thr sens: threshold sensitivity (systematic, not "
           "1-sigma).";
}

std::vector<std::string> ChromaticResultLines(const TChromaticResult& r)
{
    std::vector<std::string> m;
    // One call makes one memo line. The text is taken by value and moved into the vector, so the
    // temporaries from UserFormat are not copied again.
    const auto add = [&m](std::string line) { m.push_back(std::move(line)); };
    // The settings come from the result and not from the window, so the memo describes the run
    // that produced the numbers even if a control has changed since.
    const TChromaticSolverOptions& o = r.Solver;
    // 1.
    add("Notes");
    add(kRuler);
    // 2.
    if (o.UseAdvancedSolver)
        add(UserFormat("Solver: advanced; SOR seed %d; order %d; passes %d; step %.6g / %.6g nm; FFT grid %d (0 = "
                       "auto), profile %s, optimizer %s.",
                       {o.SorIterations, o.ZernikeOrder, o.AdvancedPasses, o.InitialStepNm, o.MinStepNm, o.FftGrid,
                        o.GridProfile == TAdvancedGridProfile::agpFast ? "fast" : "precise",
                        o.Optimizer == TAdvancedOptimizer::aoAdaptiveParabolic ? "adaptive" : "fixed"}));
    else
        add(UserFormat("Solver: legacy SOR; iterations %d; order %d; mean physical defocus per channel.",
                       {o.SorIterations, o.ZernikeOrder}));
    // 3.
    add(UserFormat("Common normalized pupil: radius %.3f px; grid %d x %d.", {r.GridRadiusPx, r.GridSize, r.GridSize}));
    // 4.
    if (!r.FastProfileChannels.empty())
        add(UserFormat("DM grid: the precise profile exceeds the %d FFT limit for the chromatic crop; the fast profile "
                       "was used for %s.",
                       {2048, r.FastProfileChannels}));
    // 5.
    add("Reported disc diameters and focus geometry are measured in ORIGINAL source pixels.");
    // Example: a disc of 100 px with 2.9 um pixels at f/5 lies 100 * 2.9 * 5 / 1000 = 1.45 mm from
    // focus.
    add("Physical defocus: dz_mm = measured diameter_px * original effective pixel_um * f-ratio / 1000; distances are "
        "positive magnitudes.");
    // The distances are magnitudes and the sign is applied separately: with sign +1 the INTRA
    // plane is negative and the EXTRA plane positive, with -1 it is the other way round.
    add(UserFormat("Original effective pixel %.6f um; f-ratio %.6f; defocus sign %d (INTRA=-sign*dzIn, "
                   "EXTRA=+sign*dzEx).",
                   {r.EffectivePixelUm, r.FRatio, o.DefocusSign}));
    // The ratio is one of diameters, not of areas: an obstruction of 30 % gives epsilon = 0.3 and
    // a factor of 1 - 0.09 = 0.91.
    add("Defocus RMS uses the piston-removed uniformly illuminated annular-pupil factor (1-epsilon^2), where epsilon "
        "is "
        "the linear obstruction ratio.");
    // 6.
    for (TChromaticChannel ch : kChannels)
    {
        const TChromaticChannelResult& c = r.Channels[size_t(ch)];
        add(UserFormat(
            "%s normalized sampling: source/output scale intra %.6f, extra %.6f; reference pixel %.6f um; "
            "physical defocus %.6f / %.6f mm.",
            {ChromaticChannelName(ch), c.IntraScale, c.ExtraScale, c.GridPixelUm, c.IntraDefocusMm, c.ExtraDefocusMm}));
    }
    // 7.
    add(UserFormat("RC (sum-based) = (|B-G| + |R-G|) / (2*T) = %.3f +/- %.3f (1 sigma, statistical)",
                   {r.RC, r.RCSigma}));
    // The two %s at the end belong together: the second is either empty or the remark in
    // parentheses, so the line needs no variant of its own.
    add(UserFormat("RCMaxGreen (worst channel) = max(|B-G|, |R-G|) / T = %.3f +/- %.3f (1 sigma, statistical); "
                   "dominant channel: %s%s",
                   {r.RCMaxGreen, r.RCMaxGreenSigma, ChromaticChannelName(r.DominantChannel),
                    r.DominantAmbiguous ? " (B and R not resolved; larger sigma used)" : ""}));
    add("  RC: SUM of both outer-channel focus deviations from the green focus compared with 2T (their mean compared "
        "with T).");
    // The relation holds because the larger of two deviations cannot be below their mean; both
    // figures are equal only when B and R lie equally far from green.
    add("  RCMaxGreen: only the WORST outer channel compared with T; RCMaxGreen >= RC. Values <= 1 mean every channel "
        "focus is within T of green.");
    // If B and R lie on the same side of green, the sum is B + R - 2G and the green error counts
    // twice. If they lie on opposite sides, G drops out of the sum altogether.
    add("  Uncertainties propagate the common green focus error once (correlated), with sign-dependent weight.");
    // 8.
    const TDiscStats& greenIntra = r.Channels[size_t(TChromaticChannel::ccGreen)].IntraDisc;
    // The two percentages are read from the INTRA disc of the green channel and stand for the
    // whole line. They are stored as fractions, hence the factor 100.
    if (r.ThresholdSensitivityValid)
        add(UserFormat("Threshold sensitivity (auxiliary estimator, %.1f%%..%.1f%% threshold; NOT a 1-sigma error): "
                       "RC %.3f, RCMaxGreen %.3f",
                       {100 * greenIntra.LowThreshold, 100 * greenIntra.HighThreshold, r.RCThresholdSensitivity,
                        r.RCMaxGreenThresholdSensitivity}));
    else
        add("Threshold sensitivity: n/a (auxiliary threshold estimator failed at the low or high threshold).");
    // 9.
    add(UserFormat("Reference one-sided tolerance T = 2*lambdaG*N^2 = %.3f um", {r.ToleranceUm}));
    add(UserFormat("Polychromatic Strehl at green focus = %.4f (weighted RMS %.2f nm)",
                   {r.StrehlAtGreen, r.WeightedRmsAtGreenNm}));
    add(UserFormat("Best polychromatic Strehl = %.4f at focus shift %s um from green (weighted RMS %.2f nm)",
                   {r.BestStrehl, Signed(r.BestFocusUm), r.WeightedRmsAtBestNm}));
    // 10.
    if (r.BestAtGreen)
        add("Best common focus coincides with the green focus (0.000 um); no polychromatic gain from refocusing.");
    else
        add(UserFormat("Refocusing from green (0.000 um) to the best common focus (%s um) raises the polychromatic "
                       "Strehl by %.4f (%.4f -> %.4f).",
                       {Signed(r.BestFocusUm), r.StrehlGain, r.StrehlAtGreen, r.BestStrehl}));
    // 11.
    add(UserFormat("Best-focus search: golden section refined %d local maximum/maxima within %s .. %s um (resolution "
                   "0.0001 um).",
                   {r.LocalMaxima, Signed(r.SearchFromUm), Signed(r.SearchToUm)}));
    // The number of maxima is only worth a remark above one, since then another focus position was
    // a candidate as well.
    if (r.LocalMaxima > 1)
        add("Note: the polychromatic Strehl curve is multimodal; the global maximum was selected.");
    // 12.
    add(UserFormat("B-R focus difference = %s um; total focal span = %.3f um",
                   {Signed(r.BlueRedFocusUm), r.FocalSpanUm}));
    // 13.
    if (r.RelativeSecondarySpectrum > 0)
        add(UserFormat("Relative secondary spectrum = |B-R| / (2*f) = %.8f (approximately 1 / %.0f); half of the B-R "
                       "focus difference divided by the focal length",
                       {r.RelativeSecondarySpectrum, 1.0 / r.RelativeSecondarySpectrum}));
    else
        add("Relative secondary spectrum = |B-R| / (2*f) = 0");
    // 14.
    add(UserFormat("Spherochromatism (Z4,0 spherical term span) = max - min of the B/G/R annular Z(4,0) coefficients "
                   "= %.3f nm RMS",
                   {r.SpherochromatismNm}));
    // The shift is in source pixels, so it is converted with the original effective pixel and not
    // with the resampled GridPixelUm: 0.5 px of 2.9 um is 1.45 um.
    add(UserFormat("Lateral colour shift (indicator) = largest B or R disc-centre offset from G in the INTRA or EXTRA "
                   "image = %.3f px (%.3f um, original pixels)",
                   {r.LateralShiftPx, r.LateralShiftPx * r.EffectivePixelUm}));
    add("  Measured in the defocused planes on axis; it also contains atmospheric dispersion, tilt and centring "
        "errors, so it is not a calibrated lateral-colour value.");
    add("");
    // 15.
    std::string verdict =
        r.RCMaxGreen <= 1
            ? "Worst outer-channel longitudinal colour (RCMaxGreen) lies within the selected diffraction defocus "
              "criterion."
        : r.RCMaxGreen <= 2 ? "Moderate residual longitudinal colour (RCMaxGreen <= 2)."
                            : "Significant residual longitudinal colour (RCMaxGreen > 2).";
    // The limits are inclusive and the unrounded values decide: RCMaxGreen of exactly 1 or 2 still
    // gets the milder text, and a Strehl of 0.79996 prints as 0.8000 but is reported as below
    // 0.80.
    verdict += r.BestStrehl >= 0.8 ? " Polychromatic Marechal estimate is diffraction-limited."
                                   : " Polychromatic Marechal estimate is below 0.80.";
    add(verdict);
    add("");
    // 16.
    add("Focus geometry (INTRA/EXTRA bracketing): passed for B, G and R.");
    // Notes collected by the analysis are copied in their given order; an empty list adds no line.
    for (const std::string& note : r.Notes)
        add(note);
    // 17.
    for (TChromaticChannel ch : kChannels)
    {
        const TChromaticChannelResult& c = r.Channels[size_t(ch)];
        // The ratio compares the disc sizes: 100 px and 60 px give 40 / 160 = 0.250. The printed
        // limit is a literal in this call and is not taken from the result.
        add(UserFormat("%s focus geometry: half separation %.4f +/- %.4f mm (deviation %.4f mm); |Din-Dex|/(Din+Dex) "
                       "%.3f (limit %.2f)",
                       {ChromaticChannelName(ch), c.HalfSeparationMm, c.HalfSeparationSigmaMm, c.HalfSeparationExcessMm,
                        c.BracketRatio, 0.9}));
    }
    add("");
    add("Statistical 1-sigma = conditional circle-edge fit error (edge samples may be correlated); threshold "
        "sensitivity = half the change of the auxiliary threshold estimator between low and high threshold "
        "(systematic, not 1-sigma).");
    // 18.
    for (TChromaticChannel ch : kChannels)
    {
        const TChromaticChannelResult& c = r.Channels[size_t(ch)];
        const std::string name = ChromaticChannelName(ch);
        const TDiscStats &in = c.IntraDisc, &ex = c.ExtraDisc;
        // The separation is the straight distance between the two centres: offsets of 3 px and 4
        // px give 5.000 px.
        add(UserFormat("%s geometry: centre separation %.3f px; D intra/extra %.3f / %.3f px; D 1-sigma %.3f / %.3f "
                       "px; centre 1-sigma %.3f / %.3f px",
                       {name, std::hypot(ex.CentreX - in.CentreX, ex.CentreY - in.CentreY), in.DiameterPx,
                        ex.DiameterPx, in.DiameterSigmaPx, ex.DiameterSigmaPx, in.CentreSigmaPx, ex.CentreSigmaPx}));
        // Green is the reference of the comparison, so it has no deviation or tolerance to print.
        if (ch == TChromaticChannel::ccGreen)
            add(UserFormat("%s INTRA->EXTRA centre shift (%.3f, %.3f) px (reference)",
                           {name, c.CentreShiftX, c.CentreShiftY}));
        else
            add(UserFormat("%s INTRA->EXTRA centre shift (%.3f, %.3f) px; deviation from green %.3f px (tolerance %.3f "
                           "px)",
                           {name, c.CentreShiftX, c.CentreShiftY, c.CentreShiftDeviationPx, c.CentreShiftTolerancePx}));
        if (ThresholdPairs(c))
            add(UserFormat(
                "%s threshold sensitivity: D intra/extra %.3f / %.3f px; focus-G %.3f um",
                {name, in.ThresholdSensitivityPx, ex.ThresholdSensitivityPx, c.FocusThresholdSensitivityUm}));
        else
            add(name + " threshold sensitivity: n/a");
    }
    // 19.
    add("Notes: focus shifts come from the measured INTRA/EXTRA disc-diameter asymmetry.");
    add("The polychromatic Strehl is a weighted Marechal estimate at one common image plane, not a direct PSF peak "
        "integration.");
    add("Wavefront mode removal follows the settings imported from Main.");
    add("");
    add("Terminology");
    add("  focus relative to green (focus rel. G): longitudinal focus of a channel minus the G focus, from the "
        "INTRA/EXTRA disc asymmetry; positive = towards the EXTRA plane; G = 0 by definition.");
    add("  green focus: ONE image plane common to all channels, placed at the G focus (0.000 um); B and R are "
        "evaluated there with their chromatic defocus.");
    add("  best common focus (common focus): ONE image plane common to all channels, shifted from the G focus so that "
        "the weighted polychromatic Strehl is maximal.");
    add("  own focus: each channel evaluated at its OWN best focus (its chromatic defocus excluded; valid when defocus "
        "removal is enabled in Main, the default).");
    add("  RC / RCMaxGreen: longitudinal colour relative to the GREEN focus (not to the best common focus), "
        "normalized by T.");
    return m;
}

std::vector<std::string> ChromaticReportLines(const std::string& intraPath, const std::string& extraPath,
                                              const std::vector<std::string>& memo, const TChromaticSummary& summary,
                                              const std::vector<TChromaticGridRow>& grid)
{
    // The memo, summary and table arrive as finished texts, so the report repeats what its caller
    // shows and computes nothing again.
    std::vector<std::string> out = {"ORVORODDIER - CHROMATIC ANALYSIS", "INTRA: " + intraPath, "EXTRA: " + extraPath,
                                    ""};
    out.insert(out.end(), memo.begin(), memo.end());
    out.push_back("");
    out.push_back("Summary metrics");
    // Indices count from 0 and each one appears exactly once. The Strehl at best focus (3) is
    // written before the weighted RMS there (2), unlike the order of the labels.
    for (int32_t i : {0, 1, 3, 2, 4, 5})
        out.push_back(summary[size_t(i)]);
    out.push_back("");
    out.push_back("Columns: focus rel. G = channel focus minus G focus (+ = towards EXTRA); SR own focus = channel at "
                  "its own best focus; SR best common = channel in the common plane of best polychromatic Strehl; Z4,0 "
                  "RMS nm = annular Z(4,0) coefficient.");
    for (const TChromaticGridRow& row : grid)
    {
        std::string line;
        // The TAB goes in front of each cell except the first, so 14 cells are joined by 13 TABs
        // and no line ends with one. The header needs no special case, being simply the first row
        // passed in.
        for (size_t c = 0; c < row.size(); ++c)
            line += (c ? "\t" : "") + row[c];
        out.push_back(line);
    }
    return out;
}

std::string JoinReportLines(const std::vector<std::string>& lines)
{
    std::string text;
    // The last line gets its line break as well: "a" and "b" become "a\nb\n". An empty list gives
    // an empty text.
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace roddier
