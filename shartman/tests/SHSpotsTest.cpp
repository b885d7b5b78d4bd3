// Spot detection and centroids: generated lattices against their truth, the detection rules on
// constructed fields, and bad frames.

#include "shartman/engine/SHSpots.h"

#include "framework/image/OrvoImageLoad.h"
#include "shartman/tests/SHTestData.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{

using namespace shartman;
using framework::TDoubleImage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct TMatch
{
    int32_t Visible = 0;   // truth spots that should be seen
    int32_t Matched = 0;   // of those, found within 1 px
    double RmsError = 0;   // centroid error of the matched ones
    int32_t Unmatched = 0; // detected spots with no truth spot within 1 px
};

// Truth spots with at least `minCoverage` of their lenslet lit count as visible.
TMatch MatchTruth(const TSHSpots& spots, const nlohmann::json& truth, double minCoverage = 0)
{
    TMatch m;
    double ss = 0;
    std::vector<bool> used(spots.size(), false);
    for (const auto& l : truth["lenslets"])
    {
        if (!l["visible"].get<bool>() || l["coverage"].get<double>() < minCoverage)
            continue;
        ++m.Visible;
        const double tx = l["x"].get<double>(), ty = l["y"].get<double>();
        double best = 1;
        int32_t bi = -1;
        for (size_t i = 0; i < spots.size(); ++i)
        {
            const double d = std::hypot(spots[i].X - tx, spots[i].Y - ty);
            if (d < best)
            {
                best = d;
                bi = int32_t(i);
            }
        }
        if (bi >= 0)
        {
            ++m.Matched;
            used[size_t(bi)] = true;
            ss += best * best;
        }
    }
    m.RmsError = m.Matched > 0 ? std::sqrt(ss / m.Matched) : kNaN;
    for (bool u : used)
        m.Unmatched += u ? 0 : 1;
    return m;
}

// Hot pixels are removed first, as the loading of an image does.
void Detect(const std::string& scene, TSHSpots& spots, TSpotField& field)
{
    const nlohmann::json truth = sh_test::SceneTruth(scene);
    TDoubleImage frame = sh_test::SceneFrame(scene);
    framework::RemoveHotPixels(frame, 8);
    BuildSpotField(field, std::move(frame), truth["params"]["pitch"].get<double>(),
                   truth["params"]["saturation"].get<double>());
    DetectSpots(spots, field, TSpotOptions{});
}

TEST(SHSpotDetection, BrightLatticeAgainstTruth)
{
    TSHSpots spots;
    TSpotField field;
    Detect("lattice40", spots, field);
    const nlohmann::json truth = sh_test::SceneTruth("lattice40");
    const TMatch m = MatchTruth(spots, truth);
    EXPECT_EQ(m.Visible, 1600);
    EXPECT_EQ(m.Matched, 1600);
    EXPECT_EQ(m.Unmatched, 0);
    EXPECT_EQ(spots.size(), 1600u);
    EXPECT_LT(m.RmsError, 0.03);
    // Bright spots: no Gaussian refinement; the spot size within 10 % of the generator's sigma.
    EXPECT_EQ(field.GaussSigma, 0);
    const double sigma = truth["params"]["sigma"].get<double>();
    EXPECT_NEAR(field.SpotSigma, sigma, 0.1 * sigma);
    EXPECT_DOUBLE_EQ(field.WindowRadius, std::min(0.45 * 30, std::max(3.0, 3 * field.SpotSigma + 2)));
    for (const TSHSpot& s : spots)
    {
        EXPECT_FALSE(s.Saturated);
        EXPECT_EQ(s.Col, 0);
        EXPECT_EQ(s.Row, 0);
    }
}

TEST(SHSpotDetection, FaintLatticeGetsTheGaussianRefinement)
{
    TSHSpots spots;
    TSpotField field;
    Detect("faint40", spots, field);
    const TMatch m = MatchTruth(spots, sh_test::SceneTruth("faint40"));
    EXPECT_EQ(m.Matched, m.Visible);
    EXPECT_EQ(m.Unmatched, 0);
    // Noise-limited: the Cramer-Rao bound of these spots (flux 1500, sigma 1.6, read noise 6,
    // shot noise) is about 0.05 px per axis, 0.075 px in distance.
    EXPECT_LT(m.RmsError, 0.15);
    EXPECT_GE(field.GaussSigma, 0.7);
    EXPECT_EQ(field.GaussSigma, std::max(0.7, field.SpotSigma));
    EXPECT_NEAR(field.SpotSigma, 1.6, 0.16);
}

TEST(SHSpotDetection, PupilSceneFlagsSaturatedSpots)
{
    TSHSpots spots;
    TSpotField field;
    Detect("pupil", spots, field);
    const nlohmann::json truth = sh_test::SceneTruth("pupil");
    int32_t saturatedTruth = 0;
    for (const auto& l : truth["lenslets"])
        saturatedTruth += l["saturated"].get<bool>() ? 1 : 0;
    int32_t saturated = 0;
    for (const TSHSpot& s : spots)
        saturated += s.Saturated ? 1 : 0;
    EXPECT_EQ(saturatedTruth, 3);
    EXPECT_EQ(saturated, 3);
    // Every lenslet lit to at least 3/4 is found, and nothing else (rim lenslets below half
    // the median flux are dropped).
    const TMatch m = MatchTruth(spots, truth, 0.75);
    EXPECT_EQ(m.Matched, m.Visible);
    EXPECT_EQ(MatchTruth(spots, truth).Unmatched, 0);
}

// A field built by hand: Corrected and Raw as given, Smoothed their box mean, noise 1.
TSpotField HandField(TDoubleImage corrected, double pitch, double noise = 1)
{
    TSpotField f;
    BoxSmooth3(corrected, f.Smoothed);
    f.Raw = corrected.Clone();
    f.Corrected = std::move(corrected);
    f.Noise = noise;
    f.SmoothNoise = noise;
    f.Pitch = pitch;
    return f;
}

void AddGauss(TDoubleImage& img, double x, double y, double sigma, double flux)
{
    for (int32_t r = 0; r < img.Height(); ++r)
        for (int32_t c = 0; c < img.Width(); ++c)
            img[r][c] += flux / (2 * M_PI * sigma * sigma) *
                         std::exp(-0.5 * ((c - x) * (c - x) + (r - y) * (r - y)) / (sigma * sigma));
}

TEST(SHSpotDetection, DetectionRules)
{
    TSHSpots spots;
    // The 99.95 % level of the smoothed field must exceed 5 noise units: two spots on 160 000
    // pixels leave it in the noise, whatever the threshold fraction.
    {
        TDoubleImage img(400, 400, 0.0);
        AddGauss(img, 100, 100, 1.2, 500);
        AddGauss(img, 300, 250, 1.2, 500);
        TSpotField f = HandField(std::move(img), 20);
        DetectSpots(spots, f, TSpotOptions{0.01, 0.5});
        EXPECT_TRUE(spots.empty());
    }
    // A plateau of six equal pixels gives one candidate, its first pixel in raster order.
    {
        TDoubleImage img(40, 40, 0.0);
        TSpotField f = HandField(std::move(img), 4, 1e-3);
        for (int32_t x = 20; x <= 25; ++x)
            f.Smoothed[20][x] = f.Corrected[20][x] = 100;
        DetectSpots(spots, f, TSpotOptions{});
        ASSERT_EQ(spots.size(), 1u);
        EXPECT_GE(spots[0].X, 20);
        EXPECT_LE(spots[0].X, 25);
        EXPECT_EQ(spots[0].Y, 20);
    }
    // Minimum spacing: a fainter spot 0.4 pitch from a brighter one is dropped before
    // centroiding, one 0.6 pitch away is kept.
    for (double dist : {8.0, 12.0})
    {
        TDoubleImage img(80, 80, 0.0);
        AddGauss(img, 40, 40, 1.5, 4000);
        AddGauss(img, 40 + dist, 40, 1.5, 3000);
        TSpotField f = HandField(std::move(img), 20);
        DetectSpots(spots, f, TSpotOptions{0.15, 0.1});
        ASSERT_EQ(spots.size(), dist < 10 ? 1u : 2u) << dist;
        if (dist > 10)
        {
            EXPECT_NEAR(spots[0].X, 40, 0.05);
            EXPECT_NEAR(spots[1].X, 52, 0.05);
        }
    }
    // The flux limit: a spot with exactly MinFluxFraction x the median flux stays.
    for (double faint : {50.0, 49.999})
    {
        TDoubleImage img(100, 100, 0.0);
        img[20][20] = img[20][60] = img[60][20] = 100;
        img[60][60] = faint;
        TSpotField f = HandField(std::move(img), 20, 1e-6);
        DetectSpots(spots, f, TSpotOptions{0.15, 0.5});
        EXPECT_EQ(spots.size(), faint == 50.0 ? 4u : 3u) << faint;
        EXPECT_DOUBLE_EQ(spots[0].Flux, 100);
    }
}

TEST(SHSpotDetection, CentroidBorderAndSaturation)
{
    // Search boxes at the border: (start, radius) -> measured.
    struct Case
    {
        double x0, r;
        bool measured;
    };
    const Case cases[] = {
        {37, 1.5, true},  // box 36..38
        {38, 1.5, false}, // box 37..38: narrower than 2 pixels
        {2, 1.5, true},   // box 1..3
        {1, 1.5, false},  // box 1..2
    };
    for (const Case& c : cases)
    {
        TDoubleImage img(40, 40, 0.0);
        img[20][int32_t(c.x0)] = 100;
        TSpotField f = HandField(std::move(img), 10, 1e-3);
        double x, y, flux, peak;
        bool sat = true;
        const bool ok = CentroidSpot(f, 3, x, y, flux, peak, sat, c.x0, 20, c.r);
        EXPECT_EQ(ok, c.measured) << c.x0 << " " << c.r;
        if (!ok)
        {
            EXPECT_EQ(x, c.x0);
            EXPECT_EQ(y, 20);
            EXPECT_EQ(flux, 0);
            EXPECT_FALSE(sat);
        }
    }
    // Saturation: one raw pixel at 99.5 % does not flag a spot, two do; no level, no test.
    struct SatCase
    {
        int32_t pixels;
        double level;
        bool saturated;
    };
    const SatCase sats[] = {{1, 1000, false}, {2, 1000, true}, {2, 0, false}, {2, -1, false}};
    for (const SatCase& s : sats)
    {
        TDoubleImage img(40, 40, 0.0);
        AddGauss(img, 20, 20, 1.5, 3000);
        TSpotField f = HandField(std::move(img), 20);
        f.SaturationLevel = s.level;
        f.Raw[20][20] = 995;
        if (s.pixels == 2)
            f.Raw[20][21] = 2000;
        double x, y, flux, peak;
        bool sat = false;
        ASSERT_TRUE(CentroidSpot(f, 3, x, y, flux, peak, sat, 20, 20, 9));
        EXPECT_EQ(sat, s.saturated) << s.pixels << " " << s.level;
        EXPECT_NEAR(x, 20, 1e-9);
        EXPECT_NEAR(y, 20, 1e-9);
    }
}

TEST(SHSpotDetection, SpotRadiusFromBrightOrAllSpots)
{
    // Blocks of 40 pixels at peak 100 (bright) and of 10 pixels at peak 5 (below 8 noise units).
    auto run = [](int32_t bright, int32_t faint)
    {
        TDoubleImage img(200, 200, 0.0);
        TSHSpots spots;
        for (int32_t k = 0; k < bright + faint; ++k)
        {
            const int32_t cx = 20 + (k % 8) * 22, cy = 20 + (k / 8) * 22;
            const bool b = k < bright;
            for (int32_t dy = 0; dy < (b ? 5 : 2); ++dy)
                for (int32_t dx = 0; dx < (b ? 8 : 5); ++dx)
                    img[cy + dy][cx + dx] = b ? 100 : 5;
            TSHSpot s;
            s.X = cx + 2;
            s.Y = cy + 1;
            s.Peak = b ? 100 : 5;
            spots.push_back(s);
        }
        TSpotField f = HandField(std::move(img), 20);
        const double r = EstimateSpotRadius(f, spots);
        return std::pair{f.SpotSigma, r};
    };
    const double s40 = std::sqrt(40 / 4.355172180607204), s10 = std::sqrt(10 / 4.355172180607204);
    auto [sigma, radius] = run(12, 3); // ten or more bright spots: their size alone
    EXPECT_DOUBLE_EQ(sigma, s40);
    EXPECT_DOUBLE_EQ(radius, std::min(9.0, 3 * s40 + 2));
    std::tie(sigma, radius) = run(5, 20); // fewer than ten: all spots, the faint majority
    EXPECT_DOUBLE_EQ(sigma, s10);
    EXPECT_DOUBLE_EQ(radius, std::max(3.0, 3 * s10 + 2));

    TSpotField empty;
    empty.Pitch = 20;
    empty.SpotSigma = 1.25;
    EXPECT_EQ(EstimateSpotRadius(empty, {}), 9);
    EXPECT_EQ(empty.SpotSigma, 1.25);
}

TEST(SHSpotDetection, MediansAndCandidateOrder)
{
    EXPECT_EQ(MedianSpotFlux({}), 0);
    TSHSpots spots(4);
    const double fluxes[] = {3, 1, 4, 2};
    for (size_t i = 0; i < 4; ++i)
        spots[i].Flux = fluxes[i];
    EXPECT_EQ(MedianSpotFlux(spots), 2.5);
    // NaN is set aside before the sort; only NaN gives NaN.
    EXPECT_EQ(MedianOfNumbers({kNaN, 5, kNaN, 1, 3}), 3);
    EXPECT_EQ(MedianOfNumbers({kInf, 1, kNaN}), kInf);
    EXPECT_TRUE(std::isnan(MedianOfNumbers({kNaN, kNaN})));
    EXPECT_TRUE(std::isnan(MedianOfNumbers({})));

    std::vector<TCand> c = {{1, 1, 2}, {5, 0, 7}, {2, 3, 7}, {0, 9, -1}};
    SortCandidates(c);
    EXPECT_EQ(c[0].Value, 7);
    EXPECT_EQ(c[1].Value, 7);
    EXPECT_EQ(c[2].Value, 2);
    EXPECT_EQ(c[3].Value, -1);
}

// Bad frames and pitches: no spot (or a bounded list of finite spots), no crash.
TEST(SHSpotDetection, BadInput)
{
    const TDoubleImage frame = sh_test::SceneFrame("field");
    TSHSpots spots;
    auto rows = [&](int32_t n)
    {
        TDoubleImage img(n, 50, 100.0);
        return img;
    };
    struct Case
    {
        const char* what;
        TDoubleImage image;
        double pitch;
    };
    TDoubleImage allNaN(60, 60, kNaN);
    TDoubleImage allInf(60, 60, kInf);
    Case cases[] = {
        {"no rows", TDoubleImage(), 29},
        {"one row", rows(1), 29},
        {"seven rows", rows(7), 29},
        {"pitch 0", frame.Clone(), 0},
        {"pitch 3.9", frame.Clone(), 3.9},
        {"pitch NaN", frame.Clone(), kNaN},
        {"pitch infinite", frame.Clone(), kInf},
        {"flat", TDoubleImage(300, 300, 500.0), 29},
        {"saturated", TDoubleImage(300, 300, 65535.0), 29},
        {"all NaN", std::move(allNaN), 29},
        {"all infinite", std::move(allInf), 29},
    };
    for (const Case& c : cases)
    {
        spots.assign(3, TSHSpot{});
        DetectSpotsInImage(spots, c.image, TSpotOptions{}, c.pitch, 65535);
        EXPECT_TRUE(spots.empty()) << c.what;
    }

    // A pitch larger than the frame: at most the brightest spot, nothing that is not a number.
    DetectSpotsInImage(spots, frame, TSpotOptions{}, 1e6, 65535);
    EXPECT_LE(spots.size(), 1u);

    // NaN and infinite pixels among the spots: the spots elsewhere are still found.
    TDoubleImage holes = frame.Clone();
    for (int32_t y = 0; y < holes.Height(); y += 7)
        holes[y][(y * 13) % holes.Width()] = (y % 2) ? kNaN : kInf;
    DetectSpotsInImage(spots, holes, TSpotOptions{}, 29, 65535);
    EXPECT_GT(spots.size(), 60u);
    for (const TSHSpot& s : spots)
    {
        EXPECT_TRUE(std::isfinite(s.X) && std::isfinite(s.Y) && std::isfinite(s.Flux)) << s.X << " " << s.Y;
    }

    // Salt noise: a frame full of candidates. The list stays bounded by the spacing.
    TDoubleImage salt(400, 400, 100.0);
    uint32_t state = 12345;
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 400; ++x)
        {
            state = state * 1664525u + 1013904223u;
            if ((state >> 24) < 8)
                salt[y][x] += 5000;
        }
    DetectSpotsInImage(spots, salt, TSpotOptions{}, 4, 0);
    EXPECT_GT(spots.size(), 100u);
    EXPECT_LE(spots.size(), 201u * 201u);
}

} // namespace
