/*
 * Formats the provenance block and the result file from filled records, and derives the
 * reliability input and the warning list from the facts of a result. Blocks of several lines, such
 * as the one ProvenanceText returns, are split into single lines by AppendTextLines wherever
 * ResultTextLines inserts them. FillReliabilityInputOf and CollectResultWarningsOf both switch on
 * the result kind and read only the facts belonging to it, so a new kind needs a case in both.
 * Nothing is stored between calls.
 */
#include "roddier/app/MainExportRules.h"

#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "roddier/app/MainRules.h"
#include "roddier/shared/RoddierSolverTexts.h"

#include <algorithm>
#include <cmath>

namespace roddier
{

namespace
{

const char* TrueFalse(bool b)
{
    return b ? "True" : "False";
}

// The forms must be upper case, because they are searched in upper-cased text, and six characters
// long, because DefaultBaseName cuts a prefix by that length.
constexpr const char* kPrefixForms[] = {"INTRA ", "INTRA_", "INTRA-"};

// The first occurrence of `form` in any letter case removed.
std::string RemoveFirstText(const std::string& s, const std::string& form)
{
    // The position is found in the upper-cased copy but applied to the original, which keeps the
    // letter case of the rest. This needs a conversion that leaves the byte length unchanged.
    const size_t at = platform::UpperCase(s).find(form);
    if (at == std::string::npos)
        return s;
    return s.substr(0, at) + s.substr(at + form.size());
}

// Adds one warning to the joined list. Emptiness is tested after the line breaks are replaced, and
// the separator is written only between two texts, so an empty warning leaves no stray " | ".
void AppendWarning(std::string& text, const std::string& warning)
{
    const std::string w = LineBreaksAsBlanks(warning);
    if (w.empty())
        return;
    if (!text.empty())
        text += " | ";
    text += w;
}

} // namespace

// "INTRA_M31_intra-01.fits" loses its prefix, then "intra-", and gives "M31_01". A form needs its
// separator, so "INTRA.fits" stays "INTRA", while "intra_.fits" leaves nothing and gives
// "Roddier".
std::string DefaultBaseName(const std::string& intraFile)
{
    std::string name = platform::ChangeFileExt(platform::ExtractFileName(intraFile), "");
    const std::string upper = platform::UpperCase(name);
    // At most one prefix is cut here; of "INTRA_INTRA_x" the second one falls to the next loop.
    for (const char* form : kPrefixForms)
        if (upper.rfind(form, 0) == 0)
        {
            name = name.substr(6);
            break;
        }
    // One occurrence per form goes, not all of them: "a_intra_b_intra_c" becomes "a_b_intra_c".
    for (const char* form : kPrefixForms)
        name = RemoveFirstText(name, form);
    name = platform::Trim(name);
    return name.empty() ? std::string("Roddier") : name;
}

// Unlike DefaultBaseName this neither trims nor removes any INTRA form, and the caller chooses the
// fallback.
std::string PlainBaseName(const std::string& file, const std::string& emptyName)
{
    const std::string name = platform::ChangeFileExt(platform::ExtractFileName(file), "");
    return name.empty() ? emptyName : name;
}

std::string ProvenanceText(const TProvenanceInput& in)
{
    using platform::Format;
    const TRoddierCalibration& c = in.Calibration;
    std::vector<std::string> lines;
    lines.push_back("Program version: " + (in.Version.empty() ? std::string("(unknown)") : in.Version));
    lines.push_back("Result time: " + in.ResultTime);
    lines.push_back("Result source: " + in.ResultSource);
    lines.push_back("Compute backend: " + in.Backend);
    lines.push_back(std::string("CUDA DM context reuse: ") + (in.CudaContextReuse ? "enabled" : "disabled"));
    // The precision that was set and the status of what was used are printed side by side, since
    // the two can differ.
    lines.push_back(std::string("GPU precision: setting ") + (in.PrecisionFp64 ? "FP64" : "FP32") + ", used " +
                    in.GpuStatus);
    lines.push_back("Reconstruction mode (main window): " + in.ModeText);
    // The relaxation is the constant 1.65, as no field of the record carries one. The arguments
    // are matched to the placeholders by position.
    lines.push_back(
        Format("SOR iterations %d, relaxation %.3f, Zernike order %d, DM passes %d, DM steps %.3f / %.3f "
               "nm, DM grid %d (0 = auto)",
               {in.SorIterations, 1.65, in.ZernikeOrder, in.DmPasses, in.InitialStepNm, in.MinStepNm, in.FftGrid}));
    lines.push_back(Format("Removed modes: tilt %s, defocus %s, coma %s, astigmatism %s, spherical %s; "
                           "autocollimation %s; rotate EXTRA 180 %s; defocus sign %d",
                           {TrueFalse(in.RemoveTilt), TrueFalse(in.RemoveDefocus), TrueFalse(in.RemoveComa),
                            TrueFalse(in.RemoveAstigmatism), TrueFalse(in.RemoveSpherical),
                            TrueFalse(in.Autocollimation), TrueFalse(in.RotateExtra), in.DefocusSign}));
    lines.push_back(std::string("Registration: ") + (in.RegistrationOn ? "enabled" : "disabled") + ", method " +
                    in.RegistrationMethod + ", sub-pixel step " + in.SubPixelText + " px");
    lines.push_back(in.CompensateStar ? "Artificial-star correction: distance " + in.StarDistanceText +
                                            " m (not applied in autocollimation)"
                                      : std::string("Artificial-star correction: off"));
    // DefocusSpecified tells whether the defocus was given or follows from the disc diameter,
    // which matters when the two numbers are compared later.
    lines.push_back(
        Format("Defocus %.6f mm (%s); disc %.3f px; obstruction %.4f; f/%.4f; effective pixel %.4f um",
               {c.DefocusMm, c.DefocusSpecified ? "specified (frame / instrument)" : "derived from the disc diameter",
                c.DiscDiameterPx, c.Obstruction, c.FRatio, c.PixelUm}));
    lines.push_back("INTRA: " + in.IntraFile);
    lines.push_back("EXTRA: " + in.ExtraFile);
    // The multi-frame lines come last and only for such a result; the options may run over any
    // number of lines.
    if (in.MultiFrame)
    {
        lines.push_back(Format("MultiFrame: %d of %d pairs, analysed %s, backend(s) %s",
                               {in.UsedPairs, in.Pairs, in.AnalysisTime, in.Backends}));
        lines.push_back("MultiFrame options:");
        AppendTextLines(lines, in.MultiFrameOptions);
    }
    // Trimming the joined text also reaches into the last line: with an empty EXTRA file name and
    // no multi-frame part it ends in "EXTRA:" without the blank.
    return platform::TrimRight(platform::JoinLines(lines));
}

// Only the end is trimmed, so empty lines at the start or inside survive: "a\r\n\r\nb" gives "a",
// an empty line and "b". A text of nothing but blanks adds no line at all.
void AppendTextLines(std::vector<std::string>& lines, const std::string& text)
{
    const std::string t = platform::TrimRight(text);
    if (t.empty())
        return;
    size_t start = 0;
    while (start <= t.size())
    {
        const size_t at = t.find_first_of("\r\n", start);
        lines.push_back(t.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        // CR LF is skipped as one break; taken as two it would put an empty line after every line.
        start = at + (t.compare(at, 2, "\r\n") == 0 ? 2 : 1);
    }
}

// Each element stands for one line without its line end. Texts that may hold breaks go through
// AppendTextLines, while names and captions are pushed as they are.
std::vector<std::string> ResultTextLines(const TResultTextInput& in)
{
    using platform::Format;
    const TRoddierCalibration& c = in.Calibration;
    std::vector<std::string> l;
    l.push_back("ORVORODDIER - RESULT EXPORT");
    l.push_back("");
    l.push_back("PROVENANCE (P3.4)");
    AppendTextLines(l, in.Provenance);
    l.push_back("");
    l.push_back("Base name: " + in.BaseName);
    l.push_back("INTRA file: " + in.IntraFile);
    l.push_back("EXTRA file: " + in.ExtraFile);
    l.push_back("Mode: " + in.ModeText);
    l.push_back(std::string("Registration enabled: ") + TrueFalse(in.RegistrationOn));
    l.push_back("Displayed map: " + in.DisplayedMapName);
    l.push_back("");
    l.push_back("INSTRUMENT");
    l.push_back(Format("Aperture [mm]: %.6f", {in.Instrument.ApertureMm}));
    l.push_back(Format("Focal length [mm]: %.6f", {in.Instrument.FocalLengthMm}));
    l.push_back(Format("Pixel size [um]: %.6f", {in.Instrument.PixelSizeUm}));
    l.push_back(Format("Binning: %.6f", {in.Instrument.Binning}));
    l.push_back(Format("Wavelength [nm]: %.6f", {in.Instrument.WavelengthNm}));
    l.push_back(Format("One-side defocus [mm]: %.6f", {c.DefocusMm}));
    l.push_back(Format("Disc diameter [px]: %.6f", {c.DiscDiameterPx}));
    l.push_back(Format("Central obstruction [-]: %.6f", {c.Obstruction}));
    l.push_back("");
    l.push_back("RESULTS");
    // For a field analysis the means over the stars come first, followed by a sentence that keeps
    // them apart from the metrics of the averaged map below.
    if (in.StarMeans)
    {
        l.push_back("FULLFRAME PER-STAR MEANS (original analysis)");
        l.push_back(Format("Solved stars: %d", {in.StarCount}));
        l.push_back(Format("Mean star RMS [nm]: %.6f", {in.StarMeanRms}));
        l.push_back(Format("Mean star PV [nm]: %.6f", {in.StarMeanPv}));
        l.push_back(Format("Mean star SR: %.6f", {in.StarMeanStrehl}));
        l.push_back("The following map metrics describe the averaged wavefront, not mean star quality.");
    }
    l.push_back(Format("Displayed RMS [nm]: %.6f", {in.DisplayedRms}));
    l.push_back(Format("Displayed PV [nm]: %.6f", {in.DisplayedPv}));
    l.push_back(
        Format("Raw RMS [nm] (modal map of all fitted modes except piston, not the dense map): %.6f", {in.ModalRms}));
    l.push_back(Format("Filtered RMS [nm]: %.6f", {in.FilteredRms}));
    l.push_back(Format("PV [nm]: %.6f", {in.FilteredPv}));
    l.push_back(Format("Strehl: %.6f", {in.Strehl}));
    l.push_back("");
    l.push_back("RELIABILITY: " + in.ReliabilityText);
    l.push_back("");
    l.push_back("CALIBRATION");
    AppendTextLines(l, RoddierCalibrationText(c));
    l.push_back(Format("Defocus W020 [waves]: %.3f", {DefocusWarningRatio(c)}));
    if (!in.SmallDefocusWarning.empty())
        l.push_back("WARNING: " + in.SmallDefocusWarning);
    if (!in.CausticsWarning.empty())
        l.push_back("WARNING: " + in.CausticsWarning);
    l.push_back("");
    // The blank line belongs to the report, so a missing report leaves no gap. The displayed map's
    // note below differs: its blank line is written even when the note is empty.
    if (!in.CalcReport.empty())
    {
        AppendTextLines(l, in.CalcReport);
        l.push_back("");
    }
    AppendTextLines(l, in.DisplayedMapNote);
    l.push_back("");
    if (in.MultiFrame)
    {
        l.push_back("MULTIFRAME");
        AppendTextLines(l, in.MultiFrameSummary);
        l.push_back("");
        AppendTextLines(l, in.MultiFrameProtocol);
    }
    if (in.FullFrame)
    {
        l.push_back(Format("FullFrame: %d of %d selected stars solved (%d candidates), RMS %.3f +/- %.3f nm",
                           {in.FullFrameSolved, in.FullFrameSelected, in.FullFrameCandidates, in.FullFrameMeanRms,
                            in.FullFrameRmsSd}));
        l.push_back("FullFrame images: INTRA " + in.FullFrameIntra + "; EXTRA " + in.FullFrameExtra);
        l.push_back("");
    }
    if (in.MultiPlane)
    {
        l.push_back("MULTI-PLANE DIFFRACTION");
        AppendTextLines(l, in.MultiPlaneProtocol);
        l.push_back("");
    }
    l.push_back("ZERNIKE COEFFICIENTS [nm]");
    // The columns are separated by tabs, and the row format below must keep the same order. Unused
    // coefficients are listed too, marked False in the first column.
    l.push_back("Use\tn\tm\tName\tValue");
    for (const TZernikeCoefficient& z : in.Coefficients)
        l.push_back(Format("%s\t%d\t%d\t%s\t%.6f", {TrueFalse(z.Used), z.N, z.M, z.Name, z.Value}));
    return l;
}

void FillReliabilityInputOf(const TResultFacts& f, TRoddierReliabilityInput& input)
{
    // Has to run first: the cases below assign only the fields of their own kind, and the others
    // keep what this call leaves in them.
    InitReliability(input, f.Kind);
    switch (f.Kind)
    {
    case TRoddierResultKind::rkPair:
        input.Count = 1;
        input.Total = 1;
        // Residual and tolerance are handed over only for a SOR solution. The limit 0.001 is also
        // the one in CollectResultWarningsOf, so both should change together.
        if (f.SolvedBySor)
        {
            input.SorResidual = f.SorResidual;
            input.SorTolerance = 0.001;
        }
        input.Warning = f.SmallDefocusWarning;
        input.SecondWarning = f.PairWarning;
        input.InputNote = f.CalibrationWarnings;
        break;
    case TRoddierResultKind::rkMultiFrame:
        input.Count = f.Count;
        input.Total = f.Total;
        input.MeanRmsNm = f.MeanRmsNm;
        input.RmsSpreadNm = f.SpreadNm;
        input.AnalysisText = f.Warning;
        // Joins the two warnings with "; " only when the first is present; a second warning alone
        // stands without a separator.
        if (!f.SecondWarning.empty())
            input.AnalysisText += (input.AnalysisText.empty() ? "" : "; ") + f.SecondWarning;
        break;
    case TRoddierResultKind::rkFullFrame:
        input.Count = f.Count;
        input.Total = f.Total;
        input.MeanRmsNm = f.MeanRmsNm;
        input.RmsSpreadNm = f.SpreadNm;
        break;
    // A multi-plane result is described by its planes and positions; Total and the RMS figures are
    // not passed on.
    case TRoddierResultKind::rkMultiPlane:
        input.Count = f.Count;
        input.Positions = f.Positions;
        input.AnalysisText = f.Warning;
        break;
    case TRoddierResultKind::rkNone:
        break;
    }
}

// The order of the calls is the order in the text. For a pair the calibration warnings lead and
// the SOR warning ends the list.
std::string CollectResultWarningsOf(const TResultFacts& f)
{
    std::string text;
    switch (f.Kind)
    {
    case TRoddierResultKind::rkPair:
        AppendWarning(text, f.CalibrationWarnings);
        AppendWarning(text, f.SmallDefocusWarning);
        AppendWarning(text, f.PairWarning);
        // An infinite residual is reported here, unlike in CalculationStatusText, which demands a
        // finite one.
        if (f.SolvedBySor && !std::isnan(f.SorResidual) && f.SorResidual > 0.001)
            AppendWarning(text, "SOR " + SorConvergenceText(f.SorResidual));
        break;
    case TRoddierResultKind::rkMultiFrame:
        AppendWarning(text, f.Warning);
        AppendWarning(text, f.SecondWarning);
        break;
    case TRoddierResultKind::rkMultiPlane:
        AppendWarning(text, f.Warning);
        break;
    // These kinds give an empty text, even if the warning fields of the facts are filled.
    case TRoddierResultKind::rkFullFrame:
    case TRoddierResultKind::rkNone:
        break;
    }
    return text;
}

// The share refers to all pixels counted, bad and finite together: 5 bad and 995 finite ones give
// 0.5 %.
std::string NonFinitePixelNote(int32_t badCount, int32_t finiteCount)
{
    if (badCount <= 0)
        return {};
    // The share is figured in single precision, as the note has always shown it.
    const float share = 100.0f * float(badCount) / float(std::max(1, badCount + finiteCount));
    return platform::Format("%d pixels of the pupil (%.1f %%) are not finite and were left out of RMS / PV",
                            {badCount, share});
}

// The limit itself still passes: of 1000 pixels 50 bad ones give false and 51 give true.
// Multiplying instead of dividing needs no special case for a pupil without pixels.
bool NonFiniteAboveLimit(int32_t badCount, int32_t finiteCount)
{
    return badCount > 0 && double(badCount) > 0.05 * double(badCount + finiteCount);
}

} // namespace roddier
