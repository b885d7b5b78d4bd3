// The disc measurement on generator discs (roddier/tests/roddier_pair_gen.py) and on hand-made
// images for its failure texts, and the order statistics, bilinear sampling and circle fit.

#include "roddier/shared/RoddierPupilGeometry.h"

#include "roddier/shared/RoddierCore.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <thread>

namespace roddier
{
namespace
{

struct TDisc
{
    TDoubleImage Image;
    double CX = 0, CY = 0, R = 0;
    double HalfR = 0; // where the edge falls to half the plateau (the rim itself without diffraction)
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
    d.HalfR = truth["half_level_radius_px"];
    return d;
}

// A lit disc with a soft edge (1 px) on a background of 0.
TDoubleImage Disc(int32_t w, int32_t h, double cx, double cy, double r, double level = 1000)
{
    TDoubleImage img(h, w, 0.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            img[y][x] = level * std::clamp(r + 0.5 - std::hypot(x - cx, y - cy), 0.0, 1.0);
    return img;
}

// A disc of radius 40 whose middle (within `speckleR`) carries bright speckles on every other
// sample of every other row: the 0.998 quantile is the speckles' level, so only they pass the 30 %
// threshold and the start radius is sqrt(count / pi), far below the disc's own.
TDoubleImage SpeckledDisc(double speckleR)
{
    TDoubleImage img = Disc(160, 160, 80.3, 79.6, 40);
    for (int32_t y = 0; y < 160; y += 2)
        for (int32_t x = 0; x < 160; x += 2)
            if (std::hypot(x - 80.3, y - 79.6) < speckleR)
                img[y][x] = 5000;
    return img;
}

bool SameMeasurement(const TDiscMeasurement& a, const TDiscMeasurement& b)
{
    return a.Valid == b.Valid && a.CenterX == b.CenterX && a.CenterY == b.CenterY && a.CentroidX == b.CentroidX &&
           a.CentroidY == b.CentroidY && a.Radius == b.Radius && a.Diameter == b.Diameter &&
           a.AreaDiameter == b.AreaDiameter && a.DiameterSigma == b.DiameterSigma && a.CenterSigma == b.CenterSigma &&
           a.CentroidSigma == b.CentroidSigma && a.EdgeRms == b.EdgeRms && a.EdgePoints == b.EdgePoints &&
           a.RejectedPoints == b.RejectedPoints && a.Background == b.Background && a.Noise == b.Noise &&
           a.Plateau == b.Plateau && a.EdgeLevel == b.EdgeLevel && a.Error == b.Error;
}

TEST(RoddierPupilGeometry, GeneratorDiscs)
{
    // The edge is traced at half the plateau. A geometric disc's rim is sharp; in the diffraction
    // mode the rim is a Fresnel knife edge whose half level lies 0.354 Fresnel units inside the
    // shadow line (about 2.4 px at this defocus), so the radius is held to the generator's
    // half-level radius, which is the geometric one without diffraction.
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
        {"diffraction", {"--mode", "diffraction", "--defocus-mm", "2.4", "--size", "160"}, 0, 0.05, 0.2},
        {"diffraction, obstruction 0.3",
         {"--mode", "diffraction", "--defocus-mm", "2.4", "--size", "160", "--obstruction", "0.3"},
         0.3,
         0.05,
         0.2},
        {"diffraction, noise",
         {"--mode", "diffraction", "--defocus-mm", "2.4", "--size", "160", "--poisson", "--gauss-noise", "5",
          "--background", "50", "--seed", "4"},
         0,
         0.05,
         0.2},
        // One background level for the whole frame: a gradient lifts the local background on one side
        // of the rim, which moves the half level there along the soft Fresnel edge (about 0.09 px).
        {"diffraction, background gradient",
         {"--mode", "diffraction", "--defocus-mm", "2.4", "--size", "160", "--background", "50", "--gradient", "0.2"},
         0,
         0.12,
         0.2},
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
        EXPECT_NEAR(m.Radius, d.HalfR, c.RadiusTol) << c.Name;
        EXPECT_EQ(m.Diameter, 2 * m.Radius);
        EXPECT_GE(m.EdgePoints, 30);
        EXPECT_GT(m.Plateau, m.EdgeLevel);
        // Samples at or above the edge level: the obstruction's half level lies as far outwards.
        const double rimOffset = d.R - d.HalfR, inner = c.Obstruction * d.R + rimOffset;
        EXPECT_NEAR(m.AreaDiameter,
                    2 * std::sqrt((d.HalfR * d.HalfR - (c.Obstruction > 0 ? inner * inner : 0)) /
                                  (1 - c.Obstruction * c.Obstruction)),
                    1.0)
            << c.Name;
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

    // A disc larger than the start estimate (start radius about 15 px, 1.4 r inside the disc of
    // 40 px): the rays walk outwards first. With the speckles only within 12 px the disc lies beyond
    // 3 r and every ray is rejected.
    ASSERT_TRUE(MeasureDisc(SpeckledDisc(30), m, 0)) << m.Error;
    EXPECT_NEAR(m.CenterX, 80.3, 0.05);
    EXPECT_NEAR(m.CenterY, 79.6, 0.05);
    EXPECT_NEAR(m.Radius, 40, 0.2);
    EXPECT_EQ(m.Plateau, 1000);
    EXPECT_FALSE(MeasureDisc(SpeckledDisc(12), m, 0));
    EXPECT_EQ(m.Error, "too few edge points");
    EXPECT_EQ(m.RejectedPoints, 180);
}

// The errors of a seeded series of 50 noisy copies of one disc are covered by the reported
// uncertainties: the RMS error about the truth is at most twice the RMS sigma, and the sigma is not
// far above it either (the edge RMS also holds the pixel steps of the rim, so the centre sigma runs
// about 2.5 times its error).
TEST(RoddierPupilGeometry, SigmasCoverTheErrorsOfANoisySeries)
{
    const TDisc d = GeneratedIntra({"--defocus-mm", "1.6", "--size", "128", "--background", "20"});
    std::mt19937 rng(20261228);
    std::normal_distribution<double> noise(0, 40);
    double centre2 = 0, diameter2 = 0, centroid2 = 0, centreSig2 = 0, diameterSig2 = 0, centroidSig2 = 0;
    const int32_t n = 50;
    for (int32_t k = 0; k < n; ++k)
    {
        TDoubleImage img = d.Image.Clone();
        for (double& v : img.Values())
            v += noise(rng);
        TDiscMeasurement m;
        ASSERT_TRUE(MeasureDisc(img, m, 0)) << k << ": " << m.Error;
        centre2 += 0.5 * ((m.CenterX - d.CX) * (m.CenterX - d.CX) + (m.CenterY - d.CY) * (m.CenterY - d.CY));
        diameter2 += (m.Diameter - 2 * d.HalfR) * (m.Diameter - 2 * d.HalfR);
        centroid2 += 0.5 * ((m.CentroidX - d.CX) * (m.CentroidX - d.CX) + (m.CentroidY - d.CY) * (m.CentroidY - d.CY));
        centreSig2 += m.CenterSigma * m.CenterSigma;
        diameterSig2 += m.DiameterSigma * m.DiameterSigma;
        centroidSig2 += m.CentroidSigma * m.CentroidSigma;
    }
    const struct
    {
        const char* Name;
        double Error, Sigma;
    } rows[] = {{"centre", std::sqrt(centre2 / n), std::sqrt(centreSig2 / n)},
                {"diameter", std::sqrt(diameter2 / n), std::sqrt(diameterSig2 / n)},
                {"centroid", std::sqrt(centroid2 / n), std::sqrt(centroidSig2 / n)}};
    for (const auto& r : rows)
    {
        EXPECT_GT(r.Sigma, 0) << r.Name;
        EXPECT_LE(r.Error, 2 * r.Sigma) << r.Name << " rms error " << r.Error << " sigma " << r.Sigma;
        EXPECT_GE(r.Error, 0.25 * r.Sigma) << r.Name << " rms error " << r.Error << " sigma " << r.Sigma;
    }
}

// Four threads measuring the same discs at once give the single-thread records.
TEST(RoddierPupilGeometry, FourThreadsGiveTheSingleThreadResult)
{
    const std::vector<TDoubleImage> images = {
        GeneratedIntra({"--defocus-mm", "2.4", "--size", "160", "--obstruction", "0.3"}).Image,
        GeneratedIntra({"--mode", "diffraction", "--defocus-mm", "2.4", "--size", "160"}).Image, SpeckledDisc(30),
        Disc(120, 120, -7, -7, 30)};
    std::vector<TDiscMeasurement> single(images.size());
    for (size_t i = 0; i < images.size(); ++i)
        MeasureDisc(images[i], single[i], 0.3);
    std::vector<std::vector<TDiscMeasurement>> results(4, std::vector<TDiscMeasurement>(images.size()));
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back(
            [&]
            {
                for (int rep = 0; rep < 3; ++rep)
                    for (size_t i = 0; i < images.size(); ++i)
                        MeasureDisc(images[i], r[i], 0.3);
            });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        for (size_t i = 0; i < images.size(); ++i)
            EXPECT_TRUE(SameMeasurement(r[i], single[i])) << i;
}

// The obstruction is clamped to 0 .. 0.9 before it is used.
TEST(RoddierPupilGeometry, ObstructionClamp)
{
    const TDisc d = GeneratedIntra({"--defocus-mm", "2.4", "--size", "160", "--obstruction", "0.3"});
    const struct
    {
        double Given, Used;
    } cases[] = {{1.2, 0.9}, {-0.5, 0}, {std::nan(""), 0}, {0.3, 0.3}};
    for (const auto& c : cases)
    {
        TDiscMeasurement given, used;
        MeasureDisc(d.Image, given, c.Given);
        MeasureDisc(d.Image, used, c.Used);
        EXPECT_TRUE(SameMeasurement(given, used)) << c.Given;
    }
}

// A point clipped by a fit that an outlying bulge skewed is flagged again by the next fit.
TEST(RoddierPupilGeometry, ClippingUnflagsAndFlagsAgain)
{
    // 180 points on a circle of radius 10 about the origin; point 0 lies 0.145 outside it, the ten
    // points opposite 0.2 outside. The first fit, pulled towards the bulge, puts point 0 beyond the
    // clip level of 0.15; without the bulge it is back within.
    TDoubleArray x, y;
    for (int32_t k = 0; k < 180; ++k)
    {
        const double t = 2 * std::numbers::pi * k / 180;
        const double r = 10 + (k == 0 ? 0.145 : (k >= 85 && k < 95 ? 0.2 : 0));
        x.push_back(r * std::cos(t));
        y.push_back(r * std::sin(t));
    }
    double cx = 0, cy = 0, r = 0, rms = 0;
    TBoolArray one(180, 1);
    ASSERT_TRUE(FitCircleClipped(x, y, one, 1, cx, cy, r, rms));
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(std::count(one.begin(), one.end(), uint8_t(1)), 169);
    TBoolArray all(180, 1);
    ASSERT_TRUE(FitCircleClipped(x, y, all, 5, cx, cy, r, rms));
    EXPECT_EQ(all[0], 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), uint8_t(1)), 170);
    for (int32_t k = 85; k < 95; ++k)
        EXPECT_EQ(all[size_t(k)], 0) << k;
    EXPECT_NEAR(cx, 0, 0.01); // point 0 still pulls a little
    EXPECT_NEAR(r, 10, 0.01);
    TBoolArray few(180, 0);
    std::fill_n(few.begin(), 5, 1);
    EXPECT_FALSE(FitCircleClipped(x, y, few, 5, cx, cy, r, rms));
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

    // The later steps, one image each; the fields of the steps before stay filled.
    TDoubleImage block(40, 40, 0.0); // 32 samples: a 6 x 6 square less its corners
    for (int32_t y = 17; y < 23; ++y)
        for (int32_t x = 17; x < 23; ++x)
            block[y][x] = (y == 17 || y == 22) && (x == 17 || x == 22) ? 0 : 100;
    TDoubleImage halfPlane(64, 64, 0.0); // a straight edge: every edge point on one line
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 24; ++x)
            halfPlane[y][x] = 100;
    TDoubleImage notched = Disc(120, 120, -7, -7, 30); // 30 edge points in the corner, one of them notched
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 120; ++x)
            if (std::abs(std::atan2(y + 7, x + 7) * 180 / std::numbers::pi - 44) < 1 && std::hypot(x + 7, y + 7) > 22)
                notched[y][x] = 0;
    TDoubleImage halo = Disc(120, 120, 60.2, 59.7, 30); // a deep trough around the disc
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 120; ++x)
            if (const double r = std::hypot(x - 60.2, y - 59.7); r > 31.5 && r < 34)
                halo[y][x] = -10000;
    const TDoubleImage beyond = SpeckledDisc(12); // the disc lies beyond 3 r of the start estimate
    const struct
    {
        const char* Error;
        const TDoubleImage* Image;
        bool PlateauSet, CircleSet;
    } later[] = {{"plateau region too small", &block, false, false},
                 {"too few edge points", &beyond, true, false},
                 {"circle fit failed", &halfPlane, true, false},
                 {"too few edge points after clipping", &notched, true, false},
                 {"no flux in disc", &halo, true, true}};
    for (const auto& c : later)
    {
        EXPECT_FALSE(MeasureDisc(*c.Image, m, 0));
        EXPECT_EQ(m.Error, c.Error);
        EXPECT_FALSE(m.Valid);
        EXPECT_EQ(m.Plateau > 0, c.PlateauSet) << c.Error;
        EXPECT_EQ(m.EdgeLevel > 0, c.PlateauSet) << c.Error;
        EXPECT_EQ(m.Radius > 0, c.CircleSet) << c.Error;
        EXPECT_EQ(m.CenterSigma > 0, c.CircleSet) << c.Error;
        EXPECT_EQ(m.CentroidX, 0) << c.Error;
    }
    EXPECT_NEAR(m.CenterX, 60.2, 0.05); // the trough: the circle was fitted before the flux failed
    EXPECT_NEAR(m.Radius, 30, 0.2);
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
