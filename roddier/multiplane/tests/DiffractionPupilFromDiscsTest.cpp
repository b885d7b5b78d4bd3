// The obstruction read from the shadows of generated discs (physical mode, photon noise), with the
// model bias removed.

#include "roddier/multiplane/DiffractionPupilFromDiscs.h"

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
TMeasurementPlaneArray ObstructedPlanes(double obstruction)
{
    TMpCase c;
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

} // namespace
} // namespace roddier
