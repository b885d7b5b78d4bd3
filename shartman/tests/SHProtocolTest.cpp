// The protocol text with a pinned clock (a golden single-pass protocol and the lines of the other
// cases), the short result texts, and the .wft export read back by the landed reader.

#include "shartman/engine/SHProtocol.h"

#include "framework/image/OrvoWft.h"
#include "platform/classlib/Exception.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{

using namespace shartman;
namespace test = orvo::testing;

// Fills a measurement, a reference and a result by hand and checks the protocol, the short texts
// and the export file made from such data. The protocol cases start from the same constructed
// values, so an expected line can be traced back to the number set there; the cases after the
// golden one copy these objects and change a few fields. The clock is handed to the protocol
// builder as a function, which fixes the date line. No value comes from an evaluated image, so
// what is tested is formatting, the choice of lines and the written file.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Handed to the builder as a function, not as a value. The protocol prints it down to the minute,
// so the seconds and milliseconds given here do not show.
platform::TDateTime Clock()
{
    return platform::EncodeDateTime(2026, 12, 27, 22, 5, 0, 0);
}

// A measurement of two images (the second failed to load) with a constructed single-pass result.
void Constructed(TSHMeasurement& m, TSHReference& ref, TSHResult& r)
{
    // The defaults set here show up in the golden text: pitch 150 um over pixel 5 um gives the
    // nominal 30.00 px, and 5 um over 5.2 mm gives 0.962 mrad per px.
    InitMeasurement(m);
    m.Title = "Newton 200";
    m.RefImageFile = "/data/ref.fits";
    m.Images.resize(2);
    m.Images[0].FileName = "/data/a.fits";
    m.Images[0].Eval.Ok = true;
    m.Images[0].Eval.Info.ValidCount = 812;
    m.Images[0].Eval.Info.SaturatedCount = 1;
    m.Images[0].Eval.Info.MaxDeviation = 0.123;
    m.Images[1].FileName = "/data/b.fits";
    // Ok stays unset for this image, so its table row prints dashes for the figures and this
    // message in the note column.
    m.Images[1].Eval.Message = "File not found: /data/b.fits";
    ref.Valid = true;
    ref.Spots.resize(900);
    // Against the nominal 30 px this is 0.12 / 30 = 0.40 %, the deviation in the CALIBRATION
    // block.
    ref.Grid.Pitch = 30.12;
    ref.Grid.RotationDeg = 0.5;
    ref.Grid.RmsResidual = 0.02;
    ref.Description = "reference image ref.fits";
    r.Valid = true;
    r.ZernikeOrder = 2;
    r.ModeCount = 6;
    // Index 0 is piston and gets no row in the coefficient table; 1 to 5 are (1,-1), (1,1),
    // (2,-2), (2,0), (2,2). The vectors of the modes must all have ModeCount entries. 10.125 is
    // exact in binary and prints as 10.13, so halves are rounded away from zero, not to even.
    r.Annular = {0, 1.5, -2.25, 10.125, 4, -3};
    r.AnnularSigma = {0, 0.1, 0.1, 0.5, 0.25, 0.3};
    r.Coefficients = {0, 1.4, -2.2, 10, 3.9, -3.1};
    r.Excluded = {true, true, true, false, true, false};
    r.Pupil = {true, 640, 480.25, 300};
    r.PupilAuto = true;
    r.Lenslets.resize(700);
    r.LensletsAcross = 20;
    r.ImageCount = 1;
    // Positions in ImageRms and the tilts follow this list, not the measurement's images: entry 0
    // belongs to image 0, and image 1 has no entry.
    r.ImageIndex = {0};
    r.ImageRms = {12.34};
    r.ImageTiltX = {150.4};
    r.ImageTiltY = {-20.6};
    r.FitResidual = 3.21;
    r.Reliability = TSHReliability::srNormal;
    r.ReliabilityText = "- one image only (seeing / vibration not averaged, uncertainty from the fit)";
    r.PvNm = 60;
    r.RmsNm = 12.5;
    r.PvSigma = 2;
    r.RmsSigma = 0.5;
    r.ModalPv = 60;
    r.ModalRms = 12.5;
    // NaN stands for a figure that does not exist; it prints as "-" and leaves the rest of its
    // line in place.
    r.ZonalPv = kNaN;
    r.ZonalRms = kNaN;
    r.Strehl = 0.9;
    r.StrehlSigma = 0.01;
    r.DefocusMm = 0.0123;
    r.Astigmatism = 10.9;
    r.Coma = kNaN;
    r.Trefoil = kNaN;
    r.Spherical = kNaN;
    r.Notes = "b.fits: not used - File not found: /data/b.fits";
}

TEST(SHProtocol, GoldenSinglePass)
{
    TSHMeasurement m;
    TSHReference ref;
    TSHResult r;
    Constructed(m, ref, r);
    interferogram::TOpticsResult optics;
    optics.Ok = true;
    optics.Strehl = 0.8765;
    std::string text;
    // The optics result supplies the "Strehl (PSF)" line only, separate from r.Strehl, which makes
    // the Marechal line. Derived figures can be checked by hand: 632.8 / 60 gives lambda/10.5,
    // 632.8 / 12.5 gives lambda/50.6, and the waves column is the coefficient over 632.8, as 1.50
    // / 632.8 = 0.0024.
    BuildProtocolText(text, m, ref, r, optics, "0.1.0", Clock);
    EXPECT_EQ(
        text,
        "ORVOSHARTMAN - PROTOCOL\r\n"
        "Program version: 0.1.0\r\n"
        "Date: 2026-12-27 22:05\r\n"
        "System: Newton 200\r\n"
        "\r\n"
        "SENSOR\r\n"
        "Lenslet pitch: 150.00 um, lenslet focal length 5.200 mm, pixel 5.000 um (nominal pitch 30.00 px)\r\n"
        "Wavelength: 632.8 nm\r\n"
        "Sensitivity: 1 px displacement = 0.962 mrad wavefront slope\r\n"
        "Orientation: as imaged\r\n"
        "\r\n"
        "TESTED SYSTEM\r\n"
        "Test: single pass\r\n"
        "Aperture: 200.00 mm, central obstruction 0.0 %\r\n"
        "Focal length: 1600.00 mm (f/8.00)\r\n"
        "\r\n"
        "CALIBRATION\r\n"
        "Source: Reference image\r\n"
        "Reference image: /data/ref.fits\r\n"
        "Reference: reference image ref.fits\r\n"
        "900 lenslets, pitch 30.120 px (nominal 30.000 px, 0.40 %), rotation 0.500 deg, grid residual 0.020 px\r\n"
        "\r\n"
        "MEASUREMENT IMAGES\r\n"
        "#\tfile\tuse\tspots\tsaturated\tmax shift [pitch]\tRMS [nm]\ttilt x [nm]\ttilt y [nm]\tnote\r\n"
        "1\ta.fits\tyes\t812\t1\t0.12\t12.3\t150\t-21\t\r\n"
        "2\tb.fits\tyes\t-\t-\t-\t-\t-\t-\tFile not found: /data/b.fits\r\n"
        "\r\n"
        "PUPIL AND RECONSTRUCTION\r\n"
        "Pupil x, y, r: 640.0, 480.3, 300.0 px (automatic)\r\n"
        "Lenslets used: 700, 20.0 across the diameter; images used: 1\r\n"
        "Zernike modes: radial order 2, 6 modes (n, m; ANSI order); removed: piston, tilt, defocus\r\n"
        "Wavefront map and statistics: modal (Zernike)\r\n"
        "Slope residual of the modal fit (RMS): 3.2 nm per pupil radius\r\n"
        "\r\n"
        "RESULTS (wavefront error at the focus)\r\n"
        "Reliability: NORMAL\r\n"
        "- one image only (seeing / vibration not averaged, uncertainty from the fit)\r\n"
        "Wavefront PV: 60.0 nm +- 2.0 nm (lambda/10.5)\r\n"
        "Wavefront RMS: 12.5 nm +- 0.5 nm (lambda/50.6)\r\n"
        "Modal PV / RMS: 60.0 / 12.5 nm; zonal PV / RMS: - / - nm\r\n"
        "Strehl (Marechal): 0.900 +- 0.010\r\n"
        "Strehl (PSF): 0.877\r\n"
        "Defocus term 4.0 nm RMS = focus offset 12.3 um\r\n"
        "Astigmatism 10.9, coma -, trefoil -, spherical - nm RMS\r\n"
        "Uncertainties: Monte Carlo from the formal error of the fit (1 sigma, one image)\r\n"
        "\r\n"
        "WARNINGS\r\n"
        "b.fits: not used - File not found: /data/b.fits\r\n"
        "\r\n"
        "ZERNIKE COEFFICIENTS (n, m as Roddier: ANSI order, unit RMS, m > 0 cos, m < 0 sin, angle from x\r\n"
        "towards the lower edge of the image; basis orthonormalised on the pupil mask; wavefront error) [nm]\r\n"
        "n\tm\tterm\tcoef [nm]\tsigma [nm]\twaves\tcircle fit [nm]\tnote\r\n"
        "1\t-1\tTilt Y\t1.50\t0.10\t0.0024\t1.40\tremoved\r\n"
        "1\t1\tTilt X\t-2.25\t0.10\t-0.0036\t-2.20\tremoved\r\n"
        "2\t-2\tAstigmatism 45 deg\t10.13\t0.50\t0.0160\t10.00\r\n"
        "2\t0\tDefocus\t4.00\t0.25\t0.0063\t3.90\tremoved\r\n"
        "2\t2\tAstigmatism 0 deg\t-3.00\t0.30\t-0.0047\t-3.10\r\n"
        "\r\n"
        "METHOD\r\n"
        "Spot displacement d against the reference -> mean wavefront slope over every lenslet\r\n"
        "d * pixel / f_lenslet; least-squares fit of the slopes by the gradients of the circle Zernike\r\n"
        "modes (modal) and Southwell zonal integration. The coefficients are the projections of the modal\r\n"
        "map onto the Zernike basis orthonormalised on the pupil mask (system of OrvoRoddier and\r\n"
        "OrvoRonchi). Several images: slopes averaged, every image fitted alone for the uncertainty.\r\n"
        "Piston and tilt are removed; defocus when chosen (always at the centre of curvature, where the\r\n"
        "expected wavefront of the target conic is subtracted).\r\n");
}

// The line break ties the match to the end of a line, so a line with extra text behind the
// expected one fails. The start is not tied: text in front of the match is allowed.
bool Has(const std::string& text, const std::string& line)
{
    return text.find(line + "\r\n") != std::string::npos;
}

// Each case copies the constructed objects before changing them, so the changes of one case do not
// reach the next.
TEST(SHProtocol, OtherCases)
{
    TSHMeasurement m;
    TSHReference ref;
    TSHResult r;
    Constructed(m, ref, r);
    // Left without Ok, so the PSF Strehl line must be absent from these protocols.
    const interferogram::TOpticsResult none;
    std::string text;

    // Double pass, no title, several images, flips.
    TSHMeasurement dp = m;
    dp.Title.clear();
    dp.System.TestMode = TSHTestMode::tmDoublePass;
    dp.Options.FlipX = dp.Options.InvertSign = true;
    TSHResult r2 = r;
    // The count alone switches the uncertainty line from the formal error of the fit to the
    // scatter of the images.
    r2.ImageCount = 3;
    BuildProtocolText(text, dp, ref, r2, none, "v", Clock);
    EXPECT_EQ(text.find("System: "), std::string::npos);
    EXPECT_TRUE(Has(text, "Test: double pass (autocollimation)"));
    EXPECT_TRUE(Has(text, "Orientation: x flipped sign inverted"));
    EXPECT_TRUE(Has(text, "Uncertainties: Monte Carlo from the scatter of the images and the fit (1 sigma)"));
    EXPECT_EQ(text.find("Strehl (PSF)"), std::string::npos);

    // Centre of curvature with a conic and an order reduced to 3 (10 modes): Z(2,0) only.
    TSHMeasurement cc = m;
    cc.System.TestMode = TSHTestMode::tmCenterOfCurvature;
    // At the centre of curvature FocalMm holds the radius of curvature: 2400 mm gives a focal
    // length of 1200 mm and, over the 200 mm aperture, f/6.00.
    cc.System.FocalMm = 2400;
    TSHResult r3 = r;
    r3.ZernikeOrder = 3;
    r3.ModeCount = 10;
    // resize keeps the first six values and fills only the four new cubic modes, so the last row,
    // (3,3), shows 1.00 and 1 / 632.8 = 0.0016 waves.
    r3.Annular.resize(10, 1.0);
    r3.AnnularSigma.resize(10, 0.1);
    r3.Coefficients.resize(10, 1.0);
    r3.Excluded.resize(10, false);
    // Only index 4, Z(2,0), is set. Z(4,0) would be index 12, which an order of 3 does not reach,
    // so the line names one term.
    r3.RawCoefficients = {0, 0, 0, 0, -25.25, 0, 0, 0, 0, 0};
    r3.SurfacePv = 30;
    r3.SurfaceRms = 6.25;
    r3.BestConic = -0.95;
    r3.BestConicSigma = 0.0125;
    r3.ConicPercent = 95;
    r3.DefocusMm = kNaN;
    BuildProtocolText(text, cc, ref, r3, none, "v", Clock);
    EXPECT_TRUE(Has(text, "Radius of curvature: 2400.00 mm (focal length 1200.0 mm, f/6.00)"));
    EXPECT_TRUE(Has(text, "Target conic constant: -1.0000"));
    EXPECT_TRUE(Has(text, "Surface PV / RMS: 30.0 / 6.3 nm"));
    EXPECT_TRUE(Has(text, "Best fit conic constant: -0.9500 +- 0.0125"));
    EXPECT_TRUE(Has(text, "Correction (fitted / target conic): 95.0 %"));
    EXPECT_TRUE(Has(text, "As measured at the centre of curvature (with the expected spherical aberration, circle "
                          "fit): Z(2,0) -25.3 nm"));
    EXPECT_EQ(text.find("Defocus term"), std::string::npos);
    EXPECT_TRUE(Has(text, "3\t3\tTrefoil X\t1.00\t0.10\t0.0016\t1.00"));

    // A failed result ends after the image table.
    TSHResult bad;
    bad.Message = "No evaluated measurement image.";
    BuildProtocolText(text, m, ref, bad, none, "v", Clock);
    const std::string tail = "\r\n\r\nRESULTS: not available - No evaluated measurement image.\r\n";
    // Stops the test before the subtraction below could wrap around on a text shorter than the
    // tail.
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find("METHOD"), std::string::npos);

    // NaN values print "-", an RMS of 0 "lambda/inf".
    TSHResult nan = r;
    // The two ways a figure can lack a wave fraction are kept apart: NaN prints "-", while a true
    // 0 prints a number and "lambda/inf". The sigmas are still printed.
    nan.PvNm = kNaN;
    nan.RmsNm = 0;
    nan.ImageRms = {kNaN};
    BuildProtocolText(text, m, ref, nan, none, "v", Clock);
    EXPECT_TRUE(Has(text, "Wavefront PV: - nm +- 2.0 nm (-)"));
    EXPECT_TRUE(Has(text, "Wavefront RMS: 0.0 nm +- 0.5 nm (lambda/inf)"));
    EXPECT_TRUE(Has(text, "1\ta.fits\tyes\t812\t1\t0.12\t-\t150\t-21\t"));
}

// Covers the wave fraction, the three-line summary and the one-line reliability note.
TEST(SHProtocol, ShortTexts)
{
    // Zero, negative values and 1e-9 nm count as no error at all, while 1e-8 nm is still divided:
    // 632.8 / 1e-8 = 63280000000.0. The cut lies between the two, which avoids dividing by zero.
    const std::pair<double, const char*> lf[] = {{kNaN, "-"},
                                                 {0, "lambda/inf"},
                                                 {1e-9, "lambda/inf"},
                                                 {-5, "lambda/inf"},
                                                 {63.28, "lambda/10.0"},
                                                 {12.5, "lambda/50.6"},
                                                 {1e-8, "lambda/63280000000.0"}};
    for (const auto& [v, t] : lf)
        EXPECT_EQ(LambdaFraction(v, 632.8), t) << v;

    TSHMeasurement m;
    InitMeasurement(m);
    TSHResult r;
    r.Strehl = 0.9123;
    r.RmsNm = 12.5;
    r.PvNm = kNaN;
    std::string text;
    // The lines are separated by line breaks and the last one has none, unlike the protocol, where
    // each line ends with one.
    SHResultSummaryText(text, m, r);
    EXPECT_EQ(text, "Strehl 0.912\r\nRMS 12.5 nm (lambda/50.6)\r\nPV - nm (-)");
    r.RmsNm = 0;
    SHResultSummaryText(text, m, r);
    EXPECT_EQ(text, "Strehl 0.912\r\nRMS 0.0 nm (lambda/inf)\r\nPV - nm (-)");

    struct Case
    {
        bool valid;
        TSHReliability grade;
        std::string reasons, note;
    };
    // Only LIMITED and LOW of a valid result give a note. The "- " in front of each reason is
    // dropped and the reasons are joined with "; ". NORMAL, HIGH and an invalid result give an
    // empty text.
    const Case cases[] = {
        {true, TSHReliability::srLimited, "- 7 saturated spots\r\n- uncertainty of the RMS 5.5 nm",
         "Reliability LIMITED: 7 saturated spots; uncertainty of the RMS 5.5 nm"},
        {true, TSHReliability::srLow, "- only 5.9 lenslets across the pupil",
         "Reliability LOW: only 5.9 lenslets across the pupil"},
        {true, TSHReliability::srNormal, "- one image only", ""},
        {true, TSHReliability::srHigh, "- enough lenslets", ""},
        {false, TSHReliability::srLow, "- x", ""},
    };
    for (const Case& c : cases)
    {
        TSHResult g;
        g.Valid = c.valid;
        g.Reliability = c.grade;
        g.ReliabilityText = c.reasons;
        // The same string is reused over the cases, so a case expecting "" also shows that the
        // previous note was cleared.
        ReliabilityNoteText(text, g);
        EXPECT_EQ(text, c.note) << c.reasons;
    }
}

TEST(SHProtocol, ExportWft)
{
    TSHMeasurement m;
    InitMeasurement(m);
    m.System.ObstructionPct = 25;
    TSHResult r;
    // Proves that something is thrown; the try block below would pass silently without an
    // exception and serves only to compare the message.
    EXPECT_THROW(ExportWft("x.wft", r, m), platform::Exception);
    try
    {
        ExportWft("x.wft", r, m);
    }
    catch (const platform::Exception& e)
    {
        EXPECT_STREQ(e.what(), "No result to export.");
    }
    r.Valid = true;
    r.Map.Assign(256, 256, 0.0);
    r.Mask.Assign(256, 256, 0);
    for (int32_t i = 0; i < 256; ++i)
        for (int32_t j = 0; j < 256; ++j)
        {
            // Pixel centres on the unit disc, with y upwards: row 0 is the top edge. The inner
            // limit 0.0625 is 0.25 squared, matching the 25 % obstruction. The 20 * x term makes
            // left and right differ, so swapped columns would show.
            const double x = (j + 0.5) / 128 - 1, y = 1 - (i + 0.5) / 128;
            if (x * x + y * y <= 1 && x * x + y * y >= 0.0625)
            {
                r.Mask[i][j] = 1;
                r.Map[i][j] = 50 * (2 * (x * x + y * y) - 1) + 20 * x;
            }
        }
    test::TTempDir dir;
    for (TSHTestMode mode : {TSHTestMode::tmSinglePass, TSHTestMode::tmCenterOfCurvature})
    {
        m.System.TestMode = mode;
        ExportWft(dir / "w.wft", r, m);
        framework::TOrvoWftData d;
        // The loader returns an empty string on success, otherwise the reason.
        const std::string err = framework::LoadWft(dir / "w.wft", 256, 0, d);
        ASSERT_EQ(err, "") << err;
        EXPECT_EQ(d.Lambda, 632.8);
        EXPECT_EQ(d.Diameter, 200);
        // The file stores a radius of curvature. FocalMm already is one at the centre of
        // curvature; in single pass it is doubled, 2 * 1600 = 3200.
        EXPECT_EQ(d.Roc, mode == TSHTestMode::tmCenterOfCurvature ? 1600 : 3200);
        EXPECT_NEAR(d.Obstruction, 0.25, 1e-12);
        EXPECT_TRUE(d.DoNotUseNull);
        ASSERT_EQ(d.Map.Height(), 256);
        // Column 200 is x = 0.566 in row 128, inside the annulus, with a value of about -6.59 nm;
        // the mirrored column would hold about -29.2. Column 128 lies in the obstruction and must
        // be masked.
        EXPECT_NEAR(d.Map[128][200], r.Map[128][200], 1e-3);
        EXPECT_EQ(d.Mask[128][128], 0);
        EXPECT_EQ(d.Mask[128][200], 1);
        EXPECT_NE(test::ReadTextFile(dir / "w.wft").find("\r\n"), std::string::npos);
    }
}

} // namespace
