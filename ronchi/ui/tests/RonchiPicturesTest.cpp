/*
 * Draws into image controls and reads single pixels back to compare them with values worked out in
 * the tests. The size given to a control before a draw sets the size of the bitmap, so the probe
 * coordinates depend on it. The inputs are synthetic: a ramp, a flat wavefront, a spherical one
 * and circular masks. A null graphic after a draw is the sign of a cleared picture. The sampling
 * and layout formulas repeat those of the drawing code and have to change together with it.
 */
#include "ronchi/ui/RonchiPictures.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "ronchi/shared/RonchiForward.h"
#include "ronchi/shared/RonchiOptical.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <cmath>
#include <gtest/gtest.h>

namespace ronchi
{
namespace
{

using framework::TDoubleImage;
using platform::TImage;

// Red stands for the grey level once the channels are found equal. The checks are non-fatal, so a
// coloured pixel is reported and the value still comes back.
int32_t Grey(const TImage& img, int32_t x, int32_t y)
{
    const QRgb c = img.Picture().Graphic().pixel(x, y);
    EXPECT_EQ(qRed(c), qGreen(c));
    EXPECT_EQ(qGreen(c), qBlue(c));
    return qRed(c);
}

TEST(RonchiPictures, PsfWindowGreyLevels)
{
    // A 10 x 8 ramp v = x + 10 y; the window (2, 1, 5, 4) on a 9 x 7 control, linear scale:
    // output column j samples column 2 + round(4 j / 8), row i samples row 1 + round(3 i / 6).
    TDoubleImage values(8, 10, 0.0);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 10; ++x)
            values[y][x] = x + 10 * y;
    TImage img;
    img.resize(9, 7);
    DrawPsfWindow(values, 2, 1, 5, 4, &img, false);
    ASSERT_EQ(img.Picture().Width(), 9);
    const double lo = 2 + 10, hi = 6 + 40;
    for (int32_t i = 0; i < 7; ++i)
        for (int32_t j = 0; j < 9; ++j)
        {
            // nearbyint rounds halves to even in the default mode: j = 1 gives 0.5 and samples
            // column 2, j = 3 gives 1.5 and samples column 4. At j = 4, i = 3 the sample is column
            // 4, row 3 with value 34, and the grey level is 255 * 22 / 34 = 165.
            const int32_t col = 2 + int32_t(std::nearbyint(4.0 * j / 8)),
                          row = 1 + int32_t(std::nearbyint(3.0 * i / 6));
            const double v = col + 10 * row;
            EXPECT_EQ(Grey(img, j, i), int32_t(std::nearbyint(255 * (v - lo) / (hi - lo)))) << i << " " << j;
        }
    platform::testing::KeepShot(img.Picture().Graphic(), "ronchi_psf_window_ramp");
    // Constant values: the stretch runs from lo to lo + 1, so the picture is black.
    DrawPsfWindow(TDoubleImage(8, 8, 0.5), 0, 0, 8, 8, &img, true);
    EXPECT_EQ(Grey(img, 4, 3), 0);
    // Nothing to draw clears the picture.
    DrawPsfWindow(values, 0, 0, 0, 4, &img, true);
    EXPECT_TRUE(img.Picture().Graphic().isNull());
    DrawPsf(TDoubleImage(8, 9, 1.0), &img, 2);
    EXPECT_TRUE(img.Picture().Graphic().isNull());
}

TEST(RonchiPictures, PsfOfAZeroWavefront)
{
    roddier::TWavefrontResult wave;
    wave.Wavefront = TDoubleImage(40, 40, 0.0);
    wave.Mask = framework::TByteMask(40, 40, 0);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            wave.Mask[y][x] = std::hypot(x - 19.5, y - 19.5) <= 19.5;
    TOpticalAnalysisData data;
    ComputePsf(wave, false, data, 550);
    TImage img;
    img.resize(193, 193);
    // By the sampling formula of the ramp test, pixel 96 of 193 takes window column 191 * 96 / 192
    // = 95.5, rounded to the even 96. In a window that starts at grid point 160 this is the peak
    // at 256.
    DrawPsf(data.Psf, &img, 2); // window 192 of the 512 grid
    // The peak (1 at grid 256) is white at the middle of the picture, the corners are dark.
    EXPECT_EQ(Grey(img, 96, 96), 255);
    EXPECT_LT(Grey(img, 0, 0), 128);
    platform::testing::KeepShot(img.Picture().Graphic(), "ronchi_psf_zero_wavefront");
}

TEST(RonchiPictures, RonchigramEqualsTheModelSampled)
{
    roddier::TWavefrontResult wave;
    wave.Wavefront = TDoubleImage(61, 61, 0.0);
    wave.Mask = framework::TByteMask(61, 61, 0);
    for (int32_t y = 0; y < 61; ++y)
        for (int32_t x = 0; x < 61; ++x)
        {
            // r2 is the squared radius relative to the mask's 30 samples. The wavefront is the
            // primary spherical term: 150 in the centre, 150 * (1.5 - 3 + 1) = -75 at r2 = 0.5 and
            // 150 again at the rim.
            const double r2 = ((x - 30.0) * (x - 30.0) + (y - 30.0) * (y - 30.0)) / 900.0;
            if (r2 <= 1)
            {
                wave.Mask[y][x] = 1;
                wave.Wavefront[y][x] = 150 * (6 * r2 * r2 - 6 * r2 + 1);
            }
        }
    TImage img;
    img.resize(91, 91);
    DrawRonchigramPicture(wave, false, 10, &img, 200, 1000, -2.5);
    // Normal angle, offset, profile and line blur are not parameters of DrawRonchigramPicture, so
    // a change of them there needs the same change here.
    TRonchiOptics optics = DefaultRonchiOptics();
    optics.Aperture = 200;
    optics.FocalLength = 1000;
    TRonchiGrating grating = DefaultRonchiGrating();
    grating.LinesPerMm = 10;
    grating.NormalAngle = 0;
    grating.Distance = -2.5;
    grating.Offset = 0;
    grating.Profile = TRonchiProfile::rpSquare;
    grating.LineBlur = 0.06;
    TDoubleImage model;
    std::string error;
    ASSERT_TRUE(DrawRonchigramFromMap(optics, grating, wave.Wavefront, wave.Mask, model, error)) << error;
    for (int32_t i = 0; i < 91; i += 3)
        for (int32_t j = 0; j < 91; j += 3)
        {
            // i and j are multiples of 3, so i * 60 / 90 is a whole number and rounding cannot
            // shift a sample: pixel 45 reads row 30.
            const int32_t row = int32_t(std::nearbyint(i * 60.0 / 90)), col = int32_t(std::nearbyint(j * 60.0 / 90));
            const int32_t want =
                wave.Mask[row][col] ? int32_t(std::nearbyint(255 * std::clamp(model[row][col], 0.0, 1.0))) : 0;
            EXPECT_EQ(Grey(img, j, i), want) << i << " " << j;
        }
    platform::testing::KeepShot(img.Picture().Graphic(), "ronchi_ronchigram_spherical");
    EXPECT_THROW(DrawRonchigramPicture(wave, false, 10, &img, 200, 0, -2.5), platform::Exception);
    DrawRonchigramPicture(roddier::TWavefrontResult{}, false, 10, &img, 200, 1000, -2.5);
    EXPECT_TRUE(img.Picture().Graphic().isNull());
}

// The mask drops the alpha byte, so a colour compares as plain 0xRRGGBB.
QRgb Pixel(const TImage& img, int32_t x, int32_t y)
{
    return img.Picture().Graphic().pixel(x, y) & 0xFFFFFF;
}

// Probes of the MTF chart that never look at text pixels: a grid line, the frame, the ends of
// the measured curve, and the legend samples in both layouts.
TEST(RonchiPictures, MtfGraph)
{
    roddier::TWavefrontResult wave;
    wave.Wavefront = TDoubleImage(41, 41, 0.0);
    wave.Mask = framework::TByteMask(41, 41, 0);
    for (int32_t y = 0; y < 41; ++y)
        for (int32_t x = 0; x < 41; ++x)
            wave.Mask[y][x] = std::hypot(x - 20.0, y - 20.0) <= 20;
    TOpticalAnalysisData data;
    data.Valid = true;
    ComputeMtf(wave, false, data.Frequencies, data.MtfTheoretical, data.MtfMeasured, 550);
    // The legend's place depends on the height and widths of its text. They are measured with the
    // chart's font; another font here would move the probes off the lines.
    QFont font("Arial");
    font.setPointSize(8);
    const QFontMetrics fm(font);
    const int32_t t = std::max(1, fm.height());
    const int32_t wT = fm.horizontalAdvance("theoretical"), wM = fm.horizontalAdvance("measured");
    for (const auto& [w, h] : {std::pair{480, 300}, {220, 220}})
    {
        SCOPED_TRACE(w);
        TImage img;
        img.resize(w, h);
        DrawMtfGraph(data, &img);
        ASSERT_EQ(img.Picture().Width(), w);
        const int32_t left = 48, top = 24, width = w - 64;
        const int32_t height = std::max(20, h - (t < 13 ? 34 : 2 * t + 9) - 24);
        auto xOf = [&](double f) { return left + int32_t(std::nearbyint(f * width)); };
        auto yOf = [&](double v) { return top + height - int32_t(std::nearbyint(v * height)); };
        EXPECT_EQ(Pixel(img, xOf(0.5), yOf(0.05)), 0xD8D8D8u);             // grid
        EXPECT_EQ(Pixel(img, left, (yOf(0.5) + yOf(0.6)) / 2), 0x000000u); // frame
        EXPECT_EQ(Pixel(img, xOf(1), yOf(0)), 0xFF0000u);                  // curve ends (measured on top)
        EXPECT_EQ(Pixel(img, xOf(0), yOf(1)), 0xFF0000u);
        EXPECT_EQ(Pixel(img, 2, h - 2), 0xFFFFFFu);
        // Left end of the legend with both entries in one row. If it comes closer than 6 pixels to
        // the frame's left side the entries are stacked; the assertions below make sure that the
        // two widths really exercise both layouts.
        int32_t lx = left + width - wM - wT - 98;
        int32_t measuredX = 0, measuredY = 0, sample = 0;
        if (w == 480)
        {
            ASSERT_GE(lx, left + 6); // side by side
            measuredX = lx + wT + 53;
            measuredY = top + 4 + t / 2;
            sample = 32;
        }
        else
        {
            ASSERT_LT(lx, left + 6); // one above the other
            lx = std::max(left + 4, left + width - std::max(wT, wM) - 26);
            measuredX = lx;
            measuredY = top + 4 + t + 2 + t / 2;
            sample = 16;
        }
        EXPECT_EQ(Pixel(img, measuredX + sample / 2, measuredY), 0xFF0000u);
        // The theoretical curve is dashed, so one chosen pixel could fall into a gap; the sample
        // is searched along its length.
        bool blue = false;
        for (int32_t x = lx; x <= lx + sample; ++x)
            blue = blue || Pixel(img, x, top + 4 + t / 2) == 0x0000FFu;
        EXPECT_TRUE(blue);
        platform::testing::KeepShot(img.Picture().Graphic(), "ronchi_mtf_" + std::to_string(w));
    }
    EXPECT_EQ(OpticalDialogFilter("Images (*.png)|*.png"), framework::PlatformDialogFilter("Images (*.png)|*.png"));
    TImage img;
    img.resize(100, 100);
    // The curves are still filled here: the flag alone has to make the chart count as nothing to
    // draw.
    data.Valid = false;
    DrawMtfGraph(data, &img);
    EXPECT_TRUE(img.Picture().Graphic().isNull());
}

} // namespace
} // namespace ronchi
