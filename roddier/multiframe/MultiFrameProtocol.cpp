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

std::string TrimEnd(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '\t'))
        text.pop_back();
    return text;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\r\n" : "") + lines[i];
    return TrimEnd(text);
}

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
        if (i + 1 < pattern.size() && pattern[i + 1] == '%')
        {
            out += '%';
            i += 2;
            continue;
        }
        size_t end = i + 1;
        while (end < pattern.size() && std::string_view("-0123456789.:").find(pattern[end]) != std::string_view::npos)
            ++end;
        if (end >= pattern.size() || arg == args.end())
        {
            // Let the class-library Format report the faulty pattern.
            return platform::Format(pattern, args);
        }
        const std::string_view item = pattern.substr(i, end - i + 1);
        const char type = char(std::tolower(static_cast<unsigned char>(pattern[end])));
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

std::string FixedOrNAText(double value, int32_t decimals)
{
    if (!std::isfinite(value))
        return "n/a";
    return WithSeparator(platform::FormatFixed(value, decimals));
}

std::string MultiFrameOptionsText(const TMultiFrameOptions& o)
{
    std::vector<std::string> lines;
    auto line = [&lines](const std::string& label, const std::string& value)
    { lines.push_back("  " + label + " = " + WithSeparator(value)); };
    line("Model", ModelMember(o.Model));
    line("Iterations", std::to_string(o.Iterations));
    line("SORRelaxation", General(o.SORRelaxation));
    line("SOROmega", SorOmegaText());
    line("SORDiscEdge", SorEdgeModeText());
    line("ZernikeOrder", std::to_string(o.ZernikeOrder));
    line("RotateExtra180", TrueFalse(o.RotateExtra180));
    line("UseRegistration", TrueFalse(o.UseRegistration));
    line("RegistrationMethod", RegistrationMember(o.RegistrationMethod));
    line("MaxShiftPx", std::to_string(o.MaxShiftPx));
    line("SubPixelStep", General(o.SubPixelStep));
    line("SubPixelRadius", std::to_string(o.SubPixelRadius));
    line("AutoCollimation", TrueFalse(o.AutoCollimation));
    line("ArtificialStarDistanceM", General(o.ArtificialStarDistanceM));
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
    line("CombineWeighting", o.CombineWeighting == TCombineWeighting::cwEqual ? "cwEqual" : "cwResidual");
    line("GroupCombination",
         o.GroupCombination == TGroupCombination::gcAllGroups ? "gcAllGroups" : "gcConsistentGroupsOnly");
    line("GroupDriftToleranceNm", General(o.GroupDriftToleranceNm) + " (0 = lambda/100)");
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
    line("CUDA context reuse (P3.1)", TrueFalse(CudaContextReuseEnabled()));
    line("GPU precision (setting)", EffectiveGpuPrecision() == TRoddierGpuPrecision::rgpFP64 ? "FP64" : "FP32");
    line("Compute mode used", GpuBackendStatusText());
    return JoinLines(lines);
}

std::string WriteMultiFrameProtocol(const TMultiFrameStatistics& s)
{
    std::vector<std::string> L;
    auto add = [&L](std::string line) { L.push_back(std::move(line)); };
    auto f = [](double v, int32_t d) { return FixedOrNAText(v, d); };
    // 1. - 8. Header, instrument, options.
    add("MULTIFRAME PROTOCOL");
    add("Program version: " + (s.VersionText.empty() ? std::string("(not set)") : s.VersionText));
    add("Analysis time: " + s.AnalysisTime);
    add("Backend(s): " + WithSeparator(s.Backends));
    if (s.GpuContextsCreated + s.GpuContextsReused > 0)
        add(UserFormat("CUDA DM contexts: %d created, %d reused (P3.1; disable with RODDIER_CUDA_NO_CONTEXT_REUSE=1)",
                       {s.GpuContextsCreated, s.GpuContextsReused}));
    const TRoddierInstrument& in = s.Instrument;
    add(UserFormat("Instrument: aperture %.4f mm, focal length %.4f mm (f/%.4f), pixel %.4f um, binning %.3f, "
                   "wavelength %.3f nm, instrument defocus %.6f mm",
                   {in.ApertureMm, in.FocalLengthMm, in.FocalLengthMm / std::max(in.ApertureMm, 1e-12), in.PixelSizeUm,
                    in.Binning, in.WavelengthNm, in.DefocusMm}));
    add(UserFormat("Default disc diameter %.3f px (0 = measured), obstruction %.4f, defocus sign %d",
                   {s.DefaultDiscPx, s.Obstruction, s.DefocusSign}));
    add("Options:");
    add(MultiFrameOptionsText(s.Options));
    // 9. Frames.
    add("Frames (as entered):");
    add("  #\tkind\tused\tsigned dz [mm]\t|dz| [mm]\tdisc [px]\tmeasured disc [px]\tpair id\tfile");
    for (size_t i = 0; i < s.Frames.size(); ++i)
    {
        const TFrameSummary& fr = s.Frames[i];
        add(UserFormat("  %d\t%s\t%s\t%.6f\t%.6f\t%.3f\t%.3f\t%d\t%s",
                       {int32_t(i + 1), FrameKindName(fr.Kind), YesNo(fr.Use), fr.SignedDefocusMm, fr.DefocusMm,
                        fr.DiscDiameterPx, fr.MeasuredDiscPx, fr.PairId, fr.FileName}));
    }
    // 10. Frame calibration groups in the order of their first frame.
    {
        std::vector<std::string> texts;
        std::vector<std::string> numbers;
        for (size_t i = 0; i < s.Frames.size(); ++i)
        {
            const std::string text =
                s.Frames[i].CalibrationText.empty() ? std::string("not calibrated") : s.Frames[i].CalibrationText;
            size_t g = 0;
            while (g < texts.size() && texts[g] != text)
                ++g;
            if (g == texts.size())
            {
                texts.push_back(text);
                numbers.emplace_back();
            }
            numbers[g] += (numbers[g].empty() ? "" : ",") + std::to_string(i + 1);
        }
        if (!(texts.empty() || (texts.size() == 1 && texts[0] == "not calibrated")))
            for (size_t g = 0; g < texts.size(); ++g)
                add("Frame calibration: " + WithSeparator(texts[g]) + " - frames " + numbers[g]);
    }
    // 11. Pairs, geometry and source.
    add("Pairs - geometry and source (P3.4):");
    add("  pair\tkind\tmodel\tdz_I [mm] (source)\tdz_E [mm] (source)\tasym.\tD_I [px] (source)\tD_E [px] "
        "(source)\ts_I\ts_E\tscale source\tSOR it.\tSOR residual\tbackend");
    for (const TPairSummary& p : s.PairSummaries)
        add(UserFormat("  %s\t%s\t%s\t%.6f (%s)\t%.6f (%s)\t%.4f\t%.3f (%s)\t%.3f (%s)\t%.6f\t%.6f\t%s\t%d\t%s\t%s%s",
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
        if (first)
            add("Pairs - scales of the DM reconstruction (HiResolution stage 1):");
        first = false;
        add("  " + p.Label + ":");
        add(WithSeparator(TrimEnd(p.DiagnosticsText)));
    }
    // 13. - 23. The main result.
    add("");
    add(UserFormat("Model: %s; pairs used %d of %d; defocus groups %d",
                   {MultiFrameModelName(s.Model), s.UsedPairs, s.PairCount, int32_t(s.Groups.size())}));
    add("");
    add("Main result (P2.5, P2.8) - combined map");
    add("  Definition: Zernike coefficients of the accepted pairs combined (" + s.WeightingText +
        "); maps synthesised from them on the reference grid.");
    add(UserFormat(
        "  Reference grid %d x %d px, pupil radius %.3f px (median of the pairs); mask pixels not covered by "
        "all pairs (raw map): %s %%",
        {s.GridWidth, s.GridHeight, s.ReferenceRadiusPx, f(100 * s.UncoveredFraction, 2)}));
    add("  Wavefront: " + s.WavefrontKind);
    add("  Removed modes: " + s.RemovedModes);
    add(UserFormat("  RMS %.3f nm, PV %.3f nm, Strehl (exp(-(2 pi RMS/lambda)^2)) %.5f", {s.RmsNm, s.PvNm, s.Strehl}));
    if (std::isnan(s.NoiseBiasNm2))
        add("  Uncertainty of the RMS and noise correction: not available (needs at least 2 pairs)");
    else
    {
        add(UserFormat(
            "  Uncertainty of the RMS (from the scatter of the pairs): +/- %s nm (1 sigma), 95 %% CI +/- %s nm",
            {f(s.RmsSigmaNm, 3), f(s.RmsCI95Nm, 3)}));
        add(UserFormat("  Noise bias: random coefficient errors raise the RMS quadratically (sum SEM^2 = %s nm^2); RMS "
                       "corrected for noise %s nm",
                       {f(s.NoiseBiasNm2, 3), f(s.RmsCorrectedNm, 3)}));
        add(std::string("    (estimate: uncorrelated random errors between the pairs") +
            (s.WeightingText.rfind("weighted median", 0) == 0 ? "; weighted median: SEM^2 x pi/2" : "") +
            "; systematic errors of the method repeat and are not removed)");
    }
    if (!std::isnan(s.EdgeEllipticityPx))
        add(UserFormat(
            "  Astigmatism %s nm%s = differential edge ellipticity %s px between INTRA and EXTRA (edge "
            "systematics ~%.1f px)",
            {f(s.AstigmatismNm, 2),
             std::isnan(s.AstigmatismSigmaNm) ? std::string() : " +/- " + f(s.AstigmatismSigmaNm, 2) + " (1 sigma)",
             f(s.EdgeEllipticityPx, 3), 0.1}));
    if (!s.Advice.empty())
    {
        add("  Measurement advice:");
        add(WithSeparator(TrimEnd(s.Advice)));
    }
    add(UserFormat("  Same map with only piston, tilt and defocus removed: RMS %.3f nm, Strehl %.5f",
                   {s.LowOrderRmsNm, s.LowOrderStrehl}));
    add(UserFormat("  Raw modal map (all modes except piston): RMS %.3f nm, PV %.3f nm", {s.ModalRmsNm, s.ModalPvNm}));
    add("");
    // 24. - 29. Pairs, descriptive.
    add("Pairs (descriptive, P2.5/P2.6)");
    add(UserFormat("  Mean of the pair RMS values %.3f nm, SD %.3f nm, SEM %.3f nm, 95 %% CI +/- %s nm (Student "
                   "t(0.975, %d) = %s)",
                   {s.PairRmsMean, s.PairRmsSD, s.PairRmsSEM, f(s.PairRmsCI95, 3), std::max(0, s.UsedPairs - 1),
                    f(s.StudentT, 3)}));
    add("  Note: the mean of the pair RMS values is not the RMS of the combined map.");
    if (!std::isnan(s.PairNoiseBiasNm2))
        add(UserFormat(
            "  Single-pair noise bias sum SD^2 = %s nm^2; pair RMS corrected for noise sqrt(mean RMS^2 - sum "
            "SD^2) = %s nm",
            {f(s.PairNoiseBiasNm2, 3), f(s.PairRmsCorrectedNm, 3)}));
    add(UserFormat("  Mean pair Strehl %.5f +/- %.5f; mean pair PV %.3f nm",
                   {s.PairStrehlMean, s.PairStrehlSD, s.PairPvMean}));
    add(UserFormat("  Effective number of pairs (weights) %s", {f(s.EffectivePairs, 2)}));
    add("");
    // 30. - 32. Repeatability.
    add("Repeatability (P2.7)");
    add(UserFormat(
        "  Single-pair map repeatability (leave-one-out) %s nm RMS; uncertainty of the combined map %s nm RMS",
        {f(s.RepeatabilityNm, 3), f(s.CombinedMapUncertaintyNm, 3)}));
    add("  Pair\tgroup\tused\tweight\tRMS [nm]\tLOO [nm]\tdev. from combined [nm]\treason");
    for (const TPairSummary& p : s.PairSummaries)
        add(UserFormat("  %s\t%d\t%s\t%s\t%.3f\t%s\t%s\t%s",
                       {p.Label, p.Group, YesNo(p.Accepted), f(p.Weight, 4), p.RmsNm, f(p.LeaveOneOutNm, 3),
                        f(p.DeviationNm, 3), p.Reason}));
    add("");
    // 33. - 40. Detail and basis consistency.
    add("Detail beyond the fitted order and basis consistency (HiResolution stage 9)");
    add("  Combination: Zernike coefficients = weighted combination of the pair coefficients; raw dense map = "
        "weighted mean of the pair raw maps");
    add("  sampled on the reference grid (one bilinear interpolation per pair after the bicubic registration "
        "resampling).");
    add(UserFormat(
        "  Residual (raw - fitted modes): pair RMS %s nm (quadratic mean), weighted mean residual map RMS %s "
        "nm, expected for uncorrelated residuals %s nm",
        {f(s.ResidualPairRmsNm, 3), f(s.ResidualMapRmsNm, 3), f(s.ResidualExpectedNm, 3)}));
    add(UserFormat("  Mean pairwise correlation of the residual maps %s (0 = not repeatable noise, 1 = the same detail "
                   "in every pair)",
                   {f(s.ResidualCorrelation, 3)}));
    add("  Accept detail beyond the Zernike order only if it repeats (correlation well above 0, combined residual "
        "clearly above the uncorrelated value).");
    add("  Repeatability excludes noise, not systematic errors of the method (TIE/SOR, edge, registration): those "
        "repeat as well,");
    add("  so a repeatable residual is a candidate optical detail, not a proof - compare with other defocus distances "
        "/ rotations of the optics.");
    add(UserFormat("  Basis consistency: fit of the combined raw map on the reference mask vs combined coefficients "
                   "(modes in RMS): max |dZ| %s nm (%s)",
                   {f(s.BasisMaxDeviationNm, 3), s.BasisMaxDeviationMode}));
    add("  (each pair coefficient comes from the orthonormal basis of its own mask; a single defocus model of several "
        "planes is not used)");
    add("");
    // 41., 42. Defocus groups and drift.
    add("Defocus groups (P2.1, P2.2)");
    for (const TDefocusGroupStatistics& g : s.Groups)
        add(UserFormat("  group %d: |dz| %.4f mm, pairs %d, used %d, RMS mean %.3f nm, median %.3f nm, SD %.3f nm, "
                       "combined: %s",
                       {g.Group, g.DefocusMm, g.Pairs, g.Used, g.RmsMean, g.RmsMedian, g.RmsSD, YesNo(g.Combined)}));
    if (s.Groups.size() >= 2)
    {
        add(UserFormat("  Drift test (tolerance %.2f nm, chi^2 95 %%): %s",
                       {s.DriftToleranceNm, WithSeparator(s.DriftText)}));
        for (const TCoefficientStatistics& c : s.Coefficients)
        {
            if (!c.DriftTested)
                continue;
            std::string line = UserFormat("    Z(%d,%d) %s: group spread %.3f nm", {c.N, c.M, c.Name, c.GroupSpreadNm});
            line += std::isnan(c.ChiSquare) ? std::string(", chi^2 n/a (no within-group scatter)")
                                            : UserFormat(", chi^2 %.2f / %.2f", {c.ChiSquare, c.ChiSquareCritical});
            if (c.Drift)
                line += "  DRIFT";
            add(line);
        }
    }
    // 43. Coefficients.
    add("");
    add("Coefficients [nm] (P2.4, P2.6)");
    add("  n\tm\tname\tcombined\tmean (w)\tSD\tSEM\t95% CI\tmedian\tpairs");
    for (const TCoefficientStatistics& c : s.Coefficients)
        add(UserFormat("  %d\t%d\t%s\t%.3f\t%.3f\t%.3f\t%.3f\t%s\t%.3f\t%d",
                       {c.N, c.M, c.Name, c.Combined, c.Mean, c.SD, c.SEM, f(c.CI95, 3), c.Median, c.Pairs}));
    // 44. Warnings.
    if (!s.Warnings.empty())
    {
        add("");
        add("Warnings: " + WithSeparator(s.Warnings));
    }
    std::string text;
    for (const std::string& line : L)
        text += line + "\r\n";
    return text;
}

std::string PairingPreviewText(const TRoddierFrameArray& frames, const TRoddierInstrument& instrument,
                               const TMultiFrameOptions& options, double obstruction)
{
    std::vector<std::string> lines;
    lines.push_back(UserFormat(
        "Pairing preview (no reconstruction): mode %s, tolerance %.4f mm, max asymmetry %.1f %%, model %s%s",
        {PairingModeName(options.PairingMode), options.PairingToleranceMm, 100 * options.MaxAsymmetry,
         MultiFrameModelName(options.Model),
         options.AutoModelByAsymmetry ? UserFormat(" (DM above %.1f %% asymmetry)", {100 * options.AsymmetryThreshold})
                                      : std::string()}));
    if (const std::string signs = CheckDefocusSigns(frames); !signs.empty())
        lines.push_back("Sign check: " + signs);
    TFramePairIndexArray pairs;
    TUnpairedFrameArray unpaired;
    std::string warnings;
    PairFrames(frames, instrument, options, obstruction, pairs, unpaired, warnings);
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        const TFramePairIndex& p = pairs[i];
        const double dI = frames[size_t(p.IntraFrame)].DefocusMm, dE = frames[size_t(p.ExtraFrame)].DefocusMm;
        const std::string a = FrameLabel(frames, p.IntraFrame), b = FrameLabel(frames, p.ExtraFrame);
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
        f.Status = TRoddierFrameStatus::rfsLoaded;
        f.StatusText = f.Use ? "" : "disabled - not used";
    }
}

void ApplyPairResultsToFrames(TRoddierFrameArray& frames, const TRoddierPairResultArray& pairs,
                              const TMultiFrameStatistics& statistics)
{
    ResetFrameStatuses(frames);
    std::vector<bool> covered(frames.size(), false);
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
        const TRoddierFrameStatus status = p.Accepted ? TRoddierFrameStatus::rfsSolved
                                           : p.Failed ? TRoddierFrameStatus::rfsError
                                                      : TRoddierFrameStatus::rfsRejected;
        for (int32_t index : {p.IntraFrame, p.ExtraFrame})
            if (inside(index))
            {
                frames[size_t(index)].Status = status;
                frames[size_t(index)].StatusText = text;
                covered[size_t(index)] = true;
            }
    }
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].Use && !covered[i])
            frames[i].StatusText = "not used in this analysis";
}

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
