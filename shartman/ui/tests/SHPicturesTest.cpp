// The spot picture and the Zernike bar chart, drawn into offscreen image controls and probed at
// positions computed from the layout rules.
#include "shartman/ui/SHPictures.h"

#include "framework/views/OrvoDraw.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoRecorded.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace
{

using namespace shartman;
using framework::TDoubleImage;

// A TColor holds red in its low byte, so 0x0080FF is red 255, green 128, blue 0. qRgb sets the
// alpha to 255, matching what PixelAt returns.
QRgb Rgb(platform::TColor c)
{
    return qRgb(platform::Red(c), platform::Green(c), platform::Blue(c));
}

// Forces the alpha to 255 so that comparisons depend on the colour alone, whatever the bitmap's
// format keeps in that byte.
QRgb PixelAt(platform::TImage& control, int32_t x, int32_t y)
{
    return control.Picture().Graphic().pixel(x, y) | 0xFF000000u;
}

// A spot pattern of Gaussian spots on a square lattice (pitch 12 px, first spot at 10, 10) over a
// background of 100, with the reference spots at the lattice points.
struct TSpotScene
{
    // Rows come first: 96 high and 120 wide.
    TDoubleImage Image{96, 120, 100.0};
    TSHReference Ref;
};

// Builds 7 rows of 9 spots, 63 in all, stored row by row, so index k is row * 9 + col. Spot 20 is
// row 2, column 2 at (34, 34), and spot 31 is row 3, column 4 at (58, 46). The last one lies at
// (106, 82), so all of them are inside the image.
TSpotScene MakeScene()
{
    TSpotScene s;
    s.Ref.Valid = true;
    s.Ref.Grid.Pitch = 12;
    for (int32_t row = 0; row < 7; ++row)
        for (int32_t col = 0; col < 9; ++col)
        {
            TSHSpot spot;
            spot.X = 10 + 12.0 * col;
            spot.Y = 10 + 12.0 * row;
            s.Ref.Spots.push_back(spot);
            // Each spot is added over the whole image, so the tails of neighbours sum up instead
            // of overwriting each other.
            for (int32_t y = 0; y < s.Image.Height(); ++y)
                for (int32_t x = 0; x < s.Image.Width(); ++x)
                    s.Image[y][x] += 1000 * std::exp(-(std::pow(x - spot.X, 2) + std::pow(y - spot.Y, 2)) / 4.0);
        }
    return s;
}

class SHPicturesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hook is global; one set by another test in the same process would otherwise still be
        // in place here.
        framework::PublishHook = nullptr;
        control.resize(604, 502); // scale 5 for the 120 x 96 scene
    }
    // Shared by the drawings of one test: each draw call replaces the picture, so probes see the
    // latest one.
    platform::TImage control;
};

TEST_F(SHPicturesTest, LayoutPlacesTheImageAndTheZoomOrigin)
{
    // The expected values are written out by hand rather than computed, so that a changed margin
    // or formula in SpotLayout shows up here.
    struct TCase
    {
        int32_t BW, BH, W, H;
        double Zoom, CX, CY;
        double Scale, OriginX, OriginY;
        int32_t X0, Y0, X1, Y1;
        bool Zoomed;
    };
    // In the second case the zoom sits exactly on the threshold and must leave its centre unused.
    // In the 1 x 1 case the height decides: 100 - 22 = 78, centred at (100 - 78) / 2 = 11.
    const TCase cases[] = {
        {604, 502, 120, 96, 1, 0, 0, 5, 2, 20, 2, 20, 602, 500, false},
        {604, 502, 120, 96, 1.0001, 300, 260, 5, 2, 20, 2, 20, 602, 500, false},
        // Twice the zoom about the picture's middle: the image corner moves out by half the picture.
        {604, 502, 120, 96, 2, 302, 260, 10, -298, -229, 0, 0, 604, 502, true},
        // A 1 x 1 image fills the drawable square.
        {100, 100, 1, 1, 1, 0, 0, 78, 11, 20, 11, 20, 89, 98, false},
        // A zoom centre far outside the picture draws nothing of the image.
        {604, 502, 120, 96, 4, 1e6, 1e6, 20, -3999690.0, -3999669.0, 0, 0, 0, 0, true},
    };
    for (const TCase& c : cases)
    {
        const TSpotLayout l = SpotLayout(c.BW, c.BH, c.W, c.H, c.Zoom, c.CX, c.CY);
        SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " zoom " << c.Zoom);
        EXPECT_DOUBLE_EQ(l.Scale, c.Scale);
        EXPECT_NEAR(l.OriginX, c.OriginX, 1e-6);
        EXPECT_NEAR(l.OriginY, c.OriginY, 1e-6);
        EXPECT_EQ(l.Zoomed, c.Zoomed);
        EXPECT_EQ(l.X0, c.X0);
        EXPECT_EQ(l.Y0, c.Y0);
        // A picture zoomed out of view has a negative X1 (here -3999690 + 2400). Taking the larger
        // of start and end compares just the fact that the area is empty, not how far off it lies.
        EXPECT_EQ(std::max(l.X0, l.X1), std::max(c.X0, c.X1));
        EXPECT_EQ(std::max(l.Y0, l.Y1), std::max(c.Y0, c.Y1));
    }
}

TEST_F(SHPicturesTest, GreyLevelsAreSquareRootStretchedBetweenTheSampledLimits)
{
    // A ramp 0 .. 1199 over the columns: the samples are every third column.
    TDoubleImage ramp(96, 120, 0.0);
    for (int32_t y = 0; y < 96; ++y)
        for (int32_t x = 0; x < 120; ++x)
            ramp[y][x] = 10.0 * x;
    double lo = 0, hi = 0;
    SpotGreyRange(ramp, lo, hi);
    // 40 columns sampled 32 times: sorted samples are blocks of 32 equal values.
    EXPECT_DOUBLE_EQ(lo, 30.0 * (platform::Round(0.05 * 1279) / 32));
    // The integer division picks the block of equal values: ranks 64 and 1278 give 64 / 32 = 2 and
    // 1278 / 32 = 39, so the limits are 60 and 1170.
    EXPECT_DOUBLE_EQ(hi, 30.0 * (platform::Round(0.999 * 1279) / 32));
    DrawSpotPicture(&control, ramp, {}, {}, {}, "ramp", 0, 1, 0, 0);
    // Column 0 lies below the lower limit and is black, 119 has the value 1190 above the upper one
    // and is white, and the two between test the curve.
    for (int32_t x : {0, 37, 60, 119})
    {
        int32_t sx = 0, sy = 0;
        // The half pixel aims at the middle of a 5 pixel wide cell: column 37 covers 187 to 191
        // and the probe lands at 189.5, so rounding either way stays inside.
        SpotScreenPoint(SpotLayout(604, 502, 120, 96, 1, 0, 0), x + 0.5, 50.5, sx, sy);
        const int32_t g = SpotGreyLevel(10.0 * x, lo, hi);
        EXPECT_EQ(PixelAt(control, sx, sy), qRgb(g, g, g)) << "column " << x;
    }
    EXPECT_EQ(SpotGreyLevel(lo, lo, hi), 0);
    EXPECT_EQ(SpotGreyLevel(hi * 10, lo, hi), 255);
    // A quarter of the range has the square root 0.5, and 127.5 rounds to 128.
    EXPECT_EQ(SpotGreyLevel(lo + 0.25 * (hi - lo), lo, hi), 128);
    // A flat picture still has a range.
    SpotGreyRange(TDoubleImage(5, 5, 7.0), lo, hi);
    EXPECT_EQ(hi, lo + 1);
    platform::testing::KeepShot(control.Picture().Graphic(), "shartman_spot_ramp");
}

// The selected limits are those of the fully sorted samples, NaN sorting last.
TEST_F(SHPicturesTest, GreyLimitsEqualThoseOfTheSortedSamples)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-50, 3000);
    // The images are three columns wider than high and give 2, 2, 12 and 10302 samples, from the
    // smallest lists up to one where the upper rank is not the last element.
    for (int32_t side : {1, 2, 7, 301})
        for (double nanShare : {0.0, 0.3, 1.0})
        {
            TDoubleImage image(side, side + 3, 0.0);
            std::vector<double> samples;
            for (int32_t y = 0; y < image.Height(); ++y)
                for (int32_t x = 0; x < image.Width(); ++x)
                {
                    double v = std::floor(value(random)); // ties too
                    // A share of 0 replaces nothing and a share of 1 replaces everything, since
                    // the remainder runs from 0 to 999.
                    if (random() % 1000 < nanShare * 1000)
                        v = std::numeric_limits<double>::quiet_NaN();
                    image[y][x] = v;
                    if (y % 3 == 0 && x % 3 == 0)
                        samples.push_back(v);
                }
            // Plain less-than is not a valid ordering once NaN is present, and std::sort requires
            // one. This comparison puts NaN after all numbers and treats two NaN as equal.
            std::sort(samples.begin(), samples.end(),
                      [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
            const size_t n = samples.size();
            double lo = samples[size_t(platform::Round(0.05 * double(n - 1)))];
            double hi = samples[size_t(platform::Round(0.999 * double(n - 1)))];
            // Repeats the widening of SpotGreyRange. With a share of NaN at the end of the list
            // the upper sample is NaN, and the expected limit becomes lo + 1.
            if (!(lo < hi))
                hi = lo + 1;
            double gotLo = 0, gotHi = 0;
            SpotGreyRange(image, gotLo, gotHi);
            SCOPED_TRACE(::testing::Message() << side << " " << nanShare);
            // NaN is unequal to itself, so EXPECT_EQ would fail even on a correct result.
            if (std::isnan(lo))
            {
                EXPECT_TRUE(std::isnan(gotLo));
            }
            else
            {
                EXPECT_EQ(gotLo, lo);
            }
            if (std::isnan(hi))
            {
                EXPECT_TRUE(std::isnan(gotHi));
            }
            else
            {
                EXPECT_EQ(gotHi, hi);
            }
        }
}

TEST_F(SHPicturesTest, AReducedPictureShowsTheBlockMaximum)
{
    // 600 x 480 into the 604 x 502 control: scale 1 ... a 2400 x 1920 image gives 0.25, block 3.
    TDoubleImage image(1920, 2400, 0.0);
    // Column and row 1001 are not multiples of 3 either, so the bright pixel is missed by the grey
    // sampling. The limits are then 0 and 1, and the value 1000 is drawn fully white.
    image[1001][1001] = 1000; // one bright pixel, off the 4-pixel grid of the screen pixels
    EXPECT_EQ(SpotBlockSize(0.25), 3);
    EXPECT_EQ(SpotBlockSize(0.6), 1);
    DrawSpotPicture(&control, image, {}, {}, {}, "", 0, 1, 0, 0);
    const TSpotLayout l = SpotLayout(604, 502, 2400, 1920, 1, 0, 0);
    // The screen pixel whose block starts at column and row 1000 covers the bright pixel.
    const int32_t sx = int32_t(l.OriginX + 1000 * l.Scale), sy = int32_t(l.OriginY + 1000 * l.Scale);
    EXPECT_EQ(PixelAt(control, sx, sy), qRgb(255, 255, 255));
    // Two screen pixels further the block starts at 1008, well clear of the bright pixel.
    EXPECT_EQ(PixelAt(control, sx + 2, sy + 2), qRgb(0, 0, 0));
}

TEST_F(SHPicturesTest, TheReferenceGetsOrangeCrosses)
{
    const TSpotScene s = MakeScene();
    DrawSpotPicture(&control, s.Image, s.Ref, {}, {}, "Reference", 0, 1, 0, 0);
    const TSpotLayout l = SpotLayout(604, 502, 120, 96, 1, 0, 0);
    // The first spot, one in the middle and the last, which would show a scale or origin that is
    // off at one end.
    for (size_t k : {size_t(0), size_t(31), s.Ref.Spots.size() - 1})
    {
        int32_t x = 0, y = 0;
        SpotScreenPoint(l, s.Ref.Spots[k].X, s.Ref.Spots[k].Y, x, y);
        // The four tips and the centre of a cross that reaches two pixels each way.
        for (auto [dx, dy] : {std::pair{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {0, 0}})
            EXPECT_EQ(PixelAt(control, x + dx, y + dy), Rgb(SHCrossColor)) << k << " " << dx << "," << dy;
        // One pixel past the tip and one on the diagonal: the arms are neither longer nor thicker
        // than intended.
        EXPECT_NE(PixelAt(control, x + 3, y), Rgb(SHCrossColor));
        EXPECT_NE(PixelAt(control, x + 1, y + 1), Rgb(SHCrossColor));
    }
    platform::testing::KeepShot(control.Picture().Graphic(), "shartman_spot_reference");
}

TEST_F(SHPicturesTest, VectorsShowTheDeviationFromTheMeanShiftWithTheirGain)
{
    const TSpotScene s = MakeScene();
    TSHMeasSpots spots(s.Ref.Spots.size());
    for (size_t k = 0; k < spots.size(); ++k)
    {
        spots[k].Valid = true;
        spots[k].DX = 1.0; // a common shift ...
        spots[k].DY = -0.5;
    }
    // The one spot that deviates sets the gain; its DY equals that of the others, so its vector
    // runs exactly horizontally.
    spots[20].DX = 1.0 + 0.6; // ... and one lenslet 0.6 px further right
    spots[21].Saturated = true;
    spots[22].Valid = false;
    double gain = 0, mx = 0, my = 0;
    SpotVectorGain(spots, s.Ref.Grid.Pitch, gain, mx, my);
    // Of 63 spots 62 are valid, so the single extra 0.6 moves the mean by 0.6 / 62. An invalid
    // spot counted by mistake would change this.
    EXPECT_NEAR(mx, 1.0 + 0.6 / 62, 1e-12);
    EXPECT_NEAR(gain, 0.8 * 12 / (0.6 - 0.6 / 62), 1e-9);
    DrawSpotPicture(&control, s.Image, s.Ref, spots, {}, "Image", 0, 1, 0, 0);
    const TSpotLayout l = SpotLayout(604, 502, 120, 96, 1, 0, 0);
    int32_t x = 0, y = 0;
    SpotScreenPoint(l, s.Ref.Spots[20].X, s.Ref.Spots[20].Y, x, y);
    // Gain times deviation is 0.8 * 12 = 9.6 image pixels, or 48 on the screen. The next spot is
    // 60 pixels away, so the probe at half the length meets this vector alone.
    const int32_t len = int32_t(platform::Round((spots[20].DX - mx) * gain * l.Scale));
    EXPECT_EQ(PixelAt(control, x + len / 2, y), Rgb(SHVectorColor));
    // The corner of the 3 x 3 marker, which the horizontal vector along row y does not touch.
    EXPECT_EQ(PixelAt(control, x - 1, y - 1), Rgb(SHSpotColor));
    SpotScreenPoint(l, s.Ref.Spots[21].X, s.Ref.Spots[21].Y, x, y);
    EXPECT_EQ(PixelAt(control, x - 1, y - 1), Rgb(SHSaturatedColor));
    EXPECT_EQ(PixelAt(control, x + 1, y + 1), Rgb(SHSaturatedColor));
    SpotScreenPoint(l, s.Ref.Spots[22].X, s.Ref.Spots[22].Y, x, y);
    // An invalid spot gets no marker at its reference position.
    EXPECT_NE(PixelAt(control, x - 1, y - 1), Rgb(SHSpotColor));
    // The legend sits 14 pixels above the bottom of the drawn area, at x0 + 4.
    bool red = false;
    for (int32_t px = l.X0 + 4; px < l.X0 + 60; ++px)
        for (int32_t py = l.Y1 - 14; py < l.Y1 - 2; ++py)
        {
            const QRgb p = PixelAt(control, px, py);
            // Text edges may be smoothed, so the test looks for a clearly red pixel instead of the
            // exact legend colour.
            red = red || (qRed(p) > 150 && qGreen(p) < 100 && qBlue(p) < 100);
        }
    EXPECT_TRUE(red);
    platform::testing::KeepShot(control.Picture().Graphic(), "shartman_spot_vectors");

    // Equal displacements: gain 1 and no length; a list of another length: no overlay.
    for (auto& sp : spots)
        sp = TSHMeasSpot{true, true, 0, 0, 2, 2};
    SpotVectorGain(spots, 12, gain, mx, my);
    EXPECT_EQ(gain, 1);
    // 62 measured against 63 reference spots: no pairing by index is possible. As the list is not
    // empty either, the crosses stay away too, which the last two checks confirm.
    spots.pop_back();
    DrawSpotPicture(&control, s.Image, s.Ref, spots, {}, "Image", 0, 1, 0, 0);
    SpotScreenPoint(l, s.Ref.Spots[0].X, s.Ref.Spots[0].Y, x, y);
    EXPECT_NE(PixelAt(control, x - 1, y - 1), Rgb(SHSpotColor));
    EXPECT_NE(PixelAt(control, x - 2, y), Rgb(SHCrossColor));
}

TEST_F(SHPicturesTest, PupilAndObstructionCircles)
{
    const TSpotScene s = MakeScene();
    // The centre lands at screen (302, 260). Radius 40 becomes 200 pixels, and the obstruction of
    // 0.25 becomes 50.
    const TSHPupil pupil{true, 60, 48, 40};
    DrawSpotPicture(&control, TDoubleImage(96, 120, 0.0), {}, {}, pupil, "Pupil", 0.25, 1, 0, 0);
    const TSpotLayout l = SpotLayout(604, 502, 120, 96, 1, 0, 0);
    int32_t cx = 0, cy = 0;
    SpotScreenPoint(l, 60, 48, cx, cy);
    // Accepts a hit one pixel to either side, because the exact column of a curve's edge depends
    // on the rasteriser.
    auto redNear = [&](int32_t px, int32_t py)
    {
        for (int32_t d = -1; d <= 1; ++d)
            if (PixelAt(control, px + d, py) == Rgb(SHVectorColor))
                return true;
        return false;
    };
    EXPECT_TRUE(redNear(cx - 200, cy));
    // The right edge of the enclosing rectangle is exclusive, so the circle is met one pixel
    // earlier than on the left.
    EXPECT_TRUE(redNear(cx + 199, cy));
    EXPECT_TRUE(redNear(cx - 50, cy));
    EXPECT_TRUE(redNear(cx + 49, cy));
    // Between the two circles, at 120 pixels from the centre, nothing is drawn: these are
    // outlines, not discs.
    EXPECT_FALSE(redNear(cx + 120, cy));
}

TEST_F(SHPicturesTest, TheZoomedTitleSitsInAWhiteBox)
{
    // A uniform image of zeros gets the limits 0 and 1 and is drawn black, which sets it apart
    // from the white title box.
    const TDoubleImage dark(96, 120, 0.0);
    DrawSpotPicture(&control, dark, {}, {}, {}, "Spots", 0, 2, 302, 260);
    // The zoomed image covers the whole picture; the title's box is white, below it the image.
    EXPECT_EQ(PixelAt(control, 1, 1), qRgb(255, 255, 255));
    // The box is 18 pixels high, so row 20 already shows the image.
    EXPECT_EQ(PixelAt(control, 1, 20), qRgb(0, 0, 0));
    // Far to the right of the title on the same row: the box ends with its text and does not span
    // the picture.
    EXPECT_EQ(PixelAt(control, 600, 1), qRgb(0, 0, 0));
    // Without zoom the band above the image is the white ground.
    DrawSpotPicture(&control, dark, {}, {}, {}, "Spots", 0, 1.0001, 302, 260);
    EXPECT_EQ(PixelAt(control, 600, 1), qRgb(255, 255, 255));
    EXPECT_EQ(PixelAt(control, 300, 30), qRgb(0, 0, 0));
}

TEST_F(SHPicturesTest, TinyAndEmptyPicturesDraw)
{
    // A single pixel of 5 gives the limits 5 and 6, so its own value is the black end of the
    // range.
    DrawSpotPicture(&control, TDoubleImage(1, 1, 5.0), {}, {}, {}, "one", 0, 1, 0, 0);
    const TSpotLayout l = SpotLayout(604, 502, 1, 1, 1, 0, 0);
    EXPECT_EQ(l.DrawnWidth, 480);
    EXPECT_EQ(PixelAt(control, l.X0 + 100, l.Y0 + 100), qRgb(0, 0, 0));
    // Without an image the bitmap still has the control's size and carries the title on white.
    DrawSpotPicture(&control, TDoubleImage(), {}, {}, {}, "nothing", 0, 1, 0, 0);
    EXPECT_EQ(control.Picture().Width(), 604);
    EXPECT_EQ(PixelAt(control, 300, 300), qRgb(255, 255, 255));
    platform::TImage small;
    small.resize(1, 1);
    // The centre at 1e9 with zoom 40 puts the vertical origin near -4e10, beyond int32_t, so this
    // passes through the clamp in SpotLayout. The 1 x 1 control still receives a bitmap 40 pixels
    // wide.
    DrawSpotPicture(&small, MakeScene().Image, {}, {}, {}, "small", 0, 40, -5, 1e9);
    EXPECT_EQ(small.Picture().Width(), 40);
}

// Gives all modes the same value and sigma, including the first three that the chart leaves out,
// so a test changes just the modes it is about.
TSHResult BarResult(int32_t modes, double value, double sigma)
{
    TSHResult r;
    r.Valid = true;
    r.ModeCount = modes;
    r.Annular.assign(size_t(modes), value);
    r.AnnularSigma.assign(size_t(modes), sigma);
    r.Excluded.assign(size_t(modes), false);
    return r;
}

TEST_F(SHPicturesTest, BarRangeWidensSmallCoefficientsAndKeepsZero)
{
    struct TCase
    {
        double Value, Sigma, Lo, Hi;
    };
    // For 10 with sigma 2 the lower end of the error bar is 8, so zero stays the lower limit: 0 to
    // 12, then a margin of 0.96 on both sides. With nothing but NaN the range is the widened empty
    // one, -0.58 to 0.58.
    const TCase cases[] = {
        {0.2, 0, -0.5 - 0.08 * 1.2, 0.7 + 0.08 * 1.2},
        {-0.2, 0, -0.7 - 0.08 * 1.2, 0.5 + 0.08 * 1.2},
        {10, 2, -0.08 * 12, 12 + 0.08 * 12},
        {std::numeric_limits<double>::quiet_NaN(), 0, -0.5 - 0.08, 0.5 + 0.08},
    };
    for (const TCase& c : cases)
    {
        double lo = 0, hi = 0;
        ASSERT_TRUE(SHZernikeBarRange(BarResult(15, c.Value, c.Sigma), lo, hi));
        EXPECT_NEAR(lo, c.Lo, 1e-12) << c.Value;
        EXPECT_NEAR(hi, c.Hi, 1e-12) << c.Value;
        EXPECT_LT(lo, 0);
        EXPECT_GT(hi, 0);
    }
    double lo = 0, hi = 0;
    // Three modes leave no bar to draw, and below a coefficient list of 10 for 15 modes is refused
    // before any index runs past its end.
    EXPECT_FALSE(SHZernikeBarRange(BarResult(3, 1, 0), lo, hi));
    TSHResult shortList = BarResult(15, 1, 0);
    shortList.Annular.resize(10);
    EXPECT_FALSE(SHZernikeBarRange(shortList, lo, hi));
}

TEST_F(SHPicturesTest, BarsHaveTheirColoursPlacesAndClippedErrorBars)
{
    control.resize(700, 300);
    TSHResult r = BarResult(15, 20, 1);
    // The removed terms 4 and 6 do not count, so the range runs from -30 - 1 to 20 + 1. The margin
    // of 0.08 * 52 = 4.16 extends it to -35.16 to 25.16.
    r.Annular[5] = -30;
    r.Excluded[4] = true;
    r.Annular[6] = 1e6; // a removed term far beyond the range: its bar is clamped to the frame
    r.Excluded[6] = true;
    r.AnnularSigma[7] = std::numeric_limits<double>::quiet_NaN();
    r.Annular[8] = std::numeric_limits<double>::quiet_NaN();
    DrawSHZernikeBars(&control, r, "Zernike");
    double lo = 0, hi = 0;
    SHZernikeBarRange(r, lo, hi);
    const QImage& b = control.Picture().Graphic();
    QFont font("Arial");
    font.setPointSizeF(8);
    // Measures the label with the chart's own font and size; another font would shift the left
    // margin and with it all the bar centres computed here.
    const int32_t left = QFontMetrics(font, &b).horizontalAdvance("-0000.0") + 12, right = 692, top = 22, bottom = 268;
    auto y = [&](double v) { return bottom - int32_t(platform::Round((v - lo) / (hi - lo) * (bottom - top))); };
    // Bars 3 and 5 sit at their single-precision centres, in the colours of their signs.
    EXPECT_EQ(PixelAt(control, SHZernikeBarCentre(3, 15, left, right) + 3, (y(0) + y(20)) / 2), Rgb(SHPositiveBar));
    EXPECT_EQ(PixelAt(control, SHZernikeBarCentre(5, 15, left, right) + 3, (y(0) + y(-30)) / 2), Rgb(SHNegativeBar));
    EXPECT_EQ(PixelAt(control, SHZernikeBarCentre(4, 15, left, right) + 3, (y(0) + y(20)) / 2), Rgb(SHRemovedBar));
    // The error bar of bar 3 is black at its centre; the clamped bar 6 stops at the frame.
    EXPECT_EQ(PixelAt(control, SHZernikeBarCentre(3, 15, left, right), y(20.5)), qRgb(0, 0, 0));
    // The clamped value maps to the top row itself, which the clip cuts off, so the bar's first
    // visible row is top + 1.
    EXPECT_EQ(PixelAt(control, SHZernikeBarCentre(6, 15, left, right) + 3, top + 1), Rgb(SHRemovedBar));
    EXPECT_EQ(PixelAt(control, SHZernikeBarCentre(6, 15, left, right) + 3, top - 2), qRgb(255, 255, 255));
    // A coefficient that is not a number gets no bar.
    EXPECT_EQ(PixelAt(control, SHZernikeBarCentre(8, 15, left, right) + 3, (y(0) + y(20)) / 2), qRgb(255, 255, 255));
    // The frame is grey.
    EXPECT_EQ(PixelAt(control, left, (top + bottom) / 2), Rgb(SHGreyText));
    EXPECT_EQ(SHZernikeBarCentre(3, 15, 100, 700), 100 + int32_t(platform::Round(0.5f * 600.0f / 12.0f)));
    platform::testing::KeepShot(b, "shartman_zernike_bars");

    // No data: nothing but the grey note.
    DrawSHZernikeBars(&control, BarResult(3, 20, 1), "Zernike");
    bool coloured = false;
    const QImage& nd = control.Picture().Graphic();
    // Every second pixel suffices, as a bar would be many pixels wide and high.
    for (int32_t py = 0; py < nd.height(); py += 2)
        for (int32_t px = 0; px < nd.width(); px += 2)
            coloured = coloured || (nd.pixel(px, py) | 0xFF000000u) == Rgb(SHPositiveBar);
    EXPECT_FALSE(coloured);
}

// Every kind of picture, drawn as it was before the pictures used the views' shared canvas: each
// picture's block means (testing/OrvoRecorded.h) within one level of the recording in
// golden/pictures.txt. The pictures are kept as artefacts beside the others.
std::string PictureFigures(const std::string& name, const QImage& image)
{
    // One common pixel format makes the record independent of the format the chart bitmap uses.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < argb.height(); ++y)
        for (int32_t x = 0; x < argb.width(); ++x)
            pixels.push_back(argb.pixel(x, y));
    return orvo::testing::PictureRecord(name, pixels.data(), argb.width(), argb.height());
}

TEST_F(SHPicturesTest, PicturesKeepTheirPixels)
{
    const TSpotScene s = MakeScene();
    TSHMeasSpots spots(s.Ref.Spots.size());
    for (size_t k = 0; k < spots.size(); ++k)
    {
        // One missing spot and some saturated ones, so that the recording covers each way a spot
        // can be marked.
        spots[k].Valid = k != 5;
        spots[k].Found = true;
        spots[k].DX = 0.3 * std::sin(double(k)); // vectors in every direction
        spots[k].DY = -0.2 * std::cos(1.7 * double(k));
        spots[k].Saturated = k % 7 == 3;
    }
    TSHResult bars = BarResult(21, 20, 1);
    bars.Annular[5] = -30;
    bars.Excluded[4] = true;
    bars.Annular[6] = 1e6;
    bars.Excluded[6] = true;
    bars.AnnularSigma[7] = std::numeric_limits<double>::quiet_NaN();
    struct TCase
    {
        const char* Name;
        int32_t Width, Height;
        std::function<void(platform::TImage*)> Draw;
    };
    // With 200 x 150 the height decides: 128 / 96 gives a scale of about 1.33. The zoomed case
    // reaches 5 * 2.5 = 12.5.
    const TCase cases[] = {
        {"reference", 604, 502,
         [&](platform::TImage* c) { DrawSpotPicture(c, s.Image, s.Ref, {}, {}, "Reference", 0, 1, 0, 0); }},
        {"vectors_pupil", 604, 502,
         [&](platform::TImage* c) {
             DrawSpotPicture(c, s.Image, s.Ref, spots, TSHPupil{true, 60, 48, 40}, "Image", 0.3, 1, 0, 0);
         }},
        {"zoomed", 604, 502,
         [&](platform::TImage* c) {
             DrawSpotPicture(c, s.Image, s.Ref, spots, TSHPupil{true, 60, 48, 40}, "Zoom", 0.3, 2.5, 250, 200);
         }},
        {"reduced", 200, 150,
         [&](platform::TImage* c) { DrawSpotPicture(c, s.Image, s.Ref, spots, {}, "Small", 0, 1, 0, 0); }},
        {"empty", 300, 200,
         [&](platform::TImage* c) { DrawSpotPicture(c, TDoubleImage(), {}, {}, {}, "nothing", 0, 1, 0, 0); }},
        {"bars", 700, 300, [&](platform::TImage* c) { DrawSHZernikeBars(c, bars, "Zernike"); }},
        {"no_bars", 700, 300, [&](platform::TImage* c) { DrawSHZernikeBars(c, BarResult(3, 20, 1), "Zernike"); }},
    };
    std::string text;
    for (const TCase& c : cases)
    {
        // A new control for each case, so no picture depends on the one before.
        platform::TImage picture;
        picture.resize(c.Width, c.Height);
        c.Draw(&picture);
        text += PictureFigures(c.Name, picture.Picture().Graphic());
        platform::testing::KeepShot(picture.Picture().Graphic(), std::string("shartman_pixels_") + c.Name);
    }
    const std::string golden = orvo::testing::SourcePath("shartman/ui/tests/golden/pictures.txt");
    // With the variable set the recording is rewritten before it is read back below. Such a run
    // compares the new text with itself, so it renews the recording and tests nothing about the
    // pixels.
    if (std::getenv("ORVO_WRITE_GOLDEN"))
        orvo::testing::WriteTextFile(golden, text);
    EXPECT_EQ(orvo::testing::RecordedDifferences(orvo::testing::ReadTextFile(golden), text),
              std::vector<std::string>{});
}

TEST_F(SHPicturesTest, ArialResolvesToTheLiberationFont)
{
    // Text widths set the left margin of the bar chart and decide which mode labels fit, so the
    // recorded pictures hold for this one font. A failure here explains differences in the other
    // tests.
    QFont font("Arial");
    EXPECT_EQ(QFontInfo(font).family().toStdString(), "Liberation Sans");
    EXPECT_EQ(SHDialogFilter("PNG|*.png"), "PNG|*.png");
}

} // namespace
