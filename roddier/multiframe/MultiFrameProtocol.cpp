/*
 * Turns the outcome of a multi-frame analysis into text: the full protocol, a preview of the
 * pairing without reconstruction, and the status shown for each frame. The protocol is one list of
 * lines handed through the section functions in a fixed order, each appending its part, and joined
 * at the end. Most figures come finished from the statistics; the work here is layout, the user's
 * decimal separator and "n/a" for values that are not finite. The status functions write into the
 * frame array and replace what it held before.
 */
#include "roddier/multiframe/MultiFrameProtocol.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/UserDecimal.h"
#include "roddier/core/RoddierCore_AdvancedGpu.h"
#include "roddier/core/RoddierCudaBackend.h"
#include "roddier/multiframe/DiffractionPairKernel.h"
#include "roddier/multiframe/MultiFramePairing.h"
#include "roddier/shared/RoddierSolverTexts.h"

#include <cmath>
#include <vector>

namespace roddier
{
namespace
{

// Numbers of the protocol, and those of the texts it embeds (a pair's diagnostics, the advice,
// the warnings), carry the user's decimal separator.
std::string WithSeparator(std::string text)
{
    return platform::WithUserDecimalSeparator(std::move(text));
}

std::string YesNo(bool value)
{
    return value ? "yes" : "no";
}

std::string TrueFalse(bool value)
{
    return value ? "True" : "False";
}

// General notation with up to 15 significant digits (2500, 0.05, -1).
std::string General(double value)
{
    return std::isfinite(value) ? WithSeparator(platform::FormatGeneral(value, 15)) : "n/a";
}

// Scientific notation with 3 significant digits and a signed exponent of at least two digits.
std::string Scientific3(double value)
{
    if (!std::isfinite(value))
        return "n/a";
    return WithSeparator(ExpText(value, 3));
}

// Embedded blocks may end in their own line breaks; without this they would leave blank lines once
// the protocol adds its CR LF.
std::string TrimEnd(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// Puts CR LF between the lines and none at the end; empty lines at the end vanish with the trim.
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\r\n" : "") + lines[i];
    return TrimEnd(text);
}

// Gives the enumerator's own name for the option list, unlike MultiFrameModelName, which supplies
// the text for the result sections; "?" covers any other value.
const char* ModelMember(TMultiFrameModel m)
{
    return m == TMultiFrameModel::mfmSOR ? "mfmSOR" : m == TMultiFrameModel::mfmDiffraction ? "mfmDiffraction" : "?";
}

const char* RegistrationMember(TRegistrationMethod m)
{
    switch (m)
    {
    case TRegistrationMethod::rmDiscCentroid:
        return "rmDiscCentroid";
    case TRegistrationMethod::rmDiscEdge:
        return "rmDiscEdge";
    case TRegistrationMethod::rmGradientCorrelation:
        return "rmGradientCorrelation";
    }
    // Reached only by a value outside the listed enumerators.
    return "?";
}

const char* PairingMember(TPairingMode m)
{
    switch (m)
    {
    case TPairingMode::pmSymmetric:
        return "pmSymmetric";
    case TPairingMode::pmAllowAsymmetric:
        return "pmAllowAsymmetric";
    case TPairingMode::pmManual:
        return "pmManual";
    }
    return "?";
}

} // namespace

// Formats the pattern item by item, so that the separator is changed in floating-point fields
// alone. File names and other string arguments keep their points, and so does literal text: with a
// comma as separator, "%.3f px" of 12.5 becomes "12,500 px", while a "0.975" written in the
// pattern stays as it is.
std::string UserFormat(std::string_view pattern, std::initializer_list<platform::TFormatArg> args)
{
    std::string out;
    auto arg = args.begin();
    size_t i = 0;
    while (i < pattern.size())
    {
        if (pattern[i] != '%')
        {
            out += pattern[i++];
            continue;
        }
        // A doubled percent sign yields one and uses up no argument. Lines pushed without this
        // function therefore carry a single "%".
        if (i + 1 < pattern.size() && pattern[i + 1] == '%')
        {
            out += '%';
            i += 2;
            continue;
        }
        // Runs over flags, width and precision to the type letter: for "%.4f" it stops at the f
        // and the item is those four characters. A width given as "*" is not among the skipped
        // characters, so widths must be written out.
        size_t end = i + 1;
        while (end < pattern.size() && std::string_view("-0123456789.:").find(pattern[end]) != std::string_view::npos)
            ++end;
        // Reached when the pattern ends inside an item or has more items than arguments. The text
        // built so far is dropped and the whole pattern handed over.
        if (end >= pattern.size() || arg == args.end())
        {
            // Let the class-library Format report the faulty pattern.
            return platform::Format(pattern, args);
        }
        const std::string_view item = pattern.substr(i, end - i + 1);
        // The cast keeps a negative char away from std::tolower, for which it would be undefined.
        const char type = char(std::tolower(static_cast<unsigned char>(pattern[end])));
        // Both the type letter and the argument's kind must be floating point, because
        // arg->Float() is read next. NaN and infinity become "n/a" without any padding from the
        // item.
        if ((type == 'f' || type == 'g' || type == 'e' || type == 'n') &&
            arg->Kind() == platform::TFormatArg::TKind::Float)
            out += std::isfinite(arg->Float()) ? WithSeparator(platform::Format(item, {*arg})) : "n/a";
        else
            out += platform::Format(item, {*arg});
        ++arg;
        i = end + 1;
    }
    return out;
}

// Returns text, so callers place it with %s, not %f. The statistics mark values that are not
// available with NaN, and this is where those turn into "n/a".
std::string FixedOrNAText(double value, int32_t decimals)
{
    if (!std::isfinite(value))
        return "n/a";
    return WithSeparator(platform::FormatFixed(value, decimals));
}

std::string MultiFrameOptionsText(const TMultiFrameOptions& o, const TRoddierSolverSettings& settings)
{
    std::vector<std::string> lines;
    // The separator is applied to the value only, so labels such as "DM.GridSize" keep their
    // point. Doing it here also covers texts from other units, such as SorOmegaText.
    auto line = [&lines](const std::string& label, const std::string& value)
    { lines.push_back("  " + label + " = " + WithSeparator(value)); };
    line("Model", ModelMember(o.Model));
    line("Iterations", std::to_string(o.Iterations));
    line("SORRelaxation", General(o.SORRelaxation));
    line("SOROmega", SorOmegaText(settings));
    line("SORDiscEdge", SorEdgeModeText(settings));
    line("ZernikeOrder", std::to_string(o.ZernikeOrder));
    line("RotateExtra180", TrueFalse(o.RotateExtra180));
    line("UseRegistration", TrueFalse(o.UseRegistration));
    line("RegistrationMethod", RegistrationMember(o.RegistrationMethod));
    line("MaxShiftPx", std::to_string(o.MaxShiftPx));
    line("SubPixelStep", General(o.SubPixelStep));
    line("SubPixelRadius", std::to_string(o.SubPixelRadius));
    line("AutoCollimation", TrueFalse(o.AutoCollimation));
    line("ArtificialStarDistanceM", General(o.ArtificialStarDistanceM));
    // The five flags appear in the order of the label; a change to one has to be made in the
    // other.
    line("RemoveTilt / Defocus / Coma / Astigmatism / Spherical",
         TrueFalse(o.RemoveTilt) + " / " + TrueFalse(o.RemoveDefocus) + " / " + TrueFalse(o.RemoveComa) + " / " +
             TrueFalse(o.RemoveAstigmatism) + " / " + TrueFalse(o.RemoveSpherical));
    line("PairingMode", PairingMember(o.PairingMode));
    line("PairingToleranceMm", General(o.PairingToleranceMm));
    line("MaxAsymmetry", General(o.MaxAsymmetry));
    line("ScaleToCommonPupil", TrueFalse(o.ScaleToCommonPupil));
    line("DiameterRatioTolerance", General(o.DiameterRatioTolerance));
    line("GeometryTolerance", General(o.GeometryTolerance));
    line("RejectInconsistentPairs", TrueFalse(o.RejectInconsistentPairs));
    line("AutoModelByAsymmetry", TrueFalse(o.AutoModelByAsymmetry));
    line("AsymmetryThreshold", General(o.AsymmetryThreshold));
    line("MinCorrelation", General(o.MinCorrelation));
    line("RobustSigmaLimit", General(o.RobustSigmaLimit));
    line("RobustMinRelativeDeviation", General(o.RobustMinRelativeDeviation));
    line("UseMedian", TrueFalse(o.UseMedian));
    // Each of this and the next option is tested for one member only; any other value shows the
    // second name.
    line("CombineWeighting", o.CombineWeighting == TCombineWeighting::cwEqual ? "cwEqual" : "cwResidual");
    line("GroupCombination",
         o.GroupCombination == TGroupCombination::gcAllGroups ? "gcAllGroups" : "gcConsistentGroupsOnly");
    line("GroupDriftToleranceNm", General(o.GroupDriftToleranceNm) + " (0 = lambda/100)");
    // Depends on the model chosen in the options, not on the models of the individual pairs.
    if (o.Model == TMultiFrameModel::mfmDiffraction)
    {
        line("DM.GridSize", std::to_string(o.DM.ManualGrid) + " (0 = automatic)");
        line("DM.GridProfile", o.DM.GridProfile == TAdvancedGridProfile::agpFast ? "agpFast" : "agpPrecise");
        line("DM.Optimizer",
             o.DM.Optimizer == TAdvancedOptimizer::aoAdaptiveParabolic ? "aoAdaptiveParabolic" : "aoFixedStep");
        line("DM.PairKernel", PairKernelModeName(o.DM.PairKernel));
        line("DM.MaxPasses", std::to_string(o.DM.MaxPasses));
        line("DM.InitialStepNm / MinStepNm", General(o.DM.InitialStep) + " / " + General(o.DM.MinStep));
        line("DM.IncludeDefocus", TrueFalse(o.DM.IncludeDefocus));
    }
    // This line and the next two ask the running program instead of the options, so they describe
    // its state when the text is written.
    line("CUDA context reuse (P3.1)", TrueFalse(CudaContextReuseEnabled()));
    line("GPU precision (setting)", EffectiveGpuPrecision() == TRoddierGpuPrecision::rgpFP64 ? "FP64" : "FP32");
    line("Compute mode used", GpuBackendStatusText());
    return JoinLines(lines);
}

namespace
{

// 1.-8. Header, instrument, options.
void ProtocolHeader(const TMultiFrameStatistics& s, std::vector<std::string>& L)
{
    L.push_back("MULTIFRAME PROTOCOL");
    L.push_back("Program version: " + (s.VersionText.empty() ? std::string("(not set)") : s.VersionText));
    L.push_back("Analysis time: " + s.AnalysisTime);
    L.push_back("Backend(s): " + WithSeparator(s.Backends));
    // Left out when no context was counted, so runs without them carry no empty statistic.
    if (s.GpuContextsCreated + s.GpuContextsReused > 0)
        L.push_back(UserFormat("CUDA DM contexts: %d created, %d reused (P3.1; disable with RODDIER_CUDA_NO_CONTEXT_REUSE=1)",
                       {s.GpuContextsCreated, s.GpuContextsReused}));
    const TRoddierInstrument& in = s.Instrument;
    // The lower limit on the aperture prevents a division by zero in the f-number: 1000 mm over
    // 200 mm prints f/5.0000, while an aperture of 0 gives a huge number instead of infinity.
    L.push_back(UserFormat("Instrument: aperture %.4f mm, focal length %.4f mm (f/%.4f), pixel %.4f um, binning %.3f, "
                   "wavelength %.3f nm, instrument defocus %.6f mm",
                   {in.ApertureMm, in.FocalLengthMm, in.FocalLengthMm / std::max(in.ApertureMm, 1e-12), in.PixelSizeUm,
                    in.Binning, in.WavelengthNm, in.DefocusMm}));
    L.push_back(UserFormat("Default disc diameter %.3f px (0 = measured), obstruction %.4f, defocus sign %d",
                   {s.DefaultDiscPx, s.Obstruction, s.DefocusSign}));
    L.push_back("Options:");
    // One entry of the list may hold many lines: the options come as a single block with CR LF
    // inside.
    L.push_back(MultiFrameOptionsText(s.Options, s.Settings));
}

// 9., 10. The frames as entered and their calibration groups.
void FrameLines(const TMultiFrameStatistics& s, std::vector<std::string>& L)
{
    L.push_back("Frames (as entered):");
    // The columns are separated by tabs and must match the nine fields of the row pattern below in
    // number and order.
    L.push_back("  #\tkind\tused\tsigned dz [mm]\t|dz| [mm]\tdisc [px]\tmeasured disc [px]\tpair id\tfile");
    for (size_t i = 0; i < s.Frames.size(); ++i)
    {
        const TFrameSummary& fr = s.Frames[i];
        // Numbers count from 1 over all frames, disabled ones included; the calibration lines
        // below use the same numbers.
        L.push_back(UserFormat("  %d\t%s\t%s\t%.6f\t%.6f\t%.3f\t%.3f\t%d\t%s",
                       {int32_t(i + 1), FrameKindName(fr.Kind), YesNo(fr.Use), fr.SignedDefocusMm, fr.DefocusMm,
                        fr.DiscDiameterPx, fr.MeasuredDiscPx, fr.PairId, fr.FileName}));
    }
    // 10. Frame calibration groups in the order of their first frame.
    {
        // Two parallel lists: entry g of numbers belongs to the group text at entry g of texts.
        std::vector<std::string> texts;
        std::vector<std::string> numbers;
        for (size_t i = 0; i < s.Frames.size(); ++i)
        {
            const std::string text =
                s.Frames[i].CalibrationText.empty() ? std::string("not calibrated") : s.Frames[i].CalibrationText;
            // The linear search keeps the groups in the order in which they first occur; a sorted
            // container would lose that.
            size_t g = 0;
            while (g < texts.size() && texts[g] != text)
                ++g;
            if (g == texts.size())
            {
                texts.push_back(text);
                numbers.emplace_back();
            }
            // If frames 1, 2 and 4 share a text and frame 3 has another, the entries become
            // "1,2,4" and "3". These commas separate list items, which is why the numbers are not
            // passed through WithSeparator.
            numbers[g] += (numbers[g].empty() ? "" : ",") + std::to_string(i + 1);
        }
        // Nothing is written when no frame is calibrated; in a mixed series the uncalibrated
        // frames are listed as a group of their own.
        if (!(texts.empty() || (texts.size() == 1 && texts[0] == "not calibrated")))
            for (size_t g = 0; g < texts.size(); ++g)
                L.push_back("Frame calibration: " + WithSeparator(texts[g]) + " - frames " + numbers[g]);
    }
}

// 11., 12. The pairs' geometry and source, and the DM diagnostics.
void PairGeometryLines(const TMultiFrameStatistics& s, std::vector<std::string>& L)
{
    L.push_back("Pairs - geometry and source (P3.4):");
    // The heading has 14 columns, but the row pattern below has more items: a value and its source
    // in brackets share a column, and the note on a reused context is joined to the backend.
    L.push_back("  pair\tkind\tmodel\tdz_I [mm] (source)\tdz_E [mm] (source)\tasym.\tD_I [px] (source)\tD_E [px] "
        "(source)\ts_I\ts_E\tscale source\tSOR it.\tSOR residual\tbackend");
    for (const TPairSummary& p : s.PairSummaries)
        L.push_back(UserFormat("  %s\t%s\t%s\t%.6f (%s)\t%.6f (%s)\t%.4f\t%.3f (%s)\t%.3f (%s)\t%.6f\t%.6f\t%s\t%d\t%s\t%s%s",
                       {p.Label, PairKindName(p.Kind), MultiFrameModelName(p.Model), p.IntraDefocusMm,
                        DefocusSourceName(p.IntraDefocusSource), p.ExtraDefocusMm,
                        DefocusSourceName(p.ExtraDefocusSource), p.Asymmetry, p.IntraDiscPx,
                        DiameterSourceName(p.IntraDiameterSource), p.ExtraDiscPx,
                        DiameterSourceName(p.ExtraDiameterSource), p.IntraScale, p.ExtraScale,
                        WithSeparator(p.ScaleSource), p.SorIterations, Scientific3(p.SorResidual),
                        WithSeparator(p.Backend), p.ContextReused ? " (context reused)" : ""}));
    // 12. DM diagnostics.
    bool first = true;
    for (const TPairSummary& p : s.PairSummaries)
    {
        if (p.DiagnosticsText.empty())
            continue;
        // The heading waits for the first pair that has diagnostics, so a run without any shows no
        // empty section.
        if (first)
            L.push_back("Pairs - scales of the DM reconstruction (HiResolution stage 1):");
        first = false;
        L.push_back("  " + p.Label + ":");
        L.push_back(WithSeparator(TrimEnd(p.DiagnosticsText)));
    }
}

// 13.-23. The main result: the combined map.
void MainResultLines(const TMultiFrameStatistics& s, std::vector<std::string>& L)
{
    L.push_back("");
    // Compares the accepted pairs with all pairs of the analysis, so rejected ones can be seen
    // from the first line of the result.
    L.push_back(UserFormat("Model: %s; pairs used %d of %d; defocus groups %d",
                   {MultiFrameModelName(s.Model), s.UsedPairs, s.PairCount, int32_t(s.Groups.size())}));
    L.push_back("");
    L.push_back("Main result (P2.5, P2.8) - combined map");
    L.push_back("  Definition: Zernike coefficients of the accepted pairs combined (" + s.WeightingText +
        "); maps synthesised from them on the reference grid.");
    // The share of uncovered pixels is stored as a fraction and shown in percent: 0.0123 prints as
    // 1.23 %.
    L.push_back(UserFormat(
        "  Reference grid %d x %d px, pupil radius %.3f px (median of the pairs); mask pixels not covered by "
        "all pairs (raw map): %s %%",
        {s.GridWidth, s.GridHeight, s.ReferenceRadiusPx, FixedOrNAText(100 * s.UncoveredFraction, 2)}));
    L.push_back("  Wavefront: " + s.WavefrontKind);
    L.push_back("  Removed modes: " + s.RemovedModes);
    L.push_back(UserFormat("  RMS %.3f nm, PV %.3f nm, Strehl (exp(-(2 pi RMS/lambda)^2)) %.5f", {s.RmsNm, s.PvNm, s.Strehl}));
    // NaN in the noise bias stands for the whole block: the uncertainty, its interval and the
    // corrected RMS are replaced by one sentence, since a scatter cannot be estimated from a
    // single pair.
    if (std::isnan(s.NoiseBiasNm2))
        L.push_back("  Uncertainty of the RMS and noise correction: not available (needs at least 2 pairs)");
    else
    {
        L.push_back(UserFormat(
            "  Uncertainty of the RMS (from the scatter of the pairs): +/- %s nm (1 sigma), 95 %% CI +/- %s nm",
            {FixedOrNAText(s.RmsSigmaNm, 3), FixedOrNAText(s.RmsCI95Nm, 3)}));
        L.push_back(UserFormat("  Noise bias: random coefficient errors raise the RMS quadratically (sum SEM^2 = %s nm^2); RMS "
                       "corrected for noise %s nm",
                       {FixedOrNAText(s.NoiseBiasNm2, 3), FixedOrNAText(s.RmsCorrectedNm, 3)}));
        // The rfind with position 0 is a test for the prefix, so the note depends on WeightingText
        // beginning with exactly these words. The factor pi/2 is the larger variance of a median
        // compared with a mean for normal errors in large samples: a SEM^2 of 4 nm^2 counts as
        // about 6.28.
        L.push_back(std::string("    (estimate: uncorrelated random errors between the pairs") +
            (s.WeightingText.rfind("weighted median", 0) == 0 ? "; weighted median: SEM^2 x pi/2" : "") +
            "; systematic errors of the method repeat and are not removed)");
    }
    // Two separate gates: without an ellipticity the line is omitted, without a sigma only the
    // "+/-" part is. The constant 0.1 is passed as an argument so that it gets the user's
    // separator.
    if (!std::isnan(s.EdgeEllipticityPx))
        L.push_back(UserFormat(
            "  Astigmatism %s nm%s = differential edge ellipticity %s px between INTRA and EXTRA (edge "
            "systematics ~%.1f px)",
            {FixedOrNAText(s.AstigmatismNm, 2),
             std::isnan(s.AstigmatismSigmaNm) ? std::string() : " +/- " + FixedOrNAText(s.AstigmatismSigmaNm, 2) + " (1 sigma)",
             FixedOrNAText(s.EdgeEllipticityPx, 3), 0.1}));
    // The advice can span several lines and is added as one block, trimmed at its end.
    if (!s.Advice.empty())
    {
        L.push_back("  Measurement advice:");
        L.push_back(WithSeparator(TrimEnd(s.Advice)));
    }
    // This figure and the next describe the same result with fewer modes removed, so they can
    // differ from the main RMS above without any contradiction.
    L.push_back(UserFormat("  Same map with only piston, tilt and defocus removed: RMS %.3f nm, Strehl %.5f",
                   {s.LowOrderRmsNm, s.LowOrderStrehl}));
    L.push_back(UserFormat("  Raw modal map (all modes except piston): RMS %.3f nm, PV %.3f nm", {s.ModalRmsNm, s.ModalPvNm}));
    L.push_back("");
}

// 24.-29. The pairs, descriptive.
void PairDescriptiveLines(const TMultiFrameStatistics& s, std::vector<std::string>& L)
{
    L.push_back("Pairs (descriptive, P2.5/P2.6)");
    // The degrees of freedom are the used pairs less one: five pairs print t(0.975, 4). The limit
    // at 0 avoids a printed -1 when no pair was used.
    L.push_back(UserFormat("  Mean of the pair RMS values %.3f nm, SD %.3f nm, SEM %.3f nm, 95 %% CI +/- %s nm (Student "
                   "t(0.975, %d) = %s)",
                   {s.PairRmsMean, s.PairRmsSD, s.PairRmsSEM, FixedOrNAText(s.PairRmsCI95, 3), std::max(0, s.UsedPairs - 1),
                    FixedOrNAText(s.StudentT, 3)}));
    L.push_back("  Note: the mean of the pair RMS values is not the RMS of the combined map.");
    // The scatter adds to the RMS in quadrature, so it is subtracted from the squares: a mean
    // RMS^2 of 100 nm^2 and a sum SD^2 of 19 nm^2 leave sqrt(81) = 9 nm.
    if (!std::isnan(s.PairNoiseBiasNm2))
        L.push_back(UserFormat(
            "  Single-pair noise bias sum SD^2 = %s nm^2; pair RMS corrected for noise sqrt(mean RMS^2 - sum "
            "SD^2) = %s nm",
            {FixedOrNAText(s.PairNoiseBiasNm2, 3), FixedOrNAText(s.PairRmsCorrectedNm, 3)}));
    L.push_back(UserFormat("  Mean pair Strehl %.5f +/- %.5f; mean pair PV %.3f nm",
                   {s.PairStrehlMean, s.PairStrehlSD, s.PairPvMean}));
    L.push_back(UserFormat("  Effective number of pairs (weights) %s", {FixedOrNAText(s.EffectivePairs, 2)}));
    L.push_back("");
}

// 30.-32. Repeatability.
void RepeatabilityLines(const TMultiFrameStatistics& s, std::vector<std::string>& L)
{
    L.push_back("Repeatability (P2.7)");
    L.push_back(UserFormat(
        "  Single-pair map repeatability (leave-one-out) %s nm RMS; uncertainty of the combined map %s nm RMS",
        {FixedOrNAText(s.RepeatabilityNm, 3), FixedOrNAText(s.CombinedMapUncertaintyNm, 3)}));
    // Rejected pairs are listed too, with "no" and their reason, so the table accounts for each
    // pair summary. Weight, leave-one-out value and deviation go through FixedOrNAText, because
    // they may be missing for a pair.
    L.push_back("  Pair\tgroup\tused\tweight\tRMS [nm]\tLOO [nm]\tdev. from combined [nm]\treason");
    for (const TPairSummary& p : s.PairSummaries)
        L.push_back(UserFormat("  %s\t%d\t%s\t%s\t%.3f\t%s\t%s\t%s",
                       {p.Label, p.Group, YesNo(p.Accepted), FixedOrNAText(p.Weight, 4), p.RmsNm, FixedOrNAText(p.LeaveOneOutNm, 3),
                        FixedOrNAText(p.DeviationNm, 3), p.Reason}));
    L.push_back("");
}

// 33.-40. Detail beyond the fitted order and basis consistency.
void DetailLines(const TMultiFrameStatistics& s, std::vector<std::string>& L)
{
    L.push_back("Detail beyond the fitted order and basis consistency (HiResolution stage 9)");
    // The fixed sentences in this section explain how to read the numbers; they are pushed as they
    // stand and do not depend on the results.
    L.push_back("  Combination: Zernike coefficients = weighted combination of the pair coefficients; raw dense map = "
        "weighted mean of the pair raw maps");
    L.push_back("  sampled on the reference grid (one bilinear interpolation per pair after the bicubic registration "
        "resampling).");
    // The expected value is the yardstick for the map RMS before it: averaging independent
    // residuals of equal weight lowers their RMS by the root of their number, so four pairs of 8
    // nm would leave 4 nm. A map RMS well above that points to detail shared by the pairs.
    L.push_back(UserFormat(
        "  Residual (raw - fitted modes): pair RMS %s nm (quadratic mean), weighted mean residual map RMS %s "
        "nm, expected for uncorrelated residuals %s nm",
        {FixedOrNAText(s.ResidualPairRmsNm, 3), FixedOrNAText(s.ResidualMapRmsNm, 3), FixedOrNAText(s.ResidualExpectedNm, 3)}));
    L.push_back(UserFormat("  Mean pairwise correlation of the residual maps %s (0 = not repeatable noise, 1 = the same detail "
                   "in every pair)",
                   {FixedOrNAText(s.ResidualCorrelation, 3)}));
    L.push_back("  Accept detail beyond the Zernike order only if it repeats (correlation well above 0, combined residual "
        "clearly above the uncorrelated value).");
    L.push_back("  Repeatability excludes noise, not systematic errors of the method (TIE/SOR, edge, registration): those "
        "repeat as well,");
    L.push_back("  so a repeatable residual is a candidate optical detail, not a proof - compare with other defocus distances "
        "/ rotations of the optics.");
    // Names the mode with the largest deviation along with its size, so a disagreement between the
    // two ways of obtaining the coefficients can be traced to one term.
    L.push_back(UserFormat("  Basis consistency: fit of the combined raw map on the reference mask vs combined coefficients "
                   "(modes in RMS): max |dZ| %s nm (%s)",
                   {FixedOrNAText(s.BasisMaxDeviationNm, 3), s.BasisMaxDeviationMode}));
    L.push_back("  (each pair coefficient comes from the orthonormal basis of its own mask; a single defocus model of several "
        "planes is not used)");
    L.push_back("");
}

// 41., 42. Defocus groups and drift.
void DefocusGroupLines(const TMultiFrameStatistics& s, std::vector<std::string>& L)
{
    L.push_back("Defocus groups (P2.1, P2.2)");
    for (const TDefocusGroupStatistics& g : s.Groups)
        L.push_back(UserFormat("  group %d: |dz| %.4f mm, pairs %d, used %d, RMS mean %.3f nm, median %.3f nm, SD %.3f nm, "
                       "combined: %s",
                       {g.Group, g.DefocusMm, g.Pairs, g.Used, g.RmsMean, g.RmsMedian, g.RmsSD, YesNo(g.Combined)}));
    // Drift is a comparison between groups, so a single defocus distance has nothing to test.
    if (s.Groups.size() >= 2)
    {
        L.push_back(UserFormat("  Drift test (tolerance %.2f nm, chi^2 95 %%): %s",
                       {s.DriftToleranceNm, WithSeparator(s.DriftText)}));
        for (const TCoefficientStatistics& c : s.Coefficients)
        {
            // Coefficients left out of the test are skipped here, yet they still appear in the
            // coefficient table.
            if (!c.DriftTested)
                continue;
            std::string line = UserFormat("    Z(%d,%d) %s: group spread %.3f nm", {c.N, c.M, c.Name, c.GroupSpreadNm});
            // Chi^2 relates the spread between groups to the scatter within them. Without such
            // scatter it is NaN, and the line then gives the group spread alone.
            line += std::isnan(c.ChiSquare) ? std::string(", chi^2 n/a (no within-group scatter)")
                                            : UserFormat(", chi^2 %.2f / %.2f", {c.ChiSquare, c.ChiSquareCritical});
            if (c.Drift)
                line += "  DRIFT";
            L.push_back(line);
        }
    }
}

// 43. Coefficients.
void CoefficientLines(const TMultiFrameStatistics& s, std::vector<std::string>& L)
{
    L.push_back("");
    L.push_back("Coefficients [nm] (P2.4, P2.6)");
    // Pushed without UserFormat, hence the single percent sign; the ten columns must match the row
    // pattern below.
    L.push_back("  n\tm\tname\tcombined\tmean (w)\tSD\tSEM\t95% CI\tmedian\tpairs");
    for (const TCoefficientStatistics& c : s.Coefficients)
        L.push_back(UserFormat("  %d\t%d\t%s\t%.3f\t%.3f\t%.3f\t%.3f\t%s\t%.3f\t%d",
                       {c.N, c.M, c.Name, c.Combined, c.Mean, c.SD, c.SEM, FixedOrNAText(c.CI95, 3), c.Median, c.Pairs}));
}

// 44. Warnings.
void WarningLines(const TMultiFrameStatistics& s, std::vector<std::string>& L)
{
    // The warnings arrive as one text, already joined, and form the last section; without any, not
    // even the blank line is written.
    if (!s.Warnings.empty())
    {
        L.push_back("");
        L.push_back("Warnings: " + WithSeparator(s.Warnings));
    }
}

} // namespace

std::string WriteMultiFrameProtocol(const TMultiFrameStatistics& s)
{
    // The order of these calls is the order of the protocol, and the numbers in the section
    // comments follow it. An entry may itself contain several lines.
    std::vector<std::string> L;
    ProtocolHeader(s, L);
    FrameLines(s, L);
    PairGeometryLines(s, L);
    MainResultLines(s, L);
    PairDescriptiveLines(s, L);
    RepeatabilityLines(s, L);
    DetailLines(s, L);
    DefocusGroupLines(s, L);
    CoefficientLines(s, L);
    WarningLines(s, L);
    std::string text;
    // Each entry ends in CR LF, the last one too, unlike the texts made by JoinLines.
    for (const std::string& line : L)
        text += line + "\r\n";
    return text;
}

std::string PairingPreviewText(const TRoddierFrameArray& frames, const TRoddierInstrument& instrument,
                               const TMultiFrameOptions& options, double obstruction)
{
    std::vector<std::string> lines;
    // Asymmetry limits are stored as fractions and shown in percent. The inner UserFormat delivers
    // a finished string, which the outer one inserts unchanged through %s.
    lines.push_back(UserFormat(
        "Pairing preview (no reconstruction): mode %s, tolerance %.4f mm, max asymmetry %.1f %%, model %s%s",
        {PairingModeName(options.PairingMode), options.PairingToleranceMm, 100 * options.MaxAsymmetry,
         MultiFrameModelName(options.Model),
         options.AutoModelByAsymmetry ? UserFormat(" (DM above %.1f %% asymmetry)", {100 * options.AsymmetryThreshold})
                                      : std::string()}));
    // Uses the signed defocus as entered and does not influence the pairs below.
    if (const std::string signs = CheckDefocusSigns(frames); !signs.empty())
        lines.push_back("Sign check: " + signs);
    TFramePairIndexArray pairs;
    TUnpairedFrameArray unpaired;
    std::string warnings;
    // Calls PairFrames itself, so the preview follows the same rules. It may therefore measure
    // discs in the images of frames that have neither a defocus nor an entered disc.
    PairFrames(frames, instrument, options, obstruction, pairs, unpaired, warnings);
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        const TFramePairIndex& p = pairs[i];
        // These are the values entered for the frames, not the magnitudes used for pairing. A pair
        // formed through the instrument's defocus or a disc has 0 here and gets the text without
        // numbers.
        const double dI = frames[size_t(p.IntraFrame)].DefocusMm, dE = frames[size_t(p.ExtraFrame)].DefocusMm;
        const std::string a = FrameLabel(frames, p.IntraFrame), b = FrameLabel(frames, p.ExtraFrame);
        // Both values are above 0, so the mean in the divisor is as well: 2.0 and 2.2 mm give 100
        // * 0.2 / 2.1 = 9.52 %.
        if (dI > 0 && dE > 0)
            lines.push_back(UserFormat(
                "  pair %d: %s + %s; |dz| %.4f / %.4f mm, asymmetry %.2f %%, %s",
                {int32_t(i + 1), a, b, dI, dE, 100 * std::fabs(dE - dI) / (0.5 * (dI + dE)), PairKindName(p.Kind)}));
        else
            lines.push_back(UserFormat("  pair %d: %s + %s; defocus resolved during the analysis, %s",
                                       {int32_t(i + 1), a, b, PairKindName(p.Kind)}));
    }
    if (pairs.empty())
        lines.push_back("  no pair can be formed");
    if (!unpaired.empty())
        lines.push_back(
            UserFormat("Unpaired (%d): %s", {int32_t(unpaired.size()), UnpairedFramesText(frames, unpaired)}));
    if (!warnings.empty())
        lines.push_back("Warnings: " + warnings);
    return JoinLines(lines);
}

void ResetFrameStatuses(TRoddierFrameArray& frames)
{
    for (TRoddierFrame& f : frames)
    {
        // Disabled frames also return to rfsLoaded; only their text tells them apart.
        f.Status = TRoddierFrameStatus::rfsLoaded;
        f.StatusText = f.Use ? "" : "disabled - not used";
    }
}

// Writes in layers: first the reset, then the unpaired frames, then the pairs, and last the used
// frames that neither touched. A later layer overwrites an earlier one, so a pair's result
// prevails over an unpaired note for the same frame.
void ApplyPairResultsToFrames(TRoddierFrameArray& frames, const TRoddierPairResultArray& pairs,
                              const TMultiFrameStatistics& statistics)
{
    ResetFrameStatuses(frames);
    std::vector<bool> covered(frames.size(), false);
    // Indices outside the current list are skipped instead of being used to address the array.
    const auto inside = [&frames](int32_t i) { return i >= 0 && size_t(i) < frames.size(); };
    for (const TUnpairedFrame& u : statistics.Unpaired)
        if (inside(u.FrameIndex))
        {
            TRoddierFrame& f = frames[size_t(u.FrameIndex)];
            f.Status = TRoddierFrameStatus::rfsRejected;
            f.StatusText = "not paired: " + u.Reason;
            covered[size_t(u.FrameIndex)] = true;
        }
    for (const TRoddierPairResult& p : pairs)
    {
        const std::string text =
            p.Accepted ? UserFormat("OK (%s, group %d, weight %.3f)", {MultiFrameModelName(p.Model), p.Group, p.Weight})
                       : p.RejectionReason;
        // Accepted is tested before Failed, so an accepted pair always counts as solved. The
        // remaining pairs are split into errors and rejections, but both show the rejection reason
        // as text.
        const TRoddierFrameStatus status = p.Accepted ? TRoddierFrameStatus::rfsSolved
                                           : p.Failed ? TRoddierFrameStatus::rfsError
                                                      : TRoddierFrameStatus::rfsRejected;
        // Both frames of a pair get the same status and text; a frame that occurs in several pairs
        // keeps that of the last.
        for (int32_t index : {p.IntraFrame, p.ExtraFrame})
            if (inside(index))
            {
                frames[size_t(index)].Status = status;
                frames[size_t(index)].StatusText = text;
                covered[size_t(index)] = true;
            }
    }
    // Catches used frames that the results do not mention. Their status stays rfsLoaded from the
    // reset and only the text changes; disabled frames keep the text they got there.
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].Use && !covered[i])
            frames[i].StatusText = "not used in this analysis";
}

// For a failure that concerns the run as a whole, with one text for all used frames; disabled
// frames keep their previous status and text.
void MarkUsedFramesFailed(TRoddierFrameArray& frames, const std::string& text)
{
    for (TRoddierFrame& f : frames)
        if (f.Use)
        {
            f.Status = TRoddierFrameStatus::rfsError;
            f.StatusText = text;
        }
}

} // namespace roddier
