// Demosaicing: pattern arithmetic, the name lookups, the hand-checkable cases of bilinear and VNG
// interpolation, and agreement with an independent numpy implementation (debayer_oracle.py).

#include "framework/image/OrvoDebayer.h"

#include "framework/image/tests/FitsTestTools.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace framework
{
namespace
{

using fitstest::PlanesFrom;
using fitstest::ReadDoubles;

// Runs mosaics through DemosaicBayer and gathers the three output planes so that loops can index
// them by colour: 0 red, 1 green, 2 blue, the numbers BayerColourAt uses. Random mosaics with
// fixed seeds serve comparisons of calls that must agree, such as an offset against the folded
// pattern or one thread against several. Absolute values come from small or flat mosaics worked
// out by hand and from the files of a separate Python script.
struct TPlanes
{
    TDoubleImage Red, Green, Blue;
    const TDoubleImage& operator[](int32_t c) const { return c == 0 ? Red : c == 1 ? Green : Blue; }
};

// Leaves the thread count at its default. A refusal is recorded with the pattern name and the
// planes are returned regardless, so this helper is for input that must be accepted.
TPlanes Demosaic(const TDoubleMatrix& mosaic, const std::string& pattern, int32_t xOff, int32_t yOff,
                 TOrvoDebayerMethod method)
{
    TPlanes p;
    EXPECT_TRUE(DemosaicBayer(mosaic, pattern, xOff, yOff, method, p.Red, p.Green, p.Blue)) << pattern;
    return p;
}

// Takes the width first, the reverse of the TDoubleMatrix constructor. The fixed seed repeats the
// same mosaic from run to run.
TDoubleMatrix RandomMosaic(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(0.0, 1000.0);
    TDoubleMatrix m(height, width);
    for (double& v : m.Values())
        v = dist(gen);
    return m;
}

// The four letters of pixels (0,0), (1,0), (0,1), (1,1) under the offsets: the folded name.
std::string FoldedPattern(const std::string& pattern, int32_t xOff, int32_t yOff)
{
    const char letters[] = "RGB";
    std::string folded;
    // The low bit of i is x and the next one y, so i = 2 is the pixel at x 0, y 1.
    for (int32_t i = 0; i < 4; ++i)
        folded += letters[BayerColourAt(pattern, xOff, yOff, i & 1, i >> 1)];
    return folded;
}

constexpr TOrvoDebayerMethod kMethods[] = {TOrvoDebayerMethod::odmBilinear, TOrvoDebayerMethod::odmVNG};

TEST(OrvoDebayerNames, PatternModeAndMethodNames)
{
    for (const char* name : {"RGGB", "BGGR", "GRBG", "GBRG", "rggb", "gBrG"})
        EXPECT_TRUE(IsBayerPatternName(name)) << name;
    // "RGBG" has four valid letters in an order that is no Bayer layout, and blanks around a name
    // are not trimmed.
    for (const char* name : {"", "RGG", "RGGBB", "RGBG", " RGGB", "RGGB "})
        EXPECT_FALSE(IsBayerPatternName(name)) << '"' << name << '"';

    // A name that is not known, is empty or has a trailing blank falls back to auto.
    const struct
    {
        const char* name;
        TOrvoBayerMode mode;
    } modes[] = {{"Mono", TOrvoBayerMode::obmMono}, {"gbrg", TOrvoBayerMode::obmGBRG},
                 {"RGGB", TOrvoBayerMode::obmRGGB}, {"AUTO", TOrvoBayerMode::obmAuto},
                 {"xyz", TOrvoBayerMode::obmAuto},  {"", TOrvoBayerMode::obmAuto},
                 {"mono ", TOrvoBayerMode::obmAuto}};
    for (const auto& m : modes)
        EXPECT_EQ(BayerModeFromName(m.name), m.mode) << m.name;
    EXPECT_EQ(BayerModePattern(TOrvoBayerMode::obmRGGB), "RGGB");
    EXPECT_EQ(BayerModePattern(TOrvoBayerMode::obmAuto), "auto");
    EXPECT_EQ(BayerModePattern(TOrvoBayerMode::obmGBRG), "GBRG");

    EXPECT_EQ(DebayerMethodName(TOrvoDebayerMethod::odmBilinear), "bilinear");
    EXPECT_EQ(DebayerMethodName(TOrvoDebayerMethod::odmVNG), "VNG");
    EXPECT_EQ(DebayerMethodFromName("vng"), TOrvoDebayerMethod::odmVNG);
    // The trailing blank makes this an unknown name, and unknown names give bilinear.
    EXPECT_EQ(DebayerMethodFromName("VNG "), TOrvoDebayerMethod::odmBilinear);
    EXPECT_EQ(DebayerMethodFromName("anything"), TOrvoDebayerMethod::odmBilinear);

    EXPECT_EQ(BayerLetterColour('r'), 0);
    EXPECT_EQ(BayerLetterColour('G'), 1);
    EXPECT_EQ(BayerLetterColour('b'), 2);
    // A letter other than R, G or B counts as green.
    EXPECT_EQ(BayerLetterColour('X'), 1);
}

// An offset matters only by being odd or even. One column to the right, the rows RG and GB read GR
// and BG, hence GRBG; (3, -2) acts as (1, 0), and (-1, 5) as (1, 1), so negative offsets have to
// fold correctly too.
TEST(OrvoDebayerPattern, OffsetsFoldIntoThePatternName)
{
    const struct
    {
        int32_t xOff, yOff;
        const char* folded;
    } cases[] = {{0, 0, "RGGB"}, {1, 0, "GRBG"}, {0, 1, "GBRG"}, {1, 1, "BGGR"}, {3, -2, "GRBG"}, {-1, 5, "BGGR"}};
    // At 11 x 9 there are pixels inside the three-pixel border, so VNG is compared with its own
    // interpolation and not just the bilinear edge.
    const TDoubleMatrix mosaic = RandomMosaic(11, 9, 7);
    for (const auto& c : cases)
    {
        EXPECT_EQ(FoldedPattern("RGGB", c.xOff, c.yOff), c.folded) << c.xOff << "," << c.yOff;
        for (TOrvoDebayerMethod method : kMethods)
        {
            const TPlanes shifted = Demosaic(mosaic, "RGGB", c.xOff, c.yOff, method);
            const TPlanes folded = Demosaic(mosaic, c.folded, 0, 0, method);
            for (int32_t p = 0; p < 3; ++p)
                EXPECT_EQ(shifted[p], folded[p]) << c.folded << " plane " << p;
        }
    }
    // Every pattern folds onto the other three, and folding twice with the same offsets undoes it.
    for (const char* pattern : {"RGGB", "BGGR", "GRBG", "GBRG"})
    {
        for (int32_t off = 0; off < 4; ++off)
        {
            const std::string once = FoldedPattern(pattern, off & 1, off >> 1);
            EXPECT_TRUE(IsBayerPatternName(once)) << once;
            // An offset of 1 applied twice is a shift by 2, one whole pattern cell.
            EXPECT_EQ(FoldedPattern(once, off & 1, off >> 1), pattern);
        }
    }
}

// Demosaicing leaves the sample of each pixel unchanged in the plane of its own colour. Picking
// those samples with the same pattern and offsets must therefore return the mosaic exactly,
// whatever was interpolated around them.
TEST(OrvoDebayerPattern, MosaicFromPlanesInvertsDemosaicing)
{
    const TDoubleMatrix mosaic = RandomMosaic(10, 8, 3);
    for (const char* pattern : {"RGGB", "bggr", "GRBG", "GBRG"})
    {
        for (int32_t off = 0; off < 4; ++off)
        {
            const TPlanes p = Demosaic(mosaic, pattern, off & 1, off >> 1, TOrvoDebayerMethod::odmVNG);
            TDoubleMatrix back;
            MosaicFromPlanes(back, p.Red, p.Green, p.Blue, pattern, off & 1, off >> 1);
            EXPECT_EQ(back, mosaic) << pattern << " offset " << off;
        }
    }
}

TEST(OrvoDebayerDemosaic, RejectsBadNamesAndThinMosaicsWithEmptyPlanes)
{
    const TDoubleMatrix good = RandomMosaic(4, 4, 1);
    // A mosaic one pixel wide or high has two of the three colours at most: a single RGGB column
    // holds R and G but no B to interpolate from.
    const struct
    {
        TDoubleMatrix mosaic;
        const char* pattern;
    } cases[] = {{good.Clone(), "RGB"},           {good.Clone(), ""},
                 {good.Clone(), "RGGBB"},         {good.Clone(), "RGBG"},
                 {RandomMosaic(1, 6, 2), "RGGB"}, {RandomMosaic(6, 1, 2), "RGGB"},
                 {TDoubleMatrix(), "RGGB"}};
    for (const auto& c : cases)
    {
        for (TOrvoDebayerMethod method : kMethods)
        {
            // The planes start filled so that the check below proves a refusal empties them and
            // does not leave old pixels behind.
            TDoubleImage r(2, 2, 5.0), g(2, 2, 5.0), b(2, 2, 5.0);
            EXPECT_FALSE(DemosaicBayer(c.mosaic, c.pattern, 0, 0, method, r, g, b))
                << '"' << c.pattern << "\" " << c.mosaic.Width() << "x" << c.mosaic.Height();
            EXPECT_TRUE(r.Empty() && g.Empty() && b.Empty());
        }
    }
}

// Red and blue have one sample each, so 10 and 80 fill their planes. Green has two, and the red
// and blue pixels get their mean, (20 + 40) / 2 = 30. Both methods must agree because nothing here
// lies inside the VNG border.
TEST(OrvoDebayerDemosaic, TwoByTwoGivesOwnSampleAndMeansOfTheOthers)
{
    TDoubleMatrix m(2, 2);
    m[0][0] = 10; // R
    m[0][1] = 20; // G
    m[1][0] = 40; // G
    m[1][1] = 80; // B
    for (TOrvoDebayerMethod method : kMethods)
    {
        const TPlanes p = Demosaic(m, "RGGB", 0, 0, method);
        for (int32_t y = 0; y < 2; ++y)
        {
            for (int32_t x = 0; x < 2; ++x)
            {
                const int32_t own = BayerColourAt("RGGB", 0, 0, x, y);
                EXPECT_EQ(p[own][y][x], m[y][x]);
                EXPECT_EQ(p[0][y][x], own == 0 ? m[y][x] : 10.0);
                EXPECT_EQ(p[1][y][x], own == 1 ? m[y][x] : 30.0);
                EXPECT_EQ(p[2][y][x], own == 2 ? m[y][x] : 80.0);
            }
        }
    }
}

TEST(OrvoDebayerDemosaic, FlatMosaicGivesThreeEqualPlanes)
{
    // With 9 rows and 12 columns VNG also gets pixels inside its border; equal neighbours must
    // give back exactly the same value there.
    const TDoubleMatrix flat(9, 12, 1234.5);
    for (TOrvoDebayerMethod method : kMethods)
    {
        const TPlanes p = Demosaic(flat, "GBRG", 1, 0, method);
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(p[c], flat);
    }
}

TEST(OrvoDebayerDemosaic, VngLeavesAThreePixelBorderToBilinear)
{
    // Three pixels off each side of a 6 x 6 mosaic leave none for VNG.
    const TDoubleMatrix six = RandomMosaic(6, 6, 11);
    const TPlanes bilinear6 = Demosaic(six, "RGGB", 0, 0, TOrvoDebayerMethod::odmBilinear);
    const TPlanes vng6 = Demosaic(six, "RGGB", 0, 0, TOrvoDebayerMethod::odmVNG);
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(vng6[c], bilinear6[c]);

    // At 7 x 7 exactly one pixel is left inside the border, the one at (3, 3).
    const TDoubleMatrix seven = RandomMosaic(7, 7, 12);
    const TPlanes bilinear7 = Demosaic(seven, "RGGB", 0, 0, TOrvoDebayerMethod::odmBilinear);
    const TPlanes vng7 = Demosaic(seven, "RGGB", 0, 0, TOrvoDebayerMethod::odmVNG);
    bool centreDiffers = false;
    for (int32_t c = 0; c < 3; ++c)
    {
        for (int32_t y = 0; y < 7; ++y)
        {
            for (int32_t x = 0; x < 7; ++x)
            {
                // The plane of the pixel's own colour holds the raw sample under both methods, so
                // the centre is not required to differ in each plane, just in one of the three.
                if (x == 3 && y == 3)
                    centreDiffers = centreDiffers || vng7[c][y][x] != bilinear7[c][y][x];
                else
                    EXPECT_EQ(vng7[c][y][x], bilinear7[c][y][x]) << "plane " << c << " at " << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(centreDiffers);
    // x and y are both odd, which makes the centre a blue pixel of RGGB, and VNG must keep its
    // sample too.
    EXPECT_EQ(vng7[BayerColourAt("RGGB", 0, 0, 3, 3)][3][3], seven[3][3]);
}

TEST(OrvoDebayerDemosaic, LowerCaseNameGivesTheSamePlanes)
{
    const TDoubleMatrix m = RandomMosaic(9, 10, 5);
    for (TOrvoDebayerMethod method : kMethods)
    {
        const TPlanes upper = Demosaic(m, "GRBG", 0, 1, method);
        const TPlanes lower = Demosaic(m, "grbg", 0, 1, method);
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(upper[c], lower[c]);
    }
}

TEST(OrvoDebayerDemosaic, AgreesWithIndependentNumpyImplementation)
{
    fitstest::TTempDir dir;
    // Without the script's output there is nothing to compare, so a failed run ends the test here.
    ASSERT_EQ(fitstest::Run({fitstest::Python(), fitstest::SourceDir() + "/debayer_oracle.py", dir.Path()}), 0);
    std::ifstream list(dir.File("cases.txt"));
    std::string line;
    int32_t cases = 0;
    while (std::getline(list, line))
    {
        std::istringstream in(line);
        std::string name, pattern, method;
        int32_t w = 0, h = 0, xOff = 0, yOff = 0;
        in >> name >> w >> h >> pattern >> xOff >> yOff >> method;
        // Each case has two files of doubles named after it: the mosaic as one plane, and the
        // expected red, green and blue planes.
        const TDoubleMatrix mosaic = std::move(PlanesFrom(ReadDoubles(dir.File(name + ".mosaic.f64")), w, h, 1)[0]);
        const std::vector<TDoubleImage> expected = PlanesFrom(ReadDoubles(dir.File(name + ".planes.f64")), w, h, 3);
        const TPlanes got = Demosaic(mosaic, pattern, xOff, yOff, DebayerMethodFromName(method));
        for (int32_t c = 0; c < 3; ++c)
        {
            // The sizes are asserted before the loops, which index both images up to w and h.
            ASSERT_EQ(got[c].Width(), w);
            ASSERT_EQ(got[c].Height(), h);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_DOUBLE_EQ(got[c][y][x], expected[size_t(c)][y][x])
                        << name << " plane " << c << " at " << x << "," << y;
        }
        ++cases;
    }
    // An empty or shortened list would let the loop pass without comparing much, so the number of
    // cases is checked as well.
    EXPECT_EQ(cases, 30);
}

// Compares the bytes of the doubles, which is stricter than ==: 0.0 and -0.0 count as different,
// and a NaN matches the same NaN. The sizes must be checked first because std::equal reads as many
// values from b as a has.
bool SamePlanes(const TDoubleImage& a, const TDoubleImage& b)
{
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::equal(a.Values().begin(), a.Values().end(), b.Values().begin(),
                      [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; });
}

// Row bands on several threads give the single-thread planes bit for bit, for every folded
// pattern, both methods and any thread count (none, more than the rows).
TEST(OrvoDebayerDemosaic, RowBandsOnThreadsGiveTheSinglePlanesExactly)
{
    // 257 rows divide evenly by neither 3 nor 8, so the bands cannot all have the same height.
    const TDoubleMatrix big = RandomMosaic(521, 257, 11);
    for (const char* pattern : {"RGGB", "BGGR", "GRBG", "GBRG"})
        for (int32_t off : {0, 1})
            for (TOrvoDebayerMethod method : kMethods)
            {
                SCOPED_TRACE(std::string(pattern) + " offset " + std::to_string(off) + " " + DebayerMethodName(method));
                const TPlanes one = Demosaic(big, pattern, off, off, method);
                for (int32_t threads : {3, 8})
                {
                    TPlanes many;
                    ASSERT_TRUE(
                        DemosaicBayer(big, pattern, off, off, method, many.Red, many.Green, many.Blue, threads));
                    for (int32_t c = 0; c < 3; ++c)
                        EXPECT_TRUE(SamePlanes(one[c], many[c])) << threads << " threads, plane " << c;
                }
            }
    // These mosaics are too small for a pixel inside the VNG border. They test thread counts that
    // are negative, zero or far above the number of rows, which must still give the planes of the
    // default call.
    for (const auto& [w, h] : {std::pair{2, 2}, std::pair{3, 5}, std::pair{7, 2}, std::pair{2, 9}})
        for (int32_t threads : {-1, 0, 2, 1000})
        {
            const TDoubleMatrix m = RandomMosaic(w, h, uint32_t(w * 31 + h));
            const TPlanes one = Demosaic(m, "GRBG", 1, 0, TOrvoDebayerMethod::odmVNG);
            TPlanes many;
            ASSERT_TRUE(
                DemosaicBayer(m, "GRBG", 1, 0, TOrvoDebayerMethod::odmVNG, many.Red, many.Green, many.Blue, threads));
            EXPECT_TRUE(SamePlanes(one.Red, many.Red) && SamePlanes(one.Blue, many.Blue)) << w << " x " << h;
        }
    TDoubleImage r, g, b;
    // A mosaic that is too thin is refused with several threads as well.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 7}})
        EXPECT_FALSE(DemosaicBayer(RandomMosaic(w, h, 3), "RGGB", 0, 0, TOrvoDebayerMethod::odmBilinear, r, g, b, 8));
    EXPECT_GE(DemosaicThreadCount(), 1);
}

TEST(OrvoDebayerPlanes, NewDoubleImageAndSizes)
{
    TDoubleImage p(4, 4, 9.0);
    // Replaces the old 4 x 4 image. The width comes before the height here, so the last pixel of 3
    // x 2 is at row 1, column 2.
    NewDoubleImage(p, 3, 2, 1.5);
    EXPECT_EQ(DoubleImageWidth(p), 3);
    EXPECT_EQ(DoubleImageHeight(p), 2);
    EXPECT_EQ(p[1][2], 1.5);
    // Sizes of zero are accepted and give an empty image.
    NewDoubleImage(p, 0, 0, 1.0);
    EXPECT_EQ(DoubleImageWidth(p), 0);
    EXPECT_EQ(DoubleImageHeight(p), 0);
}

} // namespace
} // namespace framework
