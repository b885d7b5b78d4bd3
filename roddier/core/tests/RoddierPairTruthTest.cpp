// The diffraction mode of the pair generator against an independent truth: the same pair made by
// a plain Fresnel propagation (fresnel_pair.py beside this file: the Fresnel integral evaluated
// directly at the pixels' sub-samples, no FFT grid, an area-weighted pupil edge).

#include "roddier/tests/RoddierGeneratedPair.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace roddier
{
namespace
{

struct TPlanes
{
    framework::TDoubleImage Intra, Extra;
};

// 200 mm f/5, 3.76 um pixels, 550 nm, 1 mm defocus (W020 of 9.1 waves) on 96 x 96 px.
TPlanes Fresnel(const std::string& terms)
{
    std::vector<std::string> args = {"--pixel-um", "3.76", "--size", "96", "--defocus-mm", "1.0", "--pupil-samples",
                                     "512"};
    if (!terms.empty())
        args.insert(args.end(), {"--terms", terms});
    const std::string dir = orvo::testing::GeneratedDir("roddier/core/tests/fresnel_pair.py", args);
    TPlanes p;
    testing::ReadGeneratedPlane(dir + "/intra.bin", p.Intra, 96);
    testing::ReadGeneratedPlane(dir + "/extra.bin", p.Extra, 96);
    return p;
}

TPlanes Generator(const std::string& terms)
{
    std::vector<std::string> args = {"--mode", "diffraction", "--size", "96"};
    if (!terms.empty())
        args.insert(args.end(), {"--terms", terms});
    testing::TGeneratedPair g = testing::GeneratePair(args);
    return {std::move(g.Intra), std::move(g.Extra)};
}

// Relative RMS difference of two images at unit flux.
double Difference(const framework::TDoubleImage& a, const framework::TDoubleImage& b)
{
    double sa = 0, sb = 0;
    for (size_t i = 0; i < a.Size(); ++i)
    {
        sa += a.Data()[i];
        sb += b.Data()[i];
    }
    double diff = 0, norm = 0;
    for (size_t i = 0; i < a.Size(); ++i)
    {
        const double x = a.Data()[i] / sa, y = b.Data()[i] / sb;
        diff += (x - y) * (x - y);
        norm += x * x;
    }
    return std::sqrt(diff / norm);
}

// The flux-weighted centroid column and the difference of the second moments along x and y (px^2):
// the image's share of coma and of astigmatism.
void Moments(const framework::TDoubleImage& img, double& cx, double& astigmatism)
{
    const double c = (img.Width() - 1) / 2.0;
    double s = 0, sx = 0;
    for (int32_t y = 0; y < img.Height(); ++y)
        for (int32_t x = 0; x < img.Width(); ++x)
        {
            s += img[y][x];
            sx += img[y][x] * (x - c);
        }
    cx = sx / s;
    double xx = 0, yy = 0;
    for (int32_t y = 0; y < img.Height(); ++y)
        for (int32_t x = 0; x < img.Width(); ++x)
        {
            xx += img[y][x] * (x - c - cx) * (x - c - cx) / s;
            yy += img[y][x] * (y - c) * (y - c) / s;
        }
    astigmatism = xx - yy;
}

// The generator's images equal the Fresnel pair's to within its own sampling (2 x 2 point samples
// a pixel on a grid of half a pixel, a stepped pupil edge: 5.2 % for the flat pair, 5.9 % with
// 40 nm astigmatism, 30 nm coma and -25 nm spherical); the astigmatism and the coma they show (the
// moments) agree within 3 %; the opposite sign of the wavefront is far off (44 to 48 %).
TEST(RoddierPairTruth, GeneratorAgreesWithAPlainFresnelPropagation)
{
    const std::string terms = "2,2,40;3,1,30;4,0,-25";
    const TPlanes flatTruth = Fresnel(""), flat = Generator("");
    const TPlanes truth = Fresnel(terms), generated = Generator(terms), negated = Generator("2,2,-40;3,1,-30;4,0,25");
    for (int32_t plane = 0; plane < 2; ++plane)
    {
        const auto pick = [plane](const TPlanes& p) -> const framework::TDoubleImage&
        { return plane == 0 ? p.Intra : p.Extra; };
        EXPECT_LT(Difference(pick(flatTruth), pick(flat)), 0.06) << plane;
        EXPECT_LT(Difference(pick(truth), pick(generated)), 0.065) << plane;
        EXPECT_GT(Difference(pick(truth), pick(negated)), 0.4) << plane;
        double tx = 0, ta = 0, gx = 0, ga = 0;
        Moments(pick(truth), tx, ta);
        Moments(pick(generated), gx, ga);
        // Coma moves the centroid by 0.22 px, astigmatism stretches the disc by 13.6 px^2.
        ASSERT_GT(std::fabs(tx), 0.2) << plane;
        ASSERT_GT(std::fabs(ta), 13) << plane;
        EXPECT_NEAR(gx, tx, 0.03 * std::fabs(tx)) << plane;
        EXPECT_NEAR(ga, ta, 0.03 * std::fabs(ta)) << plane;
    }
}

} // namespace
} // namespace roddier
