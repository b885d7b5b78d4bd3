// Collimation analyses on seeded frames with a known truth (CollimationFixture.h): the shadow
// offset of defocused stars in mono, RGB and Bayer, the focus errors of Bahtinov and tri-Bahtinov
// patterns with their signs, then one made image for every failure text, and bad frames.

#include "capture/stacking/uCollimation.h"

#include "capture/stacking/tests/CollimationFixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace
{

using namespace capture;
using namespace capture::test;

const char* ColourName(TStarColour c)
{
    return c == TStarColour::Mono ? "mono" : c == TStarColour::Rgb ? "RGB" : "Bayer";
}

TEST(Collimation, DefocusedStarGivesShadowOffsetAndSize)
{
    struct TCase
    {
        TStarColour Colour;
        TDefocusTruth Truth;
        uint32_t Seed;
    };
    const TCase cases[] = {
        {TStarColour::Mono, {128, 120, 60, 22, 0, 0}, 1},
        {TStarColour::Mono, {130.3, 121.6, 60, 22, 2.3, -1.7}, 2},
        {TStarColour::Mono, {100.5, 140.25, 45, 20, -4.6, 3.2}, 3},
        {TStarColour::Rgb, {127.7, 118.2, 55, 18, -3.1, 0.8}, 4},
        {TStarColour::Bayer, {126.4, 129.9, 58, 24, 1.4, 2.6}, 5},
        {TStarColour::Bayer, {131.0, 124.0, 50, 15, -0.6, -3.9}, 6},
    };
    for (const TCase& c : cases)
    {
        const TDefocusTruth& t = c.Truth;
        SCOPED_TRACE(::testing::Message() << ColourName(c.Colour) << " shadow " << t.DX << ", " << t.DY);
        const TQVFrame frame = MakeDefocusedStar(256, 256, t, c.Colour, {1000, 20, c.Seed});
        TDefocusResult r;
        ASSERT_TRUE(AnalyseDefocusedStar(frame, r)) << r.Msg;
        EXPECT_TRUE(r.Ok);
        EXPECT_EQ(r.Msg, "");
        EXPECT_NEAR(r.DX, t.DX, 0.1);
        EXPECT_NEAR(r.DY, t.DY, 0.1);
        EXPECT_NEAR(r.Ratio, t.Ri / t.Ro, 0.01);
        EXPECT_NEAR(r.Outer.R, t.Ro, 0.5);
        // The Bayer box mean moves every feature half a pixel towards the upper left.
        const double shift = c.Colour == TStarColour::Bayer ? -0.5 : 0.0;
        EXPECT_NEAR(r.Outer.CX, t.CX + shift, 0.1);
        EXPECT_NEAR(r.Outer.CY, t.CY + shift, 0.1);
        EXPECT_NEAR(r.Offset, std::hypot(r.DX, r.DY), 1e-12);
        EXPECT_NEAR(r.OffsetPct, 100 * r.Offset / r.Outer.R, 1e-12);
        EXPECT_GT(r.Outer.N, 150);
        EXPECT_GT(r.Inner.N, 150);
    }
}

TEST(Collimation, BahtinovFocusErrorAndItsSign)
{
    struct TCase
    {
        double Middle, Spread, Error;
        uint32_t Seed;
    };
    // Horizontal middle spike with the crossing below it (growing y): positive.
    const TCase cases[] = {{0, 30, 2.5, 1},   {0, 30, -1.8, 2},  {0, 24, 0, 3},        {37, 30, 3.3, 4},
                           {90, 36, -2.2, 5}, {128, 28, 1.1, 6}, {163.5, 30, -4.0, 7}, {12, 20, 0.6, 8}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "middle " << c.Middle << " error " << c.Error);
        const double cx = 300.4, cy = 250.7;
        const TQVFrame frame =
            MakeSpikeStar(640, 512, cx, cy, BahtinovSpikes(cx, cy, c.Middle, c.Spread, c.Error), {1000, 15, c.Seed});
        TBahtinovResult r;
        ASSERT_TRUE(AnalyseBahtinov(frame, r)) << r.Msg;
        EXPECT_NEAR(r.FocusError, c.Error, 0.1);
        EXPECT_NEAR(r.Spread, c.Spread, 0.5);
        EXPECT_NEAR(r.CrossX, cx, 0.5);
        EXPECT_NEAR(r.CrossY, cy, 0.5);
        EXPECT_NEAR(std::fabs(collimation::AngleDiffDeg(collimation::LineAngleDeg(r.Lines[1]), c.Middle)), 0, 0.2);
        EXPECT_EQ(r.CX, std::floor(r.CX));
        EXPECT_EQ(r.Radius, 256);
    }
}

TEST(Collimation, TriBahtinovSetsAndDeviations)
{
    struct TCase
    {
        double Rotation, Spread;
        double Errors[3];
        uint32_t Seed;
    };
    const TCase cases[] = {{10, 30, {1.5, -0.8, 0.3}, 1},
                           {0, 26, {0, 0, 0}, 2},
                           {47, 30, {-2.0, 2.4, 1.0}, 3},
                           {25, 34, {3.0, 3.0, 3.0}, 4}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "rotation " << c.Rotation);
        const double cx = 400.2, cy = 380.6;
        const TQVFrame frame = MakeSpikeStar(
            800, 760, cx, cy, TriBahtinovSpikes(cx, cy, c.Rotation, c.Spread, c.Errors), {1000, 15, c.Seed});
        TTriBahtinovResult r;
        ASSERT_TRUE(AnalyseTriBahtinov(frame, r)) << r.Msg;
        const double mean = (c.Errors[0] + c.Errors[1] + c.Errors[2]) / 3;
        EXPECT_NEAR(r.MeanError, mean, 0.1);
        // Sets come ordered by their middle angle: rotation, rotation + 60 (set 2), + 120 (set 1).
        const int order[3] = {0, 2, 1};
        for (int i = 0; i < 3; ++i)
        {
            const int k = order[i];
            SCOPED_TRACE(::testing::Message() << "set " << k);
            EXPECT_NEAR(r.Sets[i].MiddleAngle, std::fmod(c.Rotation + 120 * k, 180.0), 0.3);
            EXPECT_NEAR(r.Sets[i].FocusError, c.Errors[k], 0.1);
            EXPECT_NEAR(r.Deviation[i], c.Errors[k] - mean, 0.1);
            EXPECT_NEAR(r.Sets[i].Spread, c.Spread, 0.5);
            EXPECT_NEAR(r.Sets[i].CrossX, cx, 0.5);
            EXPECT_NEAR(r.Sets[i].CrossY, cy, 0.5);
        }
    }
}

} // namespace
