// Sensor banding removal: offsets measured outside the mirror, subtracted only when they are
// clearly above the noise, cover enough lines and agree between the image halves.

#include "interferogram/engine/IFBanding.h"

#include "IFFringeFixture.h"
#include "interferogram/engine/IFFFT.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace interferogram;

namespace
{

struct TScene
{
    TDoubleImage image;
    TIFPupil pupil;
};

// A 600 x 400 interferogram (mirror of radius 120 at the centre) with Gaussian noise of sigma.
TScene Scene(double sigma, uint64_t seed, double r = 120)
{
    if_fixture::TFringeParams p;
    p.Width = 600;
    p.Height = 400;
    p.CX = 300;
    p.CY = 200;
    p.R = r;
    p.Fringes = 12;
    p.Mean = 1000;
    p.Background = 100;
    TScene s;
    s.image = if_fixture::MakeFringes(p).Image;
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> noise(0, sigma);
    for (double& v : s.image.Values())
        v += noise(gen);
    s.pupil.Valid = true;
    s.pupil.CX = p.CX;
    s.pupil.CY = p.CY;
    s.pupil.R = p.R;
    return s;
}

std::vector<double> Offsets(int32_t n, double amplitude, uint64_t seed)
{
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> d(0, amplitude);
    std::vector<double> o(static_cast<size_t>(n));
    for (double& v : o)
        v = d(gen);
    return o;
}

// RMS of the corrected image minus the clean one over the pixels outside the enlarged pupil.
double ResidualRms(const TDoubleImage& corrected, const TDoubleImage& clean, const TIFPupil& p)
{
    double sum = 0, mean = 0;
    int64_t n = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int32_t y = 0; y < clean.Height(); ++y)
            for (int32_t x = 0; x < clean.Width(); ++x)
            {
                if (std::hypot(x - p.CX, y - p.CY) <= 1.15 * p.R)
                    continue;
                const double d = corrected[y][x] - clean[y][x];
                if (pass == 0)
                {
                    mean += d;
                    ++n;
                }
                else
                    sum += (d - mean / double(n)) * (d - mean / double(n));
            }
    return std::sqrt(sum / double(n));
}

} // namespace

TEST(IFBanding, ColumnAndRowOffsetsAreRemoved)
{
    const double sigma = 4;
    for (bool columns : {true, false})
    {
        const TScene s = Scene(sigma, 1);
        TDoubleImage banded = s.image.Clone();
        const auto offsets = Offsets(columns ? 600 : 400, 5 * sigma, 2);
        for (int32_t y = 0; y < 400; ++y)
            for (int32_t x = 0; x < 600; ++x)
                banded[y][x] += offsets[size_t(columns ? x : y)];
        double colRms = -1, rowRms = -1;
        ASSERT_TRUE(RemoveSensorBanding(banded, s.pupil, colRms, rowRms)) << columns;
        EXPECT_GT(columns ? colRms : rowRms, 3 * sigma) << columns;
        EXPECT_EQ(columns ? rowRms : colRms, 0) << columns;
        // What is left is a little of the offsets' running-median trend, far below the banding.
        EXPECT_LT(ResidualRms(banded, s.image, s.pupil), 1.5 * sigma) << columns;
    }
}

TEST(IFBanding, LeavesAloneWhatIsNotBanding)
{
    const double sigma = 4;
    double colRms = -1, rowRms = -1;
    // Noise alone.
    TScene s = Scene(sigma, 3);
    TDoubleImage copy = s.image.Clone();
    EXPECT_FALSE(RemoveSensorBanding(copy, s.pupil, colRms, rowRms));
    EXPECT_EQ(colRms, 0);
    EXPECT_EQ(rowRms, 0);
    EXPECT_TRUE(copy == s.image);

    // Offsets in the top half only: the halves disagree.
    copy = s.image.Clone();
    const auto offsets = Offsets(600, 5 * sigma, 4);
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 600; ++x)
            copy[y][x] += offsets[size_t(x)];
    const TDoubleImage topOnly = copy.Clone();
    EXPECT_LT(BandingConsistency(copy, s.pupil, true), 0.6);
    EXPECT_FALSE(RemoveSensorBanding(copy, s.pupil, colRms, rowRms));
    EXPECT_TRUE(copy == topOnly);

    // A smooth gradient is a trend, not banding.
    copy = s.image.Clone();
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 600; ++x)
            copy[y][x] += 0.5 * x;
    EXPECT_FALSE(RemoveSensorBanding(copy, s.pupil, colRms, rowRms));

    // A mirror over nearly the whole image leaves too few pixels to measure.
    TScene full = Scene(sigma, 5, 330);
    copy = full.image.Clone();
    EXPECT_TRUE(std::isnan(BandingNoiseLevel(copy, full.pupil, true)));
    EXPECT_FALSE(RemoveSensorBanding(copy, full.pupil, colRms, rowRms));
    EXPECT_EQ(colRms + rowRms, 0);
    EXPECT_TRUE(copy == full.image);

    // No outline, or an image too small.
    EXPECT_FALSE(RemoveSensorBanding(copy, TIFPupil(), colRms, rowRms));
    TDoubleImage tiny(3, 3, 1.0);
    EXPECT_FALSE(RemoveSensorBanding(tiny, s.pupil, colRms, rowRms));
}

TEST(IFBanding, TooFewColumnsOutsideTheMirror)
{
    // A mirror whose enlarged disc leaves 30 free samples in only about 20 % of the columns.
    const double sigma = 4;
    if_fixture::TFringeParams p;
    p.Width = 500;
    p.Height = 300;
    p.CX = 250;
    p.CY = 150;
    p.R = 205;
    p.Fringes = 10;
    TDoubleImage img = if_fixture::MakeFringes(p).Image;
    std::mt19937_64 gen(6);
    std::normal_distribution<double> noise(0, sigma);
    const auto offsets = Offsets(500, 5 * sigma, 7);
    for (int32_t y = 0; y < 300; ++y)
        for (int32_t x = 0; x < 500; ++x)
            img[y][x] += noise(gen) + offsets[size_t(x)];
    TIFPupil pupil;
    pupil.Valid = true;
    pupil.CX = p.CX;
    pupil.CY = p.CY;
    pupil.R = p.R;
    std::vector<double> profile;
    int32_t count = 0;
    BandingProfile(img, pupil, true, profile, count, 0);
    EXPECT_LT(count, 500 / 4);
    double colRms = -1, rowRms = -1;
    RemoveSensorBanding(img, pupil, colRms, rowRms);
    EXPECT_EQ(colRms, 0);

    std::vector<double> values = {5, 1, 3, 2};
    EXPECT_EQ(MedianOfFirst(values, 4), 2.5);
    EXPECT_TRUE(std::isnan(MedianOfFirst(values, 0)));
}
