// The obstruction read from the shadows of generated discs (physical mode, photon noise), with the
// model bias removed.

#include "roddier/multiplane/DiffractionPupilFromDiscs.h"

#include "roddier/multiplane/DiffractionChecks.h"
#include "roddier/multiplane/tests/MultiPlaneCase.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

using framework::TDoubleImage;
using orvo::testing::TScopedEnv;
using testing::Plane;
using testing::TMpCase;

// Planes at -7.0 and +6.6 mm of 240 x 240 px (discs of about 90 px radius, so that the shadow is
// wider than the Fresnel blur of its edge) with an obstruction of the given ratio.
TMeasurementPlaneArray ObstructedPlanes(double obstruction, double offsetX = 0, std::vector<double> harmonics = {})
{
    TMpCase c;
    c.OffX = offsetX;
    c.Harmonics = std::move(harmonics);
    c.Planes = {Plane(-7.0, 240, 240, 119.3, 120.1), Plane(6.6, 240, 240, 120.2, 119.4)};
    c.Mode = "physical";
    c.Terms = {};
    c.Obstruction = obstruction;
    nlohmann::json j = c.Json();
    j["flux"] = 1.6e8;
    j["gain"] = 1.0;
    j["read"] = 3.0;
    const std::string dir = orvo::testing::GeneratedDir("roddier/multiplane/tests/multiplane_gen.py",
                                                        {nlohmann::json{{"cases", {j}}}.dump()});
    TMeasurementPlaneArray planes;
    for (size_t k = 0; k < c.Planes.size(); ++k)
    {
        TMeasurementPlane p;
        p.Name = k == 0 ? "intra" : "extra";
        p.Enabled = p.HasPosition = true;
        p.ZMm = c.Planes[k].ZMm;
        p.Image = testing::ReadCaseImage(dir, 0, k, c.Planes[k], "_counts");
        p.PitchXUm = p.PitchYUm = 3.76;
        p.CentreX = c.Planes[k].CentreX;
        p.CentreY = c.Planes[k].CentreY;
        planes.push_back(std::move(p));
    }
    return planes;
}

TPupilModel Entered(double obstruction)
{
    TPupilModel p;
    BuildCircularPupil(p, 128, 8, 100, obstruction, 1000, 550);
    return p;
}

TDiffractionOptions Options(TDiscScaleMode mode)
{
    TDiffractionOptions o = DefaultDiffractionOptions();
    o.ObstructionFromDiscs = mode;
    o.Propagation = TDiffractionPropagation::dpmFresnel;
    o.ExactDefocus = true;
    return o;
}

TEST(ObstructionFromDiscs, ScaleRecoversTheObstructionAndCheckWarns)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    const TMeasurementPlaneArray planes = ObstructedPlanes(0.25);
    double obstruction = 0, ratio = 0;
    std::string text, warning;
    ASSERT_TRUE(MeasureObstructionFromDiscs(planes, Entered(0.33), Options(TDiscScaleMode::dsmScale), obstruction,
                                            ratio, text, warning))
        << text << " | " << warning;
    EXPECT_NEAR(obstruction, 0.25, 0.01) << text;
    EXPECT_EQ(text.rfind("central obstruction from the shadows in the discs ", 0), 0u) << text;
    EXPECT_EQ(warning, "");

    ASSERT_TRUE(MeasureObstructionFromDiscs(planes, Entered(0.33), Options(TDiscScaleMode::dsmCheck), obstruction,
                                            ratio, text, warning));
    EXPECT_EQ(obstruction, 0.33);
    EXPECT_EQ(text.rfind("central obstruction entered 0.330, from the shadows in the discs 0.2", 0), 0u) << text;
    EXPECT_EQ(warning.rfind("the shadows in the discs indicate the obstruction 0.2", 0), 0u) << warning;

    // Entered as it is: the check reports a value near the entered one.
    ASSERT_TRUE(MeasureObstructionFromDiscs(planes, Entered(0.25), Options(TDiscScaleMode::dsmCheck), obstruction,
                                            ratio, text, warning));
    EXPECT_EQ(text.rfind("central obstruction entered 0.250, from the shadows in the discs 0.2", 0), 0u) << text;
}

TEST(ObstructionFromDiscs, NoObstructionEnteredAndNotMeasured)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    TMeasurementPlaneArray planes = ObstructedPlanes(0.3);
    double obstruction = 1, ratio = 0;
    std::string text, warning;
    ASSERT_TRUE(MeasureObstructionFromDiscs(planes, Entered(0), Options(TDiscScaleMode::dsmCheck), obstruction, ratio,
                                            text, warning));
    EXPECT_EQ(obstruction, 0.0);
    EXPECT_NEAR(ratio, 0.3, 0.05) << text; // the raw ratio of the data, without the model bias removed
    EXPECT_EQ(text.rfind("obstruction 0 entered; shadow in the discs 0.", 0), 0u) << text;
    EXPECT_EQ(warning.rfind("the discs show a central shadow (ratio 0.", 0), 0u) << warning;
    // One side only.
    planes[1].Enabled = false;
    EXPECT_FALSE(MeasureObstructionFromDiscs(planes, Entered(0.3), Options(TDiscScaleMode::dsmCheck), obstruction,
                                             ratio, text, warning));
    EXPECT_EQ(text,
              "not measured (needs defocused discs >= 20 px with a measurable shadow on both sides of the focus)");
    EXPECT_FALSE(MeasureObstructionFromDiscs(planes, Entered(0.3), Options(TDiscScaleMode::dsmOff), obstruction, ratio,
                                             text, warning));
    EXPECT_EQ(text, "");
}

// An obstruction 5 % of the pupil radius off its centre along +x.
TEST(ObstructionOffsetFromDiscs, CheckWarnsAndScaleRebuildsThePupil)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    const TMeasurementPlaneArray planes = ObstructedPlanes(0.3, 0.05);
    TDiffractionOptions o = Options(TDiscScaleMode::dsmOff);
    o.ObstructionOffsetFromDiscs = TDiscScaleMode::dsmCheck;
    TPupilModel used;
    std::string text, warning;
    MeasureObstructionOffsetFromDiscs(planes, Entered(0.3), o, used, text, warning);
    EXPECT_EQ(text.rfind("offset of the obstruction ", 0), 0u) << text;
    EXPECT_NEAR(std::atof(text.c_str() + 26), 5.0, 1.0) << text;
    EXPECT_NE(text.find(" % of the pupil radius at 0 deg (2 discs) (not used)"), std::string::npos) << text;
    EXPECT_NE(warning.find(": the joint fit turns it into coma; use ObstructionOffsetFromDiscs=scale"),
              std::string::npos)
        << warning;
    EXPECT_EQ(used.ObstructionOffsetX, 0);

    o.ObstructionOffsetFromDiscs = TDiscScaleMode::dsmScale;
    MeasureObstructionOffsetFromDiscs(planes, Entered(0.3), o, used, text, warning);
    EXPECT_NE(text.find(", used"), std::string::npos) << text;
    EXPECT_NEAR(used.ObstructionOffsetX, 0.05, 0.01);
    EXPECT_NEAR(used.ObstructionOffsetY, 0.0, 0.01);
    EXPECT_EQ(used.Samples, 128);
    EXPECT_EQ(warning, "");

    // No obstruction: nothing measured, the pupil unchanged.
    MeasureObstructionOffsetFromDiscs(planes, Entered(0), o, used, text, warning);
    EXPECT_EQ(text, "");
    EXPECT_EQ(used.Obstruction, 0);
}

// An elliptical pupil edge: 3 % of m = 2 along the x axis.
TEST(PupilShapeFromDiscs, CheckWarnsAndScaleGivesTheHarmonics)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    const TMeasurementPlaneArray planes = ObstructedPlanes(0, 0, {0.03, 0, 0, 0, 0, 0});
    TDiffractionOptions o = Options(TDiscScaleMode::dsmOff);
    o.PupilShapeFromDiscs = TDiscScaleMode::dsmCheck;
    TDoubleVector h;
    std::string text, warning;
    ASSERT_TRUE(MeasurePupilShapeFromDiscs(planes, Entered(0), o, h, text, warning)) << text;
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(text.rfind("common deformation of the disc edges (2 discs, vs a circular pupil): m = 2 ", 0), 0u) << text;
    EXPECT_NE(text.find(" (not used)"), std::string::npos);
    EXPECT_EQ(warning.rfind("the disc edges share a deformation up to ", 0), 0u) << warning;

    o.PupilShapeFromDiscs = TDiscScaleMode::dsmScale;
    ASSERT_TRUE(MeasurePupilShapeFromDiscs(planes, Entered(0), o, h, text, warning)) << text;
    ASSERT_EQ(h.size(), 6u);
    EXPECT_NEAR(h[0], 0.03, 0.005) << text;
    for (size_t k = 1; k < 6; ++k)
        EXPECT_NEAR(h[k], 0, 0.005) << k << ": " << text;
    EXPECT_EQ(
        text.rfind("pupil edge from the 2 defocused discs (common edge harmonics, model bias removed): m = 2 ", 0), 0u)
        << text;
    EXPECT_EQ(EdgeHarmonicsText({0.03, 0, 0, 0.01, 0, 0}),
              "m = 2 3.00 % at 0 deg, m = 3 1.00 % at 30 deg, m = 4 0.00 % "
              "at 0 deg");

    // Only one side: not measured.
    TMeasurementPlaneArray one;
    one.push_back(TMeasurementPlane(planes[0]));
    EXPECT_FALSE(MeasurePupilShapeFromDiscs(one, Entered(0), o, h, text, warning));
    EXPECT_EQ(text, "not measured (needs defocused discs >= 20 px on both sides of the focus)");
}

// The outline fit accepts normal equations down to a pivot of 1e-12: 180 edge points at nine pupil
// angles, two of them only 2e-7 rad apart, give pivots between 1e-12 and 1e-9 (the same system fails
// the residual checks' limit of 1e-9), and the fit solves it.
TEST(PupilShapeFromDiscs, OutlineFitSolvesDownToItsPivotLimit)
{
    const std::vector<double> angles = {0.0, 2e-7, 0.7, 1.4, 2.1, 2.8, 3.5, 4.2, 4.9};
    const std::vector<double> truth = {0.02, -0.01, 0.005, 0.0, -0.004, 0.003}; // (c2, s2, ..., s4) / c0
    const double c0 = 60, c1 = 0.4, s1 = -0.2;
    TDoubleVector phis, radii;
    std::vector<double> normal(81, 0.0), right(9, 0.0);
    for (size_t a = 0; a < angles.size(); ++a)
        for (int32_t copy = 0; copy < 20; ++copy)
        {
            const double phi = angles[a];
            double f[9] = {1, std::cos(phi), std::sin(phi)}, r = c0 + c1 * f[1] + s1 * f[2];
            for (int32_t m = 2; m <= 4; ++m)
            {
                f[2 * m - 1] = std::cos(m * phi);
                f[2 * m] = std::sin(m * phi);
                r += c0 * (truth[size_t(2 * m - 4)] * f[2 * m - 1] + truth[size_t(2 * m - 3)] * f[2 * m]);
            }
            phis.push_back(phi);
            radii.push_back(r);
            for (size_t i = 0; i < 9; ++i)
            {
                right[i] += f[i] * r;
                for (size_t j = 0; j < 9; ++j)
                    normal[9 * i + j] += f[i] * f[j];
            }
        }
    std::vector<double> strict = normal, strictRight = right;
    ASSERT_FALSE(SolveGaussJordan(strict, strictRight, 1e-9)); // a pivot below 1e-9 ...
    ASSERT_TRUE(SolveGaussJordan(normal, right, 1e-12));       // ... but not below 1e-12
    TDoubleVector h;
    ASSERT_TRUE(FitOutlineHarmonics(phis, radii, h));
    ASSERT_EQ(h.size(), 6u);
    // The solution of the full system: every point stays in; the direction the near pair hardly
    // fixes is known only roughly.
    for (size_t k = 0; k < 6; ++k)
    {
        EXPECT_NEAR(h[k], right[3 + k] / right[0], 1e-9) << k;
        EXPECT_NEAR(h[k], truth[k], 0.05) << k;
    }
    // Without the points beside the first angle the system is singular and the fit fails.
    phis.erase(phis.begin() + 20, phis.begin() + 40);
    radii.erase(radii.begin() + 20, radii.begin() + 40);
    EXPECT_FALSE(FitOutlineHarmonics(phis, radii, h));
    EXPECT_TRUE(h.empty());
}

} // namespace
} // namespace roddier
