// The multi-plane protocol: the lines are collected in order (task, noise, model, disc checks,
// grid, start and criterion, the per-plane table, the wavefront terms and the map) and joined with
// CR LF.

#include "roddier/multiplane/DiffractionTaskProtocol.h"

#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/classlib/UserDecimal.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace roddier
{
namespace
{

// The protocol's numbers carry the user's decimal separator, also those of the diagnostics texts
// it embeds (written with a point by the solver).
std::string User(std::string text)
{
    return platform::WithUserDecimalSeparator(std::move(text));
}

// A display pattern with the user's decimal separator; "n/a" for NaN and the infinities.
std::string Shown(std::string_view pattern, double value)
{
    // Formatting comes first and the separator is swapped in the finished text, so the patterns
    // here are always written with a point.
    return User(FormatFloatOrNA(pattern, value));
}

// A value of the task in the task file's general format, with the user's separator.
std::string Ini(double value)
{
    // With a decimal comma as the user's separator, a pixel size of 3.76 reads "3,76" here,
    // although the task file itself keeps the point.
    return User(FloatToIniText(value));
}

// At most `count` bytes, never ending inside a UTF-8 sequence.
std::string Head(const std::string& text, size_t count)
{
    if (text.size() <= count)
        return text;
    size_t end = count;
    // text[end] is the first byte to be dropped, and it exists because the text is longer than
    // count. While it is a continuation byte (10xxxxxx) the cut would split a character, so end
    // moves back to the lead byte and the whole character goes. With count 24 and a two-byte
    // letter at bytes 23 and 24, end becomes 23 and 23 bytes are kept.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Collects the report line by line in call order; line ends are added only when Text joins the
// lines, so callers pass lines without them.
class TProtocolLines
{
public:
    void AddLine(std::string_view pattern, std::initializer_list<platform::TFormatArg> args = {})
    {
        lines_.push_back(platform::Format(pattern, args));
    }
    void AddEmpty() { lines_.emplace_back(); }
    // Nothing for an empty text; else the heading and every "; "-separated part indented by two.
    void AddTextSection(const std::string& heading, const std::string& text)
    {
        if (text.empty())
            return;
        lines_.push_back(heading);
        size_t start = 0;
        // For "a; b" the first pass finds the separator at 1, adds "  a" and moves start to 3; the
        // second finds none, adds "  b" and stops. A text that ends in "; " still gives a last
        // line of two spaces, since start then equals the length, which substr accepts.
        for (;;)
        {
            const size_t next = text.find("; ", start);
            lines_.push_back("  " +
                             User(text.substr(start, next == std::string::npos ? std::string::npos : next - start)));
            if (next == std::string::npos)
                break;
            start = next + 2;
        }
    }
    // "heading: text" when the text is not empty.
    void AddWhenText(std::string_view pattern, const std::string& text)
    {
        // An empty text leaves out the label too, so a diagnostic that reported nothing takes no
        // line in the protocol.
        if (!text.empty())
            AddLine(pattern, {User(text)});
    }
    std::string Text() const { return platform::JoinLines(lines_, "\r\n"); }

private:
    std::vector<std::string> lines_;
};

std::string InputPlaneLine(const TDiffractionTaskPlane& t, int32_t number)
{
    // The task plane is copied into a temporary measurement plane only so that PlanePositionText
    // can word its position. Nothing of it reaches the solver or the task.
    TMeasurementPlane scratch;
    InitMeasurementPlane(scratch, "");
    if (t.HasPosition)
        SetKnownPosition(scratch, TPlanePositionSource::ppsExplicit, t.PositionMm, 0);
    // These assignments come after SetKnownPosition so that the task's own source and sigma
    // replace the ppsExplicit and 0 passed there. They also apply to a plane without a position.
    scratch.Source = t.PositionSource;
    scratch.SigmaMm = t.PositionSigmaMm;
    const std::string wavelength = t.WavelengthNm > 0 ? ", wavelength " + Ini(t.WavelengthNm) + " nm" : std::string();
    // "[used]" is padded with four blanks to the ten characters of "[disabled]", which keeps the
    // file names in one column.
    return platform::Format("  %d. %s %s, %s, weight %s%s",
                            {number, t.Use ? "[used]    " : "[disabled]", platform::ExtractFileName(t.File),
                             User(PlanePositionText(scratch)), Ini(t.Weight), wavelength});
}

std::string PlaneTableLine(const TPlaneDiagnostics& p)
{
    // A sigma of 0 or less reads "fixed" instead of a correction. Otherwise the three-part pattern
    // (positive; negative; zero) forces a sign: a correction of 0.0123 mm with sigma 0.05 reads
    // "+0.01230 (0.050)", with the user's separator.
    const std::string correction = p.SigmaMm <= 0 ? std::string("fixed")
                                                  : Shown("+0.00000;-0.00000;0.00000", p.PositionCorrectionMm) + " (" +
                                                        Shown("0.000", p.SigmaMm) + ")";
    // The name is cut to 24 bytes to match its %-24s field, as a width only pads and a longer name
    // would push the later columns to the right. The note stands last because its length is open.
    return platform::Format("  %-24s %8s  %-6s %8d  %8s  %11s  %9s   %s / %s   %s%s",
                            {Head(p.Name, 24), Shown("+0.0000;-0.0000;0.0000", p.ZMm), PlaneKindName(p.Kind),
                             p.ValidPixels, Shown("0.000", p.ReducedChi2), Shown("0.0000E+00", p.Flux),
                             Shown("0.00", p.BackgroundADU), Shown("0.000", p.ShiftXPx), Shown("0.000", p.ShiftYPx),
                             correction, p.Note.empty() ? std::string() : "  (" + User(p.Note) + ")"});
}

} // namespace

// The order of the calls is the order of the report. Sections added through AddTextSection or
// AddWhenText vanish when their text is empty, while plain AddLine calls outside a condition print
// even when their values are unknown.
std::string TaskProtocolText(const TDiffractionTaskData& task, const TDiffractionDiagnostics& diag,
                             const TWavefrontResult& result, const std::string& title, platform::TDateTime created)
{
    TProtocolLines out;
    out.AddLine("Joint multi-plane diffraction reconstruction - %s", {title});
    out.AddLine("Created %s", {platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", created)});
    out.AddEmpty();
    out.AddLine("Instrument: aperture %s mm, focal length %s mm, central obstruction %s, pixel %s um x binning %s, "
                "wavelength %s nm",
                {Ini(task.ApertureMm), Ini(task.FocalLengthMm), Ini(task.Obstruction), Ini(task.PixelSizeUm),
                 Ini(task.Binning), Ini(task.WavelengthNm)});
    out.AddLine("Measurement: gain %s e/ADU, read noise %s e, saturation %s ADU (0 = unknown)",
                {Ini(task.GainElectronsPerADU), Ini(task.ReadNoiseElectrons), Ini(task.SaturationADU)});
    out.AddEmpty();

    out.AddLine("Input planes (z < 0 intra, z = 0 reference focus, z > 0 extra):");
    // Disabled planes are listed too, numbered from 1 in task order. The finished line is passed
    // as an argument of "%s" and not as the pattern, so a percent sign in a file name is not read
    // as a format field.
    for (size_t i = 0; i < task.Planes.size(); ++i)
        out.AddLine("%s", {InputPlaneLine(task.Planes[i], static_cast<int32_t>(i + 1))});
    out.AddEmpty();

    out.AddLine("Planes in the fit: %d, distinct positions: %d", {diag.PlanesInFit, diag.DistinctPositions});
    out.AddLine("Positions: %s", {User(diag.PositionsText)});
    out.AddTextSection("Noise (E9g):", diag.NoiseText);
    // A focus offset that is not finite drops the whole line, where Shown alone would have printed
    // "n/a".
    if (std::isfinite(diag.FocusOffsetMm))
        out.AddLine("Fitted focus offset: %s mm (true positions = given + offset; the defocus of the wavefront is "
                    "not measured and reported as 0)",
                    {Shown("+0.00000;-0.00000;0.00000", diag.FocusOffsetMm)});
    out.AddTextSection("Fixed parameters and conventions:", diag.ModelText);
    out.AddTextSection("Disc shapes (E9h check: common elongation, astigmatism from the disc edges):",
                       diag.DiscShapeText);
    out.AddWhenText("Residual symmetry (E10): %s", diag.SymmetryText);
    out.AddTextSection("Positions vs the discs (E10):", diag.DiscPositionText);
    out.AddWhenText("Obstruction from the discs (E10): %s", diag.ObstructionText);
    out.AddWhenText("Pupil edge from the discs (E10, E9i): %s", diag.PupilEdgeText);
    out.AddWhenText("Offset of the obstruction (E10, E9j): %s", diag.ObstructionOffsetText);
    out.AddWhenText("Pupil edge defects (E10, E9m): %s", diag.EdgeDefectText);
    out.AddWhenText("Reliability - plane weights (E10): %s", diag.ReliabilityText);
    out.AddWhenText("Pupil amplitude from the even residual (E10, E9j): %s", diag.AmplitudeCorrectionText);

    std::string blur;
    // Only planes with a finite major blur contribute, joined by "; " into one line. If there are
    // none, blur stays empty and AddWhenText below prints nothing.
    for (const TPlaneDiagnostics& p : diag.Planes)
        if (std::isfinite(p.BlurMajorPx))
        {
            if (!blur.empty())
                blur += "; ";
            blur += platform::Format(
                "%s: sigma %s / %s px at %s deg",
                {p.Name, Shown("0.00", p.BlurMajorPx), Shown("0.00", p.BlurMinorPx), Shown("0", p.BlurAngleDeg)});
        }
    out.AddWhenText("Blur of the model (E10, fitted per plane): %s", blur);
    out.AddWhenText("Pupil amplitude (E10, fitted): %s", diag.AmplitudeFitText);
    out.AddWhenText("Coma vs plane position (E10, fitted): %s", diag.ComaSlopeText);

    out.AddLine("Grid:");
    std::vector<std::string> grid = platform::SplitLines(diag.GridText);
    // Guarantees at least one entry, so the "Grid:" heading is followed by an indented line even
    // when the split gives none.
    if (grid.empty())
        grid.emplace_back();
    for (const std::string& line : grid)
        out.AddLine("  %s", {User(line)});

    out.AddLine("Start: %s", {User(diag.StartText)});
    out.AddTextSection("Minima of the multi-start (J, wavefront difference to the best):", diag.MultiStartText);
    out.AddLine("Optimised modes: %d (Zernike n = 2..%d, piston and tilt fixed); radial order %d",
                {diag.ModeCount, task.Options.Order, task.Options.Order});
    out.AddLine(
        "Criterion J: start %s, final %s; %d evaluations; stop: %s",
        {Shown("0.0000E+00", diag.StartJ), Shown("0.0000E+00", diag.FinalJ), diag.Evaluations, User(diag.StopText)});
    out.AddLine("Compute: %s, %s, %s s", {diag.BackendText, diag.PrecisionText, Shown("0.0", diag.ElapsedMs / 1000)});
    out.AddEmpty();

    out.AddLine("Per plane:");
    out.AddLine(
        "  plane                     z [mm]  kind   valid px  chi^2/nu   alpha        b [ADU]   shift x/y [px]  "
        " dz [mm] (sigma)");
    // This table follows the planes of the diagnostics, not those of the task, so its rows need
    // not match the numbered input list above.
    for (const TPlaneDiagnostics& p : diag.Planes)
        out.AddLine("%s", {PlaneTableLine(p)});
    out.AddLine("  chi^2/nu ~ 1 when the variance model describes the noise; >> 1 = model or data problem");
    out.AddTextSection("Leave-one-out (prediction of the omitted plane; consistency check, not a confidence interval):",
                       diag.LeaveOneOutText);
    out.AddTextSection("Warnings:", diag.Warnings);
    out.AddEmpty();

    out.AddLine("Wavefront (OPD, RMS-normalised circle Zernike terms of the fit, nm, before autocollimation):");
    // The three arrays are read with one index, so the shortest sets the count and a missing tail
    // in one of them cannot cause a read past its end.
    const size_t terms = std::min({diag.ModeN.size(), diag.ModeM.size(), diag.Coefficients.size()});
    std::string line;
    for (size_t k = 0; k < terms; ++k)
    {
        line += platform::Format("  Z(%d,%d) %s", {diag.ModeN[k], diag.ModeM[k], Shown("0.00", diag.Coefficients[k])});
        // A line is written after six terms and once more at the last term. Eight terms give lines
        // at k = 5 and k = 7, with six and two entries; without the second condition the last two
        // would be lost. No terms give no line.
        if ((k + 1) % 6 == 0 || k + 1 == terms)
        {
            out.AddLine("%s", {line});
            line.clear();
        }
    }
    // The autocollimation note is only a label: the four numbers are printed as they stand in the
    // result, and no factor is applied here.
    out.AddLine("Map: RMS %s nm, PV %s nm (all fitted modes); quality map (removed modes per settings%s) RMS %s nm, "
                "PV %s nm",
                {Shown("0.00", result.ModalRms), Shown("0.00", result.ModalPv),
                 task.Options.Autocollimation ? ", autocollimation 0.5" : "", Shown("0.00", result.FilteredRms),
                 Shown("0.00", result.FilteredPv)});
    out.AddLine(
        "One joint fit: the Student intervals and pair statistics of the MultiFrame pair analysis do not apply.");
    return out.Text();
}

} // namespace roddier
