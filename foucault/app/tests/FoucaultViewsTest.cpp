// The result pages, the readings charts and the image evaluation views of the OrvoFoucault window:
// texts, tables and chart series from results of the engine's generator and from constructed
// results; the Zernike fit of the map against numpy's least squares; screenshots of the pages.
#include "foucault/app/FoucaultDraw.h"
#include "foucault/app/tests/FoucaultFormDriver.h"
#include "foucault/engine/tests/FoucaultTruth.h"
#include "framework/image/OrvoZernike.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <cmath>
#include <fstream>
#include <sstream>

using namespace foucault;
using namespace foucault_test;

namespace
{

// A result with every figure set to a known value.
TFoucaultResult Constructed(TFoucaultReliability grade, bool astig)
{
    // The figures carry more decimals than the texts print, so the rounding shows: 61.26 must
    // appear as 61.3 and 0.8766 as 0.877. Tests change single fields of the copy they get.
    TFoucaultResult r;
    r.Ok = true;
    r.Reliability = grade;
    // The engine's form of the notes: one per line, CR LF between them, each begun with "- ". The
    // banner has to turn it into "few runs; noisy zone 3".
    r.ReliabilityText = "- few runs\r\n- noisy zone 3";
    r.WavefrontPvNm = 61.26;
    r.WavefrontRmsNm = 12.04;
    r.Strehl = 0.8766;
    r.SurfacePvNm = 30.6;
    r.SurfaceRmsNm = 6.02;
    r.BestConic = -0.95;
    // NaN stands for a figure that could not be determined. The summary must then leave out the
    // "+-" part and the correction instead of printing nan.
    r.BestConicSigma = NAN;
    r.ConicPercent = NAN;
    r.MlPassed = true;
    r.MlRatioBest = 0.5;
    r.MlRatioRef = 0.75;
    r.RunsUsed = 2;
    r.ZonesMeasured = 3;
    // The astigmatism figures below are filled in either way, so a text that ignores AstigValid
    // would show them and fail the comparison.
    r.AstigValid = astig;
    r.AstigPvNm = 40;
    r.AstigRmsNm = 8;
    r.AstigDeltaRMm = 0.4;
    r.AstigDeltaRSigmaMm = 0.05;
    r.TotalPvNm = 80;
    r.TotalRmsNm = 14.5;
    r.TotalStrehl = 0.8;
    // One zone that is used but has neither a measured reading nor a sigma, while its aberration
    // and surface values are finite.
    TZoneResult z;
    z.Used = true;
    z.CentreMm = 25.5;
    z.IdealMm = 0.1625;
    z.MeasuredMm = NAN;
    z.DiffMm = 0.001;
    z.SigmaMm = NAN;
    z.TaMm = 0.00123;
    z.TolMm = 0.0061;
    z.SurfaceNm = -3.25;
    z.ReadingCount = 2;
    r.Zones = {z};
    return r;
}

TEST(FoucaultResultTexts, BannerHeadlineAndSummary)
{
    struct TCase
    {
        TFoucaultReliability Grade;
        platform::TColor Colour;
        const char* Name;
    };
    // The last entry casts 7, a value outside the named grades. It must come out with the colour
    // and name of LOW, so an unknown grade does not look better than the worst known one.
    const TCase grades[] = {{TFoucaultReliability::frLow, platform::RGBToColor(255, 160, 160), "LOW"},
                            {TFoucaultReliability::frLimited, platform::RGBToColor(255, 240, 160), "LIMITED"},
                            {TFoucaultReliability::frNormal, platform::RGBToColor(200, 240, 208), "NORMAL"},
                            {TFoucaultReliability::frHigh, platform::RGBToColor(176, 240, 176), "HIGH"},
                            {TFoucaultReliability(7), platform::RGBToColor(255, 160, 160), "LOW"}};
    for (const TCase& c : grades)
    {
        EXPECT_EQ(ReliabilityColour(c.Grade), c.Colour) << c.Name;
        EXPECT_EQ(ReliabilityCaption(Constructed(c.Grade, false)),
                  std::string("Reliability ") + c.Name +
                      ": few runs; noisy zone 3.   Wavefront PV 61.3 nm, RMS 12.0 nm, Strehl 0.877")
            << c.Name;
    }
    // With AstigValid set, the first figures are marked as the symmetric part and the totals
    // including the astigmatism follow.
    const TFoucaultResult astig = Constructed(TFoucaultReliability::frHigh, true);
    EXPECT_EQ(ReliabilityCaption(astig),
              "Reliability HIGH: few runs; noisy zone 3.   Wavefront PV 61.3 nm, RMS 12.0 nm, "
              "Strehl 0.877 (rotationally symmetric part).   Astigmatism PV 40.0 nm; with it "
              "RMS 14.5 nm, Strehl 0.800");
    EXPECT_EQ(WavefrontHeadline(astig), "Wavefront at the focus: PV 61.3 nm, RMS 12.0 nm, Strehl 0.877 (symmetric "
                                        "part);  with the astigmatism RMS 14.5 nm, Strehl 0.800.  Reliability HIGH.");

    TFoucaultMirror mirror;
    TOpticsResult optics; // not valid: its Strehl is printed all the same
    // The lambda fractions come from the mirror's default wavelength of 550 nm: 550 / 61.26 gives
    // lambda/9.0 and 550 / 12.04 gives lambda/45.7. The last argument is the number of zones in
    // the measurement and ends up in "zones 3 of 8".
    std::vector<std::string> lines =
        ResultSummaryLines(Constructed(TFoucaultReliability::frNormal, false), optics, mirror, 8);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Wavefront PV 61.3 +- 0.0 nm (lambda/9.0), RMS 12.0 +- 0.0 nm (lambda/45.7), Strehl 0.877 +- "
                        "0.000 (PSF 0.000)");
    EXPECT_EQ(lines[1], "Surface PV 30.6 nm, RMS 6.0 nm. Best fit conic -0.950.");
    EXPECT_EQ(lines[2], "Millies-Lacroix |TA| <= 1.22 lambda f / D: passed (worst zone 0.50 x tolerance at the best "
                        "focus for the criterion, 0.75 x at the reference). Runs 2, zones 3 of 8.");
    // The fullest summary: finite conic figures extend the second line, the astigmatism adds a
    // fourth and the warnings a fifth.
    TFoucaultResult full = astig;
    full.BestConicSigma = 0.0123;
    full.ConicPercent = 95.04;
    full.AstigSignificant = false;
    // Each CR LF must become a single space, since the warnings share one summary line.
    full.Warnings = "zone 2 read once\r\nzone 5 out of order";
    lines = ResultSummaryLines(full, optics, mirror, 8);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "Surface PV 30.6 nm, RMS 6.0 nm. Best fit conic -0.950 +- 0.012, correction 95.0 %.");
    EXPECT_EQ(lines[3], "Astigmatism (axes 0 / 90 deg): R0 - R90 0.4000 +- 0.0500 mm, wavefront PV 40.0 nm "
                        "(lambda/13.8), RMS 8.0 nm (not significant). With the astigmatism: PV 80.0 nm, RMS 14.5 nm, "
                        "Strehl 0.800 (map, PSF, MTF include it).");
    EXPECT_EQ(lines[4], "WARNING: zone 2 read once zone 5 out of order");
}

TEST(FoucaultResultCharts, ProfileThinningZoneMarksAndTaRange)
{
    TFoucaultMirror mirror;
    const TCouderZones zones = {{10, 40}, {40, 70}, {70, 100}};
    // Pairs of profile samples and points expected in the chart. The counts follow a whole-number
    // step of n / 300: 599 samples still give step 1, 600 give step 2 with 300 points plus the
    // last sample, and 1001 give step 3 with 334 points plus the last.
    const std::pair<size_t, size_t> lengths[] = {{0, 0}, {1, 1}, {300, 300}, {599, 599}, {600, 301}, {1001, 335}};
    for (const auto& [n, points] : lengths)
    {
        TFoucaultResult r = Constructed(TFoucaultReliability::frHigh, false);
        for (size_t i = 0; i < n; ++i)
        {
            // The radius equals the sample's index, so the X of the last chart point tells which
            // sample it came from.
            r.ProfileR.push_back(double(i));
            r.ProfileNm.push_back(double(i) * 0.5);
        }
        framework::TGraphSeriesArray series;
        framework::TGraphOptions o;
        ProfileChart(r, mirror, zones, series, o);
        // The number of series does not depend on the profile: surface, wavefront and zone centres
        // are there even when it is empty.
        ASSERT_EQ(series.size(), 3u);
        EXPECT_EQ(series[0].X.size(), points) << n;
        if (n > 0)
        {
            EXPECT_EQ(series[0].X.back(), double(n - 1)) << "the last point is always kept";
            // Reflection doubles a surface error in the wavefront, so the second series is twice
            // the first.
            EXPECT_EQ(series[1].Y.back(), 2 * series[0].Y.back());
        }
        // Neighbouring zones share a border, and each border is marked once: three zones give four
        // marks.
        EXPECT_EQ(o.XMarks, (TDoubleVector{10, 40, 70, 100}));
        EXPECT_EQ(o.XMax, 100);
    }
    // Zone centres: a zone not used leaves no point.
    TFoucaultResult r = Constructed(TFoucaultReliability::frHigh, false);
    // Appending an element of the vector to itself is allowed by the standard, even when the
    // vector has to grow.
    r.Zones.push_back(r.Zones[0]);
    r.Zones[1].Used = false;
    framework::TGraphSeriesArray series;
    framework::TGraphOptions o;
    ProfileChart(r, mirror, zones, series, o);
    EXPECT_EQ(series[2].Y[0], -3.25);
    // The unused zone keeps its place as a NaN, so the points stay in step with the zone indices.
    EXPECT_TRUE(std::isnan(series[2].Y[1]));

    // The y range of the transverse aberration: the tolerance t = 1.22 lambda f / D, or the worst zone.
    const double t = 1.22 * 550e-6 * 1000 / 200 * 1000;
    // With the default mirror t is 3.355 um. The limit is the larger of 2 t and 1.15 times the
    // worst |TA|: 1.23 um stays below, so 6.71 um is used, while 20 um gives 23 and -30 um gives
    // 34.5.
    struct TCase
    {
        double TaMm;
        double Expected;
    };
    for (const TCase& c : {TCase{0.00123, 2 * t}, TCase{0.02, 1.15 * 20}, TCase{-0.03, 1.15 * 30}})
    {
        TFoucaultResult ta = Constructed(TFoucaultReliability::frHigh, false);
        ta.Zones[0].TaMm = c.TaMm;
        TransverseAberrationChart(ta, mirror, series, o);
        EXPECT_NEAR(o.YMax, c.Expected, 1e-12) << c.TaMm;
        // The range is symmetric, so the zero line stays in the middle whichever sign the worst
        // zone has.
        EXPECT_EQ(o.YMin, -o.YMax);
        ASSERT_EQ(series.size(), 3u);
        EXPECT_EQ(series[1].X.size(), 40u);
        EXPECT_NEAR(series[1].Y[0], t, 1e-12);
        EXPECT_TRUE(series[2].Name.empty()) << "the lower tolerance has no legend entry";
    }
    TFoucaultMirror flat = mirror;
    // A diameter of 0 puts a zero under the fraction 1.22 lambda f / D; the axis limit must stay
    // finite all the same.
    flat.DiameterMm = 0;
    TransverseAberrationChart(Constructed(TFoucaultReliability::frHigh, false), flat, series, o);
    EXPECT_TRUE(std::isfinite(o.YMax));
}

TEST(FoucaultReadingsCharts, RunsAlignedToTheIdealCurve)
{
    TFoucaultMeasurement m = DefaultFoucaultMeasurement();
    MakeEqualAreaZones(m.Zones, 4, 200, 10);
    // The lambda refers to m, so it gives the ideal reading for the settings at the time of the
    // call. It is used here before the reading direction is changed below.
    auto ideal = [&](size_t k) { return TargetReading(m.Mirror, ZoneCentre(m.Mirror, m.Zones[k])); };
    for (int j = 0; j < 12; ++j)
    {
        TReadingRun run = NewReadingRun("run " + std::to_string(j + 1), 4);
        // Each run is the ideal curve moved by a constant, 0 for the first and 5.5 for the
        // twelfth. A constant is just what the alignment takes out, so every deviation must come
        // out as zero.
        for (size_t k = 0; k < 4; ++k)
            run.Values[k] = ideal(k) + 0.5 * j;
        m.Runs.push_back(run);
    }
    // Three special runs: run 2 is switched off but still drawn, run 3 has no reading and is left
    // out of both charts, and run 4 covers two of the four zones.
    m.Runs[1].Enabled = false;
    m.Runs[2].Values.assign(4, NAN);
    m.Runs[3].Values.resize(2); // a missing tail counts as not read
    framework::TGraphSeriesArray readings, deviations;
    framework::TGraphOptions ro, doo;
    ReadingsCharts(m, readings, deviations, ro, doo);
    ASSERT_EQ(readings.size(), 12u) << "the ideal curve and 11 runs with readings";
    ASSERT_EQ(deviations.size(), 11u);
    EXPECT_EQ(readings[0].Name, "ideal");
    EXPECT_EQ(readings[0].X.size(), 41u);
    // The ideal curve takes index 0 in the readings chart, so run 2 is at index 2 there and at
    // index 1 among the deviations, where its name also lacks the "(off)".
    EXPECT_EQ(readings[2].Name, "run 2 (off)");
    EXPECT_EQ(deviations[1].Name, "run 2");
    for (const auto& d : deviations)
        for (double v : d.Y)
        {
            // Gaps are NaN, and a NaN would fail the comparison with zero.
            if (!std::isnan(v))
            {
                EXPECT_NEAR(v, 0, 1e-12) << d.Name;
            }
        }
    // Run 3 is missing from the list, so index 2 holds run 4.
    EXPECT_TRUE(std::isnan(deviations[2].Y[3])) << "run 4 read two zones";
    // run 12 (index 11, the eleventh with readings) has the colour of run 2 (index 1).
    EXPECT_EQ(deviations[10].Color, ZoneColours[11 % 10]);
    // By its place in the list, 10, the run would get colour 0. The colour goes by the run's own
    // index, so it does not shift when another run has no readings.
    EXPECT_EQ(deviations[10].Color, ZoneColours[1]);
    EXPECT_TRUE(ro.IncludeZero && ro.ZeroLine);
    EXPECT_EQ(ro.XMax, 100);

    // Readings towards the mirror are mirrored before the offset.
    m.Mirror.ReadingsIncreaseAway = false;
    // Negating the values together with the changed flag describes the same mirror, so the
    // deviations must vanish again. An offset alone could not do that, as the curve would slope
    // the wrong way.
    for (auto& run : m.Runs)
        for (double& v : run.Values)
            v = -v;
    ReadingsCharts(m, readings, deviations, ro, doo);
    for (const auto& d : deviations)
        for (double v : d.Y)
        {
            if (!std::isnan(v))
            {
                EXPECT_NEAR(v, 0, 1e-12) << d.Name;
            }
        }
}

TEST(FoucaultZernike, MapCoefficientsAgreeWithNumpyLeastSquares)
{
    // A smooth map with NaN cells and a masked-out corner, fitted with 45 terms.
    const int n = 24;
    framework::TDoubleMatrix map(n, n);
    framework::TByteMask mask(n, n);
    // The centre lies at 11.5, between two cells, so x and y run from -1 to 1 across the 24 cells.
    // Rows count downwards, hence y is c - j.
    const double c = (n - 1) / 2.0;
    orvo::testing::TTempDir dir;
    std::ofstream rows(dir.File("rows.csv"));
    // 17 significant digits carry a double through text unchanged; fewer would add an error to the
    // reference fit.
    rows.precision(17);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
        {
            const double x = (k - c) / c, y = (c - j) / c;
            // The sine is no polynomial, so 45 terms cannot reproduce the map exactly. The two
            // fits then have to agree on a true least-squares solution with a remainder.
            map[j][k] = 30 * x * x - 12 * y + 5 * x * y * y + std::sin(3 * x);
            mask[j][k] = x * x + y * y <= 1.0 ? 1 : 0;
            // This cell lies at about x 0.04, y 0.57, inside the disc, so the mask does not hide
            // the NaN and the fit itself has to skip it.
            if (j == 5 && k == 12)
                map[j][k] = NAN;
            // The reference must use the same cells as the fit under test: inside the mask and
            // finite.
            if (mask[j][k] && std::isfinite(map[j][k]))
            {
                // A row holds the 45 basis values and then the map value, which the script splits
                // off as the last column.
                for (int t = 0; t < 45; ++t)
                    rows << framework::ZernikeValue(t, x, y) << ",";
                rows << map[j][k] << "\n";
            }
        }
    // Closing flushes the rows to disk before the other process reads them.
    rows.close();
    TDoubleVector coefficients;
    // Degree 8 gives 9 * 10 / 2 = 45 terms, the number written per row above.
    MapZernikeCoefficients(coefficients, map, mask, 8);
    ASSERT_EQ(coefficients.size(), 45u);
    const orvo::testing::TToolResult fit = orvo::testing::RunTool({std::getenv("ORVO_PYTHON"), "-c",
                                                                   "import numpy as np,sys\n"
                                                                   "a=np.loadtxt(sys.argv[1],delimiter=',')\n"
                                                                   "c,*_=np.linalg.lstsq(a[:,:-1],a[:,-1],rcond=None)\n"
                                                                   "print(' '.join(repr(float(v)) for v in c))",
                                                                   dir.File("rows.csv")});
    ASSERT_EQ(fit.ExitCode, 0) << fit.Output;
    std::istringstream in(fit.Output);
    for (size_t t = 0; t < 45; ++t)
    {
        double v = 0;
        // Stops at the first value that cannot be read, so a short answer is not compared as
        // zeros.
        ASSERT_TRUE(in >> v) << fit.Output;
        EXPECT_NEAR(coefficients[t], v, 1e-9) << t;
    }
    // Not square, or 7 columns: no coefficients.
    for (const auto& [w, h] : {std::pair{7, 7}, std::pair{8, 9}})
    {
        framework::TDoubleMatrix small(h, w);
        framework::TByteMask smallMask(h, w);
        for (int j = 0; j < h; ++j)
            for (int k = 0; k < w; ++k)
            {
                small[j][k] = j + k;
                smallMask[j][k] = 1;
            }
        // Both maps have more cells than the 45 unknowns, 49 and 72, so it is the shape that is
        // refused. On the first pass the vector still holds the 45 values from above and has to be
        // emptied.
        MapZernikeCoefficients(coefficients, small, smallMask, 8);
        EXPECT_TRUE(coefficients.empty()) << w << " x " << h;
    }
}

TEST(FoucaultImageViews, TitlesOfTheFoucaultgram)
{
    TFoucaultImageItem item;
    item.FileName = "/data/night 3/fg_0.25.fit";
    item.KnifeMm = 0.25;
    // The title counts from 1 and drops the folder but keeps the dots of the file name. The knife
    // reading is printed without trailing zeros.
    EXPECT_EQ(FoucaultgramTitle(0, item), "1: fg_0.25.fit, knife 0.25 mm");
    item.Bin = 2;
    // A value without a short decimal form is cut to ten digits, not printed at full double
    // precision.
    item.KnifeMm = 1.0 / 3;
    EXPECT_EQ(FoucaultgramTitle(4, item), "5: fg_0.25.fit, knife 0.3333333333 mm (binned 2x2)");
}

// The banner drops the "- " that begins each note and keeps the dashes inside the notes.
TEST_F(FoucaultFormTest, BannerKeepsTheDashesInsideItsNotes)
{
    const TCaseData d = Data(Case("astig_moving"));
    form->Measurement.Mirror = d.Mirror;
    form->Measurement.Zones = d.Zones;
    form->Measurement.Runs = d.Runs;
    // Zones that end short of the edge: the edge is extrapolated.
    while (form->Measurement.Zones.back().OuterMm >= 0.9 * d.Mirror.DiameterMm / 2)
        form->Measurement.Zones.pop_back();
    // The zones were cut back until the last one ends below 0.9 of the radius, 90 mm for this
    // mirror of 200 mm. Enough of them must be left for an analysis, otherwise the test would say
    // nothing about the banner.
    ASSERT_GE(form->Measurement.Zones.size(), 3u);
    form->MeasurementToControls();
    form->RefreshAll();
    QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
    ASSERT_TRUE(form->Result.Ok) << form->StatusText();
    const std::string banner = form->lbReliability->text().toStdString();
    // The note itself contains " - ", which must come through unchanged. The colon in front shows
    // that it directly follows the grade.
    EXPECT_NE(banner.find(": the outermost zone ends before 90 % of the radius - the edge is extrapolated."),
              std::string::npos)
        << banner;
    // A marker left in place would stand right after the colon of the caption.
    EXPECT_EQ(banner.find(": - "), std::string::npos) << banner;
}

TEST_F(FoucaultFormTest, ResultPagesFromTheGeneratorAndWithoutAResult)
{
    EXPECT_EQ(form->lbReliability->text().toStdString(), "No result yet - press Analyze.");
    EXPECT_EQ(form->lbWfInfo->text().toStdString(), "No result yet - press Analyze.");
    // One row is the heading alone, so the table has no zones.
    EXPECT_EQ(form->gridResult->rowCount(), 1);
    EXPECT_TRUE(form->MemoSummary->toPlainText().isEmpty());

    const TCaseData d = Data(Case("astig_moving"));
    form->Measurement.Mirror = d.Mirror;
    form->Measurement.Zones = d.Zones;
    form->Measurement.Runs = d.Runs;
    form->MeasurementToControls();
    form->RefreshAll();
    ASSERT_TRUE(form->Analyze(true)) << form->StatusText();
    // A reference to the form's own result, so the comparisons below use what the window shows. It
    // is not read again after the failure further down.
    const TFoucaultResult& r = form->Result;
    EXPECT_EQ(form->lbReliability->text().toStdString(), ReliabilityCaption(r));
    EXPECT_EQ(form->pnReliability->palette().color(QPalette::Window),
              platform::ColorToQColor(ReliabilityColour(r.Reliability)));
    EXPECT_EQ(form->lbWfInfo->text().toStdString(), WavefrontHeadline(r));
    // Row 0 is the heading, which puts zone i in row i + 1.
    ASSERT_EQ(form->gridResult->rowCount(), int(r.Zones.size()) + 1);
    ASSERT_EQ(form->gridResult->columnCount(), 10);
    EXPECT_EQ(Text(form->gridResult, 0, 6), "TA [um]");
    EXPECT_EQ(Text(form->gridResult, 1, 1), platform::FormatFixed(r.Zones[0].CentreMm, 2));
    EXPECT_EQ(Text(form->gridResult, 1, 9), std::to_string(r.Zones[0].ReadingCount));
    const std::vector<std::string> lines =
        ResultSummaryLines(r, form->OpticsResult, form->Measurement.Mirror, int(d.Zones.size()));
    // Three lines are fixed, the astigmatism adds the fourth and any warnings share a fifth.
    EXPECT_EQ(lines.size(), r.Warnings.empty() ? 4u : 5u) << "with the astigmatism line";
    EXPECT_EQ(form->MemoSummary->toPlainText().split('\n').size(), int(lines.size()));
    for (QWidget* page : {form->tsResult, form->tsResultWf, form->tsReadings})
    {
        form->PageMain->setCurrentWidget(page);
        QApplication::processEvents();
        // The redraw is called directly, so the picture does not depend on when the timer would
        // fire.
        form->tmRedrawTimer();
        platform::testing::KeepShot(form.get(), "orvofoucault_typed_" + page->objectName().toStdString());
    }
    // A failed analysis: "No result: " and the reason on both pages, an empty table and summary.
    form->AnalysisFailed("no readings", true);
    EXPECT_EQ(form->lbReliability->text().toStdString(), "No result: no readings");
    EXPECT_EQ(form->lbWfInfo->text().toStdString(), "No result: no readings");
    EXPECT_EQ(form->gridResult->rowCount(), 1);
    EXPECT_TRUE(form->MemoSummary->toPlainText().isEmpty());
    EXPECT_EQ(form->pnReliability->palette().color(QPalette::Window), platform::ColorToQColor(platform::clBtnFace));
}

TEST_F(FoucaultFormTest, ImageEvaluationTablesAndTexts)
{
    // Without zone entries: one empty row, the info text left as it was.
    form->lbImageInfo->setText("before");
    form->ShowImageEvaluation();
    // The heading and one blank row.
    EXPECT_EQ(form->gridImageZones->rowCount(), 2);
    EXPECT_EQ(Text(form->gridImageZones, 1, 0), "");
    EXPECT_EQ(form->lbImageInfo->text().toStdString(), "before");

    // Two zones of a made-up series: the contrast of the first passes zero at knife 0.1, its null,
    // while that of the second stays negative and has none.
    TImageSeriesResult& s = form->SeriesResult;
    s.KnifeMm = {0, 0.1, 0.2};
    s.Zones.resize(2);
    s.Zones[0].Contrast = {-0.5, 0, 0.5};
    s.Zones[0].Null = 0.1;
    s.Zones[0].NullSigma = 0.002;
    s.Zones[0].Status = "ok";
    s.Zones[1].Contrast = {-0.9, -0.8, -0.7};
    // A missing null is NaN and must give an empty cell, with the reason in the status column.
    s.Zones[1].Null = NAN;
    s.Zones[1].NullSigma = NAN;
    s.Zones[1].Status = "no null";
    s.NullCount = 1;
    // 200.26 is shown as 200.3, and PupilAuto adds "(automatic)".
    s.Pupil = {200.26, 180, 150, true};
    s.PupilAuto = true;
    s.Notes = "stripes removed";
    form->ShowImageEvaluation();
    EXPECT_EQ(Text(form->gridImageZones, 0, 1), "null [mm]");
    EXPECT_EQ(Text(form->gridImageZones, 1, 1), "0.1000");
    EXPECT_EQ(Text(form->gridImageZones, 2, 1), "");
    EXPECT_EQ(Text(form->gridImageZones, 2, 3), "no null");
    EXPECT_EQ(form->lbImageInfo->text().toStdString(),
              "Contrast d = (I right - I left) / (I right + I left) of the zone windows; the null of a zone is the "
              "knife reading where d = 0 (fit of erfinv(d)).\nImages used: 3; zones with a null: 1 of 2.\nPupil x "
              "200.3, y 180.0, r 150.0 px (automatic).\nstripes removed");

    // The single-image view: an invalid result shows its error.
    form->SingleShown = true;
    form->SingleResult.ImageIndex = 0;
    form->SingleResult.Error = "no grey pixels";
    form->SingleResult.Notes = "knife far out";
    form->ShowImageEvaluation();
    // The error goes to the line of the single image and the notes to the general info text,
    // replacing the series text there.
    EXPECT_EQ(form->lbSingleInfo->text().toStdString(), "no grey pixels");
    EXPECT_EQ(form->lbImageInfo->text().toStdString(), "knife far out");
    EXPECT_EQ(Text(form->gridImageZones, 0, 1), "reading [mm]");
    // A valid one, after the zone list was shortened: every reading listed.
    TSingleImageResult& r = form->SingleResult;
    // The error text from above is still set; Valid decides that the readings are shown instead.
    r.Valid = true;
    // Seven readings with one NaN, which agrees with the 6 zones in range. The row count must
    // follow this list, giving 7 rows and the heading, and not the measurement's shorter zone
    // list.
    r.ZoneReading = {0.2, NAN, 0.9, 1.5, 2.0, 2.2, 2.4};
    r.ZoneSigma = {0.01, NAN, 0.01, 0.01, 0.01, 0.01, 0.01};
    r.ZoneNote.assign(7, "");
    r.ZonesInRange = 6;
    r.ShadowWidth = 0.0304;
    form->ShowImageEvaluation();
    EXPECT_EQ(form->gridImageZones->rowCount(), 8);
    EXPECT_EQ(Text(form->gridImageZones, 2, 1), "");
    // Index 0 is shown as image 1, and the width of 0.0304 mm as 30.4 um.
    EXPECT_EQ(form->lbSingleInfo->text().toStdString(), "Image 1: readings in 6 of 7 zones, shadow width 30.4 um.");
}

} // namespace
