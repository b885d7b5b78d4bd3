// The tested system's check, the clamps of the detection options, the defaults and the texts.

#include "shartman/engine/SHTypes.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{

using namespace shartman;

// NaN compares false with every number, so a check or clamp written with plain comparisons can let
// it through; the NaN rows below pin what happens to it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SHTypes, Defaults)
{
    const TSHSystem s = DefaultSystem();
    EXPECT_EQ(s.DiameterMm, 200);
    EXPECT_EQ(s.FocalMm, 1600);
    EXPECT_EQ(s.ObstructionPct, 0);
    EXPECT_EQ(s.ConicTarget, -1);
    EXPECT_EQ(s.TestMode, TSHTestMode::tmSinglePass);

    const TSHOptions o = DefaultOptions();
    EXPECT_EQ(o.Channel, framework::TOrvoChannel::ocAuto);
    EXPECT_EQ(o.ZernikeOrder, 6);
    EXPECT_EQ(o.Reconstruction, TSHReconstruction::rcModal);
    EXPECT_TRUE(o.RemoveDefocus);
    EXPECT_FALSE(o.FlipX);
    EXPECT_FALSE(o.FlipY);
    EXPECT_FALSE(o.InvertSign);
    EXPECT_EQ(o.ThresholdPct, 15);
    EXPECT_EQ(o.MinFluxPct, 50);
    // With no options set there is no pupil: the flag is false and the radius is 0.
    EXPECT_FALSE(o.Pupil.Valid);
    EXPECT_EQ(o.Pupil.Radius, 0);

    // The percentages of the options become fractions, 15 to 0.15 and 50 to 0.5. The conversion
    // may round, hence the comparison within a few units in the last place.
    const TSpotOptions so = SpotOptionsFromOptions(o);
    EXPECT_DOUBLE_EQ(so.ThresholdFraction, 0.15);
    EXPECT_DOUBLE_EQ(so.MinFluxFraction, 0.5);
    // A default-constructed TSpotOptions must agree with the converted defaults, so detection
    // behaves the same whichever way its options were made. A change to one default needs the same
    // change in the other.
    const TSpotOptions plain;
    EXPECT_EQ(plain.ThresholdFraction, 0.15);
    EXPECT_EQ(plain.MinFluxFraction, 0.5);
}

// Every check in its order: a system failing several checks reports the first one.
TEST(SHTypes, CheckSystemMessagesInOrder)
{
    const auto cc = TSHTestMode::tmCenterOfCurvature;
    const auto sp = TSHTestMode::tmSinglePass;
    struct Case
    {
        TSHSystem system;
        const char* message;
    };
    // Each system lists diameter, focal length or radius, obstruction, conic target and mode. {0,
    // 0, 90} fails three checks and reports the diameter. The limits themselves pass: 80 % is
    // accepted and 80.1 % is not; with D = 200 the centre of curvature needs R >= 1.5 x 200 = 300,
    // so 300 passes and 299.9 fails, while single pass accepts 299.9. The row with 80.1 % and R =
    // 100 breaks both rules and reports the obstruction.
    const Case cases[] = {
        {{200, 1600, 0, -1, sp}, ""},
        {{0, 0, 90, -1, sp}, "Enter the aperture diameter."},
        {{-5, 1600, 0, -1, cc}, "Enter the aperture diameter."},
        {{kNaN, 1600, 0, -1, sp}, "Enter the aperture diameter."},
        {{200, 0, 90, -1, sp}, "Enter the focal length."},
        {{200, 0, 90, -1, TSHTestMode::tmDoublePass}, "Enter the focal length."},
        {{200, -1, 0, -1, cc}, "Enter the radius of curvature."},
        {{200, kNaN, 0, -1, cc}, "Enter the radius of curvature."},
        {{200, 100, 80, -1, sp}, ""},
        {{200, 100, 80.1, -1, cc}, "The central obstruction must be 0 .. 80 % of the diameter."},
        {{200, 100, -0.1, -1, sp}, "The central obstruction must be 0 .. 80 % of the diameter."},
        {{200, 1600, kNaN, -1, sp}, "The central obstruction must be 0 .. 80 % of the diameter."},
        {{200, 300, 0, -1, cc}, ""},
        {{200, 299.9, 0, -1, cc}, "The mirror is too fast for the centre of curvature model (R < 1.5 D)."},
        {{200, 299.9, 0, -1, sp}, ""},
    };
    for (const Case& c : cases)
    {
        // Starts non-empty, so the rows that expect "" prove that CheckSystem clears the message
        // of an earlier call.
        std::string msg = "stale";
        CheckSystem(msg, c.system);
        EXPECT_EQ(msg, c.message) << c.system.DiameterMm << " " << c.system.FocalMm << " " << c.system.ObstructionPct;
    }
}

TEST(SHTypes, SpotOptionClamps)
{
    struct Case
    {
        double thresholdPct, minFluxPct, threshold, minFlux;
    };
    // The threshold is held to 0.01 .. 0.9 and the flux limit to 0.01 .. 0.95: 120 % would be 1.2
    // and becomes 0.9, 96 % becomes 0.95, -3 % becomes 0.01. NaN ends at the lower limit of both.
    const Case cases[] = {
        {15, 50, 0.15, 0.5}, {0, 0, 0.01, 0.01}, {120, 100, 0.9, 0.95},    {-3, 96, 0.01, 0.95},
        {90, 95, 0.9, 0.95}, {1, 1, 0.01, 0.01}, {kNaN, kNaN, 0.01, 0.01},
    };
    for (const Case& c : cases)
    {
        TSHOptions o;
        o.ThresholdPct = c.thresholdPct;
        o.MinFluxPct = c.minFluxPct;
        const TSpotOptions so = SpotOptionsFromOptions(o);
        EXPECT_DOUBLE_EQ(so.ThresholdFraction, c.threshold) << c.thresholdPct;
        EXPECT_DOUBLE_EQ(so.MinFluxFraction, c.minFlux) << c.minFluxPct;
    }
}

TEST(SHTypes, Texts)
{
    EXPECT_EQ(TestModeText(TSHTestMode::tmSinglePass), "single pass");
    EXPECT_EQ(TestModeText(TSHTestMode::tmDoublePass), "double pass (autocollimation)");
    EXPECT_EQ(TestModeText(TSHTestMode::tmCenterOfCurvature), "mirror at the centre of curvature");
    EXPECT_EQ(SHReliabilityName(TSHReliability::srLow), "LOW");
    EXPECT_EQ(SHReliabilityName(TSHReliability::srLimited), "LIMITED");
    EXPECT_EQ(SHReliabilityName(TSHReliability::srNormal), "NORMAL");
    EXPECT_EQ(SHReliabilityName(TSHReliability::srHigh), "HIGH");
    // A value that matches none of the four names above reads as the lowest grade, so it can't
    // overstate a result.
    EXPECT_EQ(SHReliabilityName(static_cast<TSHReliability>(7)), "LOW");
    // The order of the enumerators is part of the contract: grades can be compared with <, and
    // reordering them would break that.
    EXPECT_LT(TSHReliability::srLow, TSHReliability::srLimited);
    EXPECT_LT(TSHReliability::srNormal, TSHReliability::srHigh);
}

} // namespace
