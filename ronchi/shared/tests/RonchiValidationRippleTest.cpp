#include "ronchi/shared/RonchiReliability.h"
#include "ronchi/shared/RonchiValidation.h"
#include "ronchi/shared/tests/RonchiJointFixture.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace ronchi
{
namespace
{

const TRonchiCheck* Check(const TRonchiValidationResult& v, const std::string& name)
{
    for (const TRonchiCheck& c : v.Checks)
        if (c.Name == name)
            return &c;
    return nullptr;
}

// Two images (before focus, line normals 0 and 90 degrees) of the joint set with a zonal ripple
// of 4 cycles per pupil radius that the modes cannot describe. 25 nm leave a residual structure
// between the warning limit (0.16 with many lines) and the failure limit 0.35, below the noise
// safeguard: every other check passes and the verdict is the warning. 70 nm put the structure
// above the failure limit.
TEST(RonchiValidationRipple, WarningAndFailure)
{
    struct TCase
    {
        const char* Set;
        const char* Status;
        bool Warning;
    };
    for (const TCase& t : {TCase{"ripple_small", "WARNING", true}, TCase{"ripple_large", "FAILED", false}})
    {
        SCOPED_TRACE(t.Set);
        const testing::TJointFixture fx("ripple", t.Set);
        const TRonchiObservations obs = fx.Pick({0, 2});
        TRonchiFitResult base;
        std::string error;
        ASSERT_TRUE(FitRonchigrams(obs, fx.Options, base, error)) << error;
        TRonchiValidationOptions quick = DefaultValidationOptions();
        quick.Starts = 1;
        TRonchiValidationResult v;
        ASSERT_TRUE(ValidateRonchiFit(obs, fx.Options, base, quick, v));
        const TRonchiCheck* residual = Check(v, "residual");
        ASSERT_NE(residual, nullptr);
        EXPECT_EQ(CheckStatusText(*residual), t.Status) << residual->Text;
        double worst = 0;
        for (const TRonchiImageFit& im : base.Images)
            worst = std::max(worst, im.Structure);
        EXPECT_EQ(v.Warning, t.Warning) << v.Summary;
        EXPECT_FALSE(v.Ok);
        if (t.Warning)
        {
            EXPECT_GT(worst, quick.StructureWarnMany);
            EXPECT_LT(worst, quick.StructureFailLimit);
            EXPECT_EQ(v.Summary.rfind("1 check(s) with a warning (residual): ", 0), 0u) << v.Summary;
            EXPECT_EQ(ResultStatusText(true, v),
                      "coefficients valid, absolute RMS / PV / Strehl underestimated (validation warning)");
        }
        else
        {
            EXPECT_GT(worst, quick.StructureFailLimit);
            EXPECT_TRUE(CheckFailed(v, "residual"));
        }
    }
}

} // namespace
} // namespace ronchi
