// The wavefront picture, the coefficient table, the bitmap copies and the interferogram picture,
// checked by pixel probes at positions computed from the drawing rules.

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/FormParts.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "roddier/views/InterferogramView.h"
#include "roddier/views/ResultsUnit.h"

#include <QFontMetrics>
#include <cmath>
#include <gtest/gtest.h>

using namespace roddier;
using platform::TImage;

namespace
{

// Draws into offscreen picture controls, bitmaps and a table, then compares pixels, cell texts and
// column widths with values worked out in the tests themselves. PixelAt converts a Qt pixel to the
// colour layout with red in the low byte, so that it can be compared with RainbowColor and the cl
// constants. Geometry repeats the placement arithmetic of the map and its colour bar, and
// LinearResult supplies a ramp whose colour at a given column can be calculated. Several tests
// draw repeatedly into one control, so a later check can depend on what an earlier draw left
// there.
TRgbColor PixelAt(const TImage& img, int32_t x, int32_t y)
{
    const QRgb c = img.Picture().Graphic().pixel(x, y);
    return TRgbColor(qRed(c)) | (TRgbColor(qGreen(c)) << 8) | (TRgbColor(qBlue(c)) << 16);
}

// The geometry the drawing rules give for a canvas and a display factor.
struct TMapGeometry
{
    int32_t Ax, Ay, Side, BarX;
    bool Bar;
};

// The value range lo to hi matters only for the width of the tick labels. For 400 x 300 with s = 1
// and labels that fit in 62 px, aw = 400 - 57 - 62 = 281 and ah = 284, so Side = 281, Ax = 8, Ay =
// 8 + 3 / 2 = 9 and BarX = 298.
TMapGeometry Geometry(const TImage& img, int32_t w, int32_t h, int32_t s, double lo, double hi)
{
    QFont font = img.font();
    font.setPixelSize(13 * s);
    const QFontMetrics fm(font);
    int32_t widest = 0;
    for (int i = 0; i < 6; ++i)
        widest = std::max(widest, int32_t(fm.horizontalAdvance(QString::fromStdString(
                                      platform::FormatFloat("0.0", hi - (hi - lo) * i / 5) + " nm"))));
    const int32_t labels = std::max(62 * s, widest + 8 * s);
    TMapGeometry g{8 * s, 8 * s, 0, 0, true};
    int32_t aw = w - 24 * s - 24 * s - 9 * s - labels, ah = h - 16 * s;
    // Too little width left for the map: the bar and the margins are given up and the map gets the
    // whole canvas. For 100 x 60, aw = 100 - 57 - 62 = -19 is below 32, so Side becomes 60 and Ax
    // = (100 - 60) / 2 = 20.
    if (aw < 32 * s)
    {
        g = {0, 0, 0, 0, false};
        aw = w;
        ah = h;
    }
    g.Side = std::min(aw, ah);
    g.Ax += (aw - g.Side) / 2;
    g.Ay += (ah - g.Side) / 2;
    g.BarX = g.Ax + g.Side + 9 * s;
    return g;
}

// 64 x 64, value = x nm, the top left 8 x 8 outside the mask.
TWavefrontResult LinearResult()
{
    TWavefrontResult r;
    r.Wavefront.Assign(64, 64);
    r.Mask.Assign(64, 64, 1);
    // The ramp runs along x alone, so a probe's expected value follows from its column, whatever
    // the row. The masked corner still holds numbers, which lets a probe tell a masked pixel from
    // a low value.
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
        {
            r.Wavefront[y][x] = x;
            if (x < 8 && y < 8)
                r.Mask[y][x] = 0;
        }
    return r;
}

} // namespace

TEST(RgbBitmap, RoundTripKeepsTheBytesInEveryFormat)
{
    TRgbImage src = NewRgbImage(7, 3);
    // The factor 37 is odd, so the pattern takes 256 different values before it repeats.
    // Neighbouring channels and rows therefore differ, and a swapped channel or a shifted row
    // shows up in the comparison.
    for (size_t i = 0; i < src.Bytes.size(); ++i)
        src.Bytes[i] = uint8_t(i * 37 + 11);
    const QImage::Format formats[] = {
        QImage::Format_RGB888,   QImage::Format_BGR888,   QImage::Format_RGB32,  QImage::Format_ARGB32,
        QImage::Format_RGBX8888, QImage::Format_RGBA8888, QImage::Format_RGBA64, QImage::Format_ARGB32_Premultiplied};
    for (QImage::Format f : formats)
    {
        // The bitmap starts as 1 x 1 in the format under test: the copy has to give it the size of
        // the source and still keep that format.
        QImage bitmap(1, 1, f);
        RgbImageToBitmap(src, bitmap);
        EXPECT_EQ(bitmap.format(), f);
        ASSERT_EQ(bitmap.width(), 7);
        EXPECT_EQ(qAlpha(bitmap.pixel(3, 1)), 255) << f;
        const QRgb c = bitmap.pixel(2, 1);
        // Offset 6 is pixel 2 times 3 bytes. The bytes of a pixel lie in the order blue, green,
        // red, so p[0] is compared with blue and p[2] with red.
        const uint8_t* p = RgbImageLine(src, 1) + 6;
        EXPECT_EQ(qBlue(c), p[0]) << f;
        EXPECT_EQ(qRed(c), p[2]) << f;
        const TRgbImage back = RgbImageFromIntfImage(bitmap);
        EXPECT_EQ(back.Bytes, src.Bytes) << f;
    }
    // A default QImage has no valid format that could be kept; here the copy is expected to choose
    // Format_RGB32.
    QImage none;
    RgbImageToBitmap(src, none);
    EXPECT_EQ(none.format(), QImage::Format_RGB32);
    EXPECT_EQ(GraphicToRgbImage(none).Bytes, src.Bytes);
}

TEST(RgbBitmap, FillResolvesSystemColours)
{
    TRgbImage img = NewRgbImage(2, 2);
    FillRgbImage(img, platform::clBtnFace);
    const TRgbColor face = platform::ColorToRGB(platform::clBtnFace);
    // Byte 3 is the blue and byte 5 the red of the second pixel. TRgbColor keeps red in its low
    // byte, hence the shift by 16 for blue and none for red.
    EXPECT_EQ(RgbImageLine(img, 1)[3], (face >> 16) & 0xFF);
    EXPECT_EQ(RgbImageLine(img, 1)[5], face & 0xFF);
    FillRgbImage(img, platform::clRed);
    EXPECT_EQ(RgbImageLine(img, 0)[2], 255);
    EXPECT_EQ(RgbImageLine(img, 0)[0], 0);
}

TEST(WavefrontPicture, LinearMapByPixelProbes)
{
    const TRgbColor face = platform::ColorToRGB(platform::clBtnFace);
    // The second pass doubles both the canvas and the display factor, so margins, bar and ticks
    // must scale along with the map.
    for (int32_t s : {1, 2})
    {
        SCOPED_TRACE(s);
        TImage img;
        img.resize(400 * s, 300 * s);
        const TWavefrontResult r = LinearResult();
        DrawWavefrontMap(r, &img, false, s);
        ASSERT_EQ(img.Picture().Width(), 400 * s);
        ASSERT_EQ(img.Picture().Height(), 300 * s);
        const TMapGeometry g = Geometry(img, 400 * s, 300 * s, s, 0, 63);
        ASSERT_TRUE(g.Bar);
        EXPECT_EQ(g.Ax, 8 * s);
        EXPECT_EQ(PixelAt(img, 2 * s, 2 * s), face);
        // The low end of the scale is probed at the bottom left, because the top left corner,
        // where x is also 0, lies outside the mask.
        EXPECT_EQ(PixelAt(img, g.Ax, g.Ay + g.Side - 1), RainbowColor(0));
        EXPECT_EQ(PixelAt(img, g.Ax + g.Side - 1, g.Ay + g.Side - 1), RainbowColor(1));
        // The centre pixel takes the nearest sample. With Side = 281, 140 * 63 / 280 = 31.5 rounds
        // to 32, so the expected colour is RainbowColor(32 / 63).
        EXPECT_EQ(PixelAt(img, g.Ax + g.Side / 2, g.Ay + g.Side / 2),
                  RainbowColor(std::lround(double(g.Side / 2) * 63 / (g.Side - 1)) / 63.0));
        EXPECT_EQ(PixelAt(img, g.Ax + 1, g.Ay + 1), platform::clBlack); // outside the mask
        EXPECT_EQ(PixelAt(img, g.Ax - 1, g.Ay + g.Side / 2), face);
        // The bar: maximum at the top, a black frame, six ticks to its right.
        EXPECT_EQ(PixelAt(img, g.BarX + 12 * s, g.Ay + 1), RainbowColor(1 - 1.0 / (g.Side - 1)));
        EXPECT_EQ(PixelAt(img, g.BarX + 12 * s, g.Ay + g.Side - 2), RainbowColor(1.0 / (g.Side - 1)));
        EXPECT_EQ(PixelAt(img, g.BarX, g.Ay + g.Side / 2), platform::clBlack);
        for (int i = 0; i <= 5; ++i)
        {
            // The ticks divide Side - 1, not Side, so that the first and the last fall on the end
            // rows of the bar: for Side = 281 at 0, 56, 112, 168, 224 and 280 below Ay.
            const int32_t ty = g.Ay + int32_t(std::lround(double(i) * (g.Side - 1) / 5));
            EXPECT_EQ(PixelAt(img, g.BarX + 24 * s + 2 * s, ty), platform::clBlack) << i;
        }
        // Some label ink right of the bar and nothing beyond the canvas edge.
        int32_t ink = 0;
        for (int32_t y = 0; y < 300 * s; ++y)
            for (int32_t x = g.BarX + 24 * s + 5 * s; x < 400 * s; ++x)
                ink += PixelAt(img, x, y) == platform::clBlack;
        EXPECT_GT(ink, 50 * s);
        platform::testing::KeepShot(img.Picture().Graphic(), "roddier_wavefront_linear_x" + std::to_string(s));
    }
}

TEST(WavefrontPicture, NarrowConstantEmptyAndBadInput)
{
    TImage img;
    img.resize(100, 60);
    TWavefrontResult r = LinearResult();
    DrawWavefrontMap(r, &img, false, 1);
    const TMapGeometry g = Geometry(img, 100, 60, 1, 0, 63);
    ASSERT_FALSE(g.Bar);
    EXPECT_EQ(g.Ax, 20);
    // Without margins the map fills the 60 rows, so row 59 is its last one and shows the end of
    // the ramp.
    EXPECT_EQ(PixelAt(img, g.Ax + g.Side - 1, 59), RainbowColor(1));
    EXPECT_EQ(PixelAt(img, 99, 30), platform::ColorToRGB(platform::clBtnFace));
    platform::testing::KeepShot(img.Picture().Graphic(), "roddier_wavefront_narrow");

    // A constant map: one colour, the middle of the scale.
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            r.Wavefront[y][x] = 12.5;
    img.resize(400, 300);
    DrawWavefrontMap(r, &img, false, 1);
    // The range 12 to 13 around the constant 12.5 only sets the label widths used for the
    // geometry; the probe expects the middle colour.
    const TMapGeometry c = Geometry(img, 400, 300, 1, 12, 13);
    EXPECT_EQ(PixelAt(img, c.Ax + c.Side - 1, c.Ay + c.Side - 1), RainbowColor(0.5));
    platform::testing::KeepShot(img.Picture().Graphic(), "roddier_wavefront_constant");

    // The used-terms map only at equal size.
    r.FilteredMap.Assign(64, 64, 0.0);
    // One raised corner pixel makes the filtered map differ from the constant wavefront: reading
    // the wrong map would give RainbowColor(0.5) here instead of RainbowColor(1).
    r.FilteredMap[63][63] = 1;
    DrawWavefrontMap(r, &img, true, 1);
    EXPECT_EQ(PixelAt(img, c.Ax + c.Side - 1, c.Ay + c.Side - 1), RainbowColor(1));

    // Clearing cases; zero-sized and 1 x 1 controls, 1 x 1 and N x 1 maps draw.
    TWavefrontResult empty = r;
    // An all-zero mask leaves no pixel to draw. The control still holds the picture of the
    // previous draw, so an empty picture afterwards proves that it was cleared.
    empty.Mask.Assign(64, 64, 0);
    DrawWavefrontMap(empty, &img, false, 1);
    EXPECT_TRUE(img.Picture().Empty());
    TWavefrontResult wrong = LinearResult();
    wrong.Mask.Assign(63, 64, 1);
    DrawWavefrontMap(wrong, &img, false, 1);
    EXPECT_TRUE(img.Picture().Empty());
    TWavefrontResult nan = LinearResult();
    nan.Wavefront.Assign(64, 64, std::nan(""));
    DrawWavefrontMap(nan, &img, false, 1);
    EXPECT_TRUE(img.Picture().Empty());
    DrawWavefrontMap(TWavefrontResult{}, &img, false, 1);
    EXPECT_TRUE(img.Picture().Empty());
    const std::pair<int32_t, int32_t> maps[] = {{1, 1}, {5, 1}, {1, 5}};
    for (const QSize size : {QSize(0, 0), QSize(1, 1), QSize(40, 3)})
        for (const auto& [mw, mh] : maps)
        {
            TWavefrontResult small;
            // Assign takes rows first, so the pair {5, 1} becomes a map 5 wide and 1 high.
            small.Wavefront.Assign(mh, mw, 3.0);
            small.Mask.Assign(mh, mw, 1);
            img.resize(size);
            // The display factor 0 has to be accepted as well. The bitmap follows the control but
            // is at least 1 px wide: a control of width 0 gives 1, one of width 40 gives 40.
            DrawWavefrontMap(small, &img, false, 0);
            EXPECT_FALSE(img.Picture().Empty());
            EXPECT_EQ(img.Picture().Width(), std::max(size.width(), 1));
        }
}

TEST(ZernikeTable, FillRefillAndUserWidths)
{
    QTableWidget grid;
    TWavefrontResult r;
    r.Coefficients = {{2, 0, "Defocus", 12.3456789, true},
                      {2, 2, "Astigmatism 0°", -0.5, false},
                      {3, 1, "Coma 0°", 0, true},
                      {4, 0, "Spherical aberration", -4e-8, true}};
    ShowZernikeTable(r, &grid);
    ASSERT_EQ(grid.columnCount(), 5);
    // The captions are the header's, not a row of the body.
    ASSERT_EQ(grid.rowCount(), 4);
    const char* header[] = {"Use", "n", "m", "Aberration / annular Zernike mode", "Coefficient [nm]"};
    for (int c = 0; c < 5; ++c)
    {
        ASSERT_NE(grid.horizontalHeaderItem(c), nullptr);
        EXPECT_EQ(grid.horizontalHeaderItem(c)->text().toStdString(), header[c]);
    }
    EXPECT_EQ(GridCell(&grid, 0, 0), "YES");
    EXPECT_EQ(GridCell(&grid, 0, 1), "NO");
    // GridCell takes the column before the row: column 2 of row 1 is the m of the astigmatism
    // term.
    EXPECT_EQ(GridCell(&grid, 2, 1), "2");
    EXPECT_EQ(GridCell(&grid, 3, 1), "Astigmatism 0°");
    EXPECT_EQ(GridCell(&grid, 4, 0), "12.345679");
    EXPECT_EQ(GridCell(&grid, 4, 1), "-0.500000");
    EXPECT_EQ(GridCell(&grid, 4, 2), "0.000000");
    EXPECT_EQ(GridCell(&grid, 4, 3), "0.000000"); // a negative value that rounds to zero
    const int widths[] = {60, 35, 35, 210, 120};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(grid.columnWidth(c), std::max(widths[c], platform::formparts::ColumnCaptionWidth(&grid, c))) << c;
    EXPECT_EQ(grid.property("Tag").toInt(), 23111);
    // A width set by hand must survive the next fill, although the refill shrinks the table from
    // four rows to one.
    grid.setColumnWidth(3, 333);
    r.Coefficients.resize(1);
    ShowZernikeTable(r, &grid);
    EXPECT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.columnWidth(3), 333);
    EXPECT_EQ(grid.columnWidth(0), 60);
}

// In a 300 x 200 control the picture is a 200 px square with (300 - 200) / 2 = 50 black columns on
// either side, so the square covers x = 50 to 249.
TEST(InterferogramPicture, CentredSquareWithBarsBySinglePrecisionSampling)
{
    TImage img;
    img.resize(300, 200);
    TDoubleImage inten(10, 12);
    TByteMask mask(10, 12, 1);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 12; ++x)
            inten[y][x] = x * 20 + y; // up to 229; (11, 9) = 229
    inten[0][0] = 300;                // clamped
    inten[0][1] = -5;
    mask[9][11] = 0;
    DrawInterferogram(inten, mask, &img, true);
    ASSERT_EQ(img.Picture().Width(), 300);
    for (int32_t y : {0, 100, 199})
    {
        EXPECT_EQ(PixelAt(img, 0, y), platform::clBlack);
        EXPECT_EQ(PixelAt(img, 49, y), platform::clBlack);
        EXPECT_EQ(PixelAt(img, 250, y), platform::clBlack);
    }
    // Maps a target pixel centre to the nearest of n source samples, in float like the drawing.
    // For n = 12, i = 0 gives -0.47 and so sample 0, and i = 199 gives 11.47 and so sample 11; the
    // clamp keeps the index inside the source.
    auto src = [](int32_t i, int32_t n)
    { return std::clamp(int32_t(std::lround((float(i) + 0.5f) * float(n) / 200.0f - 0.5f)), 0, n - 1); };
    for (int32_t y = 1; y < 200; y += 13)
        for (int32_t x = 1; x < 200; x += 17)
        {
            const int32_t sx = src(x, 12), sy = src(y, 10);
            const double v = mask[sy][sx] ? std::clamp(inten[sy][sx], 0.0, 255.0) : 0.0;
            const auto level = TRgbColor(std::lround(v));
            EXPECT_EQ(PixelAt(img, 50 + x, y), level | (level << 8) | (level << 16)) << x << "," << y;
        }
    EXPECT_EQ(PixelAt(img, 50, 0), 0xFFFFFFu);
    // With the last argument true the masked sample is black. With false the mask is ignored and
    // its value shows: 11 * 20 + 9 = 229, which is 0xE5 in the three channels.
    EXPECT_EQ(PixelAt(img, 249, 199), platform::clBlack);
    DrawInterferogram(inten, mask, &img, false);
    EXPECT_EQ(PixelAt(img, 249, 199), 0xE5E5E5u);
    platform::testing::KeepShot(img.Picture().Graphic(), "roddier_interferogram_bars");
}

TEST(InterferogramPicture, RenderImageOrLeaveTheControl)
{
    TImage img;
    img.resize(120, 120);
    TWavefrontResult r;
    r.Wavefront.Assign(41, 41, 0.0);
    // The disc has its centre at (20, 20) and radius 20, so the corner at a distance of about 28
    // lies outside it and must be black.
    MakeDiscMask(r.Mask, 41, 41, 20, 20, 20);
    TInterferogramOptions o;
    RenderInterferogramImage(r, &img, o, true);
    ASSERT_FALSE(img.Picture().Empty());
    EXPECT_EQ(PixelAt(img, 0, 0), platform::clBlack);
    // Kept for the last check: a refused render has to throw before it touches the control, so the
    // picture must still equal this one after both failures.
    const QImage before = img.Picture().Graphic();
    platform::testing::KeepShot(before, "roddier_interferogram_flat");
    o.WavelengthNm = -1;
    EXPECT_THROW(RenderInterferogramImage(r, &img, o, false), platform::Exception);
    r.Wavefront[0][0] = std::nan("");
    // The wavelength is valid again, which leaves the NaN as the sole reason for the second
    // refusal. It sits in the corner outside the disc and is refused all the same.
    o.WavelengthNm = 500;
    EXPECT_THROW(RenderInterferogramImage(r, &img, o, false), platform::Exception);
    EXPECT_EQ(img.Picture().Graphic(), before);
}
