#include "ronchi/shared/RonchiValidation.h"
#include "ronchi/shared/tests/RonchiJointFixture.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

namespace ronchi
{
namespace
{

// Two images (both before focus, line normals 0 and 90 degrees) of the joint set with 120 nm of
// trefoil that the fitted modes lack: the mode-count re-fit measures it, and the check's details
// name both terms with values near the truth.
TEST(RonchiValidationTrefoil, ShowsInTheModeCount)
{
    const testing::TJointFixture fx("trefoil");
    TRonchiFitResult base;
    std::string error;
    const TRonchiObservations obs = fx.Pick({0, 2});
    ASSERT_TRUE(FitRonchigrams(obs, fx.Options, base, error)) << error;
    TRonchiValidationOptions quick = DefaultValidationOptions();
    quick.Starts = 1;
    TRonchiValidationResult v;
    ASSERT_TRUE(ValidateRonchiFit(obs, fx.Options, base, quick, v));
    const TRonchiCheck* count = nullptr;
    for (const TRonchiCheck& c : v.Checks)
        if (c.Name == "mode count")
            count = &c;
    ASSERT_NE(count, nullptr);
    const std::string head = "largest change of a measured mode with trefoil, secondary astigmatism and secondary "
                             "spherical added; their values: ";
    ASSERT_EQ(count->Text.rfind(head, 0), 0u) << count->Text;
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(count->Text.c_str() + head.size(), "Trefoil X %lf nm; Trefoil Y %lf nm;", &x, &y), 2)
        << count->Text;
    EXPECT_NEAR(x, 120 * std::cos(0.4), 5) << count->Text;
    EXPECT_NEAR(y, 120 * std::sin(0.4), 5) << count->Text;
}

} // namespace
} // namespace ronchi
