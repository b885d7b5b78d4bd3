#include "ronchi/shared/RonchiReliability.h"
#include "ronchi/shared/RonchiValidation.h"
#include "ronchi/shared/tests/RonchiJointFixture.h"

#include <gtest/gtest.h>

namespace ronchi
{
namespace
{

// The generator's balanced 4-image set (two line directions, each before and behind focus):
// every check passes and the result grades HIGH; the same set with the third image's side of
// focus entered wrongly fails the image checks.
TEST(RonchiValidationIntegration, BalancedSetAndAWrongSide)
{
    const testing::TJointFixture& fx = testing::JointFixture();
    TRonchiFitResult base;
    std::string error;
    ASSERT_TRUE(FitRonchigrams(fx.All, fx.Options, base, error)) << error;
    // Three random starts instead of six keep the test short; every check is the same.
    TRonchiValidationOptions options = DefaultValidationOptions();
    options.Starts = 3;
    TRonchiValidationResult v;
    ASSERT_TRUE(ValidateRonchiFit(fx.All, fx.Options, base, options, v));
    std::string checks;
    for (const TRonchiCheck& c : v.Checks)
        checks += c.Name + " " + CheckStatusText(c) + " " + std::to_string(c.Value) + "; ";
    EXPECT_TRUE(v.Ok) << v.Summary << " | " << checks;
    EXPECT_EQ(v.Summary, "All checks passed: the measured coefficients are determined by the images.");
    EXPECT_EQ(ResultReliability(base, true, v), TRonchiReliability::rlHigh);
    ASSERT_EQ(v.SystematicNm.size(), base.Modes.size());

    TRonchiObservations wrong = fx.Pick({0, 1, 2, 3});
    wrong[2].Grating.Distance = -wrong[2].Grating.Distance;
    TRonchiFitResult bad;
    ASSERT_TRUE(FitRonchigrams(wrong, fx.Options, bad, error)) << error;
    // One random start is enough here: the image checks decide.
    TRonchiValidationOptions quick = DefaultValidationOptions();
    quick.Starts = 1;
    TRonchiValidationResult w;
    ASSERT_TRUE(ValidateRonchiFit(wrong, fx.Options, bad, quick, w));
    checks.clear();
    for (const TRonchiCheck& c : w.Checks)
        checks += c.Name + " " + CheckStatusText(c) + " " + std::to_string(c.Value) + "; ";
    EXPECT_FALSE(w.Ok) << checks;
    EXPECT_TRUE(CheckFailed(w, "single images") || CheckFailed(w, "leave-one-out")) << checks;
    EXPECT_TRUE(w.SuspectImage == "Image 3" || w.DeviatingImage == "Image 3")
        << w.SuspectImage << " / " << w.DeviatingImage << " | " << checks;
    EXPECT_EQ(ResultReliability(bad, true, w), TRonchiReliability::rlLow);
}

} // namespace
} // namespace ronchi
