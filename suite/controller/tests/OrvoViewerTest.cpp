// The window-free half of the Viewer page: the view-state text, the map-or-image choice and the
// preparation of an image (channel, hot pixels, colour planes) on small seeded images.

#include "suite/controller/OrvoViewer.h"

#include <gtest/gtest.h>
#include <random>

namespace suite
{
namespace
{

using framework::TDoubleImage;
using framework::TOrvoChannel;

TDoubleImage Noise(int32_t w, int32_t h, double mean, uint32_t seed, int32_t hot)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, 5);
    TDoubleImage img(h, w);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            img[r][c] = mean + n(rng);
    for (int32_t i = 0; i < hot; ++i)
        img[4 + 6 * i][3 + 5 * i] += 10000;
    return img;
}

TEST(OrvoViewerTest, ViewStateRoundTripAndLenientReading)
{
    const TViewerOptions o{.Channel = 3, .HotPixels = true, .Stretch = 1, .Linked = false};
    const TViewerOptions back = ViewOptionsOf(ViewStateText(o));
    EXPECT_EQ(back.Channel, 3);
    EXPECT_TRUE(back.HotPixels);
    EXPECT_EQ(back.Stretch, 1);
    EXPECT_FALSE(back.Linked);
    const TViewerOptions odd = ViewOptionsOf("channel=x\r\nhot=yes\r\nstretch=\r\n");
    EXPECT_EQ(odd.Channel, 0);
    EXPECT_FALSE(odd.HotPixels);
    EXPECT_EQ(odd.Stretch, 0);
    EXPECT_TRUE(odd.Linked);
}

TEST(OrvoViewerTest, MapsAreChosenByTheExtensionInAnyCase)
{
    const std::pair<const char*, bool> cases[] = {{"a.wft", true},      {"MAP.WFT", true}, {"x/y.Wft", true},
                                                  {"a.wft.png", false}, {"wft", false},    {"a.fits", false}};
    for (const auto& [name, map] : cases)
        EXPECT_EQ(IsWftFileName(name), map) << name;
}

TEST(OrvoViewerTest, PreparationCountsHotPixelsOfEveryShownPlane)
{
    framework::TOrvoRawImage img;
    img.Red = Noise(40, 30, 500, 1, 2);
    img.Green = Noise(40, 30, 700, 2, 1);
    img.Blue = Noise(40, 30, 300, 3, 0);
    img.IsColour = true;
    TViewerPrepared p;
    PrepareViewerImage(img, {.Channel = 5, .HotPixels = true}, p);
    ASSERT_TRUE(p.HasColour());
    EXPECT_TRUE(p.LinkedEnabled);
    EXPECT_EQ(p.Used, TOrvoChannel::ocLuminance);
    // The luminance plane carries the spikes at the two places; the colour planes two, one and none.
    EXPECT_EQ(p.HotPixelsReplaced, 2 + 2 + 1);
    EXPECT_LT(p.Colour[0]->operator[](4)[3], 1000);
    EXPECT_GT(img.Red[4][3], 5000); // the image itself is untouched
    PrepareViewerImage(img, {.Channel = 5, .HotPixels = false}, p);
    EXPECT_EQ(p.Colour[0], &img.Red);
    PrepareViewerImage(img, {.Channel = 2}, p);
    EXPECT_FALSE(p.HasColour());
    EXPECT_FALSE(p.LinkedEnabled);
    EXPECT_EQ(p.Used, TOrvoChannel::ocRed);
    EXPECT_DOUBLE_EQ(p.Grey[4][3], img.Red[4][3]);
    // An empty image gives nothing to show.
    PrepareViewerImage(framework::TOrvoRawImage(), {}, p);
    EXPECT_TRUE(p.Grey.Empty());
    EXPECT_FALSE(p.HasColour());
}

} // namespace
} // namespace suite
