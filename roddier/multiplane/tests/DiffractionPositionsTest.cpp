// Plane positions from the discs on generated planes (physical mode, photon noise), and the
// balanced plane weights.

#include "roddier/multiplane/DiffractionPositions.h"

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

TEST(PlanePositions, MeasuringLimit)
{
    TPupilModel pupil;
    pupil.DiameterMm = 200;
    pupil.FocalLengthMm = 1000;
    // The radius is |z| x D / (2F) / pitch: 0.75 mm gives 75 um / 3.76 um = 19.95 px and -0.76 mm
    // gives 76 / 3.76 = 20.21 px. The two values lie on either side of the 20 px measuring limit,
    // and the sign of z does not matter.
    EXPECT_NEAR(GeometricDiscRadiusPx(pupil, 0.75, 3.76), 19.95, 0.01);
    EXPECT_NEAR(GeometricDiscRadiusPx(pupil, -0.76, 3.76), 20.21, 0.01);
}

// Two planes at z = -3.5 and +3.3 mm (discs of about 45 px), physical mode with photon noise; the
// entered positions are 3 % too small.
struct TPositionSetup
{
    // Case keeps the true positions and centres; Planes carries what a user would have entered.
    // The tests compare the two.
    TMpCase Case;
    TPupilModel Pupil;
    TMeasurementPlaneArray Planes;
    TDiffractionOptions Options = DefaultDiffractionOptions();

    TPositionSetup()
    {
        Case.Planes = {Plane(-3.5, 128, 128, 63.3, 64.1), Plane(3.3, 128, 128, 64.2, 63.4)};
        Case.Mode = "physical";
        Case.Terms = {};
        // Flux, gain and read noise are added to the JSON by hand, after the case has been turned
        // into it and before the generator is run.
        nlohmann::json c = Case.Json();
        c["flux"] = 4e7;
        c["gain"] = 1.0;
        c["read"] = 3.0;
        const std::string dir = orvo::testing::GeneratedDir("roddier/multiplane/tests/multiplane_gen.py",
                                                            {nlohmann::json{{"cases", {c}}}.dump()});
        for (size_t j = 0; j < Case.Planes.size(); ++j)
        {
            TMeasurementPlane p;
            p.Name = j == 0 ? "intra" : "extra";
            p.Enabled = p.HasPosition = true;
            // The entered positions become -3.395 and 3.201 mm. To undo the error, the scale has
            // to come out at 1 / 0.97 = 1.031.
            p.ZMm = Case.Planes[j].ZMm * 0.97;
            p.Image = testing::ReadCaseImage(dir, 0, j, Case.Planes[j], "_counts");
            p.PitchXUm = p.PitchYUm = 3.76;
            p.CentreX = Case.Planes[j].CentreX;
            p.CentreY = Case.Planes[j].CentreY;
            Planes.push_back(std::move(p));
        }
        // Built from the same diameter, focal length and wavelength as the images, so the wrong
        // positions are the one deliberate mismatch between model and data.
        BuildCircularPupil(Pupil, 128, 8, Case.D, Case.Obstruction, Case.F, Case.Lambda);
        Options.Propagation = TDiffractionPropagation::dpmFresnel;
        Options.ExactDefocus = true;
    }
};

TEST(PlanePositions, ScaleRecoversTheTruePositionsAndCheckWarns)
{
    const TScopedEnv cpu("RODDIER_MP_GPU", "0");
    TPositionSetup s;
    TMeasurementPlaneArray out;
    TDoubleVector measured, model, scales;
    std::string text, warning;

    s.Options.DiscScale = TDiscScaleMode::dsmScale;
    // An ASSERT, since out, measured, model and scales are filled by this call and indexed below.
    ASSERT_TRUE(CheckPlanePositions(s.Planes, s.Pupil, s.Options, out, measured, model, scales, text, warning)) << text;
    for (size_t j = 0; j < 2; ++j)
    {
        EXPECT_NEAR(out[j].ZMm / s.Case.Planes[j].ZMm, 1.0, 0.005) << text;
        EXPECT_NEAR(scales[j], 1 / 0.97, 0.006);
        // The model radius belongs to the entered position, not the corrected one, so the scale is
        // measured / model.
        EXPECT_NEAR(model[j], measured[j] / scales[j], 1e-12);
    }
    EXPECT_EQ(text.rfind("positions scaled to the measured discs (defocus of the wavefront not measured): intra: "
                         "disc radius ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("; extra: disc radius "), std::string::npos);
    EXPECT_EQ(warning, "");

    s.Options.DiscScale = TDiscScaleMode::dsmCheck;
    ASSERT_TRUE(CheckPlanePositions(s.Planes, s.Pupil, s.Options, out, measured, model, scales, text, warning));
    // Check mode measures the same discs but must leave the positions untouched and the scales at
    // exactly 1; the mismatch goes into the warning instead.
    EXPECT_EQ(out[0].ZMm, s.Planes[0].ZMm);
    EXPECT_EQ(scales[0], 1.0);
    EXPECT_EQ(text.rfind("positions checked against the measured discs: intra: disc radius ", 0), 0u) << text;
    EXPECT_NE(text.find(" %, |z| 3.3950 -> "), std::string::npos) << text;
    EXPECT_EQ(warning.rfind("the discs differ from the model of the given positions by up to ", 0), 0u) << warning;
    EXPECT_NE(warning.find(" % (wrong focuser reading, pixel pitch or focal length): the wavefront cannot represent "
                           "it and the joint fit is biased - check the positions or use DiscScale=scale"),
              std::string::npos);

    // Nothing to measure: planes near focus, or the check off.
    for (TMeasurementPlane& p : s.Planes)
        p.ZMm *= 0.1;
    // At a tenth of the defocus, discs of about 45 px shrink to about 4.5 px, far below the limit
    // of 20. Returning false with a reason is the expected outcome here, not an exception.
    EXPECT_FALSE(CheckPlanePositions(s.Planes, s.Pupil, s.Options, out, measured, model, scales, text, warning));
    EXPECT_EQ(text, "no defocused disc measurable (radius >= 20 px, edge on >= 2/3 of the rays)");
    s.Options.DiscScale = TDiscScaleMode::dsmOff;
    EXPECT_FALSE(CheckPlanePositions(s.Planes, s.Pupil, s.Options, out, measured, model, scales, text, warning));
    // text still held the message of the previous call, so an empty string shows that the function
    // resets its outputs even when the check is off. The measured radii become NaN rather than
    // keeping old values.
    EXPECT_EQ(text, "");
    EXPECT_TRUE(std::isnan(measured[0]));
}

TEST(BalancedWeights, RatioSumAndNotApplicable)
{
    TPupilModel pupil;
    pupil.DiameterMm = 200;
    pupil.FocalLengthMm = 1000;
    pupil.Obstruction = 0;
    // Radii 40 and 80 px at 3.76 um: z = 1.504 and 3.008 mm; equal disc level 50 ADU.
    TPlaneGeometryArray g(2);
    TPreparedPlaneArray planes(2);
    const double radii[] = {40, 80};
    for (size_t k = 0; k < 2; ++k)
    {
        g[k].PitchXUm = g[k].PitchYUm = 3.76;
        // The radius formula solved for z: 40 px x 3.76 um x 2 x 1000 / 200 = 1504 um, and the
        // last division by 1000 turns it into 1.504 mm.
        g[k].ZMm = radii[k] * 3.76 * 2 * 1000 / 200 / 1000;
        TPreparedPlane& p = planes[k];
        p.Data = TDoubleImage(200, 200, 10.0);
        p.Valid = framework::TByteMask(200, 200, 1);
        // Both planes start at variance 4, but the weighting takes its total from the background
        // sigmas below, 2 and 3, as the expected sum shows.
        p.Variance = TDoubleImage(200, 200, 4.0);
        p.BackgroundADU = 10;
        p.BackgroundSigmaADU = k == 0 ? 2 : 3;
        // The light of a uniform disc of 50 ADU over the background. The function gets the level
        // back by dividing the summed signal by the disc area.
        const double flux = 50 * M_PI * radii[k] * radii[k];
        p.Data[100][100] += flux; // only the sum matters
    }
    std::string message;
    BalancedPlaneWeights(planes, g, pupil, message);
    EXPECT_EQ(message, "balanced plane weights for 2 defocused plane(s)");
    // Sigma goes with radius x level. At equal level, twice the radius gives twice the sigma and
    // four times the variance. Together with the kept sum of 4 + 9 = 13 this fixes the variances
    // at 2.6 and 10.4.
    EXPECT_NEAR(planes[1].Variance[5][5] / planes[0].Variance[5][5], 4.0, 1e-9);
    EXPECT_NEAR(planes[0].Variance[5][5] + planes[1].Variance[5][5], 4.0 + 9.0, 1e-9);
    EXPECT_EQ(planes[0].NoiseModelText.rfind("balanced: sigma ", 0), 0u);
    EXPECT_NE(planes[0].NoiseModelText.find(" ADU (disc radius 40.0 px x level 50 ADU)"), std::string::npos)
        << planes[0].NoiseModelText;

    for (TPlaneGeometry& x : g)
        x.ZMm = 0.1; // below 10 px
    // The first call overwrote this variance, so it is set back to 4. At z = 0.1 mm the disc
    // radius is 10 / 3.76 = 2.7 px, below the 10 px limit, and the value must come through
    // unchanged.
    planes[0].Variance.Fill(4.0);
    BalancedPlaneWeights(planes, g, pupil, message);
    EXPECT_EQ(message, "balanced weights not applicable (no defocused disc >= 10 px): background variance used");
    EXPECT_EQ(planes[0].Variance[5][5], 4.0);
}

} // namespace
} // namespace roddier
