// The tools' rules without a window: master names (also under a decimal-comma locale), the
// collimation readout's numbers, advice, smoothing and texts, the sensor analysis' refusals in
// their order and the filter offset's log line.

#include "capture/app/core/uMainTools.h"

#include "testing/CommaLocale.h"

#include <cmath>
#include <gtest/gtest.h>

namespace capture
{
namespace
{

TEST(MasterNames, BuiltFromTheFrameAndTheTime)
{
    const orvo::testing::TCommaLocale comma;
    ASSERT_TRUE(comma.Active()) << "de_DE.UTF-8 could not be compiled with localedef";
    struct TCase
    {
        TMasterName Name;
        const char* Expected;
    };
    const TCase cases[] = {
        {{false, 120, 100, 1, 1936, 1096, -10, "20251030_221507"},
         "master_dark_120s_g100_bin1_1936x1096_20251030_221507_-10C.fits"},
        {{true, 0.5, 0, 2, 968, 548, NAN, "20260101_000000"}, "master_flat_0.5s_g0_bin2_968x548_20260101_000000.fits"},
        {{false, 0.0125, 300, 1, 64, 48, 21.6, "20251231_235959"},
         "master_dark_0.013s_g300_bin1_64x48_20251231_235959_22C.fits"},
        {{true, 1.25, 7, 4, 10, 20, -0.4, "x"}, "master_flat_1.25s_g7_bin4_10x20_x_-0C.fits"},
        {{false, 0.0001, 1, 1, 1, 1, 0, "s"}, "master_dark_0s_g1_bin1_1x1_s_0C.fits"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MasterFileName(c.Name), c.Expected);
    EXPECT_EQ(MasterFilePath("/data/cap", cases[1].Name),
              "/data/cap/Masters/master_flat_0.5s_g0_bin2_968x548_20260101_000000.fits");
    EXPECT_EQ(MasterFilePath("/data/cap/", cases[1].Name),
              "/data/cap/Masters/master_flat_0.5s_g0_bin2_968x548_20260101_000000.fits");
}

TEST(CollimationTexts, SignedNumbersAndDirections)
{
    struct TCase
    {
        double Value;
        const char* Signed;
        const char* Direction;
    };
    const TCase cases[] = {
        {0, "+0.00", "in focus"},
        {0.05, "+0.05", "in focus"},
        {-0.0999, "-0.10", "in focus"},
        {0.1, "+0.10", "focuser to a higher position"},
        {-0.1, "-0.10", "focuser to a lower position"},
        {2.345, "+2.35", "focuser to a higher position"},
        {-12.5, "-12.50", "focuser to a lower position"},
    };
    for (const TCase& c : cases)
    {
        EXPECT_EQ(SignedText(c.Value), c.Signed) << c.Value;
        EXPECT_EQ(FocusDirectionText(c.Value), c.Direction) << c.Value;
    }
}

TBahtinovResult Bahtinov(double error)
{
    TBahtinovResult r;
    r.Ok = true;
    r.FocusError = error;
    r.Spread = 12.34;
    return r;
}

TEST(CollimationTexts, BahtinovSmoothingAndInvertedSign)
{
    TCollimSmoothing s;
    // Inverted: a raw +0.30 reads -0.30; the first sample is the average.
    EXPECT_EQ(BahtinovReadout(Bahtinov(0.3), -1, s),
              "Focus error -0.30 px\r\naverage -0.30 px \u2192 focuser to a lower position\r\nspike spread 12.3\u00b0");
    EXPECT_EQ(s.Count, 1);
    // Later samples move the average a quarter of the way: -0.30 + 0.25 * (0.10 + 0.30) = -0.20.
    EXPECT_EQ(BahtinovReadout(Bahtinov(-0.1), -1, s),
              "Focus error +0.10 px\r\naverage -0.20 px \u2192 focuser to a lower position\r\nspike spread 12.3\u00b0");
    EXPECT_NEAR(s.Pair[0], -0.2, 1e-12);
    // A failure restarts the average.
    TBahtinovResult failed;
    failed.Msg = "no star";
    EXPECT_EQ(BahtinovReadout(failed, 1, s), "Not measuring: no star");
    EXPECT_EQ(s.Count, 0);
    EXPECT_EQ(BahtinovReadout(Bahtinov(0.05), 1, s),
              "Focus error +0.05 px\r\naverage +0.05 px \u2192 in focus\r\nspike spread 12.3\u00b0");
}

TEST(CollimationTexts, TriBahtinovSetsMatchOrOneDiffers)
{
    struct TCase
    {
        double A, B, C;
        const char* Expected;
    };
    const TCase cases[] = {
        {0.10, 0.20, 0.12,
         "Focus (average of sets) +0.14 px \u2192 focuser to a higher position\r\nSets A -0.04 B +0.06 C -0.02 px\r\n"
         "Collimation: the sets match\r\nspread 1.0 / 2.0 / 3.0\u00b0"},
        {0, 0, 0.6,
         "Focus (average of sets) +0.20 px \u2192 focuser to a higher position\r\nSets A -0.20 B -0.20 C +0.40 px\r\n"
         "Collimation: set C differs the most (+0.40 px)\r\nspread 1.0 / 2.0 / 3.0\u00b0"},
        // A tie goes to the first set.
        {-0.5, 0.5, 0,
         "Focus (average of sets) +0.00 px \u2192 in focus\r\nSets A -0.50 B +0.50 C +0.00 px\r\n"
         "Collimation: set A differs the most (-0.50 px)\r\nspread 1.0 / 2.0 / 3.0\u00b0"},
    };
    for (const TCase& c : cases)
    {
        TTriBahtinovResult r;
        r.Ok = true;
        r.Sets[0].FocusError = c.A;
        r.Sets[1].FocusError = c.B;
        r.Sets[2].FocusError = c.C;
        for (int i = 0; i < 3; ++i)
            r.Sets[i].Spread = i + 1;
        TCollimSmoothing s;
        EXPECT_EQ(TriBahtinovReadout(r, 1, s), c.Expected) << c.A << " " << c.B << " " << c.C;
    }
}

TEST(CollimationTexts, DefocusedStarIgnoresTheSign)
{
    TDefocusResult r;
    r.Ok = true;
    r.DX = 3;
    r.DY = -4;
    r.Outer.R = 50;
    r.Ratio = 0.33;
    TCollimSmoothing s;
    EXPECT_EQ(DefocusReadout(r, s), "Shadow offset 5.0 px (10.0 % of radius)\r\ndirection X +3.00, Y -4.00 px\r\n"
                                    "ring r 50.0 px, shadow 33 %");
    r.DX = 7;
    r.DY = 0;
    DefocusReadout(r, s);
    EXPECT_DOUBLE_EQ(s.Pair[0], 4.0);
    EXPECT_DOUBLE_EQ(s.Pair[1], -3.0);
}

TEST(SensorHostRules, RefusalsInTheirOrder)
{
    struct TCase
    {
        TSensorStartState State;
        const char* Reason;
    };
    const TCase cases[] = {
        {{false, true, true, true, true, true}, "Connect a camera."},
        {{true, true, true, true, true, true}, "Turn off the video stream in the Imaging section."},
        {{true, false, true, true, true, true}, "Capture is running \u2013 stop it first."},
        {{true, false, false, true, true, true}, "A sequence is running \u2013 stop it first."},
        {{true, false, false, false, true, true}, "Live stack is running \u2013 stop it first."},
        {{true, false, false, false, false, true}, "Turn off dark/flat calibration: raw data are measured."},
        {{true, false, false, false, false, false}, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SensorStartRefusal(c.State), c.Reason);
}

TEST(FilterOffsets, LogLineCarriesTheSign)
{
    EXPECT_EQ(FilterOffsetLogLine(40), "Filter focus offset: focuser +40 steps");
    EXPECT_EQ(FilterOffsetLogLine(-40), "Filter focus offset: focuser -40 steps");
}

} // namespace
} // namespace capture
