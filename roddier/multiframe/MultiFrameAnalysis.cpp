/*
 * Turns a series of frames into pair records, one combined wavefront and a statistics record, and
 * renders that record as one paragraph. AnalyzeMultiFrame stores its inputs and settings in the
 * statistics first, then pairs the frames, reconstructs the pairs one after another, runs the
 * quality stages, counts, combines and derives the figures that need the combination. The order is
 * binding: counts and combination read the Accepted flags as the quality stages leave them, and
 * the pair summaries read weights and deviations that the combination writes into the pairs.
 * Warnings from the stages collect in one text.
 */
#include "roddier/multiframe/MultiFrameAnalysis.h"

#include "platform/classlib/DateTime.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/core/RoddierCore_AdvancedText.h"
#include "roddier/multiframe/MultiFrameCombination.h"
#include "roddier/multiframe/MultiFrameGroups.h"
#include "roddier/multiframe/MultiFramePairing.h"
#include "roddier/multiframe/MultiFrameReconstruction.h"
#include "roddier/shared/RoddierSolverTexts.h"

#include <cmath>
#include <numbers>

namespace roddier
{
namespace
{

// NaN marks a figure that could not be determined, for instance a confidence interval from a
// single pair. It is shown as "n/a", as is an infinity, while 1.23456 gives "1.235".
std::string Fixed3OrNA(double value)
{
    return std::isfinite(value) ? platform::FormatFixed(value, 3) : "n/a";
}

} // namespace

void AnalyzeMultiFrame(const TRoddierFrameArray& frames, const TRoddierInstrument& instrument, int32_t defocusSign,
                       const TMultiFrameOptions& options, double defaultDiscPx, double obstruction,
                       TRoddierPairResultArray& pairs, TWavefrontResult& combined, TMultiFrameStatistics& s)
{
    // 1. The record part.
    pairs.clear();
    // Both records start from their defaults, so that after an exception the caller finds no
    // figure of an earlier analysis in them.
    combined = TWavefrontResult{};
    s = TMultiFrameStatistics{};
    // This is the requested model and provisional: step 11 replaces it when the used pairs share
    // one model and leaves it as it is when they are mixed.
    s.Model = options.Model;
    s.Options = options;
    // One copy of the solver settings for every pair: a change made while the analysis runs
    // applies from the next analysis on.
    s.Settings = CurrentSolverSettings();
    // The inputs are recorded before the option checks can raise, so the statistics also describe
    // an analysis that ends in an error.
    s.Instrument = instrument;
    s.DefaultDiscPx = defaultDiscPx;
    s.Obstruction = obstruction;
    s.DefocusSign = defocusSign;
    s.VersionText = MultiFrameVersionText();
    s.AnalysisTime = platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now());
    for (const TRoddierFrame& f : frames)
        s.Frames.push_back({f.FileName, f.Kind, f.Use, f.SignedDefocusMm, f.DefocusMm, f.DiscDiameterPx,
                            f.MeasuredDiscPx, f.PairId, f.CalibrationText});
    // 2. The GPU context counters before.
    int32_t created0 = 0, reused0 = 0;
    // These counts are the starting values for step 15, so they have to be read before the first
    // pair is reconstructed.
    GpuContextCounts(created0, reused0);
    // 3. Option checks.
    if (const std::string error = CheckMultiFrameOptions(defaultDiscPx, options); !error.empty())
        throw platform::Exception(error);
    // 4., 5., 6., 7. Signs and pairing.
    const std::string signs = CheckDefocusSigns(frames);
    // The same sign text is also handed to ReconstructPair for each pair below, so it is kept in a
    // variable and not just appended.
    AppendMessage(s.Warnings, signs);
    TFramePairIndexArray formed;
    PairFrames(frames, instrument, options, obstruction, formed, s.Unpaired, s.Warnings);
    // Frames left over cost a warning as long as at least one pair exists; without a pair the next
    // check ends the analysis.
    if (!s.Unpaired.empty())
        AppendMessage(s.Warnings,
                      platform::Format("%d frame(s) not paired: %s",
                                       {int32_t(s.Unpaired.size()), UnpairedFramesText(frames, s.Unpaired)}));
    if (formed.empty())
        throw platform::Exception("No INTRA/EXTRA pair could be formed. " + UnpairedFramesText(frames, s.Unpaired));
    // 8. Every pair in its own guard.
    TPairAnalysisState state;
    // The state object lives outside the loop and passes from one pair to the next. The record is
    // appended before the reconstruction, which works on pairs.back(), so a pair that fails still
    // has its entry, and the index i is the same in formed and pairs.
    for (size_t i = 0; i < formed.size(); ++i)
    {
        pairs.push_back(PreparePairRecord(formed[i], options));
        ReconstructPair(frames, instrument, defocusSign, options, obstruction, signs, pairs.back(), int32_t(i), state,
                        s.Warnings, s.Settings);
    }
    // 9. Quality stages.
    s.GroupCount = AssignDefocusGroups(pairs, options.PairingToleranceMm);
    // The groups are already assigned here. Both quality stages must be finished before the counts
    // and the combination, which go by the Accepted flags.
    RejectOutliers(pairs, options, s.Warnings);
    TestGroupDrift(pairs, options, s, instrument.WavelengthNm, s.Warnings);
    // 10. Counts.
    s.PairCount = int32_t(pairs.size());
    // A rejected pair enters the total and the rejected count and nothing else. With five pairs,
    // one of them rejected, and three SOR and one diffraction pair left, the counts are 5 total, 1
    // rejected, 4 used, 3 SOR and 1 DM, and the model is reported as mixed.
    for (const TRoddierPairResult& p : pairs)
    {
        if (!p.Accepted)
        {
            ++s.RejectedPairs;
            continue;
        }
        ++s.UsedPairs;
        if (p.Kind == TPairKind::pkAsymmetric)
            ++s.AsymmetricPairs;
        if (p.Model == TMultiFrameModel::mfmDiffraction)
            ++s.DmPairs;
        else
            ++s.SorPairs;
    }
    // 11. The model of the result.
    if (s.SorPairs > 0 && s.DmPairs > 0)
        AppendMessage(s.Warnings, platform::Format("models mixed: %d SOR and %d DM pair(s)", {s.SorPairs, s.DmPairs}));
    else if (s.DmPairs > 0)
        s.Model = TMultiFrameModel::mfmDiffraction;
    else if (s.SorPairs > 0)
        s.Model = TMultiFrameModel::mfmSOR;
    // 12.
    CombinePairs(pairs, options, combined, s, obstruction, instrument.WavelengthNm);
    // 13. Astigmatism and the advice.
    s.AstigmatismNm = s.AstigmatismSigmaNm = s.EdgeEllipticityPx = kMfNaN;
    s.Advice.clear();
    if (s.UsedPairs >= 1)
    {
        // The two second-order astigmatism terms add in quadrature: 3 nm and 4 nm give 5 nm. q
        // collects (value x SEM)^2 for the error propagation sigma = sqrt(q) / amplitude, so with
        // a SEM of 1 nm each the sigma is 5 / 5 = 1 nm.
        double a2 = 0, q = 0;
        for (const TCoefficientStatistics& c : s.Coefficients)
            if (c.N == 2 && std::abs(c.M) == 2)
            {
                a2 += c.Combined * c.Combined;
                q += (c.Combined * c.SEM) * (c.Combined * c.SEM);
            }
        s.AstigmatismNm = std::sqrt(a2);
        // One pair has no scatter, its SEM of 0 would look like perfect certainty, so sigma stays
        // NaN. The second condition avoids dividing by a vanishing amplitude.
        if (s.UsedPairs > 1 && s.AstigmatismNm > 1e-12)
        {
            // For normally distributed values the variance of a median is about pi/2 times that of
            // the mean. q is a sum of variances, so the factor enters before the root and sigma
            // grows by about 1.25.
            if (options.UseMedian)
                q *= std::numbers::pi / 2;
            s.AstigmatismSigmaNm = std::sqrt(q) / s.AstigmatismNm;
        }
        // In autocollimation the pair maps are already halved to a single pass, whereas the
        // recorded discs show the double-pass error. The amplitude is therefore doubled again for
        // the ellipticity in the images.
        const double a = options.AutoCollimation ? 2 * s.AstigmatismNm : s.AstigmatismNm;
        if (instrument.ApertureMm > 0)
            for (const TRoddierPairResult& p : pairs)
                if (p.Accepted)
                {
                    // The pixel pitch is that of the first accepted pair. With an aperture that is
                    // not positive there is no focal ratio and the ellipticity stays NaN.
                    s.EdgeEllipticityPx = AstigmatismEllipticityPx(a, instrument.FocalLengthMm / instrument.ApertureMm,
                                                                   p.Calibration.PixelUm);
                    break;
                }
        AddReliabilityNotes(s.Advice, s.UsedPairs, "    ", s.EdgeEllipticityPx, s.DiscMeanPx);
    }
    // 14. Pair summaries.
    for (const TRoddierPairResult& p : pairs)
    {
        // Rejected pairs get a summary too, in the order of the pair array.
        TPairSummary r;
        r.Label = FrameLabel(frames, p.IntraFrame) + " + " + FrameLabel(frames, p.ExtraFrame);
        r.Group = p.Group;
        r.Accepted = p.Accepted;
        // CombinePairs has set weight 0 and NaN deviations for rejected pairs and the final
        // figures for used ones, so the summaries cannot be built before it has run.
        r.Weight = p.Weight;
        r.RmsNm = p.RmsNm;
        r.LeaveOneOutNm = p.LeaveOneOutNm;
        r.DeviationNm = p.DeviationNm;
        r.Reason = p.RejectionReason;
        r.Kind = p.Kind;
        r.Model = p.Model;
        r.ModelReason = p.ModelReason;
        r.IntraDefocusMm = p.IntraDefocusMm;
        r.ExtraDefocusMm = p.ExtraDefocusMm;
        r.IntraDefocusSource = p.IntraDefocusSource;
        r.ExtraDefocusSource = p.ExtraDefocusSource;
        r.IntraDiscPx = p.IntraDiscPx;
        r.ExtraDiscPx = p.ExtraDiscPx;
        r.IntraDiameterSource = p.IntraDiameterSource;
        r.ExtraDiameterSource = p.ExtraDiameterSource;
        r.IntraScale = p.IntraScale;
        r.ExtraScale = p.ExtraScale;
        r.ScaleSource = p.ScaleSource;
        r.Asymmetry = p.Asymmetry;
        r.Backend = p.Backend;
        r.SorIterations = p.SorIterations;
        r.SorResidual = p.SorResidual;
        r.ContextReused = p.Diagnostics.ContextReused;
        AdvancedDiagnosticsText(r.DiagnosticsText, p.Diagnostics, "    ");
        s.PairSummaries.push_back(std::move(r));
    }
    // 15. The GPU context counters of this analysis.
    int32_t created1 = 0, reused1 = 0;
    GpuContextCounts(created1, reused1);
    // The difference to the counts of step 2 is what was created or reused in the course of this
    // analysis.
    s.GpuContextsCreated = created1 - created0;
    s.GpuContextsReused = reused1 - reused0;
}

// The first block is printed for any record; the parts after it are appended just where they have
// something to tell, so a plain series gives a short text.
std::string MultiFrameSummary(const TMultiFrameStatistics& s)
{
    // Without a registered pair the correlation figures are NaN, hence the separate wording.
    const std::string correlation = s.RegisteredPairs < 1
                                        ? std::string("correlation n/a (no registered pair)")
                                        : platform::Format("correlation mean %.4f, min %.4f (%d registered)",
                                                           {s.CorrelationMean, s.CorrelationMin, s.RegisteredPairs});
    // The argument list must follow the placeholders in number, order and type. Figures that are
    // NaN for a single pair (interval, Student factor, repeatability) go through Fixed3OrNA and so
    // take %s, not %.3f.
    std::string text = platform::Format(
        "Model: %s; pairs: %d used / %d total; combined map: RMS %.3f nm, PV %.3f nm, Strehl %.5f (removed: %s; %s); "
        "pair RMS mean %.3f +/- %.3f nm (SEM %.3f nm, 95%% CI +/- %s nm, t = %s); pair PV mean %.3f +/- %.3f nm; map "
        "repeatability (leave-one-out) %s nm RMS; |defocus| %.6f +/- %.6f mm; disc %.2f +/- %.2f px; reference radius "
        "%.2f px; %s",
        {MultiFrameModelName(s.Model),
         s.UsedPairs,
         s.PairCount,
         s.RmsNm,
         s.PvNm,
         s.Strehl,
         s.RemovedModes,
         s.WavefrontKind,
         s.PairRmsMean,
         s.PairRmsSD,
         s.PairRmsSEM,
         Fixed3OrNA(s.PairRmsCI95),
         Fixed3OrNA(s.StudentT),
         s.PairPvMean,
         s.PairPvSD,
         Fixed3OrNA(s.RepeatabilityNm),
         s.DefocusMeanMm,
         s.DefocusSDMm,
         s.DiscMeanPx,
         s.DiscSDPx,
         s.ReferenceRadiusPx,
         correlation});
    // The interval is finite only with two or more used pairs and a combined RMS above zero, so
    // this test also covers the noise-corrected RMS.
    if (std::isfinite(s.RmsCI95Nm))
        text += platform::Format("; combined RMS 95%% CI +/- %s nm, corrected for noise %s nm",
                                 {Fixed3OrNA(s.RmsCI95Nm), Fixed3OrNA(s.RmsCorrectedNm)});
    if (s.DiscDerivedPairs > 0)
        text += platform::Format("; defocus derived from disc in %d pair(s)", {s.DiscDerivedPairs});
    if (s.AsymmetricPairs > 0)
        text += platform::Format("; asymmetric pairs: %d", {s.AsymmetricPairs});
    // A single defocus group is the plain case and is not mentioned.
    if (s.GroupCount > 1)
        text += platform::Format("; defocus groups: %d", {s.GroupCount});
    if (!s.Unpaired.empty())
        text += platform::Format("; unpaired frames: %d", {int32_t(s.Unpaired.size())});
    if (!s.Backends.empty())
        text += "; backend: " + s.Backends;
    if (!s.Warnings.empty())
        text += "; warnings: " + s.Warnings;
    return text;
}

} // namespace roddier
