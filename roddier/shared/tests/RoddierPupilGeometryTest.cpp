// The disc measurement on generator discs (roddier/tests/roddier_pair_gen.py) and on hand-made
// images for its failure texts, and the order statistics, bilinear sampling and circle fit.

#include "roddier/shared/RoddierPupilGeometry.h"

#include "roddier/shared/RoddierCore.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace roddier
{
namespace
{

struct TDisc
{
    TDoubleImage Image;
    double CX = 0, CY = 0, R = 0;
};

TDisc GeneratedIntra(const std::vector<std::string>& args)
{
    const std::string dir = orvo::testing::GeneratedDir("roddier/tests/roddier_pair_gen.py", args);
    const auto truth = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "/truth.json"));
    TDisc d;
    const int32_t size = truth["size"];
    d.Image.Assign(size, size);
    std::ifstream(dir + "/intra.bin", std::ios::binary)
        .read(reinterpret_cast<char*>(d.Image.Data()), std::streamsize(d.Image.Size() * sizeof(double)));
    d.CX = truth["intra_centre"][0];
    d.CY = truth["intra_centre"][1];
    d.R = truth["radius_px"];
    return d;
}

TEST(RoddierPupilGeometry, GeneratorDiscs)
{
    // Radius tolerance: the geometric disc's edge is sharp; in the diffraction mode the 50 % level of
    // the Fresnel edge lies about 2.4 px inside the geometric rim at this defocus (the knife-edge
    // intensity at the shadow line is a quarter), so only the centre is held to 0.05 px there.
    struct TCase
    {
        const char* Name;
        std::vector<std::string> Args;
        double Obstruction, CentreTol, RadiusTol;
    };
    const TCase cases[] = {
        {"geometric", {"--defocus-mm", "2.4", "--size", "160"}, 0, 0.05, 0.2},
        {"geometric, obstruction 0.3",
         {"--defocus-mm", "2.4", "--size", "160", "--obstruction", "0.3"},
         0.3,
         0.05,
         0.2},
        {"diffraction", {"--mode", "diffraction", "--defocus-mm", "2.4", "--size", "160"}, 0, 0.05, 3},
        {"diffraction, obstruction 0.3",
         {"--mode", "diffraction", "--defocus-mm", "2.4", "--size", "160", "--obstruction", "0.3"},
         0.3,
         0.05,
         3},
        {"noise and gradient",
         {"--defocus-mm", "2.4", "--size", "160", "--poisson", "--gauss-noise", "5", "--background", "50", "--gradient",
          "0.2", "--seed", "3"},
         0,
         0.15,
         0.3},
    };
    for (const TCase& c : cases)
    {
        const TDisc d = GeneratedIntra(c.Args);
        TDiscMeasurement m;
        ASSERT_TRUE(MeasureDisc(d.Image, m, c.Obstruction)) << c.Name << ": " << m.Error;
        EXPECT_NEAR(m.CenterX, d.CX, c.CentreTol) << c.Name;
        EXPECT_NEAR(m.CenterY, d.CY, c.CentreTol) << c.Name;
        EXPECT_NEAR(m.Radius, d.R, c.RadiusTol) << c.Name;
        EXPECT_EQ(m.Diameter, 2 * m.Radius);
        EXPECT_GE(m.EdgePoints, 30);
        EXPECT_GT(m.Plateau, m.EdgeLevel);
        EXPECT_NEAR(m.AreaDiameter, 2 * d.R, c.RadiusTol > 1 ? 10.0 : 1.5) << c.Name; // both edges count in the area
        EXPECT_TRUE(m.Error.empty());
    }
    // A disc cut by the border: rays leaving the image are rejected, the fit still holds.
    const TDisc d = GeneratedIntra({"--defocus-mm", "2.4", "--size", "160"});
    TDoubleImage cut(160, 120);
    for (int32_t y = 0; y < 160; ++y)
        for (int32_t x = 0; x < 120; ++x)
            cut[y][x] = d.Image[y][x + 10];
    TDiscMeasurement m;
    ASSERT_TRUE(MeasureDisc(cut, m, 0)) << m.Error;
    EXPECT_NEAR(m.CenterX, d.CX - 10, 0.1);
    EXPECT_NEAR(m.Radius, d.R, 0.2);
    EXPECT_GT(m.RejectedPoints, 0);
}

TEST(RoddierPupilGeometry, FailureTexts)
{
    TDiscMeasurement m;
    EXPECT_FALSE(MeasureDisc(TDoubleImage(40, 15, 1.0), m, 0));
    EXPECT_EQ(m.Error, "image too small");
    EXPECT_FALSE(MeasureDisc(TDoubleImage(40, 40, 7.0), m, 0));
    EXPECT_EQ(m.Error, "no disc above background");
    EXPECT_EQ(m.Background, 7); // filled before the failing step
    TDoubleImage tiny(40, 40, 0.0);
    for (int32_t y = 18; y < 22; ++y)
        for (int32_t x = 18; x < 22; ++x)
            tiny[y][x] = 100;
    EXPECT_FALSE(MeasureDisc(tiny, m, 0));
    EXPECT_EQ(m.Error, "disc too small");
    // A ring only (no plateau above the background in the inner annulus).
    TDoubleImage ring(80, 80, 0.0);
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 80; ++x)
        {
            const double r = std::hypot(x - 40, y - 40);
            if (r > 28 && r < 30)
                ring[y][x] = 100;
        }
    EXPECT_FALSE(MeasureDisc(ring, m, 0));
    EXPECT_EQ(m.Error, "plateau not above background");
    TDoubleImage nan(40, 40, std::nan(""));
    EXPECT_FALSE(MeasureDisc(nan, m, 0));
    EXPECT_FALSE(m.Error.empty());
}

TEST(RoddierPupilGeometry, SmallStatistics)
{
    const TDoubleArray v = {10, 1, 3, 2};
    EXPECT_EQ(MedianOf(v), 2.5);
    EXPECT_EQ(v, (TDoubleArray{10, 1, 3, 2})); // not reordered
    EXPECT_EQ(MedianOf({}), 0);
    EXPECT_EQ(MedianOf({5, 1, 3}), 3);
    EXPECT_EQ(QuantileOf({5, 4, 3, 2, 1}, 0.5), 3);
    EXPECT_EQ(QuantileOf({1, 2}, 0.5), 1);       // index round(0.5) = 0: halves to even
    EXPECT_EQ(QuantileOf({1, 2, 3, 4}, 0.5), 3); // round(1.5) = 2
    EXPECT_EQ(QuantileOf({1, 2, 3}, 7), 3);
    EXPECT_EQ(QuantileOf({}, 0.5), 0);
    EXPECT_EQ(MedianOf3(1, 2, 3), 2);
    EXPECT_EQ(MedianOf3(3, 1, 2), 2);
    EXPECT_EQ(MedianOf3(2, 3, 1), 2);

    TDoubleImage img(3, 3, 0.0);
    img[1][1] = 4;
    double s = 0;
    EXPECT_TRUE(BilinearAt(img, 0.5, 0.5, s));
    EXPECT_EQ(s, 1);
    EXPECT_FALSE(BilinearAt(img, 2.0, 0.5, s)); // ix + 1 = width
    EXPECT_FALSE(BilinearAt(img, -0.1, 0.5, s));
    EXPECT_FALSE(BilinearAt(img, std::nan(""), 0.5, s));

    TDoubleArray x, y;
    for (int i = 0; i < 12; ++i)
    {
        x.push_back(5 + 3 * std::cos(i * 0.5));
        y.push_back(-2 + 3 * std::sin(i * 0.5));
    }
    TBoolArray use(12, 1);
    double cx = 0, cy = 0, r = 0;
    ASSERT_TRUE(FitCircleAlgebraic(x, y, use, cx, cy, r));
    EXPECT_NEAR(cx, 5, 1e-9);
    EXPECT_NEAR(cy, -2, 1e-9);
    EXPECT_NEAR(r, 3, 1e-9);
    TBoolArray five(12, 0);
    std::fill_n(five.begin(), 5, 1);
    EXPECT_FALSE(FitCircleAlgebraic(x, y, five, cx, cy, r));
}

} // namespace
} // namespace roddier
