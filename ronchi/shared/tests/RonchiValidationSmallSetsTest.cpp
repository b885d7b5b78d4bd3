/*
 * Runs the real fit and then the full validation on sets of one and two generated images, where
 * some checks lack the images they need. The number and position of the checks in the result
 * depend on the image count, so the test reads them by index after asserting the count.
 */
#include "ronchi/shared/RonchiReliability.h"
#include "ronchi/shared/RonchiValidation.h"
#include "ronchi/shared/tests/RonchiJointFixture.h"

#include <gtest/gtest.h>

namespace ronchi
{
namespace
{

// One generated image: no single-image or leave-one-out jobs, "single images" n/a, "image set"
// failed and LOW; two images: the single-image check but no leave-one-out.
TEST(RonchiValidationSmallSets, OneAndTwoImages)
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
            // The count is asserted first, because a shorter list would make the index 5 below
            // read past its end.
            ASSERT_EQ(names.size(), 6u);
            EXPECT_EQ(names[3], "single images n/a");
            EXPECT_EQ(names[5], "image set FAILED");
            EXPECT_FALSE(v.Ok);
            EXPECT_EQ(ResultReliability(base, true, v), TRonchiReliability::rlLow);
        }
        else
        {
            ASSERT_EQ(names.size(), 5u);
            // The status is left open: the prefix match accepts any outcome, and Evaluated shows
            // that two images are enough to run this check.
            EXPECT_EQ(names[3].rfind("single images ", 0), 0u);
            EXPECT_TRUE(v.Checks[3].Evaluated);
        }
    }
}

} // namespace
} // namespace ronchi
