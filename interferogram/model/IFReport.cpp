/*
 * Turns the finished records of a measurement into text and files: a tab-separated protocol, short
 * display texts, a semicolon-separated coefficient table and a .wft wavefront; it also reads a
 * .wft into a wavefront record. BuildProtocolLines hands one list of lines to the Add helpers in
 * turn, so the order of its calls is the order of the sections. Floating-point values pass through
 * ReportNumber, which lets NaN travel from the records to the output as a dash. The coefficient
 * and result exports throw when there is no valid result, while the import hands its error back as
 * text.
 */
#include "interferogram/model/IFReport.h"

#include "framework/image/OrvoCalibration.h"
#include "framework/image/OrvoWavefrontGrid.h"
#include "framework/image/OrvoWft.h"
#include "framework/image/OrvoZernike.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace interferogram
{
namespace
{

using framework::TByteMask;
using framework::TDoubleImage;
using framework::TDoubleVector;
using TLines = std::vector<std::string>;

const char* const kTab = "\t";
const char* const kNoResult = "No result to export.";

std::string F(int32_t digits, double value)
{
    return ReportNumber(digits, value);
}

std::string IntText(int64_t value)
{
    return std::to_string(value);
}

// Appends the lines of a multi-line text, right-trimmed as a whole first.
void AddTextLines(TLines& lines, const std::string& text)
{
    // Trimming the whole text first keeps line breaks at its end from turning into blank lines in
    // the report.
    for (std::string& line : platform::SplitLines(platform::TrimRight(text)))
        lines.push_back(std::move(line));
}

// An index that is negative or past the end counts as not set, so callers may ask for a term that
// a short or empty flag list does not cover.
bool HasFlag(const std::vector<bool>& flags, int32_t k)
{
    return k >= 0 && size_t(k) < flags.size() && flags[size_t(k)];
}

// Without removed-term flags in the result, piston, tilts and defocus are left out.
std::vector<bool> EffectiveRemovedTerms(const TIFResult& result)
{
    if (!result.RemovedTerms.empty())
        return std::vector<bool>(result.RemovedTerms.begin(), result.RemovedTerms.end());
    // The positions are ANSI indices: 0 is piston, 1 and 2 are the tilts, 4 is defocus. Index 3 is
    // an astigmatism term and stays in. Terms from 5 upwards lie past the end of this list, which
    // HasFlag reads as not removed.
    std::vector<bool> flags(5, false);
    flags[0] = flags[1] = flags[2] = flags[4] = true;
    return flags;
}

// The list of phases may be shorter than the list of items. A missing entry becomes null, and
// ItemLine and ItemNote test for that before they read. The pointer refers into the caller's
// vector, so it is valid only as long as that vector is unchanged.
const TIFPhaseResult* PhaseAt(const std::vector<TIFPhaseResult>& phases, size_t i)
{
    return i < phases.size() ? &phases[i] : nullptr;
}

const TIFWavefront* WavefrontAt(const std::vector<TIFWavefront>& wavefronts, size_t i)
{
    return i < wavefronts.size() ? &wavefronts[i] : nullptr;
}

void AddHead(TLines& lines, const TIFMeasurement& m, const TIFProtocolContext& context)
{
    lines.push_back("ORVOIF - PROTOCOL");
    lines.push_back("Program version: " + context.ProgramVersion);
    lines.push_back("Date: " + platform::FormatDateTime("yyyy-mm-dd hh:nn", context.Time));
    if (!m.Optics.Title.empty())
        lines.push_back("Optics: " + m.Optics.Title);
}

std::string BathLine(const TIFOptics& o)
{
    return "Bath astigmatism subtracted: beam separation " + F(2, o.BeamSepMm) + " mm at " + F(1, o.BeamAngleDeg) +
           " deg";
}

// Prints the dimensions that the chosen test works with: the focal length for autocollimation, the
// radius of curvature and the target conic at the centre of curvature, and neither for a single
// pass.
void AddOptics(TLines& lines, const TIFOptics& o)
{
    const double d = o.DiameterMm;
    // With a beam separation of 0 there is no Bath astigmatism to report, even when the option is
    // switched on.
    const bool bath = o.BathCorrection && o.BeamSepMm > 0;
    lines.push_back("");
    lines.push_back("OPTICS AND TEST");
    lines.push_back("Test: " + IFTestTypeName(o.TestType) + " - " + TestSetupDescription(o));
    lines.push_back("Aperture: " + F(2, d) + " mm, central obstruction " + F(1, 100 * o.ObstructionRatio) +
                    " % (entered)");
    if (o.TestType == TIFTestType::ttAutocollimation)
    {
        std::string line = "Focal length: " + F(2, o.FocalMm) + " mm";
        // The focal ratio needs a diameter above 0, otherwise it is left out. The default optics
        // give 1000 / 200, printed as f/5.00.
        if (d > 0)
            line += " (f/" + F(2, o.FocalMm / d) + ")";
        lines.push_back(line);
        if (bath)
            lines.push_back(BathLine(o) + " (system as one mirror of the focal length)");
    }
    else if (o.TestType == TIFTestType::ttCenterOfCurvature)
    {
        std::string line = "Radius of curvature: " + F(2, o.RocMm) + " mm";
        // The focal length of a mirror is half its radius of curvature, hence the extra division
        // by 2: 2000 / 2 / 200 gives f/5.00.
        if (d > 0)
            line += " (f/" + F(2, o.RocMm / 2 / d) + ")";
        lines.push_back(line);
        lines.push_back("Target conic constant: " + F(4, o.ConicTarget));
        lines.push_back(o.ArtificialNull
                            ? "Artificial null: OPD of the target conic at the centre of curvature subtracted"
                            : "Artificial null: off");
        if (bath)
            lines.push_back(BathLine(o));
    }
    lines.push_back("Wavelength: " + F(1, o.WavelengthNm) + " nm");
}

// Describes the series by the first valid PSI result in the list. If no phase has been computed
// yet, or all of them failed, the method line stands alone.
void AddPsiMethod(TLines& lines, const std::vector<TIFPhaseResult>& phases)
{
    lines.push_back("Method: phase shifting (PSI) - the used images in the order of the list are one series");
    const auto head =
        std::find_if(phases.begin(), phases.end(), [](const TIFPhaseResult& p) { return p.Ok && p.IsPSI; });
    if (head == phases.end())
        return;
    lines.push_back("PSI: " + IntText(head->FrameCount) + " frames, " + head->MethodText);
    std::string entered = "PSI steps entered [deg]:";
    // A step that was not entered is NaN. It is tested here because F would print a dash, which
    // could be misread next to signed angles.
    for (double step : head->StepsEntered)
        entered += std::isnan(step) ? std::string(" ?") : " " + F(1, step);
    lines.push_back(entered);
    std::string estimated = "PSI steps estimated (AIA) [deg]:";
    for (double step : head->StepsEstimated)
        estimated += " " + F(1, step);
    if (!head->StepsConverged)
        estimated += " (not converged)";
    lines.push_back(estimated);
    // A NaN scale means there is no comparison with entered steps, so the whole line is dropped,
    // including the residual that belongs to it.
    if (!std::isnan(head->StepScale))
        lines.push_back("Phase shifter: real / entered steps " + F(3, head->StepScale) + ", residual " +
                        F(1, head->StepResidual) + " deg RMS");
    lines.push_back("Largest shift of the pupil between the frames: " + F(1, head->FrameShift) + " px");
}

// Records the settings behind the result. The sideband, extrapolation and second-pass settings are
// printed for the Fourier method only; a PSI evaluation shows just the excluded rim in their
// place.
void AddEvaluation(TLines& lines, const TIFMeasurement& m, const std::vector<TIFPhaseResult>& phases,
                   const TIFProtocolContext& context)
{
    const TIFOptions& o = m.Options;
    const bool psi = o.Method == TIFMethod::imPSI;
    lines.push_back("");
    lines.push_back("EVALUATION");
    if (psi)
        AddPsiMethod(lines, phases);
    else
        lines.push_back("Method: Fourier transform of one interferogram with carrier fringes (Takeda), fringe "
                        "extrapolation outside the pupil (Gerchberg)");
    if (psi)
        lines.push_back("Rim excluded " + F(1, o.EdgeMaskPct) + " %");
    else
        lines.push_back("Sideband filter " + F(2, o.FilterRel) + " x carrier, DC region " + F(1, o.DCRadius) +
                        " fringes, " + IntText(o.ExtrapolateIter) + " extrapolation iterations, rim " +
                        F(1, o.EdgeMaskPct) + " %" + (o.Refine ? ", second pass (adaptive demodulation)" : ""));
    lines.push_back("Fourier transforms: " + context.FftBackend);
    std::string zernike = "Zernike fit: radial order " + IntText(o.ZernikeOrder) + " (" +
                          IntText(framework::ZernikeCount(o.ZernikeOrder)) + " modes)";
    if (o.SmoothPx > 0)
        zernike += ", Gaussian smoothing sigma " + F(1, o.SmoothPx) + " px";
    lines.push_back(zernike);
    // The std::string around the first literal is needed: the conditional parts are plain
    // character pointers, and a literal and a pointer cannot be joined with +.
    lines.push_back(std::string("Removed for the map and the metrics: piston, tilt, defocus") +
                    (o.RemoveAstig ? ", astigmatism" : "") + (o.RemoveComa ? ", coma" : "") +
                    (o.RemoveSpherical ? ", spherical aberration" : ""));

    const TIFDarkFrame& dark = m.Dark;
    // A single dark without any calibration list gets the short line with its file name. In the
    // other cases the dark and the list are merged first, and a summary appears only if the merged
    // list holds a file. Disabled calibration leaves no trace in the protocol.
    if (dark.Enabled && !dark.DarkFile.empty() && framework::CalibFileCount(dark.CalibFiles) == 0)
        lines.push_back("Dark frame: " + platform::ExtractFileName(dark.DarkFile));
    else if (dark.Enabled && framework::CalibFileCount(framework::BuildCalibFiles(dark.DarkFile, dark.CalibFiles)) > 0)
        lines.push_back("Calibration frames: " + framework::CalibFilesSummary(dark.DarkFile, dark.CalibFiles));

    std::string noise = "Noise and contrast: ";
    if (o.RemoveStripes)
        noise += "sensor banding removed when found; ";
    if (o.AdaptiveFilter)
        noise += "sideband window narrowed for noisy images; ";
    // Both branches must have the type std::string, since F makes the first one a string. A limit
    // of 0 or less is reported as no mask.
    noise += o.MinContrastRel > 0 ? "contrast below " + F(2, o.MinContrastRel) + " x median left out"
                                  : std::string("no contrast mask");
    lines.push_back(noise);
}

// Returns two table columns in one string, joined by a tab: the outline and the obstruction. An
// invalid outline must still yield two dashes, or the columns after it would shift against the
// header of AddItems.
std::string PupilFields(const TIFPupil& p)
{
    if (!p.Valid)
        return std::string("-") + kTab + "-";
    std::string text = F(1, p.CX) + ", " + F(1, p.CY) + ", " + F(1, p.R);
    if (p.Manual)
        text += " (entered)";
    text += kTab + F(3, p.Obstruction);
    // The offset is stored in units of R and printed in pixels. An offset up to 1e-4 counts as
    // centred: with R = 400 that is 0.04 px, which would print as 0.0 anyway.
    if (p.Obstruction > 0 && std::hypot(p.ObsDX, p.ObsDY) > 1e-4)
        text += " (off the centre " + F(1, p.ObsDX * p.R) + ", " + F(1, p.ObsDY * p.R) + " px)";
    return text;
}

// The error text of a failed phase goes before the remark on an imported wavefront. An empty
// return tells ItemLine that it may put in a remark of its own.
std::string ItemNote(const TIFPhaseResult* phase)
{
    std::string note;
    if (phase && !phase->Ok && !phase->Error.empty())
        note = phase->Error;
    else if (phase && phase->IsImportedWft)
        note = "imported wavefront (.wft)";
    return note;
}

// Builds one row of the interferogram table. The fields must keep the order and number of the
// header in AddItems: the 13 strings collected in f make 14 columns, because PupilFields brings
// two, and the note is the 15th. A value that does not exist is written as a dash, so the columns
// stay aligned.
std::string ItemLine(size_t i, const TIFMeasurement& m, const TIFPhaseResult* phase, const TIFWavefront* wave,
                     const std::vector<bool>& removed)
{
    const TIFImageItem& item = m.Items[i];
    const bool psi = m.Options.Method == TIFMethod::imPSI;
    const bool phaseOk = phase && phase->Ok;
    const bool waveOk = wave && wave->Ok;
    const bool imported = phase && phase->IsImportedWft;
    const double wl = m.Optics.WavelengthNm;

    std::vector<std::string> f;
    f.push_back(IntText(int64_t(i) + 1));
    f.push_back(platform::ExtractFileName(item.File));
    f.push_back(item.Enabled ? "yes" : "no");
    f.push_back(F(1, item.RotationDeg));
    // A dash means that steps do not apply to the method; a question mark means that the PSI step
    // of this frame was not entered.
    f.push_back(!psi ? std::string("-") : std::isnan(item.PsiStepDeg) ? std::string("?") : F(1, item.PsiStepDeg));
    // The flag of a finished wavefront takes precedence; the entry of the item is shown only while
    // there is no valid wavefront.
    f.push_back((waveOk ? wave->Inverted : item.Invert) ? "yes" : "no");
    f.push_back(PupilFields(item.Pupil));
    // An imported wavefront has no fringes, so its carrier, contrast and unwrapping columns show
    // dashes and not the zeros of an empty record.
    const bool measured = phaseOk && !imported;
    f.push_back(measured ? F(1, phase->CarrierFringes) : "-");
    f.push_back(measured ? F(2, phase->MeanContrast) : "-");
    f.push_back(measured ? IntText(phase->UnwrapErrors) : "-");
    f.push_back(waveOk ? F(1, RmsWithoutRemoved(wave->Coefs, removed)) : "-");
    // Converts radians to nm, one wavelength for 2 pi: 0.1 rad at 632.8 nm gives 10.1 nm. This is
    // the OPD as measured, without the factor of the test type. A noise that was not estimated is
    // NaN and prints as a dash.
    f.push_back(phaseOk ? F(1, phase->PhaseNoise * wl / (2 * std::numbers::pi)) : "-");
    f.push_back(phaseOk && !imported ? F(1, 100 * phase->LowContrastFraction) : "-");

    std::string note = ItemNote(phase);
    // Only one remark fits the note: an error or import text first, then the automatic inversion,
    // then the narrowed window.
    if (note.empty() && waveOk && wave->AutoInverted)
        note = "inverted automatically";
    else if (note.empty() && phaseOk && phase->WindowNarrowed)
        note = "window narrowed (noise)";
    std::string line;
    // The first field is the item number and never empty, so line.empty() holds for that field
    // alone. Later fields get their tab even when they are empty, for example a missing file name.
    for (const std::string& field : f)
        line += (line.empty() ? "" : kTab) + field;
    line += kTab + note;
    // The removed banding is added to the note column whatever note stands there; a level of 0.02
    // reads as 2.0 %.
    if (phaseOk && phase->BandingLevel > 0)
        line += " banding " + F(1, 100 * phase->BandingLevel) + " % removed";
    return line;
}

void AddItems(TLines& lines, const TIFMeasurement& m, const std::vector<TIFPhaseResult>& phases,
              const std::vector<TIFWavefront>& wavefronts, const TIFResult& result)
{
    lines.push_back("");
    lines.push_back("INTERFEROGRAMS");
    lines.push_back(std::string("#\tfile\tuse\trotation [deg]\tPSI step [deg]\tinverted\tpupil x, y, r [px]\t") +
                    "obstruction\tfringes\tcontrast\tunwrap errors [px]\tRMS [nm]\tphase noise [nm OPD]\t" +
                    "left out [%]\tnote");
    // The RMS of each item leaves out the same terms as the combined result, which makes the
    // column comparable with the RMS under RESULTS.
    const std::vector<bool> removed = EffectiveRemovedTerms(result);
    for (size_t i = 0; i < m.Items.size(); ++i)
        lines.push_back(ItemLine(i, m, PhaseAt(phases, i), WavefrontAt(wavefronts, i), removed));
}

// Runs only for a valid result, since BuildProtocolLines returns earlier otherwise. The early
// returns at the end cut off the lines that apply just to a mirror tested at the centre of
// curvature.
void AddResults(TLines& lines, const TIFMeasurement& m, const TIFResult& r)
{
    const double wl = m.Optics.WavelengthNm;
    lines.push_back("RESULTS (wavefront error at the focus)");
    lines.push_back("Reliability: " + IFReliabilityName(r.Reliability));
    const std::string checks = platform::TrimRight(r.Checks);
    if (checks.empty())
        lines.push_back("");
    else
        AddTextLines(lines, checks);
    lines.push_back("Interferograms used: " + IntText(r.UsedCount));
    // The division by the wavelength needs no test here: a wavelength of 0 gives an infinite value
    // or NaN, and F prints either as a dash.
    lines.push_back("Wavefront RMS: " + F(1, r.RmsNm) + " nm (" + LambdaFraction(r.RmsNm, wl) + ", " +
                    F(4, r.RmsNm / wl) + " waves)");
    if (!std::isnan(r.RmsStdErr))
        lines.push_back("Standard error of RMS from the scatter of the interferograms: " + F(1, r.RmsStdErr) + " nm");
    lines.push_back("Wavefront PV (Zernike part): " + F(1, r.FitPvNm) + " nm (" + LambdaFraction(r.FitPvNm, wl) + ", " +
                    F(3, r.FitPvNm / wl) + " waves)");
    lines.push_back("Wavefront PV of the map: " + F(1, r.PvNm) + " nm (includes noise and the rim)");
    lines.push_back("RMS of the Zernike part / of the non-modal residual: " + F(1, r.FitRmsNm) + " / " +
                    F(1, r.ResidualRmsNm) + " nm");
    lines.push_back("Strehl (PSF): " + F(3, r.Strehl) + ", Strehl (Marechal): " + F(3, r.StrehlMarechal));
    if (m.Optics.TestType != TIFTestType::ttCenterOfCurvature)
        return;
    lines.push_back("Surface PV / RMS: " + F(1, r.SurfacePvNm) + " / " + F(1, r.SurfaceRmsNm) + " nm");
    if (std::isnan(r.BestFitConic))
        return;
    lines.push_back("Best fit conic constant: " + F(4, r.BestFitConic));
    // The ratio has no meaning for a spherical target, whose conic constant is 0. A fitted conic
    // of -0.95 against a target of -1 reads as 95.0 %.
    if (m.Optics.ConicTarget != 0)
        lines.push_back("Correction (fitted / target conic): " + F(1, 100 * r.BestFitConic / m.Optics.ConicTarget) +
                        " %");
}

// Reads an element or gives def when the array is too short. If a[0] yields a reference, def is
// taken and returned by reference as well, so a temporary passed as def lives only to the end of
// the calling statement. Copy the result into a value, as the callers do; do not bind it to a
// reference.
template <class TArray> auto ValueAt(const TArray& a, size_t i, decltype(a[0]) def) -> decltype(a[0])
{
    return i < a.size() ? a[i] : def;
}

// Combines the two astigmatism components into a size and an axis. The pattern repeats after 180
// degrees, so the angle of the component vector is halved: 30 and 40 nm give 50.0 nm at 27 deg, 0
// and 10 nm give 10.0 nm at 45 deg. The angle lies between -90 and 90.
std::string AstigLine(double a0, double a45)
{
    const double angle = std::atan2(a45, a0) / 2 * 180 / std::numbers::pi;
    return F(1, std::hypot(a0, a45)) + " nm RMS at " + F(0, angle) + " deg";
}

void AddAveraging(TLines& lines, const TIFMeasurement& m, const TIFResult& r)
{
    // A single interferogram or series has nothing to be averaged with, so the section needs at
    // least two rows.
    if (r.ItemIndex.size() < 2)
        return;
    lines.push_back("");
    lines.push_back("AVERAGING");
    lines.push_back("#\tinterferogram / series\trotation [deg]\tRMS [nm]\tastig 0 [nm]\tastig 45 [nm]\tstatus");
    const double nan = std::nan("");
    // A row counts through the parallel per-item arrays of the result, while ItemIndex leads from
    // the row to the item of the measurement. The index is 0-based and printed plus 1, so that it
    // matches the # column of the interferogram table. Values missing from a shorter array become
    // NaN and print as dashes.
    for (size_t row = 0; row < r.ItemIndex.size(); ++row)
    {
        const int32_t item = r.ItemIndex[row];
        const std::string file =
            item >= 0 && size_t(item) < m.Items.size() ? platform::ExtractFileName(m.Items[size_t(item)].File) : "";
        const bool used = row < r.Used.size() && r.Used[row];
        lines.push_back(IntText(int64_t(item) + 1) + kTab + file + kTab + F(1, ValueAt(r.ItemRotationDeg, row, nan)) +
                        kTab + F(1, ValueAt(r.ItemRmsNm, row, nan)) + kTab + F(1, ValueAt(r.ItemAstig0, row, nan)) +
                        kTab + F(1, ValueAt(r.ItemAstig45, row, nan)) + kTab + (used ? "used" : "rejected (outlier)"));
    }
    lines.push_back("(RMS in the frame of the optics without the removed modes; astigmatism as measured, frame of "
                    "the stand)");
    if (!r.StandAstigFitted)
        return;
    lines.push_back("Astigmatism of the stand / interferometer: " + AstigLine(r.StandAstig0, r.StandAstig45) +
                    " - subtracted");
    lines.push_back("Astigmatism of the optics: " + AstigLine(r.OpticsAstig0, r.OpticsAstig45) +
                    "; residual of the fit " + F(1, r.StandFitResidual) + " nm");
}

// The suffix carries its own tab, so a row whose term is kept ends without the note column.
std::string RemovedSuffix(const std::vector<bool>& removed, int32_t j)
{
    return HasFlag(removed, j) ? std::string(kTab) + "removed" : std::string();
}

void AddFringeTable(TLines& lines, const TIFResult& r, double wl)
{
    const bool annular = r.AnnularObstruction > 0;
    lines.push_back("ZERNIKE COEFFICIENTS (Fringe / Wyant order Z1 - Z37, unnormalised polynomials, peak value at the");
    lines.push_back(annular ? "rim; angle counter-clockwise from x, y up; ANNULAR modes (obstruction " +
                                  F(3, r.AnnularObstruction) + "), wavefront error, all modes) [nm]"
                            : "rim; angle counter-clockwise from x, y up; wavefront error, all modes) [nm]");
    lines.push_back("Z\tn\tm\tterm\tcoef [nm]\twaves\tnote");
    // The coefficients are stored in ANSI order with unit RMS; the conversion changes both order
    // and normalisation. Term Zj is at element j - 1.
    const TDoubleVector fringe = framework::AnsiToFringeCoefficients(r.ReportCoefs);
    for (int32_t j = 1; j <= 37; ++j)
    {
        int32_t n = 0, mm = 0;
        // FringeZernikeNM must run first, because it fills n and mm for the second test. That test
        // uses the absolute value of mm, the higher ANSI index of a cosine and sine pair, so a
        // pair is listed whole or not at all. With 45 fitted terms, n = 12 and m = 0 has index 84
        // and is skipped.
        if (!framework::FringeZernikeNM(j, n, mm) ||
            framework::AnsiZernikeIndex(n, std::abs(mm)) >= r.Wavefront.TermCount)
            continue;
        const double c = fringe[size_t(j - 1)];
        // The flag is looked up with the signed mm, unlike the test above, because the cosine and
        // the sine term have separate flags.
        lines.push_back(IntText(j) + kTab + IntText(n) + kTab + IntText(mm) + kTab + framework::ZernikeTermName(n, mm) +
                        kTab + F(2, c) + kTab + F(4, c / wl) +
                        RemovedSuffix(r.RemovedTerms, framework::AnsiZernikeIndex(n, mm)));
    }
}

// The standard error comes from the scatter between interferograms, so fewer than two used ones
// give a dash, as does a term without a stored error.
std::string SigmaText(const TIFResult& r, int32_t k, int32_t digits)
{
    if (r.UsedCount >= 2 && size_t(k) < r.ReportCoefErr.size())
        return F(digits, r.ReportCoefErr[size_t(k)]);
    return "-";
}

void AddAnsiTable(TLines& lines, const TIFResult& r, double wl)
{
    const bool annular = r.AnnularObstruction > 0;
    lines.push_back("ZERNIKE COEFFICIENTS (n, m: ANSI order, unit RMS (Noll normalisation), m > 0 cos, m < 0 sin,");
    lines.push_back(annular ? "angle counter-clockwise from x, y up; ANNULAR modes orthonormal on the pupil with the "
                              "obstruction " +
                                  F(3, r.AnnularObstruction) + "; wavefront error, all modes) [nm]"
                            : "angle counter-clockwise from x, y up; circle fit; wavefront error, all modes) [nm]");
    lines.push_back("n\tm\tterm\tcoef [nm]\tsigma [nm]\twaves\tFringe Z\tnote");
    // The table starts at 1 because piston says nothing about the optics; SaveZernikeCsv does
    // write index 0.
    for (int32_t k = 1; k < r.Wavefront.TermCount; ++k)
    {
        int32_t n = 0, mm = 0;
        framework::AnsiZernikeNM(k, n, mm);
        const double c = ValueAt(r.ReportCoefs, size_t(k), std::nan(""));
        // Only a positive number is a place in the Fringe set; other modes show a dash in that
        // column.
        const int32_t fz = framework::FringeZernikeIndex(n, mm);
        lines.push_back(IntText(n) + kTab + IntText(mm) + kTab + framework::ZernikeTermName(n, mm) + kTab + F(2, c) +
                        kTab + SigmaText(r, k, 2) + kTab + F(4, c / wl) + kTab + (fz > 0 ? IntText(fz) : "-") +
                        RemovedSuffix(r.RemovedTerms, k));
    }
}

void AddZernike(TLines& lines, const TIFMeasurement& m, const TIFResult& r)
{
    const double wl = m.Optics.WavelengthNm;
    lines.push_back("");
    if (m.Options.ShowFringe)
        AddFringeTable(lines, r, wl);
    else
        AddAnsiTable(lines, r, wl);
    // The closing note tells the reader which modes the numbers belong to. Without annular modes
    // it appears only if the pupil has an obstruction, and either the entered ratio or the one
    // estimated from the mask is enough for that.
    if (r.AnnularObstruction > 0)
    {
        lines.push_back("(Annular Zernike modes: the circle modes orthonormalised on the evaluated pupil, "
                        "Gram-Schmidt in the");
        lines.push_back("ANSI order; their squares add up to the RMS of the Zernike part. The .wft export and "
                        "DFTFringe use the");
        lines.push_back("circle modes.)");
    }
    else if (std::max(m.Optics.ObstructionRatio, framework::EstimateObstruction(r.Wavefront.Mask)) > 0)
        lines.push_back("(Circle Zernike modes fitted on the annular pupil; on an annulus they are not orthogonal.)");
}

void AddMethod(TLines& lines)
{
    lines.push_back("");
    lines.push_back("METHOD");
    lines.push_back("The interferogram is cut to the pupil, the fringes are extrapolated outside it (Gerchberg),");
    lines.push_back("the sideband of the carrier is filtered in the spectrum and moved to zero frequency; its phase");
    lines.push_back("is unwrapped (quality guided). A second pass demodulates the data by the fitted phase (the");
    lines.push_back("local fringe frequency may depart far from the carrier at the rim). The phase is converted to");
    lines.push_back("the OPD, scaled by the test type and fitted by Zernike modes. The sign of a single");
    lines.push_back("interferogram is not known: invert when the wavefront has the wrong sign (at the centre of");
    lines.push_back("curvature the sign of the spherical term is checked against the artificial null).");
}

// ReplaceFileContents reports a failure by its return value and a text. Here it becomes an
// exception, so a failed export cannot pass unnoticed.
void WriteLines(const std::string& fileName, const TLines& lines)
{
    std::string error;
    if (!platform::ReplaceFileContents(fileName, platform::JoinLines(lines), &error))
        throw platform::EInOutError(error);
}

// Normalised pupil coordinates of a cell centre: x to the right, y up.
double CellX(int32_t col, int32_t n)
{
    // The half step addresses the middle of the cell: for n = 4 the columns lie at -0.75, -0.25,
    // 0.25 and 0.75.
    return 2.0 * (col + 0.5) / n - 1;
}
// Rows count downwards while y points up, hence the reversed sign: for n = 4, row 0 lies at 0.75.
double CellY(int32_t row, int32_t n)
{
    return 1 - 2.0 * (row + 0.5) / n;
}

} // namespace

// The one place where a value that is NaN or infinite turns into a dash. The records use NaN for
// quantities that were not entered or not estimated, so callers can pass them on without a test.
std::string ReportNumber(int32_t digits, double value)
{
    if (!std::isfinite(value))
        return "-";
    return framework::FloatToFixedStr(value, digits);
}

std::string LambdaFraction(double valueNm, double wavelengthNm)
{
    // Written as a negated comparison so that a NaN wavelength is refused together with 0 and
    // negative ones.
    if (std::isnan(valueNm) || !(wavelengthNm > 0))
        return "-";
    // Keeps zero out of the division below; 63.28 nm at 632.8 nm goes past this test and gives
    // lambda/10.0.
    if (valueNm <= 1e-9)
        return "lambda/inf";
    return "lambda/" + F(1, wavelengthNm / valueNm);
}

// The PV shown is that of the Zernike part, not of the map, whose PV also contains noise and the
// rim. The function does not look at result.Ok: an empty record reads as Strehl 0.000.
std::string ResultSummaryText(const TIFResult& result, const TIFMeasurement& measurement)
{
    const double wl = measurement.Optics.WavelengthNm;
    return "Strehl " + F(3, result.Strehl) + "\r\nRMS " + F(1, result.RmsNm) + " nm (" +
           LambdaFraction(result.RmsNm, wl) + ")\r\nPV " + F(1, result.FitPvNm) + " nm (" +
           LambdaFraction(result.FitPvNm, wl) + ")";
}

// Gives one line for a valid result of low or limited reliability and an empty string in all other
// cases, so a caller can use the empty text as the sign that there is nothing to show.
std::string ReliabilityNote(const TIFResult& result)
{
    if (!result.Ok || (result.Reliability != TIFReliability::irLow && result.Reliability != TIFReliability::irLimited))
        return {};
    // The order matters. Trimming first prevents a separator at the end, and the pair CR LF must
    // be replaced before the single characters, or each line break would give two separators. Two
    // lines "- a" and "- b" become "a; b".
    std::string notes = platform::Trim(platform::ReplaceAll(result.Checks, "- ", ""));
    notes = platform::ReplaceAll(notes, "\r\n", "; ");
    notes = platform::ReplaceAll(notes, "\n", "; ");
    notes = platform::ReplaceAll(notes, "\r", "; ");
    return "Reliability " + IFReliabilityName(result.Reliability) + ": " + notes;
}

// With unit-RMS modes that are orthogonal, the squares of the coefficients add up to the square of
// the RMS: 3 nm and 4 nm give 5 nm. Piston at index 0 is skipped whatever its flag says, because a
// constant offset does not count as a wavefront error.
double RmsWithoutRemoved(const TDoubleVector& coefs, const std::vector<bool>& removed)
{
    double sum = 0;
    for (size_t k = 1; k < coefs.size(); ++k)
        if (!HasFlag(removed, int32_t(k)))
            sum += coefs[k] * coefs[k];
    return std::sqrt(sum);
}

// The relations between wavefront and OPD in these texts have to agree with TestTypeFactor: half
// the OPD for the double pass, the full OPD otherwise.
std::string TestSetupDescription(const TIFOptics& optics)
{
    switch (optics.TestType)
    {
    case TIFTestType::ttAutocollimation:
        return "autocollimation with a flat mirror (double pass, wavefront = OPD / 2)";
    case TIFTestType::ttCenterOfCurvature:
        return "mirror at the centre of curvature (OPD = 2 x surface; wavefront at the focus = OPD)";
    default:
        return "single pass (wavefront = OPD)";
    }
}

std::string BuildProtocolLines(const TIFMeasurement& measurement, const std::vector<TIFPhaseResult>& phases,
                               const std::vector<TIFWavefront>& wavefronts, const TIFResult& result,
                               const TIFProtocolOptics& optics, const TIFProtocolContext& context)
{
    TLines lines;
    AddHead(lines, measurement, context);
    AddOptics(lines, measurement.Optics);
    AddEvaluation(lines, measurement, phases, context);
    AddItems(lines, measurement, phases, wavefronts, result);
    lines.push_back("");
    // Without a valid result the protocol still holds the set-up, the settings and the table of
    // interferograms, whose notes carry the error of each failed item.
    if (!result.Ok)
    {
        lines.push_back("RESULTS: not available");
        return platform::JoinLines(lines);
    }
    AddResults(lines, measurement, result);
    AddAveraging(lines, measurement, result);
    if (optics.Ok)
        lines.push_back("PSF: Airy radius " + F(2, optics.AiryRadiusPx) + " PSF pixels");
    // The text is trimmed for the test, so warnings made up of blanks or line breaks do not
    // produce a heading with nothing below it.
    if (!platform::TrimRight(result.Warnings).empty())
    {
        lines.push_back("");
        lines.push_back("WARNINGS");
        AddTextLines(lines, result.Warnings);
    }
    // Both sources of notes are trimmed before the test, since the heading they share is written
    // if at least one of them has text.
    const std::string waveNote = platform::TrimRight(result.Wavefront.Notes);
    const std::string notes = platform::TrimRight(result.Notes);
    if (!waveNote.empty() || !notes.empty())
    {
        lines.push_back("");
        lines.push_back("NOTES");
        AddTextLines(lines, waveNote);
        AddTextLines(lines, notes);
    }
    AddZernike(lines, measurement, result);
    AddMethod(lines);
    return platform::JoinLines(lines);
}

// Writes one comment line, one header line and one line per term, separated by semicolons. The
// file is written only after all lines have been built, so a missing result throws before the
// target is touched.
void SaveZernikeCsv(const std::string& fileName, const TIFResult& result, const TIFMeasurement& measurement,
                    bool fringeOrder)
{
    if (!result.Ok)
        throw platform::Exception(kNoResult);
    const double wl = measurement.Optics.WavelengthNm;
    const int32_t count = result.Wavefront.TermCount;
    std::string comment = fringeOrder ? "# Fringe / Wyant Zernike coefficients (unnormalised), wavefront error, lambda "
                                      : "# ANSI Zernike coefficients (unit RMS), wavefront error, lambda ";
    comment += F(1, wl) + " nm";
    if (result.AnnularObstruction > 0)
        comment += ", annular modes (obstruction " + F(3, result.AnnularObstruction) + ")";
    TLines lines{comment};
    if (fringeOrder)
    {
        lines.push_back("Z;n;m;term;nm;waves");
        const TDoubleVector fringe = framework::AnsiToFringeCoefficients(result.ReportCoefs);
        for (int32_t j = 1; j <= 37; ++j)
        {
            int32_t n = 0, m = 0;
            // Selects terms as AddFringeTable does, so file and protocol list the same ones.
            if (!framework::FringeZernikeNM(j, n, m) || framework::AnsiZernikeIndex(n, std::abs(m)) >= count)
                continue;
            const double c = fringe[size_t(j - 1)];
            lines.push_back(IntText(j) + ";" + IntText(n) + ";" + IntText(m) + ";" + framework::ZernikeTermName(n, m) +
                            ";" + F(3, c) + ";" + F(5, c / wl));
        }
    }
    else
    {
        lines.push_back("index;n;m;term;nm;sigma_nm;waves;fringe_Z;removed");
        // Starts at piston, so the index column runs from 0 without a gap and equals the position
        // in ReportCoefs.
        for (int32_t k = 0; k < count; ++k)
        {
            int32_t n = 0, m = 0;
            framework::AnsiZernikeNM(k, n, m);
            const double c = ValueAt(result.ReportCoefs, size_t(k), std::nan(""));
            lines.push_back(IntText(k) + ";" + IntText(n) + ";" + IntText(m) + ";" + framework::ZernikeTermName(n, m) +
                            ";" + F(3, c) + ";" + SigmaText(result, k, 3) + ";" + F(5, c / wl) + ";" +
                            IntText(framework::FringeZernikeIndex(n, m)) + ";" +
                            (HasFlag(result.RemovedTerms, k) ? "yes" : "no"));
        }
    }
    WriteLines(fileName, lines);
}

// Measures the hole in the middle of a pupil mask, in units of half the grid width. A flood fill
// from the middle cell finds the centroid of the hole, and the distance from there to the nearest
// valid cell is its radius. All three outputs stay 0 if the mask is empty or not square, if the
// middle cell is valid, or if the hole is too small.
void FindMaskObstruction(const TByteMask& mask, double& radius, double& cx, double& cy)
{
    radius = cx = cy = 0;
    const int32_t n = mask.Height();
    if (n == 0 || mask.Width() != n)
        return;
    const int32_t c = n / 2;
    if (mask[c][c])
        return;
    // Four-neighbour flood fill of the hole, limited to r <= 0.9 so that a pupil open to the rim
    // is not taken for an obstruction.
    std::vector<uint8_t> visited(size_t(n) * size_t(n), 0);
    std::vector<int32_t> stack{c * n + c};
    // A cell is marked when it is pushed, not when it is popped. So it enters the stack once and
    // counts once in the centroid, even if several neighbours reach it.
    visited[size_t(c * n + c)] = 1;
    double sx = 0, sy = 0;
    int64_t filled = 0;
    while (!stack.empty())
    {
        const int32_t cell = stack.back();
        stack.pop_back();
        const int32_t row = cell / n, col = cell % n;
        sx += CellX(col, n);
        sy += CellY(row, n);
        ++filled;
        const int32_t dr[4] = {0, 0, -1, 1}, dc[4] = {-1, 1, 0, 0};
        for (int k = 0; k < 4; ++k)
        {
            const int32_t r2 = row + dr[k], c2 = col + dc[k];
            if (r2 < 0 || r2 >= n || c2 < 0 || c2 >= n)
                continue;
            // The limits must be tested before this line, as a column of -1 would otherwise
            // address the last cell of the row above.
            const size_t at = size_t(r2) * size_t(n) + size_t(c2);
            if (visited[at] || mask[r2][c2] || std::hypot(CellX(c2, n), CellY(r2, n)) > 0.9)
                continue;
            visited[at] = 1;
            stack.push_back(int32_t(at));
        }
    }
    // The start cell is always counted, so filled is at least 1 here.
    const double mx = sx / double(filled), my = sy / double(filled);
    double r = 1.0;
    for (int32_t row = 0; row < n; ++row)
        for (int32_t col = 0; col < n; ++col)
            if (mask[row][col])
                r = std::min(r, std::hypot(CellX(col, n) - mx, CellY(row, n) - my));
    // Small gaps are not an obstruction: one missing middle cell in a grid of 401 has its nearest
    // valid neighbour at about 0.005.
    if (r > 0.05)
    {
        radius = r;
        cx = mx;
        cy = my;
    }
}

void WriteResultWft(const std::string& fileName, const TDoubleImage& map, const TByteMask& mask,
                    const TIFMeasurement& measurement, double obstruction, double obstructionX, double obstructionY)
{
    const TIFOptics& o = measurement.Optics;
    const bool coc = o.TestType == TIFTestType::ttCenterOfCurvature;
    // DFTFringe applies its own null only to an uncorrected centre-of-curvature map.
    const bool doNotUseNull = !(coc && !o.ArtificialNull);
    // The file holds a radius of curvature. Outside the centre-of-curvature test it is derived as
    // twice the focal length, so 1000 mm is stored as 2000 mm.
    framework::SaveWft(fileName, map, mask, doNotUseNull, o.WavelengthNm, o.DiameterMm, coc ? o.RocMm : 2 * o.FocalMm,
                       obstruction, obstructionX, obstructionY);
}

// Exports the map without the removed terms. The obstruction is measured from the mask of that map
// and not taken from the entered ratio, so the stored hole fits the stored data.
void ExportResultWft(const std::string& fileName, const TIFResult& result, const TIFMeasurement& measurement)
{
    if (!result.Ok || result.EvalMap.Empty())
        throw platform::Exception(kNoResult);
    double g = 0, cx = 0, cy = 0;
    FindMaskObstruction(result.Wavefront.Mask, g, cx, cy);
    WriteResultWft(fileName, result.EvalMap, result.Wavefront.Mask, measurement, g, cx, cy);
}

void ImportWftWavefront(std::string& errorText, const std::string& fileName, int32_t gridSize, int32_t zernikeOrder,
                        TIFWftData& data)
{
    // Clears what the caller's record held before, so a failed import leaves no old wavefront
    // behind.
    data = TIFWftData{};
    framework::TOrvoWftData file;
    // The order is raised to at least 2, so the fit includes defocus and astigmatism even for a
    // lower request.
    errorText = framework::LoadWft(fileName, gridSize, std::max(zernikeOrder, 2), file);
    data.Lambda = file.Lambda;
    data.Diameter = file.Diameter;
    data.Roc = file.Roc;
    data.Obstruction = file.Obstruction;
    data.ObstructionX = file.ObstructionX;
    data.ObstructionY = file.ObstructionY;
    data.FileWidth = file.FileWidth;
    data.FileHeight = file.FileHeight;
    data.DoNotUseNull = file.DoNotUseNull;
    // On an error the header values copied above stay in data, but the wavefront remains empty
    // with Ok false. Callers have to test errorText or Ok before they use it.
    if (!errorText.empty())
        return;
    TIFWavefront& w = data.Wavefront;
    w.GridSize = file.GridSize;
    // The arrays are moved out of the local record, which is not read for them again.
    w.Map = std::move(file.Map);
    w.Mask = std::move(file.Mask);
    w.TermCount = file.TermCount;
    w.Coefs = std::move(file.Coefficients);
    w.Ok = true;
    w.Notes = "Imported from " + platform::ExtractFileName(fileName) + "\r\n";
}

} // namespace interferogram
