#include "ronchi/shared/RonchiParallel.h"
#include "ronchi/shared/RonchiReliability.h"
#include "ronchi/shared/RonchiValidation.h"
#include "ronchi/shared/tests/RonchiJointFixture.h"
#include "testing/OrvoTesting.h"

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

// The fit and its re-fits spread their starts, re-fits and pixel blocks over the threads as these
// come free, but every sum is taken in one fixed order: each figure is the same to the last bit on
// one thread and on six.
TEST(RonchiValidationIntegration, EveryFigureIsTheSameOnOneAndOnSixThreads)
{
    const testing::TJointFixture& fx = testing::JointFixture();
    const TRonchiObservations two = fx.Pick({0, 2});
    TRonchiValidationOptions options = DefaultValidationOptions();
    options.Starts = 1;
    struct TRun
    {
        TRonchiFitResult Base;
        TRonchiValidationResult Validation;
    };
    auto run = [&](const char* threads)
    {
        orvo::testing::TScopedEnv env("RONCHI_THREADS", threads);
        ResetRonchiThreadCount();
        TRun out;
        std::string error;
        EXPECT_TRUE(FitRonchigrams(two, fx.Options, out.Base, error)) << error;
        EXPECT_TRUE(ValidateRonchiFit(two, fx.Options, out.Base, options, out.Validation));
        ResetRonchiThreadCount();
        return out;
    };
    const TRun one = run("1");
    const TRun six = run("6");
    EXPECT_EQ(one.Base.Cost, six.Base.Cost);
    ASSERT_EQ(one.Base.Modes.size(), six.Base.Modes.size());
    for (size_t m = 0; m < one.Base.Modes.size(); ++m)
        EXPECT_EQ(one.Base.Modes[m].Value, six.Base.Modes[m].Value) << m;
    EXPECT_EQ(one.Validation.SystematicNm, six.Validation.SystematicNm);
    EXPECT_EQ(one.Validation.TotalNm, six.Validation.TotalNm);
    EXPECT_EQ(one.Validation.Summary, six.Validation.Summary);
    ASSERT_EQ(one.Validation.Checks.size(), six.Validation.Checks.size());
    for (size_t c = 0; c < one.Validation.Checks.size(); ++c)
    {
        EXPECT_EQ(one.Validation.Checks[c].Value, six.Validation.Checks[c].Value) << one.Validation.Checks[c].Name;
        EXPECT_EQ(one.Validation.Checks[c].Text, six.Validation.Checks[c].Text);
    }
}

} // namespace
} // namespace ronchi
