// Star detection on seeded fields with a known truth: accuracy of position, HFR and FWHM, the
// saturation rules of the two lists, the small-frame, flat, spike, plateau, separation, Bayer, edge
// and candidate-cap cases, and a cross-check against sep on the same frames.

#include "capture/stacking/uStarDetect.h"

#include "StarFieldFixture.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

using namespace capture;
using namespace capture::testing;

// The index of the truth star nearest to (x, y) in frame coordinates, and its distance.
size_t Nearest(const std::vector<TFieldStar>& truth, double x, double y, double& dist)
{
    size_t best = 0;
    dist = 1e30;
    for (size_t i = 0; i < truth.size(); ++i)
    {
        const double d = std::hypot(truth[i].X - x, truth[i].Y - y);
        if (d < dist)
        {
            dist = d;
            best = i;
        }
    }
    return best;
}

TQVFrame FlatFrame(int32_t w, int32_t h, uint16_t v)
{
    TQVFrame f;
    f.SetSize(w, h, 1);
    std::fill(f.Pixels.begin(), f.Pixels.begin() + ptrdiff_t(f.SampleCount()), v);
    return f;
}

void SetPixel(TQVFrame& f, int32_t x, int32_t y, uint16_t v)
{
    f.Pixels[size_t(y) * size_t(f.Width) + size_t(x)] = v;
}

// Truth of the measures for a Gaussian sampled 3 x 3 within each pixel: the sub-sampling adds a
// variance of 2/27 pixel squared. HFR is the flux-weighted mean radius, sigma sqrt(pi / 2).
double SampledSigma(double sigma)
{
    return std::sqrt(sigma * sigma + 2.0 / 27.0);
}

TEST(StarDetect, MeasuresKnownStars)
{
    struct Case
    {
        const char* name;
        double sigma;
        bool moffat;
        bool checkWidths; // the moment measures equal the Gaussian's analytic ones
    };
    const Case cases[] = {
        {"gauss 1.5", 1.5, false, true}, {"gauss 2.5", 2.5, false, true}, {"moffat", 1.5, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TFieldParams spec;
        spec.Width = 512;
        spec.Height = 400;
        spec.Noise = 4;
        spec.Seed = 7;
        spec.Stars = RandomStars(30, spec.Width, spec.Height, 11, 1.5e5, 4e5, c.sigma, 30, 40);
        for (TFieldStar& s : spec.Stars)
            s.Moffat = c.moffat;
        const TQVFrame f = MakeStarField(spec);
        TStarStats stats;
        TStarArray iso;
        const TStarArray stars = DetectStarLists(f, stats, 100, 100, iso, 6);
        ASSERT_EQ(stars.size(), spec.Stars.size());
        EXPECT_NEAR(stats.Background, spec.Sky, 1.0);
        EXPECT_NEAR(stats.Noise, spec.Noise, 0.6); // the MAD of whole-number samples is a whole number
        const double sigma = SampledSigma(c.sigma);
        for (const TStar& s : stars)
        {
            double d;
            const TFieldStar& t = spec.Stars[Nearest(spec.Stars, s.X, s.Y, d)];
            EXPECT_LT(d, 0.05) << s.X << " " << s.Y;
            EXPECT_FALSE(s.Saturated);
            if (c.checkWidths)
            {
                EXPECT_NEAR(s.HFR, sigma * std::sqrt(M_PI / 2), 0.03 * sigma * std::sqrt(M_PI / 2));
                EXPECT_NEAR(s.FWHM, 2.3548 * sigma, 0.03 * 2.3548 * sigma);
                EXPECT_NEAR(s.Flux, t.Flux, 0.02 * t.Flux);
            }
        }
        for (size_t i = 1; i < stars.size(); ++i)
            EXPECT_GE(stars[i - 1].Peak, stars[i].Peak);
        if (c.checkWidths)
        {
            EXPECT_NEAR(stats.HFR, sigma * std::sqrt(M_PI / 2), 0.03 * sigma * std::sqrt(M_PI / 2));
            EXPECT_NEAR(stats.FWHM, 2.3548 * sigma, 0.03 * 2.3548 * sigma);
        }
        EXPECT_EQ(stats.BrightestPeak, stars.front().Peak);
    }
}

TEST(StarDetect, SaturatedStarsSortFirstAndStayOutOfTheIsolatedList)
{
    TFieldParams spec;
    spec.Width = 400;
    spec.Height = 400;
    spec.Noise = 4;
    spec.MaxValue = 20000;
    // The saturated star sits in cell (12, 12); the star 20 px right and 7 down is in cell (13, 12).
    spec.Stars = {{100, 300, 1.0e5, 2}, {200, 200, 5e6, 2.5}, {219, 207, 1.2e5, 2}, {300, 100, 0.8e5, 2}};
    const TQVFrame f = MakeStarField(spec);
    TStarStats stats;
    TStarArray iso;
    const TStarArray stars = DetectStarLists(f, stats, 100, 100, iso, 6);
    ASSERT_EQ(stars.size(), 4u);
    EXPECT_TRUE(stars[0].Saturated);
    EXPECT_NEAR(stars[0].X, 200, 0.2);
    EXPECT_NEAR(stars[0].Y, 200, 0.2);
    for (size_t i = 1; i < stars.size(); ++i)
        EXPECT_FALSE(stars[i].Saturated);
    ASSERT_EQ(iso.size(), 2u);
    for (const TStar& s : iso)
    {
        EXPECT_FALSE(s.Saturated);
        EXPECT_GT(std::hypot(s.X - 200, s.Y - 200), 40);
    }
}

TEST(StarDetect, EdgeCases)
{
    TStarStats stats;
    TStarArray iso;
    {
        SCOPED_TRACE("15 x 100 frame");
        TQVFrame f = FlatFrame(15, 100, 1000);
        SetPixel(f, 7, 50, 9000);
        EXPECT_TRUE(DetectStarLists(f, stats, 100, 100, iso, 6).empty());
        EXPECT_EQ(stats.Candidates, 0);
        EXPECT_EQ(stats.Background, 0);
        EXPECT_EQ(stats.Noise, 0);
        EXPECT_TRUE(std::isnan(stats.HFR));
        EXPECT_TRUE(std::isnan(stats.FWHM));
    }
    {
        SCOPED_TRACE("flat frame");
        const TQVFrame f = FlatFrame(100, 100, 1000);
        EXPECT_TRUE(DetectStars(f, stats, 100, 6).empty());
        EXPECT_EQ(stats.Noise, 0.5);
        EXPECT_EQ(stats.Background, 1000);
        EXPECT_EQ(stats.Candidates, 0);
    }
    {
        SCOPED_TRACE("fully saturated frame");
        const TQVFrame f = FlatFrame(100, 100, 65535);
        EXPECT_TRUE(DetectStars(f, stats, 100, 6).empty());
        EXPECT_EQ(stats.Candidates, 0);
    }
    {
        SCOPED_TRACE("hot pixel and two-pixel star");
        TQVFrame f = FlatFrame(100, 100, 1000);
        SetPixel(f, 30, 30, 5000);
        DetectStars(f, stats, 100, 6);
        EXPECT_EQ(stats.Candidates, 0);
        SetPixel(f, 31, 30, 4000);
        const TStarArray stars = DetectStars(f, stats, 100, 6);
        EXPECT_EQ(stats.Candidates, 1);
        ASSERT_EQ(stars.size(), 1u);
        EXPECT_NEAR(stars[0].X, 30 + 3000.0 / 7000, 1e-9);
    }
    {
        SCOPED_TRACE("plateau of equal maxima");
        TQVFrame f = FlatFrame(100, 100, 1000);
        for (int32_t y = 40; y < 43; ++y)
            for (int32_t x = 50; x < 54; ++x)
                SetPixel(f, x, y, 5000);
        const TStarArray stars = DetectStars(f, stats, 100, 6);
        EXPECT_EQ(stats.Candidates, 1);
        ASSERT_EQ(stars.size(), 1u);
        EXPECT_NEAR(stars[0].X, 51.5, 1e-9);
        EXPECT_NEAR(stars[0].Y, 41, 1e-9);
    }
    {
        SCOPED_TRACE("two stars 10 px apart");
        TFieldParams spec;
        spec.Width = spec.Height = 128;
        spec.Noise = 3;
        spec.Stars = {{60, 64, 8e4, 1.5}, {70, 64, 5e4, 1.5}};
        const TStarArray stars = DetectStars(MakeStarField(spec), stats, 100, 6);
        EXPECT_EQ(stats.Candidates, 2);
        ASSERT_EQ(stars.size(), 1u);
        EXPECT_NEAR(stars[0].X, 60, 0.6); // the fainter neighbour pulls the centroid a little
    }
    {
        SCOPED_TRACE("Bayer frame in full-frame pixels");
        TFieldParams spec;
        spec.Width = spec.Height = 160;
        spec.Bayer = true;
        spec.Noise = 2;
        spec.Stars = {{80.5, 80.5, 2e5, 3}}; // the 2 x 2 cell of detection pixel (40, 40)
        const TStarArray stars = DetectStars(MakeStarField(spec), stats, 100, 6);
        ASSERT_EQ(stars.size(), 1u);
        EXPECT_NEAR(stars[0].X, 80.5, 0.02);
        EXPECT_NEAR(stars[0].Y, 80.5, 0.02);
        EXPECT_NEAR(stars[0].FWHM, 2.3548 * 3, 0.1 * 2.3548 * 3);
    }
    {
        SCOPED_TRACE("near the edge");
        TFieldParams spec;
        spec.Width = spec.Height = 128;
        spec.Noise = 3;
        spec.Stars = {{12, 64, 8e4, 1.5}, {64, 115, 8e4, 1.5}, {64, 64, 8e4, 1.5}};
        const TStarArray stars = DetectStars(MakeStarField(spec), stats, 100, 6);
        EXPECT_EQ(stats.Candidates, 1); // 12 from the left and 12 from the bottom are inside the border
        ASSERT_EQ(stars.size(), 1u);
        EXPECT_NEAR(stars[0].X, 64, 0.05);
    }
    {
        SCOPED_TRACE("isolated list limit 0 still measures the statistics");
        TFieldParams spec;
        spec.Width = spec.Height = 300;
        spec.Noise = 3;
        spec.Stars = RandomStars(20, 300, 300, 3, 5e4, 1e5, 2, 30, 40);
        const TQVFrame f = MakeStarField(spec);
        DetectStarLists(f, stats, 5, 0, iso, 6);
        EXPECT_TRUE(iso.empty());
        EXPECT_NEAR(stats.FWHM, 2.3548 * SampledSigma(2), 0.1);
    }
}

TEST(StarDetect, DenseFieldStopsAtTheCandidateCap)
{
    // Two-pixel maxima every third column of every second row: 240,000 candidates on background.
    TQVFrame f = FlatFrame(1200, 1232, 1000);
    for (int32_t y = 16; y < 1232 - 16; y += 2)
        for (int32_t x = 16; x + 1 < 1200 - 16; x += 3)
        {
            SetPixel(f, x, y, 3000);
            SetPixel(f, x + 1, y, 2500);
        }
    TStarStats stats;
    TStarArray iso;
    const TStarArray stars = DetectStarLists(f, stats, 10, 50, iso, 6);
    EXPECT_EQ(stats.Candidates, kDetectCandidateCap);
    EXPECT_LE(stars.size(), 10u);
}

struct TSepObject
{
    double X, Y, Flux, Aperture;
};

std::vector<TSepObject> RunSep(const TQVFrame& f, double bg, double noise, double sigma)
{
    orvo::testing::TTempDir dir;
    std::string bytes(size_t(f.Width) * size_t(f.Height) * 4, '\0');
    for (size_t i = 0; i < size_t(f.Width) * size_t(f.Height); ++i)
    {
        const float v = f.Pixels[i];
        std::memcpy(bytes.data() + i * 4, &v, 4);
    }
    orvo::testing::WriteTextFile(dir / "image.f32", bytes);
    const auto r = orvo::testing::RunTool({orvo::testing::Python(),
                                           orvo::testing::SourcePath("capture/stacking/tests/sep_oracle.py"),
                                           dir / "image.f32", std::to_string(f.Width), std::to_string(f.Height),
                                           std::to_string(bg), std::to_string(noise), std::to_string(sigma)});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<TSepObject> objects;
    std::istringstream in(r.Output);
    TSepObject o;
    while (in >> o.X >> o.Y >> o.Flux >> o.Aperture)
        objects.push_back(o);
    return objects;
}

// sep deblends blended sources while the detector drops the fainter of a close pair, so the counts
// differ by the close pairs; stars found by both agree in position and flux.
TEST(StarDetect, AgreesWithSep)
{
    TFieldParams spec;
    spec.Width = 1024;
    spec.Height = 768;
    spec.Noise = 8;
    spec.Seed = 5;
    spec.Stars = RandomStars(150, spec.Width, spec.Height, 21, 2e4, 4e5, 1.8, 24, 30);
    // Five close pairs (8 px apart) that sep separates and the detector merges into one entry.
    for (int32_t i = 0; i < 5; ++i)
        spec.Stars.push_back({spec.Stars[size_t(i)].X + 8, spec.Stars[size_t(i)].Y, 3e4, 1.8});
    const TQVFrame f = MakeStarField(spec);
    TStarStats stats;
    TStarArray iso;
    const TStarArray ours = DetectStarLists(f, stats, 1000, 1000, iso, 6);
    const std::vector<TSepObject> theirs = RunSep(f, stats.Background, stats.Noise, 6);
    ASSERT_FALSE(theirs.empty());

    int32_t both = 0;
    std::vector<double> ratios;
    for (const TStar& s : ours)
    {
        const TSepObject* best = nullptr;
        double bestD = 1.0;
        for (const TSepObject& o : theirs)
        {
            const double d = std::hypot(o.X - s.X, o.Y - s.Y);
            if (d < bestD)
            {
                bestD = d;
                best = &o;
            }
        }
        if (!best)
            continue;
        ++both;
        // Within a close pair each method measures a blend of its own: compare the single stars.
        int32_t near = 0;
        for (const TFieldStar& t : spec.Stars)
            near += std::hypot(t.X - s.X, t.Y - s.Y) < 16 ? 1 : 0;
        if (near > 1)
            continue;
        EXPECT_LT(bestD, 0.1) << s.X << " " << s.Y;
        ratios.push_back(s.Flux / best->Aperture);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    EXPECT_NEAR(median, 1.0, 0.01);
    EXPECT_LT(ratios[ratios.size() * 9 / 10] - ratios[ratios.size() / 10], 0.02);
    // Every star of ours is one of sep's; sep has the close pairs' fainter members (and any faint
    // detections of its isophotal threshold) on top.
    EXPECT_EQ(both, int32_t(ours.size()));
    EXPECT_GE(int32_t(theirs.size()), both + 4);
    std::printf("detector %zu stars, sep %zu objects, %d in common, flux ratio median %.4f, 10-90 %% %.4f .. %.4f\n",
                ours.size(), theirs.size(), both, median, ratios[ratios.size() / 10], ratios[ratios.size() * 9 / 10]);
}

} // namespace
