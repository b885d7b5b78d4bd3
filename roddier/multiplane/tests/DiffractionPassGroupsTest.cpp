// The parameter groups of the pass on generated truth (f/5, physical mode): the common focus
// offset, the per-plane position corrections, the plane blur, the coma slope and the pupil
// amplitude.

#include "roddier/multiplane/DiffractionPass.h"
#include "roddier/multiplane/tests/ReconstructionSetup.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <regex>

namespace roddier
{
namespace
{

using orvo::testing::TScopedEnv;
using testing::Generate;
using testing::TGenSet;
using testing::TGenParams;

// Builds the common truth. Each term is radial order, angular order and coefficient in nm, so {2,
// 2, 30} puts 30 nm on Z(2,2). The z list gives the true plane positions, which a test may then
// overwrite with different entered ones.
TGenParams FastParams(std::vector<double> z)
{
    TGenParams spec;
    spec.F = 500;
    spec.Z = std::move(z);
    spec.Size = 72;
    spec.Terms = {{2, 2, 30}, {3, 1, 25}, {4, 0, 20}};
    return spec;
}

// The base options for all tests here; each case switches on just the one parameter group it
// examines, so a recovered value can be attributed to that group.
TDiffractionOptions FastOptions()
{
    TDiffractionOptions o = testing::SmallOptions(4);
    o.MinPad = 2;
    o.PixelSubsamples = 2;
    o.Start = TDiffractionInitialization::dinGiven;
    o.MaxIterations = 40;
    o.OutputRadiusPx = -1;
    return o;
}

// The number after `key` in a text.
double NumberAfter(const std::string& text, const std::string& key)
{
    // A missing key gives NaN, which fails every EXPECT_NEAR. Otherwise atof reads up to the first
    // character that is not part of a number, so "(1,1)=0.15 x" with the key "(1,1)=" gives 0.15.
    const size_t at = text.find(key);
    return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size());
}

TEST(PassGroups, CommonFocusOffsetUnderAnUnknownOffset)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    // Entered -0.8 / +0.8 mm, taken 0.3 mm further out.
    TGenSet set = Generate(FastParams({-0.5, 1.1}));
    // The images were generated at -0.5 and 1.1, so both entries are 0.3 too low while the spacing
    // of 1.6 mm is right. A single common offset therefore explains the whole error.
    set.Planes[0].ZMm = -0.8;
    set.Planes[1].ZMm = 0.8;
    TDiffractionOptions o = FastOptions();
    o.PositionMode = TDiffractionPositionMode::dpoUnknownFocusOffset;
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    ReconstructPass(result, set.Planes, set.Pupil, o, d);
    EXPECT_NEAR(d.FocusOffsetMm, 0.3, 0.01) << d.PositionsText;
    // Exactly zero, not merely small: a common shift and the defocus term cannot be told apart, so
    // with the offset fitted the defocus coefficient has to stay out of the solution.
    EXPECT_EQ(testing::Coefficient(d, 2, 0), 0.0);
    // rfind with start position 0 can match only at the beginning, so this tests the prefix of the
    // text.
    EXPECT_EQ(d.PositionsText.rfind("unknown focus offset: common offset of all positions fitted", 0), 0u);
    EXPECT_NE(d.PositionsText.find(" (Fresnel model: position corrections to first order)"), std::string::npos);
    EXPECT_NEAR(testing::Coefficient(d, 2, 2), 30, 3);
}

TEST(PassGroups, PerPlanePositionCorrection)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    // The outer plane lies 0.05 mm beyond its entered position.
    TGenSet set = Generate(FastParams({-0.8, 0.0, 0.85}));
    set.Planes[2].ZMm = 0.8;
    // The sigma is what frees a plane. Only this one has a prior, so the other two stay fixed,
    // their corrections are exactly 0, and they anchor the defocus.
    set.Planes[2].SigmaMm = 0.1;
    TDiffractionOptions o = FastOptions();
    o.FitPlanePositions = true;
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    ReconstructPass(result, set.Planes, set.Pupil, o, d);
    ASSERT_EQ(d.Planes.size(), 3u);
    // The true position 0.85 less the entered 0.8 gives 0.05 mm, well within the prior sigma of
    // 0.1.
    EXPECT_NEAR(d.Planes[2].PositionCorrectionMm, 0.05, 0.02) << d.PositionsText;
    EXPECT_EQ(d.Planes[0].PositionCorrectionMm, 0.0);
    EXPECT_EQ(d.PositionsText, "calibrated positions; per-plane position corrections with prior sigma (1 of 3 planes, "
                               "2 fixed) (Fresnel model: position corrections to first order)");
    EXPECT_EQ(d.Warnings.find("all plane positions are corrected"), std::string::npos);

    // Every plane with a sigma: the mean shift is not separable; no plane with one: not possible.
    o.MaxIterations = 1;
    // With every plane free no reference remains, which must bring up the warning that was absent
    // above. One iteration is enough, as only the texts are checked from here on.
    for (TMeasurementPlane& p : set.Planes)
        p.SigmaMm = 0.1;
    ReconstructPass(result, set.Planes, set.Pupil, o, d);
    EXPECT_NE(d.Warnings.find("all plane positions are corrected: their mean shift is not separable from the defocus "
                              "of the wavefront (give sigma 0 to at least one reference plane)"),
              std::string::npos)
        << d.Warnings;
    // The fit is still requested, but sigma 0 fixes every plane, so the text has to report that
    // nothing could be corrected.
    for (TMeasurementPlane& p : set.Planes)
        p.SigmaMm = 0;
    o.Propagation = TDiffractionPropagation::dpmFocalScale;
    ReconstructPass(result, set.Planes, set.Pupil, o, d);
    EXPECT_EQ(d.PositionsText,
              "calibrated positions; position corrections requested but no plane has a position sigma");
}

// The generated blur is round, so both fitted axes must come out at 1.2 px; a difference between
// them would mean that the fit invents an elongation.
TEST(PassGroups, PlaneBlur)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    TGenParams spec = FastParams({-0.8, 0.8});
    spec.Blur = 1.2;
    const TGenSet set = Generate(spec);
    TDiffractionOptions o = FastOptions();
    o.FitBlur = true;
    TWavefrontResult result;
    TDiffractionDiagnostics d;
    ReconstructPass(result, set.Planes, set.Pupil, o, d);
    for (const TPlaneDiagnostics& p : d.Planes)
    {
        EXPECT_NEAR(p.BlurMajorPx, 1.2, 0.1) << p.Name;
        EXPECT_NEAR(p.BlurMinorPx, 1.2, 0.1) << p.Name;
    }
}

TEST(PassGroups, ComaSlopeAndPupilAmplitude)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    {
        // Z(3,1) changes by 20 nm per mm of z on top of its common 25 nm.
        TGenParams spec = FastParams({-0.8, 0.8});
        // One list per plane, in the order of the z values: -16 nm at -0.8 mm and +16 nm at 0.8
        // mm. With the common 25 nm the planes carry 9 and 41 nm, which is a slope of 32 / 1.6 =
        // 20 nm per mm.
        spec.PlaneTerms = {{{3, 1, -0.8 * 20}}, {{3, 1, 0.8 * 20}}};
        const TGenSet set = Generate(spec);
        TDiffractionOptions o = FastOptions();
        o.FitComaSlope = true;
        TWavefrontResult result;
        TDiffractionDiagnostics d;
        ReconstructPass(result, set.Planes, set.Pupil, o, d);
        EXPECT_NEAR(NumberAfter(d.ComaSlopeText, "Z(3,1) "), 20, 3) << d.ComaSlopeText;
        // The partner term was generated without a slope and must stay near 0, so the fit may not
        // leak from one orientation into the other.
        EXPECT_NEAR(NumberAfter(d.ComaSlopeText, "Z(3,-1) "), 0, 3) << d.ComaSlopeText;
        // The changes of the two planes cancel in the mean, so the common coefficient must still
        // be 25 nm.
        EXPECT_NEAR(testing::Coefficient(d, 3, 1), 25, 3);
    }
    {
        TGenParams spec = FastParams({-0.8, 0.8});
        // The amplitude variation is given as a logarithm with only the (1,1) term, so order 1 in
        // the fit is sufficient to represent it.
        spec.LogAmplitude = {{1, 1, 0.15}};
        const TGenSet set = Generate(spec);
        TDiffractionOptions o = FastOptions();
        o.FitPupilAmplitude = true;
        o.AmplitudeOrder = 1;
        TWavefrontResult result;
        TDiffractionDiagnostics d;
        ReconstructPass(result, set.Planes, set.Pupil, o, d);
        EXPECT_NEAR(NumberAfter(d.AmplitudeFitText, "(1,1)="), 0.15, 0.03) << d.AmplitudeFitText;
        // The key includes the minus sign and the equals sign, so it cannot match the (1,1) entry;
        // this term was not generated and must stay near 0.
        EXPECT_NEAR(NumberAfter(d.AmplitudeFitText, "(1,-1)="), 0, 0.03) << d.AmplitudeFitText;
    }
}

} // namespace
} // namespace roddier
