/*
 * Checks the text of the Ronchi protocol without loading or fitting an image. Tests take a filled
 * structure from Input(), change the fields they are about, pass it to BuildRonchiProtocol and
 * split the text with Lines. Fixed positions are read by index, other lines are looked up whole
 * with Has. The program version and the user decimal separator are set by calls outside that
 * structure and outlast a test, so a test that depends on one sets it first. The last test calls
 * the small formatting helpers directly.
 */
#include "ronchi/shared/RonchiReport.h"

#include "platform/classlib/UserDecimal.h"
#include "testing/CommaLocale.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <vector>

namespace ronchi
{
namespace
{

// std::getline yields no extra empty line after a final newline, so lines.back() is the last line
// of text, while blank lines inside the protocol keep their place and their index.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// The whole line must be equal, including tabs and blanks; where it stands in the protocol is not
// tested.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Two images in two directions on one side of focus, three modes (measured, poorly
// determined, not determined), one annular coefficient.
TRonchiReportInput Input()
{
    TRonchiReportInput in;
    in.Title = "ORVORONCHI - RONCHI ANALYSIS PROTOCOL";
    in.ResultTime = "2026-12-28 01:00:00";
    // The trailing blanks and the final newline are deliberate input: the INPUT block is expected
    // to show img2.png without them, followed by a single empty line.
    in.InputText = "img1.png\nimg2.png  \n";
    in.Optics.Aperture = 200;
    in.Optics.FocalLength = 1000;
    in.Optics.Wavelength = 550;
    // The three tolerance lines expected under INSTRUMENT AND SET-UP (0.0200, 0.0020 and 0.500)
    // come from these defaults, so changing a default changes the expected text.
    in.FitOptions = DefaultFitOptions();
    for (int32_t i = 0; i < 2; ++i)
    {
        TRonchiObservation o;
        o.Name = "img" + std::to_string(i + 1);
        o.Grating.LinesPerMm = 10;
        o.Grating.NormalAngle = 90.0 * i;
        o.Grating.Distance = -2.5;
        in.Observations.push_back(std::move(o));
        TRonchiImageFit f;
        f.Name = "img" + std::to_string(i + 1);
        // The fitted z and angle differ slightly from the entered -2.5 and 0 or 90, so the output
        // shows that the fitted values are printed: -2.501 in the table, -2.5012 in the line per
        // image. The negative sign reads as before focus.
        f.Distance = -2.5012;
        f.NormalAngle = 90.0 * i + 0.125;
        f.LineBlur = 0.08;
        f.Duty = 0.5;
        f.Correlation = 0.98765;
        f.Residual = 0.01234;
        in.FitResult.Images.push_back(f);
    }
    TRonchiFitResult& r = in.FitResult;
    // Entry i of the vectors below belongs to mode i, so they must keep the same length and order.
    // Mode 0 is fitted and prints 41.26 with sigma 1.50; mode 1 is only poorly determined and
    // prints its estimate in brackets, (12.3) and (20.6); mode 2 is neither and prints dashes.
    r.Modes = {MakeRonchiMode(4, 0, 41.256), MakeRonchiMode(3, 1, 0), MakeRonchiMode(2, 2, 0)};
    r.Sigma = {1.5, 0, 0};
    r.Fitted = {true, false, false};
    r.PoorlyDetermined = {false, true, false};
    r.Estimate = {0, 12.34, 0};
    r.EstimateSigma = {0, 20.55, 0};
    r.Unmeasurable = {false, false, false};
    r.Layout.ImageCount = 2;
    r.Layout.GroupCount = 2;
    r.Layout.GroupNormal = {0, 90};
    r.Layout.GroupBefore = {1, 1};
    r.Layout.GroupBehind = {0, 0};
    r.Layout.ImageGroup = {0}; // the second image has no direction entry
    r.Layout.OneSideOnly = true;
    r.Layout.SidesConsistent = true;
    r.MaxCorrelation = 0.4321;
    r.Starts = 3;
    r.Iterations = 42;
    r.RmsResidual = 0.02;
    // 5 rows by 241 columns: the unequal sides show that the grid size in the protocol, 241 px, is
    // the number of columns.
    r.Wavefront.Wavefront = TDoubleImage(5, 241, 0.0);
    r.Wavefront.FilteredRms = 27.5;
    r.Wavefront.FilteredPv = 110;
    r.Wavefront.ModalRms = 30.25;
    roddier::TZernikeCoefficient c;
    c.N = 4;
    c.M = 0;
    c.Name = "Spherical";
    // Differs from the 41.256 of the same mode above, so the closing coefficient table, which
    // prints 41.200000, is seen to use this list and not the modes.
    c.Value = 41.2;
    c.Used = true;
    r.Wavefront.Coefficients = {c};
    return in;
}

TEST(RonchiReport, NotValidatedProtocol)
{
    // An empty version has to appear as (unknown).
    SetRonchiProgramVersion("");
    const std::vector<std::string> lines = Lines(BuildRonchiProtocol(Input()));
    // An assertion and not an expectation, because the fixed indices below would read past the end
    // of a short protocol.
    ASSERT_GT(lines.size(), 40u);
    EXPECT_EQ(lines[0], "ORVORONCHI - RONCHI ANALYSIS PROTOCOL");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Program version: (unknown)");
    EXPECT_EQ(lines[3], "Result time: 2026-12-28 01:00:00");
    EXPECT_EQ(lines[4], "Method: joint image fit of 2 Ronchigram(s), geometric model (docs/Ronchi.md)");
    EXPECT_EQ(lines[5], "RESULT STATUS: not validated - orientation only");
    EXPECT_EQ(lines[6], "RELIABILITY: LIMITED - not validated (the set allows NORMAL after a passed validation)");
    EXPECT_EQ(lines[7], "WARNING: Reliability LIMITED - see CONFIGURATION AND LIMITATIONS");
    EXPECT_EQ(lines[8], "  The absolute RMS / PV / Strehl below are an orientation value only.");
    EXPECT_EQ(lines[10], "CONFIGURATION AND LIMITATIONS");
    // Consecutive lines, compared one by one from the IMAGES heading on. Derived values: f/5.00 is
    // 1000 / 200, 0.0500 lambda is 27.5 / 550 and 0.2000 lambda is 110 / 550. The Strehl value is
    // exp(-(2 pi x 0.05)^2), about 0.906. The second image shows a dash as its direction because
    // ImageGroup has no entry for it.
    const std::vector<std::string> expected = {
        "IMAGES OF THE FIT",
        "#\tImage\tDirection\tLine normal [deg]\tSide of focus\tz [mm]\tDuty\tCorrelation\tResidual",
        "1\timg1\t1\t0.13\tbefore\t-2.501\t0.50\t0.988\t0.0123",
        "2\timg2\t-\t90.13\tbefore\t-2.501\t0.50\t0.988\t0.0123",
        "Pictures measured / model / residual of every image: protocol window, printout and _FITS.png.",
        "",
        "DFTFRINGE EXPORT",
        "Allowed with a warning: the exported .wft is the evaluated map of the measured modes (single pass).",
        "EXPORT WARNING: The result is not validated - orientation only. Use the exported wavefront as an "
        "orientation only.",
        "",
        "INPUT",
        "img1.png",
        "img2.png",
        "",
        "INSTRUMENT AND SET-UP",
        "Aperture [mm]: 200.000",
        "Focal length [mm]: 1000.000  (f/5.00)",
        "Central obstruction [-]: 0.000",
        "Wavelength [nm]: 550.0",
        "Geometry: single pass (star at focus)",
        "Grating [lines/mm]: 10.000",
        "Tolerance of the relative grating position [mm]: 0.0200",
        "Tolerance of the z difference of images at the same entered z [mm]: 0.0020",
        "Tolerance of the relative grating angle [deg]: 0.500",
        "",
        "EVALUATION",
        "Piston, tilt and defocus: not measured by Ronchi (always removed)",
        "Coma removed from the quality: no",
        "Astigmatism removed from the quality: no",
        "Spherical aberration removed from the quality: no",
        "Map: modal wavefront of the measured modes, 241 px grid",
        "",
        "RESULTS (single pass)",
        "RMS [nm]: 27.50   (0.0500 lambda)",
        "PV [nm]: 110.00   (0.2000 lambda)",
        "Strehl (Marechal): " + FmtFixed(std::exp(-std::pow(2 * 3.141592653589793 * 27.5 / 550, 2)), 4),
        "RMS of all measured modes [nm]: 30.25",
        "",
        "MEASURED MODES [nm] (circle Zernike, RMS-normalised, single pass)",
        "Name\tn\tm\tValue\t1-sigma stat.\tStatus",
    };
    // The block is found by its heading, so lines added or removed in the configuration section
    // above do not shift the comparison.
    const auto start = std::find(lines.begin(), lines.end(), "IMAGES OF THE FIT");
    ASSERT_NE(start, lines.end());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(*(start + ptrdiff_t(i)), expected[i]) << i;
    // The first row under the column heading; the three modes follow in the order of r.Modes.
    auto it = start + ptrdiff_t(expected.size());
    // Cutting at the first tab drops the name column, so the wording of the mode names is left
    // open here.
    EXPECT_EQ(it[0].substr(it[0].find('\t')), "\t4\t0\t41.26\t1.50\tmeasured");
    EXPECT_EQ(it[1].substr(it[1].find('\t')), "\t3\t1\t(12.3)\t(20.6)\tpoorly determined - not used");
    EXPECT_EQ(it[2].substr(it[2].find('\t')), "\t2\t2\t-\t-\tnot determined - set to 0");
    EXPECT_TRUE(Has(lines, "Largest correlation of a measured mode: 0.432"));
    EXPECT_TRUE(Has(lines, "Starts: 3, iterations: 42, RMS residual (normalised intensity): 0.0200"));
    // Input() sets neither the offset nor the rotation, so these are the defaults of the fit
    // result.
    EXPECT_TRUE(Has(lines, "Common grating offset [mm]: 0.0000, common rotation [deg]: 0.000"));
    EXPECT_TRUE(Has(lines, "img2: z -2.5012 mm (before focus), line normal 90.125 deg, line blur 0.080, duty 0.500, "
                           "correlation 0.9877, residual 0.0123"));
    EXPECT_TRUE(Has(lines, "Not performed."));
    EXPECT_EQ(lines.back(), "True\t4\t0\tSpherical\t41.200000");
    EXPECT_EQ(lines[lines.size() - 2], "Use\tn\tm\tName\tValue");
}

TEST(RonchiReport, ValidatedAndEdgeCases)
{
    SetRonchiProgramVersion("1.2.3");
    TRonchiReportInput in = Input();
    // With no title the protocol falls back to a built-in one, and with no result time it supplies
    // a time itself. That time is not known in advance, so only its form is matched below.
    in.Title.clear();
    in.ResultTime.clear();
    in.Validated = true;
    in.Validation.Ok = true;
    in.Validation.Summary = "All checks passed: the measured coefficients are determined by the images.";
    // Parallel to the modes again. The total for mode 0 is the statistical 1.5 and the systematic
    // 2 added in quadrature: sqrt(2.25 + 4) = 2.5.
    in.Validation.SystematicNm = {2, 0, 0};
    in.Validation.TotalNm = {2.5, 0, 0};
    // The blanks around the text must be gone in the output, and the value is shortened to four
    // significant digits: 0.123456 becomes 0.1235.
    AddValidationCheck(in.Validation, "multi-start", true, "  6 starts ok.  ", true, 0.123456, 10);
    in.SideAuto = true;
    in.SideCostRatio = 0.5;
    in.FitOptions.ExcludeComa = true;
    in.FitOptions.ExcludeSpherical = true;
    // The image count in the method line follows the observations, not the fitted images, of which
    // two remain: it becomes 0, and the grating line disappears.
    in.Observations.clear();
    // A zero aperture must not divide by zero: the expected f-number 1000000000000.00 is 1000 /
    // 1e-9.
    in.Optics.Aperture = 0;
    const std::vector<std::string> lines = Lines(BuildRonchiProtocol(in));
    EXPECT_EQ(lines[0], "ORVORODDIER - RONCHI ANALYSIS PROTOCOL");
    EXPECT_EQ(lines[2], "Program version: 1.2.3");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("Result time: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
        << lines[3];
    EXPECT_EQ(lines[4], "Method: joint image fit of 0 Ronchigram(s), geometric model (docs/Ronchi.md)");
    EXPECT_EQ(lines[5], "RESULT STATUS: reliable (all validation checks passed)");
    for (const std::string& l : lines)
    {
        EXPECT_EQ(l.find("The absolute RMS / PV / Strehl below"), std::string::npos);
        // rfind with position 0 tests only the start of the line, so npos means that the line does
        // not begin with this text.
        EXPECT_EQ(l.rfind("Grating [lines/mm]", 0), std::string::npos);
        EXPECT_EQ(l.rfind("  lines across the pupil", 0), std::string::npos);
    }
    EXPECT_TRUE(Has(lines, "Focal length [mm]: 1000.000  (f/1000000000000.00)"));
    EXPECT_TRUE(Has(lines, "Side of focus: chosen automatically (cost ratio best / second 0.500)"));
    // Excluding a term takes it out of the exported map only; its measured value stays in RESULTS.
    EXPECT_TRUE(Has(lines, "Not in the exported map (excluded from the quality by the options): coma, spherical "
                           "aberration - the measured values are in RESULTS."));
    // The systematic and total columns are absent from the heading of the protocol without
    // validation.
    EXPECT_TRUE(Has(lines, "Name\tn\tm\tValue\t1-sigma stat.\tsystematic\ttotal\tStatus"));
    bool found = false;
    for (const std::string& l : lines)
        found = found || (l.find("\t4\t0\t41.26\t1.50\t2.00\t2.50\tmeasured") != std::string::npos);
    EXPECT_TRUE(found);
    EXPECT_TRUE(Has(lines, "[ok] multi-start: 0.1235 (limit 10) - 6 starts ok."));
    EXPECT_TRUE(Has(lines, "Coma removed from the quality: yes"));
}

// The head's step-9 line after a validation with a warning and after a failed one, and the
// check lines of a failed validation.
TEST(RonchiReport, WarningAndFailedValidation)
{
    SetRonchiProgramVersion("1.2.3");
    TRonchiReportInput in = Input();
    in.Validated = true;
    // The test sets Ok in neither half, so it is this flag that separates the warning status from
    // the failed one below.
    in.Validation.Warning = true;
    in.Validation.Summary = "1 check(s) with a warning (residual): s.";
    AddValidationCheck(in.Validation, "residual", true, "structure", true, 1.25, 1);
    // The check is added as passed and marked afterwards through back(), so this must directly
    // follow the call that adds it. The mark wins over the pass: the line starts with [WARNING]
    // and not [ok].
    in.Validation.Checks.back().Warning = true;
    std::vector<std::string> lines = Lines(BuildRonchiProtocol(in));
    EXPECT_EQ(lines[5], "RESULT STATUS: coefficients valid, absolute RMS / PV / Strehl underestimated (validation "
                        "warning)");
    EXPECT_TRUE(Has(lines, "  The absolute RMS / PV / Strehl below are underestimated (structure above the fitted "
                           "modes)."));
    EXPECT_TRUE(Has(lines, "[WARNING] residual: 1.25 (limit 1) - structure"));

    // Starts from an empty result; otherwise the residual check and the warning flag of the first
    // half would still be there.
    in.Validation = TRonchiValidationResult{};
    in.Validation.Summary = "1 check(s) failed (leave-one-out): f.";
    // The closing semicolon stays in the printed line; only surrounding blanks are trimmed.
    AddValidationCheck(in.Validation, "leave-one-out", false, "without img2: fit failed;", true, 12.5, 10);
    lines = Lines(BuildRonchiProtocol(in));
    EXPECT_EQ(lines[5], "RESULT STATUS: orientation only - not reliable (validation failed)");
    EXPECT_TRUE(Has(lines, "  The absolute RMS / PV / Strehl below are an orientation value only."));
    EXPECT_TRUE(Has(lines, "1 check(s) failed (leave-one-out): f."));
    EXPECT_TRUE(Has(lines, "[FAILED] leave-one-out: 12.5 (limit 10) - without img2: fit failed;"));
}

// Under a comma locale the check values take the comma; every fixed number keeps the point.
TEST(RonchiReport, CommaLocaleOnlyInTheCheckValues)
{
    TRonchiReportInput in = Input();
    in.Validated = true;
    in.Validation.Ok = true;
    // The limit is 2.5 here and not 10, so that both numbers of the line have a decimal separator
    // to show.
    AddValidationCheck(in.Validation, "multi-start", true, "6 starts ok.", true, 0.123456, 2.5);
    // Builds the protocol anew at each call, so it sees the separator or locale in force at that
    // moment.
    auto check = [&](const char* what)
    {
        const std::vector<std::string> lines = Lines(BuildRonchiProtocol(in));
        EXPECT_TRUE(Has(lines, "[ok] multi-start: 0,1235 (limit 2,5) - 6 starts ok.")) << what;
        EXPECT_TRUE(Has(lines, "Aperture [mm]: " + FmtFixed(in.Optics.Aperture, 3))) << what;
        // The expected aperture line above is itself built with FmtFixed and would follow it to a
        // comma, so the point is checked separately.
        EXPECT_NE(FmtFixed(in.Optics.Aperture, 3).find('.'), std::string::npos);
        EXPECT_EQ(FmtFixed(1.5, 2), "1.50") << what;
        EXPECT_EQ(RonchiFloatStr(0.25), "0.25") << what;
    };
    platform::SetUserDecimalSeparator(',');
    check("injected comma");
    // Takes the injected comma away, so that the second round has to get its comma from the locale
    // and later tests do not inherit it.
    platform::SetUserDecimalSeparator('\0');
    orvo::testing::TCommaLocale comma;
    // The locale round runs only if the locale could be activated; otherwise the injected comma is
    // the whole test.
    if (comma.Active())
        check("comma locale");
}

// One image: one row of the IMAGES table, the one-image consistency line and grade.
TEST(RonchiReport, OneImageProtocol)
{
    SetRonchiProgramVersion("1.2.3");
    TRonchiReportInput in = Input();
    // Observations, fitted images and layout each hold their own count or lists and must be cut
    // down together. ImageGroup already has a single entry.
    in.Observations.resize(1);
    in.FitResult.Images.resize(1);
    in.FitResult.Layout.ImageCount = 1;
    in.FitResult.Layout.GroupCount = 1;
    in.FitResult.Layout.GroupNormal = {0};
    in.FitResult.Layout.GroupBefore = {1};
    in.FitResult.Layout.GroupBehind = {0};
    const std::vector<std::string> lines = Lines(BuildRonchiProtocol(in));
    EXPECT_EQ(lines[4], "Method: joint image fit of 1 Ronchigram(s), geometric model (docs/Ronchi.md)");
    // Counted and not just searched for, so that a repeated row for the image would fail too.
    int32_t imageRows = 0;
    for (const std::string& l : lines)
    {
        imageRows += l.rfind("1\timg1\t", 0) == 0 ? 1 : 0;
        EXPECT_NE(l.rfind("2\timg2\t", 0), 0u) << l;
    }
    EXPECT_EQ(imageRows, 1);
    EXPECT_TRUE(Has(lines, "Consistency check: not possible (one image).")) << BuildRonchiProtocol(in);
    EXPECT_TRUE(Has(lines, "Not performed."));
}

TEST(RonchiReport, SmallFormatters)
{
    EXPECT_EQ(FmtFixed(1.5, 2), "1.50");
    EXPECT_EQ(FmtFixed(1234.5678, 3), "1234.568");
    // A half is rounded away from zero; rounding to even would give 2.
    EXPECT_EQ(FmtFixed(2.5, 0), "3");
    EXPECT_EQ(RonchiFloatStr(0.1), "0.1");
    EXPECT_EQ(RonchiFloatStr(-2.5), "-2.5");
    // The exponent has a capital E and no padding zero, unlike the 1e-07 of printf.
    EXPECT_EQ(RonchiFloatStr(1e-7), "1E-7");
    EXPECT_EQ(YesNoText(true), "yes");
    EXPECT_EQ(YesNoText(false), "no");
    TRonchiFitOptions o;
    // Default options exclude nothing, which gives an empty text and not a word such as none.
    EXPECT_EQ(ExcludedTermsText(o), "");
    o.ExcludeAstigmatism = true;
    o.ExcludeSpherical = true;
    EXPECT_EQ(ExcludedTermsText(o), "astigmatism, spherical aberration");
    TRonchiObservations obs(2);
    obs[0].Grating.Distance = 1.0;
    // A difference of 5e-10 mm still counts as the same entered z, while 0.001 mm does not, so the
    // comparison allows for rounding noise but not for a real step.
    obs[1].Grating.Distance = 1.0 + 5e-10;
    EXPECT_TRUE(HasSameEnteredZ(obs));
    obs[1].Grating.Distance = 1.001;
    EXPECT_FALSE(HasSameEnteredZ(obs));
}

} // namespace
} // namespace ronchi
