// The result texts and the DFTFringe export: lambda fractions, the reliability line, the number
// texts, and a .wft file read back by the framework's reader.

#include "foucault/engine/FoucaultReport.h"

#include "framework/image/OrvoWft.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace foucault;

namespace
{

TFoucaultResult Evaluated(int runs, double obstruction = 0)
{
    TFoucaultMirror m;
    m.ObstructionMm = obstruction;
    TCouderZones zones;
    MakeEqualAreaZones(zones, 8, m.DiameterMm, 0);
    TReadingRuns list;
    for (int j = 0; j < runs; ++j)
    {
        TReadingRun run;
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
    EXPECT_EQ(FormatFloatOrDash(NAN, 3), "-");
    EXPECT_EQ(FormatFloatOrDash(1.23456, 3), "1.235");
    EXPECT_EQ(FormatFloatOrDash(-12.5, 1), "-12.5");
    EXPECT_EQ(FormatFloatOrEmpty(NAN, 4), "");
    EXPECT_EQ(FormatFloatOrEmpty(2.5, 4), "2.5000");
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
    ASSERT_EQ(one.Reliability, TFoucaultReliability::frLimited) << one.ReliabilityText;
    EXPECT_EQ(FoucaultReliabilityText(one),
              "Reliability LIMITED: a single run - the scatter of the readings is unknown, the uncertainty is "
              "estimated from the entered reading accuracy 0.020 mm");
    // Two notes: joined by "; ", each without its leading "- ".
    TFoucaultResult two = one;
    two.ReliabilityText = "- only 3 zones measured (at least 5 recommended)\r\n- only 2 runs (3 or more recommended)";
    EXPECT_EQ(FoucaultReliabilityText(two),
              "Reliability LIMITED: only 3 zones measured (at least 5 recommended); only 2 "
              "runs (3 or more recommended)");
    two.Reliability = TFoucaultReliability::frLow;
    EXPECT_EQ(FoucaultReliabilityText(two).rfind("Reliability LOW: ", 0), 0u);
    two.Reliability = TFoucaultReliability::frNormal;
    EXPECT_EQ(FoucaultReliabilityText(two), "");
    two.Reliability = TFoucaultReliability::frHigh;
    EXPECT_EQ(FoucaultReliabilityText(two), "");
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
    m.ObstructionMm = 40;
    const std::string file = tmp / "wave.wft";
    ExportFoucaultWft(file, r, m, 256);
    framework::TOrvoWftData data;
    ASSERT_EQ(framework::LoadWft(file, 0, 0, data), "");
    EXPECT_EQ(data.GridSize, 256);
    EXPECT_NEAR(data.Diameter, 200, 1e-6);
    EXPECT_NEAR(data.Roc, 2000, 1e-6);
    EXPECT_NEAR(data.Lambda, 550, 1e-6);
    EXPECT_NEAR(data.Obstruction, 0.2, 1e-6);
    TDoubleMatrix map;
    TByteMask mask;
    BuildFoucaultWavefrontMap(r, m, 256, map, mask);
    double worst = 0, peak = 0;
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x)
            if (mask[y][x] && data.Mask[y][x])
            {
                worst = std::max(worst, std::abs(data.Map[y][x] - map[y][x]));
                peak = std::max(peak, std::abs(map[y][x]));
            }
    EXPECT_GT(peak, 1);
    EXPECT_LT(worst, 1e-3 * peak + 1e-3);

    TFoucaultResult failed;
    try
    {
        ExportFoucaultWft(tmp / "none.wft", failed, m, 256);
        FAIL() << "no error for a failed result";
    }
    catch (const EFoucaultError& e)
    {
        EXPECT_STREQ(e.what(), "No result to export.");
    }
}
