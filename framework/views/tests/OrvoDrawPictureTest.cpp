// Palettes at their anchors, wavefront maps with their colour bar, PSF pictures and images with
// a stretch, overlay marks and the zoomed rendering, read back by pixel probes.

#include "ViewTestTools.h"
#include "framework/image/shared/OrvoStf.h"
#include "framework/views/OrvoDraw.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace framework;
using platform::RGBToColor;
using views_test::PixelColor;

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fixture for the map and PSF tests. The control is 300 x 200, and the tests pass the same two
// numbers to MapPictureSize and to the PSF side formula, so a new size here must be changed there
// too.
class PictureTest : public ::testing::Test
{
protected:
    TImage target;
    void SetUp() override { target.resize(300, 200); }
    // Returns a reference into the control, not a copy, so the tests ask again after a further
    // drawing instead of relying on an earlier result.
    const QImage& Shown() const { return target.Picture().Graphic(); }
};

} // namespace

TEST(PaletteTest, AnchorsAndLimits)
{
    // v is the position within the palette, 0 for its lower end and 1 for its upper end; values
    // outside are allowed and belong to the table.
    struct Case
    {
        TMapPalette palette;
        double v;
        platform::TColor expected;
    };
    // Between two anchors the colour is interpolated linearly. Jet at 0.1 is 0.1 / 0.25 = 0.4 of
    // the way from blue to cyan, so green is 0.4 x 255 = 102. Diverging at 0.6 is 0.2 of the way
    // from white to the red end: 255 - 0.2 x 89 = 237.2, stored as 237. Positions below 0 or above
    // 1 take the nearer end, and NaN takes the lower end of jet.
    const Case cases[] = {
        {TMapPalette::mpJet, 0, RGBToColor(0, 0, 255)},
        {TMapPalette::mpJet, 0.25, RGBToColor(0, 255, 255)},
        {TMapPalette::mpJet, 0.5, RGBToColor(0, 255, 0)},
        {TMapPalette::mpJet, 0.75, RGBToColor(255, 255, 0)},
        {TMapPalette::mpJet, 1, RGBToColor(255, 0, 0)},
        {TMapPalette::mpJet, 0.1, RGBToColor(0, 102, 255)},
        {TMapPalette::mpJet, -3, RGBToColor(0, 0, 255)},
        {TMapPalette::mpJet, 7, RGBToColor(255, 0, 0)},
        {TMapPalette::mpJet, kNaN, RGBToColor(0, 0, 255)},
        {TMapPalette::mpDiverging, 0, RGBToColor(33, 64, 153)},
        {TMapPalette::mpDiverging, 0.5, RGBToColor(255, 255, 255)},
        {TMapPalette::mpDiverging, 1, RGBToColor(166, 25, 31)},
        {TMapPalette::mpDiverging, 0.6, RGBToColor(237, 209, 210)},
        {TMapPalette::mpDiverging, -1, RGBToColor(33, 64, 153)},
        {TMapPalette::mpGray, 1.2, RGBToColor(255, 255, 255)},
        {TMapPalette::mpGray, -0.5, RGBToColor(0, 0, 0)},
        {TMapPalette::mpGray, 0.5, RGBToColor(128, 128, 128)},
        {TMapPalette::mpGray, 0.2, RGBToColor(51, 51, 51)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PaletteColor(c.palette, c.v), c.expected) << int(c.palette) << " " << c.v;
}

namespace
{

// Picture size of a map in a W x H chart.
QSize MapPictureSize(int W, int H, int rows, int cols)
{
    // The margins leave 158 rows and 224 columns of a 300 x 200 chart, and the tighter direction
    // sets one scale for both. For 8 x 10 cells that is min(158 / 8, 224 / 10) = 19.75, giving a
    // picture 198 wide and 158 high. The floors of 0.001 here and 10 pixels below keep the size
    // positive in a very small chart.
    const double scale = std::max(std::min(double(H - 42) / rows, double(W - 76) / cols), 0.001);
    return {std::max(10, int(platform::Round(cols * scale))), std::max(10, int(platform::Round(rows * scale)))};
}

} // namespace

TEST_F(PictureTest, MapWithColourBarRangesAndMaskedCells)
{
    // Every cell that counts holds 5, so minimum and maximum coincide and the range has to be
    // widened by 1 on both sides before a value can be divided by it.
    TDoubleImage map(8, 10, 5.0);
    TByteMask mask(8, 10, 1);
    map[0][0] = 1e9; // masked out: never enters the range
    mask[0][0] = 0;
    // NaN under a mask value of 1: the mask alone does not exclude this cell, the drawing has to
    // test the value as well.
    map[7][9] = kNaN;
    DrawMapWithScale(&target, map, mask, "Wavefront", TMapPalette::mpJet, "nm", false);
    const QImage& img = Shown();
    platform::testing::KeepShot(img, "Map_constant");
    const QSize pic = MapPictureSize(300, 200, 8, 10);
    // Range 4 .. 6: every valid cell in the middle of the palette, masked and NaN cells white.
    EXPECT_EQ(PixelColor(img, 6 + pic.width() / 2, 22 + pic.height() / 2), PaletteColor(TMapPalette::mpJet, 0.5));
    // The picture starts at (6, 22), so this probe lies one pixel inside the masked corner cell.
    EXPECT_EQ(PixelColor(img, 7, 23), platform::clWhite);
    // Pixel (202, 178), close to the opposite corner, falls in cell [7][9], the one holding NaN.
    EXPECT_EQ(PixelColor(img, 6 + pic.width() - 2, 22 + pic.height() - 2), platform::clWhite);
    // The colour bar: maximum at the top, minimum at the bottom.
    const int barX = pic.width() + 14 + 5;
    EXPECT_EQ(PixelColor(img, barX, 22), PaletteColor(TMapPalette::mpJet, 1));
    // The bar is exactly as high as the picture: its last row is 22 + 158 - 1 = 179, and row 180
    // is already background.
    EXPECT_EQ(PixelColor(img, barX, 22 + pic.height() - 1), PaletteColor(TMapPalette::mpJet, 0));
    EXPECT_EQ(PixelColor(img, barX, 22 + pic.height()), platform::clWhite);
    // These two probes bracket the bar sideways. Columns 211 and 224 are white for a picture 198
    // wide, so the bar has to fit between them.
    EXPECT_EQ(PixelColor(img, pic.width() + 13, 30), platform::clWhite);
    EXPECT_EQ(PixelColor(img, pic.width() + 26, 30), platform::clWhite);

    // Symmetric: -5 .. 5, so the value 5 shows at the top of the palette.
    DrawMapWithScale(&target, map, mask, "Wavefront", TMapPalette::mpDiverging, "nm", true);
    // The limits are plus and minus the largest valid magnitude, so 5 lands at (5 + 5) / 10 = 1.
    // The masked 1e9 must stay out of this magnitude too, or the cell would show near the middle
    // of the palette.
    EXPECT_EQ(PixelColor(Shown(), 6 + pic.width() / 2, 22 + pic.height() / 2),
              PaletteColor(TMapPalette::mpDiverging, 1));
}

TEST_F(PictureTest, MapValuesFollowThePaletteAcrossTheRange)
{
    // A ramp along the columns, 0 .. 90: the cell under each picture column has its palette colour.
    TDoubleImage map(4, 10);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 10; ++c)
            map[r][c] = 10.0 * c;
    TByteMask mask(4, 10, 1);
    DrawMapWithScale(&target, map, mask, "Ramp", TMapPalette::mpJet, "nm", false);
    // Here the width is the tighter side: min(158 / 4, 224 / 10) = 22.4 pixels per cell, a picture
    // of 224 x 90.
    const QSize pic = MapPictureSize(300, 200, 4, 10);
    for (int c = 0; c < 10; ++c)
    {
        // Probes the middle of each cell, away from the borders where rounding decides the
        // neighbour. Column 0 is read at int(0.5 x 22.4) = 11 pixels from the picture's left edge.
        const int x = int((c + 0.5) * pic.width() / 10);
        // The value 10 x c in a range of 0 .. 90 is the palette position c / 9, so the first
        // column shows the lower end and the last one the upper end.
        EXPECT_EQ(PixelColor(Shown(), 6 + x, 22 + pic.height() / 2), PaletteColor(TMapPalette::mpJet, c / 9.0)) << c;
    }
}

// One decimal as long as the three labels differ with it; a small range gets the decimals it
// needs (a wrapped phase residual read 0.0 / 0.0 / 0.0 rad).
TEST(MapScaleTest, LabelsTakeTheDecimalsTheRangeNeeds)
{
    // Labels run from top to bottom of the bar: maximum, middle, minimum.
    struct Case
    {
        double Lo, Hi;
        std::vector<std::string> Labels;
    };
    // The middle label is the mean of the limits: (264.3 - 333.5) / 2 = -34.6. For -0.04 .. 0.04
    // one decimal would round all three to zero, so two are used; for -0.0031 .. 0.0031 two still
    // fail and three are used. The middle of a symmetric range must read 0.0, without a minus
    // sign.
    const Case cases[] = {
        {-333.5, 264.3, {"264.3", "-34.6", "-333.5"}},
        {-0.1, 0.1, {"0.1", "0.0", "-0.1"}},
        {-0.04, 0.04, {"0.04", "0.00", "-0.04"}},
        {-0.0031, 0.0031, {"0.003", "0.000", "-0.003"}},
        {0.6, 0.8, {"0.8", "0.7", "0.6"}},
        {-1, 1, {"1.0", "0.0", "-1.0"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapScaleLabels(c.Lo, c.Hi), c.Labels) << c.Lo << " " << c.Hi;
}

TEST_F(PictureTest, MapsWithoutValidCellsOrWithAMismatchedMask)
{
    // The mask admits all cells but none holds a number, so no minimum or maximum can be found and
    // a fallback range has to serve the colour bar.
    TDoubleImage map(5, 5, kNaN);
    TByteMask mask(5, 5, 1);
    DrawMapWithScale(&target, map, mask, "Empty", TMapPalette::mpJet, "nm", false);
    const QSize pic = MapPictureSize(300, 200, 5, 5);
    EXPECT_EQ(PixelColor(Shown(), 6 + pic.width() / 2, 22 + pic.height() / 2), platform::clWhite);
    EXPECT_EQ(PixelColor(Shown(), pic.width() + 19, 22), PaletteColor(TMapPalette::mpJet, 1)); // bar -1 .. 1 drawn

    // One row too few, one column too few, and no mask at all. In all three cases the chart must
    // come out blank, without even its title.
    for (const TByteMask& other : {TByteMask(4, 5, 1), TByteMask(5, 4, 1), TByteMask()})
    {
        DrawMapWithScale(&target, TDoubleImage(5, 5, 1.0), other, "X", TMapPalette::mpJet, "nm", false);
        // The previous drawing left a colour bar in the control, so a blank result also shows that
        // the old picture was replaced. The flag gathers all pixels into a single assertion per
        // mask.
        bool allWhite = true;
        for (int y = 0; y < Shown().height(); ++y)
            for (int x = 0; x < Shown().width(); ++x)
                allWhite = allWhite && PixelColor(Shown(), x, y) == platform::clWhite;
        EXPECT_TRUE(allWhite);
    }
    // With zero rows and columns a scale computed as in MapPictureSize would divide by zero; the
    // call has to cope with that and still leave a chart of the control's size.
    DrawMapWithScale(&target, TDoubleImage(), TByteMask(), "X", TMapPalette::mpJet, "nm", false);
    EXPECT_EQ(Shown().size(), QSize(300, 200));
}

TEST_F(PictureTest, PsfPictureIsAGreyWithABlueTint)
{
    TDoubleImage psf(16, 16, 0.0);
    psf[8][8] = 4.0;
    psf[0][0] = 1.0;
    DrawPsfImage(&target, psf, "PSF");
    const QImage& img = Shown();
    // The PSF picture is square: the smaller of 288 and 174, so 174 pixels for 16 cells, or 10.875
    // per cell.
    const int s = std::max(20, std::min(300 - 12, 200 - 26));
    // Integer arithmetic for the middle of a cell: column 8 gives (8 x 174 + 87) / 16 = 92, read
    // at x = 98.
    auto at = [&](int r, int c) { return PixelColor(img, 6 + (c * s + s / 2) / 16, 22 + (r * s + s / 2) / 16); };
    EXPECT_EQ(at(8, 8), RGBToColor(255, 255, 255));
    EXPECT_EQ(at(0, 0), RGBToColor(128, 128, 148)); // sqrt(1/4) x 255 = 127.5, to even 128
    // A zero sample shows the tint alone, 20 in blue. The same 20 turns the grey 128 above into
    // 148, while at the peak blue is already at its limit of 255.
    EXPECT_EQ(at(4, 4), RGBToColor(0, 0, 20));
    platform::testing::KeepShot(img, "Psf");

    // All zero or negative: black with the blue tint; the peak falls back to 1.
    DrawPsfImage(&target, TDoubleImage(8, 8, -2.0), "PSF");
    EXPECT_EQ(PixelColor(Shown(), 6 + s / 2, 22 + s / 2), RGBToColor(0, 0, 20));
    DrawPsfImage(&target, TDoubleImage(), "PSF"); // only the title
    // The same pixel was nearly black after the drawing before, so white proves that an empty
    // image clears the old picture.
    EXPECT_EQ(PixelColor(Shown(), 6 + s / 2, 22 + s / 2), platform::clWhite);
}

TEST(ImageRulesTest, StatisticsStepAndReductionBox)
{
    EXPECT_EQ(ImageStatisticsStep(4000, 3000), 11);
    EXPECT_EQ(ImageStatisticsStep(100, 100), 1);
    EXPECT_EQ(ImageStatisticsStep(1, 1), 1);
    // The box side is the number of image pixels per screen pixel, 1 / 0.2 = 5. At 0.05 it would
    // be 20 and is held to 8; from scale 1 upwards there is nothing to average, and scale 0 yields
    // 1 instead of a division by zero.
    EXPECT_EQ(ImageReductionBox(0.2), 5);
    EXPECT_EQ(ImageReductionBox(0.05), 8);
    EXPECT_EQ(ImageReductionBox(1), 1);
    EXPECT_EQ(ImageReductionBox(4), 1);
    EXPECT_EQ(ImageReductionBox(0), 1);
}

namespace
{

// 7 x 143 = 1001 samples 0 .. 1000; shown at 2 screen pixels per image pixel in a 290 x 100 chart.
TDoubleImage Ramp1001()
{
    TDoubleImage plane(7, 143);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 143; ++c)
            plane[r][c] = r * 143 + c;
    return plane;
}

// Reads the screen pixel under the middle of image cell (r, c), with the picture's top fixed at
// row 20. For scale 2 and x0 = 2, cell (0, 5) is read at (13, 21). The channel checks make every
// call also a test that the picture is grey.
uint8_t GreyAt(const QImage& img, double scale, double x0, int r, int c)
{
    const QColor q = img.pixelColor(int(x0 + (c + 0.5) * scale), int(20 + (r + 0.5) * scale));
    EXPECT_EQ(q.red(), q.green());
    EXPECT_EQ(q.green(), q.blue());
    return uint8_t(q.red());
}

} // namespace

TEST(ImagePictureTest, PercentileLimitsMapToBlackAndWhite)
{
    TImage target;
    target.resize(290, 100);
    const TDoubleImage plane = Ramp1001();
    DrawGrayOverlay(&target, plane, "frame", {}, false, false, 0.5, 99.5, 1, 0, 0);
    double scale, x0, y0;
    // The layout gives the smaller of (290 - 4) / 143 = 2 and (100 - 22) / 7. The control size was
    // chosen to make the scale a whole number, which is why exact comparison of doubles works
    // below.
    ImageMatrixLayout(&target, 143, 7, scale, x0, y0);
    EXPECT_EQ(scale, 2.0);
    EXPECT_EQ(x0, 2.0);
    EXPECT_EQ(y0, 20.0);
    const QImage& img = target.Picture().Graphic();
    platform::testing::KeepShot(img, "Image_percentiles");
    // lo = sample 5, hi = sample 995.
    EXPECT_EQ(GreyAt(img, scale, x0, 0, 0), 0);
    // The samples are their own ranks: 0.5 % of 1000 is 5 and 99.5 % is 995. Anything at or below
    // 5 is black, anything at or above 995 is white.
    EXPECT_EQ(GreyAt(img, scale, x0, 0, 5), 0);
    EXPECT_EQ(GreyAt(img, scale, x0, 0, 6), 0);     // 255 / 990 rounds to 0
    EXPECT_EQ(GreyAt(img, scale, x0, 3, 71), 128);  // 500: 127.5 to even
    EXPECT_EQ(GreyAt(img, scale, x0, 6, 137), 255); // 995
    EXPECT_EQ(GreyAt(img, scale, x0, 6, 142), 255);
    // Outside the picture: the white chart.
    EXPECT_EQ(PixelColor(img, 1, 50), platform::clWhite);
    // Seven rows at scale 2 fill screen rows 20 .. 33, so row 35 lies just below the picture.
    EXPECT_EQ(PixelColor(img, 150, 20 + 15), platform::clWhite);
}

TEST(ImagePictureTest, DownscaledPicturesAverageTheReductionBox)
{
    // 400 x 400 checkerboard of 0 and 1000 shown at scale 0.2 (5 x 5 box): an even grey.
    TImage target;
    // 80 of the 84 columns and 80 of the 102 rows remain for the picture, hence 80 / 400 = 0.2.
    target.resize(84, 102);
    TDoubleImage plane(400, 400);
    for (int r = 0; r < 400; ++r)
        for (int c = 0; c < 400; ++c)
            plane[r][c] = ((r + c) % 2) * 1000.0;
    DrawGrayOverlay(&target, plane, "", {}, false, false, 0, 100, 1, 0, 0);
    double scale, x0, y0;
    ImageMatrixLayout(&target, 400, 400, scale, x0, y0);
    ASSERT_DOUBLE_EQ(scale, 0.2);
    const QColor q = target.Picture().Graphic().pixelColor(int(x0) + 40, 60);
    // 5 x 5 box: 12 or 13 bright pixels of 25.
    EXPECT_NEAR(q.red(), 127.5, 6);
}

TEST(ImagePictureTest, LinkedPlanesShareOneStretch)
{
    TImage target;
    target.resize(290, 100);
    // Three planes with different ranges: red 0 .. 100, green 0 .. 1000, blue constant at 500.
    // Their last samples are 100, 1000 and 500, which tells separate limits from shared ones.
    TDoubleImage r = Ramp1001(), g = Ramp1001(), b = Ramp1001();
    for (double& v : r.Values())
        v /= 10; // 0 .. 100
    for (double& v : b.Values())
        v = 500;
    double scale, x0, y0;
    ImageMatrixLayout(&target, 143, 7, scale, x0, y0);
    const QPoint last(int(x0 + 142.5 * scale), int(20 + 6.5 * scale));
    // Separately: every plane reaches white at its own maximum (the constant plane: hi = lo + 1).
    DrawRgbImage(&target, r, g, b, "rgb", {}, false, false, 0, 100, 1, 0, 0);
    QColor q = target.Picture().Graphic().pixelColor(last);
    EXPECT_EQ(q.red(), 255);
    EXPECT_EQ(q.green(), 255);
    // With limits of 500 .. 501 the constant plane sits at its lower limit, so it shows as 0
    // rather than as white.
    EXPECT_EQ(q.blue(), 0);
    // Linked: one set of limits from all samples, 0 .. 1000.
    DrawRgbImage(&target, r, g, b, "rgb", {}, false, true, 0, 100, 1, 0, 0);
    q = target.Picture().Graphic().pixelColor(last);
    EXPECT_EQ(q.red(), 26); // 100 x 255 / 1000 = 25.5, to even 26
    EXPECT_EQ(q.green(), 255);
    EXPECT_EQ(q.blue(), 128); // 500: 127.5, to even 128
    // Planes of another size: the first plane alone, as grey.
    DrawRgbImage(&target, r, TDoubleImage(3, 3), b, "rgb", {}, false, false, 0, 100, 1, 0, 0);
    q = target.Picture().Graphic().pixelColor(last);
    // Stretched on its own, the constant blue plane would be 0 here while red is at its maximum;
    // equal channels therefore show that only the first plane was used.
    EXPECT_EQ(q.red(), q.blue());
}

TEST(ImagePictureTest, AutoStretchPutsTheBackgroundAtAQuarter)
{
    TImage target;
    // A 200 x 200 image fits at scale 1 with its origin at (2, 20), so sample [r][c] is exactly
    // the screen pixel (2 + c, 20 + r).
    target.resize(204, 222);
    TDoubleImage sky(200, 200);
    // A fixed seed gives the same noise on every run. The unsigned product wraps modulo 2^32,
    // which is well defined, and the top four bits become a value of 0 .. 15.
    uint32_t seed = 7;
    for (double& v : sky.Values())
    {
        seed = seed * 1664525u + 1013904223u;
        v = 1000 + (seed >> 28); // 1000 .. 1015
    }
    sky[100][100] = 60000; // a star
    sky[50][50] = kNaN;    // a dead sample stays out of the statistics
    DrawGrayOverlay(&target, sky, "sky", {}, false, true, 0, 100, 1, 0, 0);
    // The median value shows at about 0.25 of white.
    std::vector<double> values(sky.Values().begin(), sky.Values().end());
    // NaN has to go before nth_element, because comparisons with it break the ordering the
    // algorithm requires. 39999 values remain, and index 19999 is the exact middle.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    const double median = values[values.size() / 2];
    int near = 0, count = 0;
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 200; ++c)
            if (sky[r][c] == median)
            {
                ++count;
                // A quarter of white is 0.25 x 255 = 63.75, so the target is 64, with 3 grey
                // levels allowed either way.
                near += std::abs(target.Picture().Graphic().pixelColor(2 + c, 20 + r).red() - 64) <= 3;
            }
    // Without this check the comparison below would also hold for 0 == 0.
    ASSERT_GT(count, 0);
    EXPECT_EQ(near, count);
    EXPECT_EQ(target.Picture().Graphic().pixelColor(102, 120).red(), 255);
    EXPECT_EQ(target.Picture().Graphic().pixelColor(52, 70).red(), 0); // NaN shows black
}

TEST(ImagePictureTest, OverlayCirclesAndCrossMarks)
{
    TImage target;
    target.resize(204, 222); // 200 x 200 image at scale 1, origin (2, 20)
    TDoubleImage plane(200, 200, 0.0);
    TGrayOverlay overlay;
    AddOverlayMark(overlay, platform::clRed, 50, 60);
    AddOverlayCircle(overlay, platform::clLime, 100, 100, 30);
    AddOverlayMark(overlay, platform::clBlue, kNaN, 3); // not drawable: left out
    ASSERT_EQ(overlay.Marks.size(), 2u);
    ASSERT_EQ(overlay.Circles.size(), 1u);
    DrawGrayOverlay(&target, plane, "", overlay, false, false, 0, 100, 1, 0, 0);
    const QImage& img = target.Picture().Graphic();
    platform::testing::KeepShot(img, "Image_overlay");
    // An image coordinate means the middle of its pixel, so 0.5 is added to the origin plus
    // position. At scale 1 this lands on 52.5 and 80.5, where the result depends on how
    // platform::Round treats ties.
    const int sx = int(platform::Round(2 + 50.5)), sy = int(platform::Round(20 + 60.5));
    EXPECT_EQ(PixelColor(img, sx - 5, sy), platform::clRed);
    EXPECT_EQ(PixelColor(img, sx + 5, sy), platform::clRed);
    // The arms reach exactly 5 pixels from the centre; the sixth must be free.
    EXPECT_NE(PixelColor(img, sx + 6, sy), platform::clRed);
    EXPECT_EQ(PixelColor(img, sx, sy - 5), platform::clRed);
    EXPECT_EQ(PixelColor(img, sx, sy + 5), platform::clRed);
    EXPECT_NE(PixelColor(img, sx, sy + 6), platform::clRed);
    // The circle's leftmost and topmost points, at the positions of X - R and Y - R.
    const int cl = int(platform::Round(2 + 70.5)), ct = int(platform::Round(20 + 70.5));
    const int cx = int(platform::Round(2 + 100.5)), cy = int(platform::Round(20 + 100.5));
    // The 3 x 3 probes allow the outline to be one pixel off in either direction.
    EXPECT_TRUE(views_test::AnyPixel(img, QRect(cl - 1, cy - 1, 3, 3), platform::clLime));
    EXPECT_TRUE(views_test::AnyPixel(img, QRect(cx - 1, ct - 1, 3, 3), platform::clLime));
    // The circle is an outline: neither a fill nor a centre mark may show.
    EXPECT_FALSE(views_test::AnyPixel(img, QRect(cx - 3, cy - 3, 7, 7), platform::clLime));
}

TEST(ImagePictureTest, ZoomedRenderingFromTheData)
{
    TImage target;
    target.resize(204, 222);
    TDoubleImage plane(200, 200);
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 200; ++c)
            plane[r][c] = c; // a ramp along x: 0 .. 199
    bool published = false, publishedView = false;
    // The hook receives the finished bitmap, and here it assigns it to the control itself so that
    // the probes below can read it. It captures local variables by reference, so it must not
    // outlive the test.
    PublishHook = [&](TImage* t, const QImage& b, bool view)
    {
        published = true;
        publishedView = view;
        t->Picture().Assign(b);
    };
    // Centre at the middle of the unzoomed placement (2 + 100, 20 + 100).
    DrawGrayOverlay(&target, plane, "frame", {}, false, false, 0, 100, 4, 102, 120);
    // Reset before the first ASSERT, since a failing ASSERT leaves the test at once and would keep
    // a hook with dangling references.
    PublishHook = nullptr;
    ASSERT_TRUE(published);
    EXPECT_TRUE(publishedView);
    const QImage& img = target.Picture().Graphic();
    platform::testing::KeepShot(img, "Image_zoomed");
    // ox = 102 + (2 - 102) x 4 = -298: screen x shows column (x + 298) / 4.
    for (int x : {20, 102, 180})
    {
        // x = 20 shows column 318 / 4 = 79, which is 79 x 255 / 199 = 101.2, so grey 101. The row
        // does not matter because the ramp runs along x only.
        const int column = (x + 298) / 4;
        EXPECT_EQ(img.pixelColor(x, 150).red(), int(platform::Round(column * 255.0 / 199))) << x;
    }
    // The caption's white box and its zoom text.
    const std::string caption = "frame  [zoom 4.0x, 1 camera px = 4.0 screen px]";
    // The box ends 8 pixels after the text, but a long caption can exceed the control, so the
    // probes stop at its last column, 203.
    const int boxRight = views_test::ChartTextWidth(caption) + 8;
    EXPECT_EQ(PixelColor(img, std::min(boxRight - 1, 203), 17), platform::clWhite);
    // Even at x = 203 the image shows only column 125, a mid grey, so white can come from the
    // caption box alone.
    EXPECT_NE(PixelColor(img, std::min(boxRight - 1, 203), 19), platform::clWhite);

    // Unzoomed drawings are new sources for a zoomer.
    PublishHook = [&](TImage*, const QImage&, bool view) { publishedView = view; };
    // publishedView is still true from the zoomed drawing, so finding it false afterwards also
    // proves that the hook ran.
    DrawGrayOverlay(&target, plane, "frame", {}, false, false, 0, 100, 1, 0, 0);
    PublishHook = nullptr;
    EXPECT_FALSE(publishedView);
}

TEST(ImagePictureTest, EmptyTinyAndNonFiniteImages)
{
    TImage target;
    target.resize(100, 80);
    DrawGrayOverlay(&target, TDoubleImage(), "nothing", {}, false, true, 0, 100, 1, 0, 0);
    EXPECT_EQ(target.Picture().Graphic().size(), QSize(100, 80));
    // A single sample has no spread between its limits. No pixel is checked for this and the
    // following calls on the same control; they pass if the drawing returns.
    DrawGrayOverlay(&target, TDoubleImage(1, 1, 5.0), "one", {}, true, true, 0, 100, 1, 0, 0);
    DrawGrayOverlay(&target, TDoubleImage(1, 1, 5.0), "one", {}, false, false, 0.5, 99.5, 1, 0, 0);
    DrawGrayOverlay(&target, TDoubleImage(3, 3, kNaN), "nan", {}, false, true, 0, 100, 1, 0, 0);
    TDoubleImage inf(4, 4, 1.0);
    inf[1][1] = std::numeric_limits<double>::infinity();
    inf[2][2] = -std::numeric_limits<double>::infinity();
    DrawGrayOverlay(&target, inf, "inf", {}, false, false, 0, 100, 1, 0, 0);
    // Everything out of range at once: a NaN percentile, one far above 100, and a zoom centre far
    // outside the control.
    DrawGrayOverlay(&target, inf, "inf", {}, false, false, kNaN, 1e9, 8, 1e9, -1e9);
    TImage none;
    none.resize(0, 0);
    DrawGrayOverlay(&none, inf, "inf", {}, false, true, 0, 100, 1, 0, 0);
    // A control without any size still gets a chart of 40 x 40.
    EXPECT_EQ(none.Picture().Graphic().size(), QSize(40, 40));
}
