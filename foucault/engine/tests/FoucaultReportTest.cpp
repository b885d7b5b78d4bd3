// The result texts and the DFTFringe export: lambda fractions, the reliability line, the number
// texts, and a .wft file read back by the framework's reader.

#include "foucault/engine/FoucaultReport.h"

#include "framework/image/OrvoWft.h"
#include "platform/classlib/DateTime.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace foucault;

namespace
{

// Builds measurements from ideal zone readings, runs them through the evaluation and compares the
// texts and the exported map with expected values. Evaluated gives a bare result for the
// reliability and export tests, while Measurement fills a whole document with title, mirror, zones
// and runs for the protocol tests. The protocol tests compare the whole text with a stored golden
// file through Golden, then check lines whose expected wording stands in the test itself. Results
// that failed or were filled by hand cover the branches that a good measurement does not reach.
// All inputs are fixed numbers, the date included, so the texts repeat from run to run.
TFoucaultResult Evaluated(int runs, double obstruction = 0)
{
    // The mirror keeps its default figures apart from the obstruction. A caller that later hands a
    // mirror to the export or the map builder has to set the same obstruction on it, as
    // WftExportReadsBack does with 40 mm.
    TFoucaultMirror m;
    m.ObstructionMm = obstruction;
    TCouderZones zones;
    MakeEqualAreaZones(zones, 8, m.DiameterMm, 0);
    TReadingRuns list;
    for (int j = 0; j < runs; ++j)
    {
        TReadingRun run;
        // Runs alternate between the axes 0 and 90 deg, so two runs are the least that cover both.
        // The offsets for four runs are 0, 0.201, 0.002 and 0.003 mm: run 2 stands out by 0.2 mm,
        // which separates the 90 deg axis from the 0 deg axis.
        run.Axis = j % 2 ? 90 : 0;
        for (const TCouderZone& z : zones)
            run.Values.push_back(IdealReading(m, ZoneCentre(m, z), -0.8) + 0.001 * j + (j == 1 ? 0.2 : 0.0));
        list.push_back(run);
    }
    return EvaluateFoucault(m, zones, list);
}

} // namespace

TEST(FoucaultReport, NumberTexts)
{
    // NaN stands for "no value" in both formatters: one prints a dash for tables, the other leaves
    // the field empty. Numbers are rounded to the given digits and padded with zeros, so 2.5 with
    // 4 digits gives 2.5000.
    EXPECT_EQ(FormatFloatOrDash(NAN, 3), "-");
    EXPECT_EQ(FormatFloatOrDash(1.23456, 3), "1.235");
    EXPECT_EQ(FormatFloatOrDash(-12.5, 1), "-12.5");
    EXPECT_EQ(FormatFloatOrEmpty(NAN, 4), "");
    EXPECT_EQ(FormatFloatOrEmpty(2.5, 4), "2.5000");
    // The divisor is the wavelength over the error: 550 / 55 = 10.0 and 550 / 137.5 = 4.0. Zero,
    // NaN and an error as tiny as 1e-10 nm all end in "inf", so neither a division by zero nor a
    // divisor of 5.5e12 reaches the text.
    EXPECT_EQ(LambdaFraction(0, 550), "lambda/inf");
    EXPECT_EQ(LambdaFraction(1e-10, 550), "lambda/inf");
    EXPECT_EQ(LambdaFraction(55, 550), "lambda/10.0");
    EXPECT_EQ(LambdaFraction(137.5, 550), "lambda/4.0");
    EXPECT_EQ(LambdaFraction(NAN, 550), "lambda/inf");
}

TEST(FoucaultReport, ReliabilityLineKeepsTheDashesInsideNotes)
{
    // One run: "a single run - the scatter ..." keeps its dash.
    TFoucaultResult one = Evaluated(1);
    ASSERT_TRUE(one.Ok);
    // The level is asserted before the wording, because the line begins with it and a different
    // level would make the text comparison below hard to read. The note itself is streamed as the
    // explanation.
    ASSERT_EQ(one.Reliability, TFoucaultReliability::frLimited) << one.ReliabilityText;
    EXPECT_EQ(FoucaultReliabilityText(one),
              "Reliability LIMITED: a single run - the scatter of the readings is unknown, the uncertainty is "
              "estimated from the entered reading accuracy 0.020 mm");
    // Two notes: joined by "; ", each without its leading "- ".
    TFoucaultResult two = one;
    // The copy keeps Ok from the evaluated result, and the two notes are put in by hand in the
    // form the evaluation uses: one note per line, each starting with "- ", separated by CR LF.
    two.ReliabilityText = "- only 3 zones measured (at least 5 recommended)\r\n- only 2 runs (3 or more recommended)";
    EXPECT_EQ(FoucaultReliabilityText(two),
              "Reliability LIMITED: only 3 zones measured (at least 5 recommended); only 2 "
              "runs (3 or more recommended)");
    two.Reliability = TFoucaultReliability::frLow;
    // rfind with start position 0 can match at the very beginning only, so this is a prefix test
    // that does not scan the rest of the line.
    EXPECT_EQ(FoucaultReliabilityText(two).rfind("Reliability LOW: ", 0), 0u);
    // Normal and high reliability give an empty line although ReliabilityText still holds notes:
    // the level decides, not the presence of notes.
    two.Reliability = TFoucaultReliability::frNormal;
    EXPECT_EQ(FoucaultReliabilityText(two), "");
    two.Reliability = TFoucaultReliability::frHigh;
    EXPECT_EQ(FoucaultReliabilityText(two), "");
    // A result that is not Ok gives no line even at the level frLow, which would print for a good
    // result. The success flag is therefore looked at before the level.
    TFoucaultResult failed;
    failed.Reliability = TFoucaultReliability::frLow;
    EXPECT_EQ(FoucaultReliabilityText(failed), "");
}

TEST(FoucaultReport, WftExportReadsBack)
{
    orvo::testing::TTempDir tmp;
    // Runs on both axes with different zeros: astigmatism in the map.
    const TFoucaultResult r = Evaluated(4, 40);
    ASSERT_TRUE(r.Ok);
    ASSERT_TRUE(r.AstigValid);
    TFoucaultMirror m;
    // This mirror must match the one inside Evaluated, since the result and the mirror go to the
    // export as separate arguments. The obstruction comes back as a fraction of the diameter: 40 /
    // 200 = 0.2.
    m.ObstructionMm = 40;
    const std::string file = tmp / "wave.wft";
    ExportFoucaultWft(file, r, m, 256);
    framework::TOrvoWftData data;
    // LoadWft reports failure by its returned text, so an empty string means the file was read.
    // The assertion stops the test here, before the fields of an unread structure are compared.
    ASSERT_EQ(framework::LoadWft(file, 0, 0, data), "");
    EXPECT_EQ(data.GridSize, 256);
    EXPECT_NEAR(data.Diameter, 200, 1e-6);
    EXPECT_NEAR(data.Roc, 2000, 1e-6);
    EXPECT_NEAR(data.Lambda, 550, 1e-6);
    EXPECT_NEAR(data.Obstruction, 0.2, 1e-6);
    TDoubleMatrix map;
    TByteMask mask;
    // The expected map is built again on the same 256 grid, so that both maps can be compared
    // pixel by pixel without resampling.
    BuildFoucaultWavefrontMap(r, m, 256, map, mask);
    double worst = 0, peak = 0;
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x)
            if (mask[y][x] && data.Mask[y][x])
            {
                worst = std::max(worst, std::abs(data.Map[y][x] - map[y][x]));
                peak = std::max(peak, std::abs(map[y][x]));
            }
    // The peak guards the comparison that follows: with empty masks or a flat map, worst would
    // stay 0 and pass without having compared anything.
    EXPECT_GT(peak, 1);
    // The tolerance has a part relative to the peak and a small absolute part, which leaves room
    // for the digits lost in a text file. For a peak of 100 the largest accepted difference is
    // 0.101.
    EXPECT_LT(worst, 1e-3 * peak + 1e-3);

    TFoucaultResult failed;
    try
    {
        ExportFoucaultWft(tmp / "none.wft", failed, m, 256);
        // Reached when the export returns normally. An exception of another type is not caught
        // here and fails the test through the framework.
        FAIL() << "no error for a failed result";
    }
    catch (const EFoucaultError& e)
    {
        EXPECT_STREQ(e.what(), "No result to export.");
    }
}

namespace
{

TFoucaultMeasurement Measurement(int runs, TFoucaultSource source)
{
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    m.Title = "200 mm f/5";
    m.Mirror.Source = source;
    MakeEqualAreaZones(m.Zones, 6, m.Mirror.DiameterMm, 10);
    for (int j = 0; j < runs; ++j)
    {
        TReadingRun run = NewReadingRun("Run " + std::to_string(j + 1), 6);
        run.Axis = j % 2 ? 90 : 0;
        // The scatter is a fixed pattern instead of random numbers, so the golden texts can be
        // reproduced. For run 1 (j = 0) the additions over the zones are 0, 0.01, 0.02, 0, 0.01,
        // 0.02 mm; for run 2 (j = 1) the pattern starts one step later, at 0.01.
        for (int z = 0; z < 6; ++z)
            run.Values[size_t(z)] =
                IdealReading(m.Mirror, ZoneCentre(m.Mirror, m.Zones[size_t(z)]), -0.85) + 0.01 * ((j * 7 + z) % 3);
        m.Runs.push_back(run);
    }
    // The gap in zone 5 is made when other runs still read that zone. With one run it would lower
    // the number of measured zones to 5 of 6 and change the expected lines.
    if (runs > 1)
        m.Runs[0].Values[4] = NAN;
    return m;
}

std::string Golden(const std::string& name, const std::string& text)
{
    const std::string file = orvo::testing::SourcePath("foucault/engine/tests/golden/" + name);
    // With the environment variable set, the stored file is replaced by the new text and read
    // back, so the comparison in the caller then holds by construction. In that mode the separate
    // line checks of the tests are what can still fail, and the changed file needs to be read
    // before it is kept.
    if (std::getenv("ORVO_WRITE_GOLDEN"))
        orvo::testing::WriteTextFile(file, text);
    return orvo::testing::ReadTextFile(file);
}

} // namespace

TEST(FoucaultReport, ProtocolsAgainstGoldenTexts)
{
    // A fixed time instead of the clock: the protocol prints it as "2026-12-24 21:05", and the
    // golden files contain that line.
    const platform::TDateTime when = platform::EncodeDateTime(2026, 12, 24, 21, 5, 0, 0);
    TImageSeriesResult noSeries;
    TOpticsResult noOptics;
    // Beside each golden text, its lines that have a reason of their own: the protocol's line formats
    // on the measurement's inputs (D 200 mm, R 2000 mm, so f = 1000 mm and f/5; reading accuracy
    // 0.02 mm; the test's runs, runs 2 and 4 at 90 deg; zone 5 of run 1 empty when there are more
    // runs, so all 6 zones still read), the texts of the reliability notes and of the source of the
    // uncertainties for one run and for several.
    const std::vector<std::string> common = {"Mirror: 200 mm f/5",
                                             "Diameter: 200.00 mm",
                                             "Radius of curvature: 2000.00 mm (focal length 1000.0 mm, f/5.00)",
                                             "Target conic constant: -1.0000",
                                             "Wavelength: 550.0 nm",
                                             "Accuracy of one reading (single run): 0.020 mm",
                                             "COUDER MASK AND READINGS [mm]"};
    struct Case
    {
        const char* golden;
        int runs;
        TFoucaultSource source;
        std::vector<std::string> lines;
    };
    for (const Case& c :
         {Case{"protocol_one_run.txt",
               1,
               TFoucaultSource::fsMoving,
               {"Light source: moving with the knife", "Zone\tr1\tr2\th\tRun 1", "Reliability: LIMITED",
                "- a single run - the scatter of the readings is unknown, the uncertainty is estimated from the "
                "entered reading accuracy 0.020 mm",
                "Runs used: 1, zones measured: 6 of 6",
                "Uncertainties: Monte Carlo from the entered reading accuracy (1 sigma)"}},
          Case{"protocol_four_runs_fixed.txt",
               4,
               TFoucaultSource::fsFixed,
               {"Light source: fixed", "Zone\tr1\tr2\th\tRun 1\tRun 2 [90 deg]\tRun 3\tRun 4 [90 deg]",
                "Reliability: HIGH", "- enough zones and runs, small scatter of the readings",
                "Runs used: 4, zones measured: 6 of 6",
                "Uncertainties: Monte Carlo from the scatter of the runs (1 sigma)"}}})
    {
        const TFoucaultMeasurement m = Measurement(c.runs, c.source);
        const TFoucaultResult r = EvaluateFoucault(m.Mirror, m.Zones, m.Runs);
        ASSERT_TRUE(r.Ok);
        TDoubleMatrix map;
        TByteMask mask;
        BuildFoucaultWavefrontMap(r, m.Mirror, 256, map, mask);
        TOpticsResult optics;
        // The optics figures are computed from the map of the same result, with the wavelength of
        // the same mirror, so the golden text holds one consistent set of numbers.
        ComputeOpticsResult(map, mask, optics, m.Mirror.WavelengthNm);
        const std::string text = WriteFoucaultProtocolBasic(m, r, noSeries, false, optics, "1.2.3", when);
        EXPECT_EQ(text, Golden(c.golden, text)) << c.golden;
        std::vector<std::string> lines = common;
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(orvo::testing::MissingLines(text, lines), std::vector<std::string>{}) << c.golden;
        EXPECT_NE(text.find("Date: 2026-12-24 21:05\r\n"), std::string::npos);
        EXPECT_NE(text.find("Program version: 1.2.3\r\n"), std::string::npos);
        // Comparing two truth values checks both directions: the section must be there for several
        // runs and must be absent for one. The astigmatism section below follows the same rule,
        // since one run covers a single axis.
        EXPECT_EQ(text.find("Zero of the runs") != std::string::npos, c.runs > 1);
        EXPECT_EQ(text.find("ASTIGMATISM") != std::string::npos, c.runs > 1);
        EXPECT_TRUE(text.ends_with("Each run has its own zero.\r\n"));
    }
    // A failed result ends with its reason; NaN prints "-" in the readings table.
    TFoucaultMeasurement m = Measurement(2, TFoucaultSource::fsMoving);
    TFoucaultResult failed;
    failed.ErrorText = "No run with readings of at least 2 zones is enabled.";
    const std::string text = WriteFoucaultProtocolBasic(m, failed, noSeries, false, noOptics, "1.2.3", 0);
    EXPECT_TRUE(
        text.ends_with("\r\nRESULTS: not available - No run with readings of at least 2 zones is enabled.\r\n"));
    EXPECT_NE(text.find("\t-\t"), std::string::npos);
    EXPECT_NE(text.find("Zone\tr1\tr2\th\tRun 1\tRun 2 [90 deg]\r\n"), std::string::npos);
    // Images without any image evaluation: the images-used line with 0 images and dashes.
    const std::string images = WriteFoucaultProtocolBasic(m, failed, noSeries, true, noOptics, "1.2.3", 0);
    EXPECT_NE(images.find("FOUCAULTGRAMS\r\nImages used: 0, knife readings - .. - mm\r\n"), std::string::npos);
    EXPECT_EQ(text.find("FOUCAULTGRAMS"), std::string::npos);
}

TEST(FoucaultReport, SummaryTexts)
{
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    // The figures are set by hand, so the summary is tested apart from the evaluation. The lambda
    // fractions use the wavelength of the measurement: 110 nm at 550 nm gives lambda/5.0.
    TFoucaultResult r;
    r.Strehl = 0.9512;
    r.WavefrontRmsNm = 0;
    r.WavefrontPvNm = 110;
    EXPECT_EQ(FoucaultSummaryText(m, r), "Strehl 0.951\r\nRMS 0.0 nm (lambda/inf)\r\nPV 110.0 nm (lambda/5.0)");
    // With a valid astigmatism the summary changes over to the Total figures and says so behind
    // the Strehl value. The earlier figures are still set, so a mix-up of the two sets would show
    // as 0.951 or 110.0.
    r.AstigValid = true;
    r.TotalStrehl = 0.8;
    r.TotalRmsNm = 55;
    r.TotalPvNm = NAN;
    EXPECT_EQ(FoucaultSummaryText(m, r),
              "Strehl 0.800 (with astigmatism)\r\nRMS 55.0 nm (lambda/10.0)\r\nPV - nm (lambda/inf)");
}

TEST(FoucaultReport, ProtocolWithTheFoucaultgramSections)
{
    TFoucaultMeasurement m = Measurement(1, TFoucaultSource::fsMoving);
    m.Runs[0].FromImages = true;
    // The 0.003 mm given here lies below the floor of 0.005 mm per zone that the protocol names
    // for uncertainties taken from images.
    m.Runs[0].Sigmas.assign(6, 0.003);
    for (int i = 0; i < 3; ++i)
    {
        TFoucaultImageItem item;
        // The paths need not exist, since the writer uses the names and knife readings held in the
        // items. In the text the directory is dropped: "/data/fg1.fits" becomes "fg1.fits".
        item.FileName = "/data/fg" + std::to_string(i) + ".fits";
        item.KnifeMm = 0.5 * i;
        m.Images.push_back(std::move(item));
    }
    m.DarkFrame.Enabled = true;
    m.DarkFrame.LegacyFile = "/data/darks/dark.fits";
    TImageSeriesResult series;
    series.Valid = true;
    series.KnifeMm = {0, 0.5, 1};
    series.Pupil = {810.25, 602.5, 400, true};
    series.PupilAuto = true;
    series.Signal = 1000;
    series.Noise = 0.021;
    series.Background = 120;
    series.Bin = 2;
    series.Zones.resize(2);
    series.Zones[0] = {{}, {}, 0.2345, 0.0012, "5 points, sigma d 0.004"};
    series.Zones[1] = {{}, {}, NAN, NAN, "no null in the knife range"};
    series.Notes = "Images binned 2x2 (larger side above 1600 px) - less noise, faster.";
    TSingleImageResult single;
    // The index counts from 0 but the protocol counts from 1, so index 1 is printed as image 2,
    // with the file fg1.fits and the knife reading 0.5 * 1 = 0.5000 mm.
    single.ImageIndex = 1;
    single.Valid = true;
    // Widths are held in mm and printed in um: 0.0312 becomes 31.2 um and 0.0011 becomes 1.1 um.
    single.ShadowWidth = 0.0312;
    single.ShadowWidthSigma = 0.0011;
    single.CalibImages = 2;
    single.ZoneReading = {0.5, NAN};
    single.ZoneSigma = {0.002, NAN};
    single.ZoneNote = {"nodes 1-2", "shadow saturated (outside the linear range of the knife)"};
    single.Notes = "Image binned 2x2.";
    const TFoucaultResult r = EvaluateFoucault(m.Mirror, m.Zones, m.Runs);
    ASSERT_TRUE(r.Ok);
    const std::string text = WriteFoucaultProtocol(m, r, series, true, single, TOpticsResult{}, "1.2.3",
                                                   platform::EncodeDateTime(2026, 12, 24, 21, 5, 0, 0));
    EXPECT_EQ(text, Golden("protocol_images.txt", text));
    EXPECT_NE(text.find("Images used: 3, knife readings 0.000 .. 1.000 mm\r\n"), std::string::npos);
    // 810.25 is exact in binary, so this is a true tie; the expected 810.3 means that halves are
    // rounded away from zero, where rounding to even would give 810.2.
    EXPECT_NE(text.find("Pupil x, y, r: 810.3, 602.5, 400.0 px (automatic)\r\n"), std::string::npos);
    EXPECT_NE(text.find("Dark frame subtracted: dark.fits\r\n"), std::string::npos);
    EXPECT_NE(text.find("2\t-\t-\tno null in the knife range\r\n"), std::string::npos);
    EXPECT_NE(text.find("Image: 2 fg1.fits, knife reading 0.5000 mm\r\n"), std::string::npos);
    EXPECT_NE(text.find("Shadow width (calibration): 31.2 um +- 1.1 um from 2 image(s) at known knife steps\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("Uncertainties: Monte Carlo from the fit of the nulls in the Foucaultgrams (1 sigma, at least "
                        "0.005 mm per zone)"),
              std::string::npos);
    // The optics result handed over is a default one, so the block with the PSF figures has to
    // stay out.
    EXPECT_EQ(text.find("Strehl (PSF)"), std::string::npos);
    // The series not evaluated and a single image: the short images block.
    const std::string shortText =
        WriteFoucaultProtocol(m, r, TImageSeriesResult{}, true, single, TOpticsResult{}, "1.2.3", 0);
    EXPECT_NE(shortText.find("Images in the set: 3 (the series is not evaluated - single Foucaultgram below)\r\n"
                             "Measuring axis: 0.0 deg\r\nDark frame subtracted: dark.fits\r\n"),
              std::string::npos);
}
