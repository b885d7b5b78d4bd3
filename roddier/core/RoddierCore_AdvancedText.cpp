/*
 * Turns the recorded numbers of a finished solver run into a readable block of report lines. The
 * text is built in one pass: each statement is formatted into a list of lines, some only when
 * their values apply, and the list is then joined into the caller's string. Nothing is solved
 * here; the arithmetic only converts units or derives sizes from fields of the diagnostics. No
 * state is kept between calls.
 */
#include "roddier/core/RoddierCore_AdvancedText.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/shared/RoddierSolverTexts.h"

#include <cctype>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace roddier
{
namespace
{

// The prefix is joined after formatting, so a percent sign in it is never read as a conversion.
// The arguments must follow the order and kinds of the pattern's conversions.
void AddFormatLine(std::vector<std::string>& lines, const std::string& prefix, std::string_view pattern,
                   std::initializer_list<platform::TFormatArg> args)
{
    lines.push_back(prefix + platform::Format(pattern, args));
}

} // namespace

std::string MiBText(double value)
{
    // NaN needs its own test because NaN < 0 is false. Zero is a real value and prints as "0",
    // while -1 prints as "-".
    if (std::isnan(value) || value < 0)
        return "-";
    return platform::Format("%.0f", {value});
}

// Replaces whatever `text` held. `prefix` must not be the same string as `text`, since it is read
// after the clear.
void AdvancedDiagnosticsText(std::string& text, const TAdvancedDiagnostics& d, const std::string& prefix)
{
    text.clear();
    // Without valid geometry the caller gets an empty text, not a partial report.
    if (!d.GeometryValid)
        return;
    std::vector<std::string> lines;
    const std::string& p = prefix;
    AddFormatLine(lines, p,
                  "Input to the solver: %d x %d map px; camera pixel %.4f um x binning %.3f = %.4f um per "
                  "loaded-image px",
                  {d.MapWidth, d.MapHeight, d.CameraPixelUm, d.Binning, d.EffectivePixelUm});
    // The map pitch is the effective pixel times the plane's scale: 4 um at a scale of 1.5 gives 6
    // um.
    AddFormatLine(lines, p,
                  "Software scale (loaded-image px per map px): INTRA %.4f, EXTRA %.4f -> map pitch INTRA %.4f um, "
                  "EXTRA %.4f um",
                  {d.IntraScale, d.ExtraScale, d.EffectivePixelUm * d.IntraScale, d.EffectivePixelUm * d.ExtraScale});
    AddFormatLine(lines, p, "Pupil on the map: diameter %.2f map px, %d active map px (SOR and Zernike-fit samples)",
                  {2 * d.DiscRadiusPx, d.ActiveMapPixels});
    if (d.DerivedDefocusMm > 0)
        AddFormatLine(lines, p,
                      "Defocus derived from the disc %.4f mm, matched to the images' disc edges: %.4f mm; the DM "
                      "model's disc at it: diameter %.2f map px, %d map px",
                      {d.DerivedDefocusMm, d.IntraDefocusMm, 2 * d.ModelDiscRadiusPx, d.ModelMapPixels});
    AddFormatLine(lines, p,
                  "DM pupil grid: step %.5f mm, %.1f samples across the %.2f mm aperture, %d active samples, %.3f map "
                  "px per sample",
                  {d.PupilStepMm, d.SamplesAcross, d.ApertureMm, d.ActiveSamples, d.MapPxPerSample});
    // Converts in a chain: map px times the plane's scale gives loaded-image px, and times binning
    // gives sensor px. With 2 map px per sample, scale 1.5 and binning 2, that is 3 and then 6.
    AddFormatLine(lines, p,
                  "One DM pupil sample = %.3f loaded-image px INTRA / %.3f EXTRA = %.3f / %.3f sensor px (x binning)",
                  {d.MapPxPerSample * d.IntraScale, d.MapPxPerSample * d.ExtraScale,
                   d.MapPxPerSample * d.IntraScale * d.Binning, d.MapPxPerSample * d.ExtraScale * d.Binning});
    // The small margin above 1 keeps a ratio of one that carries rounding error in the "not
    // coarser" case.
    AddFormatLine(lines, p, "DM pupil grid is %s",
                  {d.MapPxPerSample > 1.000000001
                       ? "coarser than the map: map detail finer than one sample is not seen by the DM objective"
                       : "not coarser than the map: samples are interpolated bilinearly from the map, no added pupil "
                         "detail"});
    AddFormatLine(lines, p,
                  "FFT grid: %d x %d (profile %s; requested %s; precise grid %d; limit auto %d / manual %d); "
                  "detector-plane step %.4f um, field %.1f um",
                  {d.GridSize, d.GridSize, d.ProfileText, d.RequestedText, d.PreciseGrid, DmAutoGridLimit,
                   DmManualGridLimit, d.DetectorStepUm, d.GridSize * d.DetectorStepUm});
    // Squared in double, as an integer product would overflow 32 bits from a side of 46341.
    const double n2 = double(d.GridSize) * double(d.GridSize);
    // A complex value takes 16 bytes in FP64 and 8 in FP32, so a 4096 grid needs 256 MiB and 128
    // MiB.
    AddFormatLine(lines, p, "FFT buffer: %.0f MiB complex FP64 (%.0f MiB FP32 on GPU), without FFT library workspace",
                  {n2 * 16 / 1048576.0, n2 * 8 / 1048576.0});
    // The subsample count is per axis: 3 means the mean of 9 samples, while 0 or 1 means a single
    // point.
    if (d.PixelSubsamples < 2)
        AddFormatLine(lines, p,
                      "Detector sampling: %.2f FFT samples per map px INTRA, %.2f EXTRA; model: bilinear point sample "
                      "at the pixel centre (no pixel integration)",
                      {d.IntraFftPerMapPx, d.ExtraFftPerMapPx});
    else
        AddFormatLine(lines, p,
                      "Detector sampling: %.2f FFT samples per map px INTRA, %.2f EXTRA; model: pixel integration, "
                      "mean of %dx%d bilinear samples per pixel",
                      {d.IntraFftPerMapPx, d.ExtraFftPerMapPx, d.PixelSubsamples, d.PixelSubsamples});
    AddFormatLine(lines, p,
                  "FFT padding only refines the detector-plane grid; the pupil detail is set by the DM pupil grid and "
                  "the map",
                  {});
    AddFormatLine(
        lines, p,
        "Parameters: radial order %d; DM optimized modes %d (n = 2..%d, no piston/tilt, defocus %s); "
        "reported Zernike coefficients %d",
        {d.RadialOrder, d.ModeCount, d.RadialOrder, d.DefocusIncluded ? "included" : "excluded", d.ZernikeCount});
    AddFormatLine(lines, p,
                  "Start SOR: %d iterations, omega %s (%s), relative residual of the Neumann-Poisson system %s %s, "
                  "incompatible source mean %s, last relative sweep change %s",
                  {d.SorIterationsDone, platform::FormatFixed(d.SorOmegaUsed, 4), SorOmegaText(d.Settings),
                   ExpText(d.SorResidual, 3), SorConvergenceText(d.SorResidual), ExpText(d.SorSourceMean, 3),
                   ExpText(d.SorSweepChange, 3)});
    if (!d.ForwardText.empty())
        AddFormatLine(lines, p, "%s (%.1f s)", {d.ForwardText, d.ForwardMs / 1000});
    // The objectives of the seed and of the map returned: a kept seed is the result.
    AddFormatLine(lines, p, "DM search: objective seed %s -> result %s (%s), %d passes, %d model evaluations",
                  {ExpText(d.StartObjective, 5), ExpText(d.Improved ? d.FinalObjective : d.StartObjective, 5),
                   d.Improved           ? std::string("improved")
                   : d.KeptText.empty() ? std::string("not improved, SOR result kept")
                                        : "not improved, SOR result kept: " + d.KeptText,
                   d.Passes, d.Evaluations});
    // One blurred plane is enough to print both, so the other may read 0.00.
    if (d.BlurIntraPx > 0 || d.BlurExtraPx > 0)
        AddFormatLine(lines, p, "DM model blur (seeing, Gaussian sigma): INTRA %.2f px, EXTRA %.2f px",
                      {d.BlurIntraPx, d.BlurExtraPx});
    // NaN marks a missing estimate and drops the line. The other figures may be unknown one by
    // one, hence their %s and MiBText.
    if (!std::isnan(d.GpuEstimateMiB))
        AddFormatLine(lines, p,
                      "GPU memory: estimate %.0f MiB; context %s MiB (FFT work area %s MiB); free %s of %s MiB",
                      {d.GpuEstimateMiB, MiBText(d.GpuContextMiB), MiBText(d.GpuFftWorkMiB), MiBText(d.GpuFreeMiB),
                       MiBText(d.GpuTotalMiB)});
    if (d.FastFallback)
        AddFormatLine(lines, p, "Fallback: precise FFT grid %d > %d, fast profile used",
                      {d.PreciseGrid, DmAutoGridLimit});
    // The lower-case copy serves only the search below; the line prints the backend text in its
    // own case. The cast matters because tolower is undefined for negative char values.
    std::string lower = d.BackendText;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    AddFormatLine(lines, p, lower.find("fallback") != std::string::npos ? "Fallback: %s" : "Backend: %s",
                  {d.BackendText});
    // Every line ends in CRLF, the last one too.
    for (const std::string& line : lines)
        text += line + "\r\n";
}

} // namespace roddier
