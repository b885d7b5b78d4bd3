// The Ronchi protocol text.

#include "ronchi/shared/RonchiReport.h"

#include "framework/image/OrvoZernike.h"
#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "roddier/shared/RoddierCore.h"
#include "ronchi/shared/RonchiForward.h"
#include "ronchi/shared/RonchiReliability.h"
#include "ronchi/shared/RonchiUserText.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace ronchi
{

namespace
{

// Assembles the protocol as a list of lines, from head and limitations through images, export,
// set-up, results, modes, fit and validation to the map coefficients, and joins them at the end.
// The numbers come from the finished fit and validation in the report input; little is computed
// here beyond unit ratios and the grating validity at the fitted distance. Grades and explanations
// come from the reliability functions, which write into the same list. The program version is the
// only shared state: it is set separately, guarded by this mutex, and read once per protocol.
std::mutex VersionLock;
// The function-local static is created on first use, so it does not depend on the initialisation
// order of other source files. The returned reference may be used only while VersionLock is held.
std::string& VersionText()
{
    static std::string text;
    return text;
}

// Flags shorter than the mode list read as false, so such a mode falls through to the branch for
// modes without a value.
bool Flag(const std::vector<bool>& flags, size_t i)
{
    return i < flags.size() && flags[i];
}

// Missing sigma or systematic entries print as 0 instead of stopping the report.
double At(const TDoubleVector& v, size_t i)
{
    return i < v.size() ? v[i] : 0.0;
}

// Without trailing blanks and control characters.
} // namespace

void SetRonchiProgramVersion(const std::string& version)
{
    const std::lock_guard lock(VersionLock);
    VersionText() = version;
}

// Returns by value: the copy is made before the lock is released, so a later
// SetRonchiProgramVersion cannot change the text a caller holds.
std::string RonchiProgramVersion()
{
    const std::lock_guard lock(VersionLock);
    return VersionText();
}

std::string FmtFixed(double value, int32_t digits)
{
    return framework::FloatToFixedStr(value, digits);
}

std::string YesNoText(bool flag)
{
    return flag ? "yes" : "no";
}

// Compares every pair once and stops at the first match. The signed distances are compared, so 5
// mm and -5 mm are different positions; the 1e-9 tolerance absorbs rounding only. Fewer than two
// observations give false.
bool HasSameEnteredZ(const TRonchiObservations& obs)
{
    for (size_t i = 0; i < obs.size(); ++i)
        for (size_t j = i + 1; j < obs.size(); ++j)
            if (std::abs(obs[i].Grating.Distance - obs[j].Grating.Distance) <= 1e-9)
                return true;
    return false;
}

// Joins the excluded terms with commas, for example "coma, spherical aberration". An empty result
// means nothing is excluded, and the protocol then omits the line.
std::string ExcludedTermsText(const TRonchiFitOptions& o)
{
    std::string text;
    auto add = [&](bool on, const char* name)
    {
        // The conversion to std::string is required, since two character pointers cannot be added.
        if (on)
            text += (text.empty() ? "" : ", ") + std::string(name);
    };
    add(o.ExcludeComa, "coma");
    add(o.ExcludeAstigmatism, "astigmatism");
    add(o.ExcludeSpherical, "spherical aberration");
    return text;
}

std::string RonchiFloatStr(double value)
{
    return platform::FloatToStr(value);
}

// Fields within a table row are separated by tabs, so a heading and the format strings of its rows
// must be changed together. Optional parts are tested for empty text or missing entries, which
// lets a protocol be built without validation, input text or observations.
std::string BuildRonchiProtocol(const TRonchiReportInput& in)
{
    std::vector<std::string> lines;
    auto add = [&](const std::string& line) { lines.push_back(line); };
    const TRonchiFitResult& r = in.FitResult;
    const TRonchiValidationResult& v = in.Validation;
    const double w = in.Optics.Wavelength;
    // Both conditions matter: v is meaningful only if a validation was run, and an unvalidated
    // result must not count as passed.
    const bool vok = in.Validated && v.Ok;

    // Head.
    add(in.Title.empty() ? "ORVORODDIER - RONCHI ANALYSIS PROTOCOL" : in.Title);
    add("");
    const std::string version = RonchiProgramVersion();
    add("Program version: " + (version.empty() ? std::string("(unknown)") : version));
    // Without a given time the moment of writing is used, so printing the same result twice then
    // gives different texts.
    add("Result time: " +
        (in.ResultTime.empty() ? platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now()) : in.ResultTime));
    add("Method: joint image fit of " + std::to_string(in.Observations.size()) +
        " Ronchigram(s), geometric model (docs/Ronchi.md)");
    add("RESULT STATUS: " + ResultStatusText(in.Validated, v));
    add("RELIABILITY: " + ReliabilityText(r, in.Validated, v));
    const std::string warning = RonchiReliabilityLine(in.Observations, r, in.Validated, v);
    if (!warning.empty())
        add("WARNING: " + warning);
    // The warning comes first because it says more: the figures are known to be too low. The
    // general caution covers both a failed and a missing validation.
    if (in.Validated && v.Warning)
        add("  The absolute RMS / PV / Strehl below are underestimated (structure above the fitted modes).");
    else if (!vok)
        add("  The absolute RMS / PV / Strehl below are an orientation value only.");

    add("");
    add("CONFIGURATION AND LIMITATIONS");
    // Writes into the same vector as add, so its lines land directly below this heading.
    WriteCapabilities(in.Observations, r, in.Validated, v, lines);

    add("");
    add("IMAGES OF THE FIT");
    add("#\tImage\tDirection\tLine normal [deg]\tSide of focus\tz [mm]\tDuty\tCorrelation\tResidual");
    for (size_t k = 0; k < r.Images.size(); ++k)
    {
        const TRonchiImageFit& im = r.Images[k];
        // ImageGroup holds zero-based groups, printed from 1: group 0 appears as direction 1. An
        // image without an entry gets a dash.
        const std::string direction =
            k < r.Layout.ImageGroup.size() ? std::to_string(r.Layout.ImageGroup[k] + 1) : std::string("-");
        // The sign of the fitted distance gives the side of focus: negative is before, anything
        // else is behind.
        add(platform::Format("%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s",
                             {int32_t(k + 1), im.Name, direction, FmtFixed(im.NormalAngle, 2),
                              std::string(im.Distance < 0 ? "before" : "behind"), FmtFixed(im.Distance, 3),
                              FmtFixed(im.Duty, 2), FmtFixed(im.Correlation, 3), FmtFixed(im.Residual, 4)}));
    }
    add("Pictures measured / model / residual of every image: protocol window, printout and _FITS.png.");

    add("");
    add("DFTFRINGE EXPORT");
    // The caveat changes only the wording; both branches state that the export is allowed.
    const std::string caveat = RonchiCaveatText(in.Observations, in.Validated, v);
    if (!caveat.empty())
    {
        add("Allowed with a warning: the exported .wft is the evaluated map of the measured modes (single pass).");
        add("EXPORT WARNING: " + caveat);
    }
    else
        add("Allowed: the exported .wft is the evaluated map of the measured modes (single pass).");
    const std::string excluded = ExcludedTermsText(in.FitOptions);
    if (!excluded.empty())
        add("Not in the exported map (excluded from the quality by the options): " + excluded +
            " - the measured values are in RESULTS.");

    add("");
    if (!in.InputText.empty())
    {
        add("INPUT");
        add(platform::TrimRight(in.InputText));
        add("");
    }
    const TRonchiOptics& o = in.Optics;
    const TRonchiFitOptions& f = in.FitOptions;
    add("INSTRUMENT AND SET-UP");
    add("Aperture [mm]: " + FmtFixed(o.Aperture, 3));
    // The lower bound on the aperture avoids a division by zero. A focal length of 1600 mm with an
    // aperture of 200 mm prints f/8.00.
    add("Focal length [mm]: " + FmtFixed(o.FocalLength, 3) + "  (f/" +
        FmtFixed(o.FocalLength / std::max(o.Aperture, 1e-9), 2) + ")");
    add("Central obstruction [-]: " + FmtFixed(o.Obstruction, 3));
    add("Wavelength [nm]: " + FmtFixed(w, 1));
    add(o.PassMode == TRonchiPassMode::rpmDoublePass
            ? "Geometry: double pass (autocollimation against a flat); the model doubles W, the result is single pass"
            : "Geometry: single pass (star at focus)");
    // One grating density is printed for the whole set, taken from the first observation.
    if (!in.Observations.empty())
        add("Grating [lines/mm]: " + FmtFixed(in.Observations[0].Grating.LinesPerMm, 3));
    if (f.PositionFree)
        add("Relative grating position: free for each image (z from the line count)");
    else
    {
        add("Tolerance of the relative grating position [mm]: " + FmtFixed(f.PositionTol, 4));
        // The second tolerance is printed only where it adds something: both are positive, it is
        // tighter than the general one, and at least two images were entered at the same z.
        if (f.PositionTol > 0 && f.SamePositionTol > 0 && f.SamePositionTol < f.PositionTol &&
            HasSameEnteredZ(in.Observations))
            add("Tolerance of the z difference of images at the same entered z [mm]: " +
                FmtFixed(f.SamePositionTol, 4));
    }
    add(f.AngleFree ? "Relative grating angle: free for each image"
                    : "Tolerance of the relative grating angle [deg]: " + FmtFixed(f.AngleTol, 3));
    // The cost ratio is printed only for an automatic choice, since it compares the best choice of
    // sides with the second best.
    if (in.SideAuto)
        add("Side of focus: chosen automatically (cost ratio best / second " + FmtFixed(in.SideCostRatio, 3) + ")");

    add("");
    add("EVALUATION");
    add("Piston, tilt and defocus: not measured by Ronchi (always removed)");
    add("Coma removed from the quality: " + YesNoText(f.ExcludeComa));
    add("Astigmatism removed from the quality: " + YesNoText(f.ExcludeAstigmatism));
    add("Spherical aberration removed from the quality: " + YesNoText(f.ExcludeSpherical));
    add("Map: modal wavefront of the measured modes, " + std::to_string(r.Wavefront.Wavefront.Width()) + " px grid");

    add("");
    add("RESULTS (single pass)");
    // RMS, PV and Strehl use the filtered values, while the line for all measured modes uses
    // ModalRms; the two RMS figures can therefore differ.
    const double rms = r.Wavefront.FilteredRms, pv = r.Wavefront.FilteredPv;
    // Both values are in nanometres, so the quotient is in wavelengths: 27.5 nm at 550 nm prints
    // 0.0500 lambda.
    add(platform::Format("RMS [nm]: %s   (%s lambda)", {FmtFixed(rms, 2), FmtFixed(rms / w, 4)}));
    add(platform::Format("PV [nm]: %s   (%s lambda)", {FmtFixed(pv, 2), FmtFixed(pv / w, 4)}));
    add("Strehl (Marechal): " + FmtFixed(roddier::StrehlFromRms(rms, w), 4));
    add("RMS of all measured modes [nm]: " + FmtFixed(r.Wavefront.ModalRms, 2));

    add("");
    add("MEASURED MODES [nm] (circle Zernike, RMS-normalised, single pass)");
    add(in.Validated ? "Name\tn\tm\tValue\t1-sigma stat.\tsystematic\ttotal\tStatus"
                     : "Name\tn\tm\tValue\t1-sigma stat.\tStatus");
    for (size_t j = 0; j < r.Modes.size(); ++j)
    {
        const TRonchiMode& m = r.Modes[j];
        const std::string name = framework::ZernikeTermName(m.N, m.M);
        const std::string status = ModeStatusText(r, int32_t(j));
        // The systematic and total columns need a validation that supplies a total for this mode.
        // The size test also protects the direct access to v.TotalNm[j]; without a total the mode
        // falls to the shorter row.
        if (Flag(r.Fitted, j) && in.Validated && j < v.TotalNm.size())
            add(platform::Format("%s\t%d\t%d\t%s\t%s\t%s\t%s\t%s",
                                 {name, m.N, m.M, FmtFixed(m.Value, 2), FmtFixed(At(r.Sigma, j), 2),
                                  FmtFixed(At(v.SystematicNm, j), 2), FmtFixed(v.TotalNm[j], 2), status}));
        else if (Flag(r.Fitted, j))
            add(platform::Format("%s\t%d\t%d\t%s\t%s\t%s",
                                 {name, m.N, m.M, FmtFixed(m.Value, 2), FmtFixed(At(r.Sigma, j), 2), status}));
        else if (Flag(r.PoorlyDetermined, j))
            add(platform::Format("%s\t%d\t%d\t(%s)\t(%s)\t%s", {name, m.N, m.M, FmtFixed(At(r.Estimate, j), 1),
                                                                FmtFixed(At(r.EstimateSigma, j), 1), status}));
        else
            add(platform::Format("%s\t%d\t%d\t-\t-\t%s", {name, m.N, m.M, status}));
    }
    add("Values in parentheses: estimate of a poorly determined mode, not used in the map and RMS.");
    add("Largest correlation of a measured mode: " + FmtFixed(r.MaxCorrelation, 3));

    add("");
    add("FIT");
    add(platform::Format("Starts: %d, iterations: %d, RMS residual (normalised intensity): %s",
                         {r.Starts, r.Iterations, FmtFixed(r.RmsResidual, 4)}));
    add(platform::Format("Common grating offset [mm]: %s, common rotation [deg]: %s",
                         {FmtFixed(r.CommonOffset, 4), FmtFixed(r.CommonRotation, 3)}));
    // Repeats the images with more digits and the line blur, then adds the validity of the set-up
    // for each.
    for (size_t i = 0; i < r.Images.size(); ++i)
    {
        const TRonchiImageFit& im = r.Images[i];
        add(platform::Format("%s: z %s mm (%s), line normal %s deg, line blur %s, duty %s, correlation %s, residual %s",
                             {im.Name, FmtFixed(im.Distance, 4),
                              std::string(im.Distance < 0 ? "before focus" : "behind focus"),
                              FmtFixed(im.NormalAngle, 3), FmtFixed(im.LineBlur, 3), FmtFixed(im.Duty, 3),
                              FmtFixed(im.Correlation, 4), FmtFixed(im.Residual, 4)}));
        if (i < in.Observations.size())
        {
            // Works on a copy of the entered grating and replaces its distance with the fitted
            // one, so the line count and shear describe the position the fit found. Fitted images
            // and observations are paired by index, hence the bounds check before it.
            TRonchiGrating g = in.Observations[i].Grating;
            g.Distance = im.Distance;
            const TRonchiValidity validity = RonchiSetupValidity(o, g);
            // OrderShear is a fraction of the pupil: 0.015 prints as 1.50 %.
            add("  lines across the pupil " + FmtFixed(validity.LinesAcross, 2) + ", shear of the diffraction orders " +
                FmtFixed(100 * validity.OrderShear, 2) + " % of the pupil" +
                (validity.Warning.empty() ? std::string() : " - " + validity.Warning));
        }
    }

    add("");
    add("VALIDATION");
    if (in.Validated)
    {
        // The summary comes first, then one line per check with its status, value and limit, so a
        // failed check can be judged by how far it missed.
        add(v.Summary);
        for (const TRonchiCheck& c : v.Checks)
            add(UserFormat("[%s] %s: %.4g (limit %.4g) - %s",
                           {CheckStatusText(c), c.Name, c.Value, c.Limit, platform::Trim(c.Text)}));
    }
    else
        add("Not performed.");

    add("");
    if (!r.Warnings.empty())
    {
        add("WARNINGS");
        add(r.Warnings);
        add("");
    }
    // These are annular coefficients, unlike the circle Zernike modes listed under MEASURED MODES,
    // so values of the same name need not agree.
    add("ZERNIKE COEFFICIENTS OF THE MAP [nm] (annular, as the Roddier result)");
    add("Use\tn\tm\tName\tValue");
    for (const roddier::TZernikeCoefficient& c : r.Wavefront.Coefficients)
        add(platform::Format("%s\t%d\t%d\t%s\t%s",
                             {std::string(c.Used ? "True" : "False"), c.N, c.M, c.Name, FmtFixed(c.Value, 6)}));

    // Every entry gets a line feed, including the last. Input text and warnings may hold several
    // lines within one entry and pass through unchanged.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace ronchi
