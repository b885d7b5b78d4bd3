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
    TRonchiValidationResult v;
    ASSERT_TRUE(ValidateRonchiFit(fx.All, fx.Options, base, DefaultValidationOptions(), v));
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

// One generated image: no single-image or leave-one-out jobs, "single images" n/a, "image set"
// failed and LOW; two images: the single-image check but no leave-one-out.
TEST(RonchiValidationIntegration, OneAndTwoImages)
{
    const testing::TJointFixture& fx = testing::JointFixture();
    TRonchiValidationOptions quick = DefaultValidationOptions();
    quick.Starts = 1;
    for (const size_t n : {size_t(1), size_t(2)})
    {
        SCOPED_TRACE(n);
        const TRonchiObservations obs = n == 1 ? fx.Pick({0}) : fx.Pick({0, 1});
        TRonchiFitResult base;
        std::string error;
        ASSERT_TRUE(FitRonchigrams(obs, fx.Options, base, error)) << error;
        TRonchiValidationResult v;
        ASSERT_TRUE(ValidateRonchiFit(obs, fx.Options, base, quick, v));
        std::vector<std::string> names;
        for (const TRonchiCheck& c : v.Checks)
            names.push_back(c.Name + " " + CheckStatusText(c));
        EXPECT_FALSE(CheckFailed(v, "leave-one-out"));
        if (n == 1)
        {
            ASSERT_EQ(names.size(), 6u);
            EXPECT_EQ(names[3], "single images n/a");
            EXPECT_EQ(names[5], "image set FAILED");
            EXPECT_FALSE(v.Ok);
            EXPECT_EQ(ResultReliability(base, true, v), TRonchiReliability::rlLow);
        }
        else
        {
            ASSERT_EQ(names.size(), 5u);
            EXPECT_EQ(names[3].rfind("single images ", 0), 0u);
            EXPECT_TRUE(v.Checks[3].Evaluated);
        }
    }
}

} // namespace
} // namespace ronchi
