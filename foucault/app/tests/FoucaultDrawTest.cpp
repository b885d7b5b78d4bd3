// The Couder mask, Foucaultgram and slope-map pictures, probed at pixels whose places follow from
// the drawing rules (mirror disc, window rectangles and polygons, pupil circle, axis, colour bar).
#include "foucault/app/FoucaultDraw.h"

#include "framework/views/OrvoDraw.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QApplication>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace foucault;

namespace
{

int N(double x)
{
    return int(platform::Round(x));
}

QColor At(platform::TImage& image, int x, int y)
{
    return image.Picture().Graphic().pixelColor(x, y);
}

QColor Rgb(platform::TColor c)
{
    return platform::ColorToQColor(c);
}

// Whether a pixel of the colour lies within `radius` pixels of (x, y).
bool ColourNear(platform::TImage& image, int x, int y, const QColor& colour, int radius = 1)
{
    const QImage& picture = image.Picture().Graphic();
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (picture.valid(x + dx, y + dy) && picture.pixelColor(x + dx, y + dy) == colour)
                return true;
    return false;
}

int CountColour(platform::TImage& image, const QColor& colour)
{
    const QImage& picture = image.Picture().Graphic();
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            count += picture.pixelColor(x, y) == colour;
    return count;
}

TEST(FoucaultDraw, ZoneColoursAndSlopeColour)
{
    EXPECT_EQ(ZoneColours[0], platform::RGBToColor(208, 0, 0));
    EXPECT_EQ(ZoneColours[9], platform::RGBToColor(128, 64, 0));
    const std::pair<double, platform::TColor> cases[] = {
        {1, platform::RGBToColor(255, 0, 0)},        {2, platform::RGBToColor(255, 0, 0)},
        {0, platform::RGBToColor(255, 255, 255)},    {0.5, platform::RGBToColor(255, 128, 128)},
        {-0.5, platform::RGBToColor(128, 128, 255)}, {-1, platform::RGBToColor(0, 0, 255)},
        {-7, platform::RGBToColor(0, 0, 255)},       {0.25, platform::RGBToColor(255, 191, 191)}};
    for (const auto& [x, colour] : cases)
        EXPECT_EQ(SlopeColour(x), colour) << x;
}

TEST(FoucaultDraw, CouderMaskDiscWindowsObstructionAndTitle)
{
    platform::TImage image;
    image.resize(420, 444);
    TFoucaultMirror mirror;
    mirror.ObstructionMm = 40;
    TCouderZones zones;
    for (int i = 0; i < 12; ++i)
        zones.push_back({i * 8.0, i * 8.0 + 8});
    DrawCouderMask(&image, mirror, zones);
    const int W = 420, H = 444, g = std::min(W, H - 24) / 2 - 8, cx = W / 2, cy = H / 2 + 8;
    const double s = g / 100.0;
    EXPECT_EQ(At(image, cx, cy - g + 4), QColor(224, 224, 224)) << "the mirror disc";
    EXPECT_EQ(At(image, 2, cy), QColor(Qt::white)) << "outside the disc";
    const int hh = std::max(N(0.35 * g), 4) / 2;
    for (int i = 3; i < 12; ++i)
    {
        const int p1 = N(zones[i].InnerMm * s), p2 = N(zones[i].OuterMm * s);
        const QColor fill = i % 2 == 0 ? QColor(208, 240, 255) : QColor(255, 240, 208);
        EXPECT_EQ(At(image, cx + (p1 + p2) / 2, cy), fill) << "right window of zone " << i + 1;
        EXPECT_EQ(At(image, cx - (p1 + p2) / 2, cy - hh / 2), fill) << "left window of zone " << i + 1;
        EXPECT_EQ(At(image, cx + (p1 + p2) / 2, cy - hh), Rgb(ZoneColours[i % 10])) << "frame of zone " << i + 1;
    }
    const int u = N(40 * 0.5 * s);
    EXPECT_EQ(At(image, cx + u / 2, cy), QColor(160, 160, 160)) << "the obstruction covers the inner windows";
    EXPECT_GT(CountColour(image, QColor(Qt::black)), 20) << "the title";
    platform::testing::KeepShot(image.Picture().Graphic(), "orvofoucault_couder_mask");

    // Too small, or no diameter: a plain white picture without title.
    for (const auto& [w, h, d] : {std::tuple{40, 40, 200.0}, std::tuple{400, 400, 0.0}})
    {
        platform::TImage small;
        small.resize(w, h);
        mirror.DiameterMm = d;
        DrawCouderMask(&small, mirror, zones);
        EXPECT_EQ(CountColour(small, QColor(Qt::white)), small.Picture().Width() * small.Picture().Height())
            << w << " x " << h << ", D " << d;
    }
}

TEST(FoucaultDraw, FoucaultgramGreyPupilAxisAndWindows)
{
    // 200 x 100 image, a left-to-right ramp with a bright square; drawn into 404 x 222: scale 2.
    TDoubleImage data(100, 200);
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 200; ++c)
            data[r][c] = c;
    platform::TImage image;
    image.resize(404, 222);
    TFoucaultMirror mirror;
    const TCouderZones zones = {{20, 50}, {50, 80}, {80, 100}};
    TImageSeriesOptions options;
    options.AxisDeg = 0;
    options.HalfAngleDeg = 90; // clamped to 85
    options.BandRel = 0;
    const TPupil pupil{100, 50, 40, true};
    DrawFoucaultgram(&image, data, pupil, mirror, zones, options, "1: fg.fit, knife 0 mm");
    const double s = 2;
    const int x0 = (404 - 400) / 2, y0 = 20;
    const double lo = framework::ImagePercentile(data, 0.5), hi = framework::ImagePercentile(data, 99.8);
    // Grey levels: nearest source pixel at scale 2.
    const int grey = std::clamp(N((150 - lo) / (hi - lo) * 255), 0, 255);
    EXPECT_EQ(At(image, x0 + 300, y0 + 4), QColor(grey, grey, grey));
    // The red pupil circle at its top (beyond the windows' half angle), the dashed yellow axis.
    EXPECT_TRUE(ColourNear(image, x0 + N(100 * s), y0 + N((50 - 40) * s), QColor(255, 0, 0)));
    EXPECT_TRUE(ColourNear(image, x0 + N(100 * s), y0 + N(50 * s), QColor(255, 255, 0), 2));
    // Each zone's window on both sides: its inner arc crosses the axis (a zone's outer arc is the
    // next zone's inner one), and its radial edge lies at the half angle clamped to 85 degrees.
    const double psi = 85 * std::numbers::pi / 180;
    for (size_t i = 0; i < zones.size(); ++i)
    {
        const double ra = zones[i].InnerMm / 100 * 40, rm = (zones[i].InnerMm + zones[i].OuterMm) / 200 * 40;
        for (double phi : {0.0, std::numbers::pi})
        {
            EXPECT_TRUE(ColourNear(image, x0 + N((100 + ra * std::cos(phi)) * s), y0 + N((50 - ra * std::sin(phi)) * s),
                                   Rgb(ZoneColours[i])))
                << "zone " << i + 1 << " at " << phi;
            const double e = phi + psi;
            EXPECT_TRUE(ColourNear(image, x0 + N((100 + rm * std::cos(e)) * s), y0 + N((50 - rm * std::sin(e)) * s),
                                   Rgb(ZoneColours[i])))
                << "edge of zone " << i + 1 << " at " << phi;
        }
    }
    platform::testing::KeepShot(image.Picture().Graphic(), "orvofoucault_foucaultgram");

    // Without a pupil: the image and the title only.
    DrawFoucaultgram(&image, data, TPupil(), mirror, zones, options, "t");
    EXPECT_EQ(CountColour(image, QColor(255, 0, 0)), 0);
    EXPECT_EQ(CountColour(image, QColor(255, 255, 0)), 0);

    // A picture smaller than the image takes box means: a fine checkerboard becomes mid-grey.
    TDoubleImage board(400, 800);
    for (int r = 0; r < 400; ++r)
        for (int c = 0; c < 800; ++c)
            board[r][c] = (r + c) % 2;
    DrawFoucaultgram(&image, board, TPupil(), mirror, zones, options, "t");
    const QColor mid = At(image, 404 / 2, 20 + 50);
    EXPECT_NEAR(mid.red(), 128, 2);
    // Constant brightness: hi = lo + 1, black. An empty image: the grey title only.
    TDoubleImage flat(10, 10);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
            flat[r][c] = 7;
    DrawFoucaultgram(&image, flat, TPupil(), mirror, zones, options, "t");
    EXPECT_EQ(At(image, 404 / 2, 100), QColor(Qt::black));
    DrawFoucaultgram(&image, TDoubleImage(), pupil, mirror, zones, options, "empty");
    EXPECT_GT(CountColour(image, QColor(Qt::white)), 404 * 222 - 400);
}

TEST(FoucaultDraw, SlopeMapScaleGreyBarAndLabels)
{
    TDoubleImage map(50, 100);
    for (int r = 0; r < 50; ++r)
        for (int c = 0; c < 100; ++c)
            map[r][c] = c < 10 ? NAN : (c - 55) * 0.1;
    platform::TImage image;
    image.resize(264, 122);
    DrawSlopeMap(&image, map, TPupil{50, 25, 20, true}, "slope", 0);
    // s = min((122 - 22) / 50, (264 - 60) / 100) = 2; the picture at (4, 20).
    EXPECT_EQ(At(image, 4 + 5, 20 + 5), QColor(200, 200, 200)) << "NaN is grey";
    EXPECT_EQ(At(image, 4 + 2 * 55 + 1, 20 + 70), QColor(255, 255, 255)) << "0 is white";
    const int xb = 200 + 12;
    EXPECT_EQ(At(image, xb + 5, 20), QColor(255, 0, 0)) << "top of the bar";
    EXPECT_EQ(At(image, xb + 5, 20 + 99), QColor(0, 0, 255)) << "bottom of the bar";
    EXPECT_TRUE(ColourNear(image, 4 + N((50 + 20) * 2) - 1, 20 + 50, QColor(Qt::black)));
    platform::testing::KeepShot(image.Picture().Graphic(), "orvofoucault_slope_map");

    // No finite value: all grey, the scale 1.0.
    TDoubleImage none(20, 20);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c)
            none[r][c] = NAN;
    DrawSlopeMap(&image, none, TPupil(), "slope", 0);
    EXPECT_EQ(At(image, 10, 30), QColor(200, 200, 200));
    DrawSlopeMap(&image, TDoubleImage(), TPupil(), "slope", 0);
    EXPECT_EQ(At(image, 10, 30), QColor(Qt::white)) << "an empty map: the title only";
}

} // namespace
