// The disc elongation check on generated planes (astigmatism, drift, border, one side), and the
// small routines of the checks.

#include "roddier/multiplane/DiffractionChecks.h"

#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/multiplane/tests/MultiPlaneCase.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

using framework::TDoubleImage;
using testing::Plane;
using testing::TMpCase;

// Four planes at -3.5, -2.5, +2.5, +3.5 mm of 128 x 128 px, physical mode with photon noise.
struct TDiscSetup
{
    TMpCase Case;
    TMeasurementPlaneArray Planes;
    TMpIntArray InUse{0, 1, 2, 3};
    TPreparedPlaneArray Prepared;
    TPupilModel Pupil;

    TDiscSetup(double astigmatismNm, double driftPx)
    {
        Case.Planes = {Plane(-3.5, 128, 128, 63.5, 63.5), Plane(-2.5, 128, 128, 63.5, 63.5),
                       Plane(2.5, 128, 128, 63.5, 63.5), Plane(3.5, 128, 128, 63.5, 63.5)};
        Case.Mode = "physical";
        Case.Terms = {{2, 2, astigmatismNm}};
        nlohmann::json c = Case.Json();
        c["flux"] = 1e8;
        c["gain"] = 1.0;
        c["read"] = 3.0;
        if (driftPx != 0)
            c["drift"] = {driftPx, 0.0};
        const std::string dir = orvo::testing::GeneratedDir("roddier/multiplane/tests/multiplane_gen.py",
                                                            {nlohmann::json{{"cases", {c}}}.dump()});
        Pupil = Case.Pupil();
        for (size_t j = 0; j < Case.Planes.size(); ++j)
        {
            TMeasurementPlane p;
            p.Name = "plane " + std::to_string(j + 1);
            p.Enabled = p.HasPosition = true;
            p.ZMm = Case.Planes[j].ZMm;
            p.Image = testing::ReadCaseImage(dir, 0, j, Case.Planes[j], "_counts");
            p.PitchXUm = p.PitchYUm = 3.76;
            p.CentreX = p.CentreY = 63.5;
            p.Weight = 1;
            TPreparedPlane q;
            PreparePlane(q, p, Case.Planes[j], TObjectiveSettings(), TDoubleImage(), 60);
            Prepared.push_back(std::move(q));
            Planes.push_back(std::move(p));
        }
    }
    TDiffractionDiagnostics Check(const TDoubleVector& coefficients = {0, 0, 60}) const
    {
        TDiffractionDiagnostics d;
        CheckDiscElongation(Planes, InUse, Prepared, Case.Planes, Pupil, NAN, {2, 2, 2}, {-2, 0, 2}, coefficients, {},
                            d);
        return d;
    }
};

TEST(DiscElongation, AstigmatismChangesSignAndFallsWithTheDefocus)
{
    const TDiscSetup s(60, 0);
    const TDiffractionDiagnostics d = s.Check();
    ASSERT_FALSE(std::isnan(d.DiscAstigmatismNm)) << d.DiscShapeText;
    // The bright region (above half the 97 % level) of these discs covers only about 70 % of the
    // geometric disc, and the astigmatism from its moments comes out about 30 % high.
    EXPECT_NEAR(d.DiscAstigmatismNm, 60, 21) << d.DiscShapeText;
    EXPECT_LT(d.DiscElongation, 0.0075) << d.DiscShapeText;
    // Opposite signs before and after focus, sizes as 1 / |z|.
    EXPECT_LT(d.Planes[0].ElongationC * d.Planes[3].ElongationC, 0);
    EXPECT_NEAR(d.Planes[1].ElongationC / d.Planes[0].ElongationC, 3.5 / 2.5, 0.2);
    EXPECT_EQ(d.DiscShapeText.rfind("plane 1: elongation ", 0), 0u) << d.DiscShapeText;
    EXPECT_NE(d.DiscShapeText.find("; common elongation of all discs "), std::string::npos);
    EXPECT_NE(d.DiscShapeText.find("fitted 60.0 nm"), std::string::npos);
    EXPECT_EQ(d.Warnings, "");
}

TEST(DiscElongation, ADriftShowsAsTheCommonElongation)
{
    const TDiscSetup s(0, 8);
    const TDiffractionDiagnostics d = s.Check({0, 0, 0});
    EXPECT_GT(d.DiscElongation, 0.0075) << d.DiscShapeText;
    EXPECT_EQ(d.Warnings.rfind("all discs are elongated in the same direction by ", 0), 0u) << d.Warnings;
    EXPECT_NE(d.Warnings.find(" deg (drift / wind / atmospheric dispersion during the exposure, not astigmatism)"),
              std::string::npos)
        << d.Warnings;
}

TEST(DiscElongation, BorderSmallDiscsAndOneSide)
{
    TDiscSetup s(0, 0);
    // Only the planes behind the focus.
    TDiscSetup one = s;
    one.InUse = {2, 3};
    one.Prepared.erase(one.Prepared.begin(), one.Prepared.begin() + 2);
    one.Case.Planes.erase(one.Case.Planes.begin(), one.Case.Planes.begin() + 2);
    TDiffractionDiagnostics d = one.Check({0, 0, 0});
    EXPECT_NE(d.DiscShapeText.find("; astigmatism from the disc edges needs planes on both sides of the focus"),
              std::string::npos)
        << d.DiscShapeText;
    EXPECT_TRUE(std::isnan(d.DiscAstigmatismNm));
    // A disc that reaches the outer rows: moved to the border.
    TPreparedPlane& p = s.Prepared[0];
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x)
            p.Data[y][x] = 1e6;
    d = s.Check({0, 0, 0});
    EXPECT_EQ(d.DiscShapeText.rfind("plane 1: disc cut by the image border, not used; plane 2: elongation ", 0), 0u)
        << d.DiscShapeText;
    EXPECT_TRUE(std::isnan(d.Planes[0].ElongationC));
    // Discs of radius 9 px only.
    TPreparedPlane small;
    small.Data = TDoubleImage(60, 60, 0.0);
    small.Valid = framework::TByteMask(60, 60, 1);
    small.ValidCount = 3600;
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 60; ++x)
            small.Data[y][x] = std::hypot(x - 30, y - 30) <= 9 ? 100 : 0;
    double e1, e2, radius, noise;
    bool border = true;
    EXPECT_FALSE(BrightRegionShape(small, e1, e2, radius, noise, border));
    EXPECT_FALSE(border);
    TDiscSetup tiny = s;
    for (TPreparedPlane& q : tiny.Prepared)
        q = TPreparedPlane(small);
    d = tiny.Check({0, 0, 0});
    EXPECT_EQ(d.DiscShapeText, "no defocused disc with a radius >= 10 px");
}

TEST(DiscChecks, SmallRoutines)
{
    const nlohmann::json o = nlohmann::json::parse(orvo::testing::ReadTextFile(
        orvo::testing::GeneratedDir("roddier/multiplane/tests/objective_oracle.py") + "/oracle.json"))["solve"];
    std::vector<double> a = o["a"].get<std::vector<double>>(), b = o["b"].get<std::vector<double>>();
    ASSERT_TRUE(SolveGaussJordan(a, b));
    const std::vector<double> x = o["x"].get<std::vector<double>>();
    for (size_t k = 0; k < x.size(); ++k)
        EXPECT_NEAR(b[k], x[k], 1e-12 * std::max(1.0, std::abs(x[k])));
    std::vector<double> singular = {1, 2, 2, 4}, rhs = {1, 2};
    EXPECT_FALSE(SolveGaussJordan(singular, rhs));

    TDoubleImage im(3, 3, 0.0);
    im[0][0] = 0, im[0][1] = 1, im[1][0] = 2, im[1][1] = 3, im[2][2] = NAN;
    double v = 0;
    struct Row
    {
        double C, R;
        bool Ok;
        double Value;
    };
    for (const Row& r : {Row{0.5, 0.5, true, 1.5}, Row{0, 0, true, 0}, Row{0.25, 0, true, 0.25}, Row{-0.1, 0, false, 0},
                         Row{1.5, 1.5, false, 0}, Row{2, 0, false, 0}})
    {
        EXPECT_EQ(SampleBilinear(im, r.C, r.R, v), r.Ok) << r.C << "," << r.R;
        if (r.Ok)
        {
            EXPECT_DOUBLE_EQ(v, r.Value);
        }
    }
    std::vector<double> values = {3, 1, 2, 9, 0};
    SortAscending(values, 4);
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 9, 0}));

    // Before focus the pupil appears upright, behind it turned by 180 degrees.
    TPupilModel pupil;
    pupil.DiameterMm = 100;
    pupil.FocalLengthMm = 1000;
    TPlaneGeometry g = Plane(-2.0, 100, 100, 50, 40);
    double c = 0, r = 0;
    PupilToPixel(g, pupil, 1, 0, c, r);
    EXPECT_NEAR(c, 50 + 100.0 / 3.76, 1e-9);
    EXPECT_NEAR(r, 40, 1e-9);
    g.ZMm = 2;
    g.Rotation = M_PI / 2;
    PupilToPixel(g, pupil, 1, 0, c, r);
    EXPECT_NEAR(c, 50, 1e-9);
    EXPECT_NEAR(r, 40 + 100.0 / 3.76, 1e-9);
}

} // namespace
} // namespace roddier
