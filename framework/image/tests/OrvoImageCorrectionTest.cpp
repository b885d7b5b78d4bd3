// Channel extraction, dark-frame subtraction and hot-pixel removal on small hand-made planes whose
// answers follow from the rules (a lone hot pixel, one at the border, two adjacent ones).

#include "framework/image/OrvoImageLoad.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace framework
{
namespace
{

TDoubleImage Ramp(int h, int w, double base, double step)
{
    TDoubleImage p(h, w);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            p[r][c] = base + step * (r * w + c);
    return p;
}

TOrvoRawImage Colour(TDoubleImage r, TDoubleImage g, TDoubleImage b)
{
    TOrvoRawImage img;
    img.Red = std::move(r);
    img.Green = std::move(g);
    img.Blue = std::move(b);
    img.IsColour = true;
    return img;
}

TEST(OrvoImageCorrection, ChannelNames)
{
    EXPECT_EQ(ChannelName(TOrvoChannel::ocAuto), "auto");
    EXPECT_EQ(ChannelName(TOrvoChannel::ocLuminance), "luminance");
    EXPECT_EQ(ChannelName(TOrvoChannel::ocRed), "red");
    EXPECT_EQ(ChannelName(TOrvoChannel::ocGreen), "green");
    EXPECT_EQ(ChannelName(TOrvoChannel::ocBlue), "blue");
    EXPECT_EQ(ChannelName(static_cast<TOrvoChannel>(7)), "?");
}

TEST(OrvoImageCorrection, ExtractChannelChoosesThePlane)
{
    TDoubleImage plane;
    TOrvoChannel used;
    // Empty image: False, nothing chosen.
    EXPECT_FALSE(ExtractChannel(TOrvoRawImage{}, TOrvoChannel::ocRed, plane, used));
    EXPECT_EQ(used, TOrvoChannel::ocRed);

    // Mono: its only plane, whatever was asked.
    TOrvoRawImage mono;
    mono.Red = Ramp(4, 5, 1, 1);
    ASSERT_TRUE(ExtractChannel(mono, TOrvoChannel::ocBlue, plane, used));
    EXPECT_EQ(used, TOrvoChannel::ocLuminance);
    EXPECT_EQ(plane, mono.Red);

    // Identical planes: auto takes red (a later plane must be strictly wider).
    const TOrvoRawImage same = Colour(Ramp(8, 8, 0, 1), Ramp(8, 8, 0, 1), Ramp(8, 8, 0, 1));
    ASSERT_TRUE(ExtractChannel(same, TOrvoChannel::ocAuto, plane, used));
    EXPECT_EQ(used, TOrvoChannel::ocRed);

    // Auto takes the plane with the largest spread; direct choices take their plane.
    const TOrvoRawImage img = Colour(Ramp(8, 8, 0, 1), Ramp(8, 8, 0, 3), Ramp(8, 8, 100, 2));
    ASSERT_TRUE(ExtractChannel(img, TOrvoChannel::ocAuto, plane, used));
    EXPECT_EQ(used, TOrvoChannel::ocGreen);
    EXPECT_EQ(plane, img.Green);
    ASSERT_TRUE(ExtractChannel(img, TOrvoChannel::ocBlue, plane, used));
    EXPECT_EQ(used, TOrvoChannel::ocBlue);
    EXPECT_EQ(plane, img.Blue);

    // Luminance: a new plane, the sources untouched.
    const TDoubleImage redBefore = img.Red.Clone();
    ASSERT_TRUE(ExtractChannel(img, TOrvoChannel::ocLuminance, plane, used));
    EXPECT_EQ(used, TOrvoChannel::ocLuminance);
    EXPECT_DOUBLE_EQ(plane[2][3], 0.299 * img.Red[2][3] + 0.587 * img.Green[2][3] + 0.114 * img.Blue[2][3]);
    plane[0][0] = -1;
    EXPECT_EQ(img.Red, redBefore);
}

// The moving form gives the planes of the copying form and leaves the image empty.
TEST(OrvoImageCorrection, ExtractChannelFromAnImageItTakes)
{
    const TOrvoRawImage img = Colour(Ramp(8, 8, 0, 1), Ramp(8, 8, 0, 3), Ramp(8, 8, 100, 2));
    TOrvoRawImage mono;
    mono.Red = Ramp(4, 5, 1, 1);
    for (const TOrvoChannel c : {TOrvoChannel::ocAuto, TOrvoChannel::ocLuminance, TOrvoChannel::ocRed,
                                 TOrvoChannel::ocGreen, TOrvoChannel::ocBlue})
        for (const TOrvoRawImage* source : {&img, static_cast<const TOrvoRawImage*>(&mono)})
        {
            SCOPED_TRACE(ChannelName(c));
            TDoubleImage expected, plane;
            TOrvoChannel expectedUsed, used;
            ASSERT_TRUE(ExtractChannel(*source, c, expected, expectedUsed));
            TOrvoRawImage taken;
            taken.Red = source->Red.Clone();
            taken.Green = source->Green.Clone();
            taken.Blue = source->Blue.Clone();
            taken.IsColour = source->IsColour;
            ASSERT_TRUE(ExtractChannel(std::move(taken), c, plane, used));
            EXPECT_EQ(used, expectedUsed);
            EXPECT_EQ(plane, expected);
            EXPECT_TRUE(taken.Red.Empty() && taken.Green.Empty() && taken.Blue.Empty());
        }
    TDoubleImage plane;
    TOrvoChannel used;
    EXPECT_FALSE(ExtractChannel(TOrvoRawImage{}, TOrvoChannel::ocRed, plane, used));
}

TEST(OrvoImageCorrection, SubtractDarkFrameKeepsThePedestalAndSaturatedPixels)
{
    // Dark: 10 everywhere but two pixels; its median is 10.
    TDoubleImage dark(4, 4, 10.0);
    dark[1][1] = 40;
    dark[0][1] = 30;
    TDoubleImage image(4, 4, 100.0);
    image[0][0] = 65300; // >= 0.995 x 65535 = 65207.325: left as it is
    image[0][1] = 65207; // just below the limit: corrected
    image[1][1] = 20;    // 20 - 40 + 10 < 0: clipped to 0
    image[2][2] = std::numeric_limits<double>::quiet_NaN();
    std::string msg = "stale";
    ASSERT_TRUE(SubtractDarkFrame(image, dark, msg, 65535));
    EXPECT_EQ(msg, "");
    EXPECT_EQ(image[0][0], 65300);
    EXPECT_EQ(image[0][1], 65207 - 30 + 10);
    EXPECT_EQ(image[1][1], 0);
    EXPECT_EQ(image[3][3], 100);
    EXPECT_TRUE(std::isnan(image[2][2]));

    // Saturation 0: no limit at all.
    TDoubleImage bright(4, 4, 70000.0);
    ASSERT_TRUE(SubtractDarkFrame(bright, dark, msg, 0));
    EXPECT_EQ(bright[1][1], 70000 - 40 + 10);
}

TEST(OrvoImageCorrection, SubtractDarkFrameRefusesAnotherSize)
{
    TDoubleImage image(100, 50, 1.0); // 50 x 100 (width x height)
    const TDoubleImage before = image.Clone();
    const TDoubleImage dark(50, 100, 1.0); // 100 x 50
    std::string msg;
    EXPECT_FALSE(SubtractDarkFrame(image, dark, msg, 0));
    EXPECT_EQ(msg, "the dark frame has a different size (100 x 50, image 50 x 100)");
    EXPECT_EQ(image, before);
    TDoubleImage empty;
    EXPECT_FALSE(SubtractDarkFrame(empty, TDoubleImage(), msg, 0));
    EXPECT_EQ(msg, "the dark frame has a different size (0 x 0, image 0 x 0)");
}

TEST(OrvoImageCorrection, RemoveHotPixelsSmallCases)
{
    // A lone hot pixel on a flat background becomes the median of its neighbours.
    TDoubleImage lone(10, 10, 100.0);
    lone[4][5] = 1000;
    EXPECT_EQ(RemoveHotPixels(lone, 8), 1);
    EXPECT_EQ(lone, TDoubleImage(10, 10, 100.0));

    // The same pixel in column 0 (or any border) stays: its clamped neighbours include itself.
    for (auto [r, c] : {std::pair{4, 0}, std::pair{0, 4}, std::pair{9, 4}, std::pair{4, 9}})
    {
        TDoubleImage border(10, 10, 100.0);
        border[r][c] = 1000;
        const TDoubleImage before = border.Clone();
        EXPECT_EQ(RemoveHotPixels(border, 8), 0) << r << "," << c;
        EXPECT_EQ(border, before);
    }

    // Two adjacent hot pixels in one row: each fails the left or right test against the other.
    TDoubleImage pair(10, 10, 100.0);
    pair[4][4] = 1000;
    pair[4][5] = 1000;
    EXPECT_EQ(RemoveHotPixels(pair, 8), 0);
    EXPECT_EQ(pair[4][4], 1000);

    // Too small for the test, and too few differences for a noise estimate.
    TDoubleImage thin(2, 100, 100.0);
    thin[1][50] = 1000;
    EXPECT_EQ(RemoveHotPixels(thin, 8), 0);
    TDoubleImage few(3, 3, 100.0);
    few[1][1] = 1000;
    EXPECT_EQ(RemoveHotPixels(few, 8), 0);

    // Unmeasured (NaN) samples neither stop the search nor end up in a replacement.
    TDoubleImage gaps(10, 10, 100.0);
    for (int c = 0; c < 10; ++c)
        gaps[1][c] = std::nan("");
    gaps[6][5] = 1000;
    EXPECT_EQ(RemoveHotPixels(gaps, 8), 1);
    EXPECT_EQ(gaps[6][5], 100);
}

TEST(OrvoImageCorrection, RemoveHotPixelsOnNoiseUsesTheRobustThreshold)
{
    // Background alternating 100 / 104: neighbour differences of 4, sigma = 1.4826 * 4 / sqrt 2.
    TDoubleImage img(12, 12);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c)
            img[r][c] = (r + c) % 2 ? 104 : 100;
    const double sigma = 1.4826 * 4 / 1.4142135623730951;
    img[5][5] = 104 + 8 * sigma + 5; // above K sigma over its largest neighbour: hot
    img[8][8] = 104 + 8 * sigma - 5; // below: kept
    const double kept = img[8][8];
    EXPECT_EQ(RemoveHotPixels(img, 8), 1);
    // Its neighbours are all 100 or 104 (four of each): the median is their mean 102.
    EXPECT_EQ(img[5][5], 102);
    EXPECT_EQ(img[8][8], kept);
}

// The threshold comes from the middle neighbour difference even when every eighth difference
// (a strided sub-sample of them) is far from it: here those are 0 and the rest 4.
TEST(OrvoImageCorrection, RemoveHotPixelsThresholdFromTheMiddleDifferenceOfAll)
{
    const double pattern[17] = {100, 100, 104, 100, 104, 100, 104, 100, 104, 104, 100, 104, 100, 104, 100, 104, 100};
    TDoubleImage img(12, 17);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 17; ++c)
            img[r][c] = pattern[c];
    const double sigma = 1.4826 * 4 / 1.4142135623730951;
    img[5][4] = 104 + 8 * sigma + 5;  // hot
    img[8][13] = 104 + 8 * sigma - 5; // kept
    const double kept = img[8][13];
    EXPECT_EQ(RemoveHotPixels(img, 8), 1);
    EXPECT_EQ(img[5][4], 100); // six of its neighbours are 100, two 104
    EXPECT_EQ(img[8][13], kept);
}

} // namespace
} // namespace framework
