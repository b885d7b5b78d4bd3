// The wavefront profile plot drawn offscreen, checked by pixel probes at the positions the drawing
// rules give: bitmap size floor, frame, grid, dashed zero line, dotted centre line, the section's
// colour and its break outside the pupil; the picture is kept as an artefact.

#include "roddier/views/WavefrontProfilePlot.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/gui/DrawnTexts.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <algorithm>
#include <gtest/gtest.h>

namespace roddier
{
namespace
{

// 61 columns, X = (j - 30) / 20; the pupil spans columns 10 .. 50 with an obstruction over
// 26 .. 34; the section rises from -10 nm to +30 nm.
TWavefrontProfile Obstructed()
{
    TWavefrontProfile p;
    p.Row = 30;
    p.CenterX = 30;
    p.CenterY = 30;
    p.RadiusPx = 20;
    p.MinNm = -10;
    p.MaxNm = 30;
    for (int32_t j = 0; j <= 60; ++j)
    {
        const bool in = j >= 10 && j <= 50 && (j < 26 || j > 34);
        p.X.push_back((j - 30) / 20.0);
        p.InPupil.push_back(in);
        p.Opd.push_back(in ? -10 + (j - 10) : 0);
    }
    return p;
}

struct TLayout
{
    int32_t Left, Top, Width, Height, hL;
};

TLayout LayoutOf(const TWavefrontProfile& p, int32_t bw, int32_t bh)
{
    QFont title(QStringLiteral("Sans")), label(QStringLiteral("Sans"));
    title.setPointSize(9);
    title.setBold(true);
    label.setPointSize(8);
    const QFontMetrics tm(title), lm(label);
    int32_t wL = 0;
    for (int32_t i = 0; i <= 4; ++i)
        wL = std::max(wL, int32_t(lm.horizontalAdvance(QString::fromStdString(
                              platform::FormatFloat("0.0", p.MinNm + (p.MaxNm - p.MinNm) * i / 4) + " nm"))));
    const int32_t top = tm.height() + 10, left = wL + 16;
    // The caption's lines at the bottom: wrapped at the picture's right edge unless that leaves
    // the plot less than 10 px.
    const QString caption = QString::fromStdString(platform::Format(
        "Normalized pupil coordinate. Section at y = %d px; minimum %.3f nm; maximum %.3f nm; section PV %.3f nm",
        {p.Row, p.MinNm, p.MaxNm, p.MaxNm - p.MinNm}));
    int32_t captionHeight = std::max(
        lm.height(),
        lm.boundingRect(QRect(0, 0, std::max(1, bw - left - 4), 1 << 20), Qt::AlignLeft | Qt::TextWordWrap, caption)
            .height());
    if (bh - top - (lm.height() + captionHeight + 14) < 10)
        captionHeight = lm.height();
    return {left, top, bw - wL - 32, bh - top - (lm.height() + captionHeight + 14), lm.height()};
}

QRgb At(const platform::TImage& img, int32_t x, int32_t y)
{
    return img.Picture().Graphic().pixel(x, y) & 0xFFFFFF;
}

constexpr QRgb kBlack = 0x000000, kGrid = 0xDCDCDC, kZero = 0x646464, kCentre = 0xA0A0A0, kSection = 0x004C99;

TEST(WavefrontProfilePlot, FontsAndBitmapSize)
{
    EXPECT_TRUE(QFontInfo(QFont(QStringLiteral("Sans"))).family().contains(QStringLiteral("DejaVu")))
        << QFontInfo(QFont(QStringLiteral("Sans"))).family().toStdString();
    const TWavefrontProfile p = Obstructed();
    struct TCase
    {
        int32_t W, H, BitmapW, BitmapH;
    };
    for (const TCase& c : {TCase{150, 60, 200, 80}, TCase{0, 0, 200, 80}, TCase{640, 90, 640, 90}})
    {
        platform::TImage img;
        img.resize(c.W, c.H);
        img.SetStretch(true);
        DrawWavefrontProfile(p, &img, "Profile");
        EXPECT_EQ(img.Picture().Width(), c.BitmapW) << c.W;
        EXPECT_EQ(img.Picture().Height(), c.BitmapH) << c.W;
        EXPECT_FALSE(img.Stretch());
    }
}

TEST(WavefrontProfilePlot, ProbesAtComputedPositions)
{
    const TWavefrontProfile p = Obstructed();
    platform::TImage img;
    img.resize(600, 300);
    DrawWavefrontProfile(p, &img, "Horizontal wavefront profile");
    platform::testing::KeepShot(img.Picture().Graphic(), "roddier_wavefront_profile");
    const TLayout g = LayoutOf(p, 600, 300);
    const int32_t right = g.Left + g.Width, bottom = g.Top + g.Height;
    auto valueRow = [&](double v) { return ProfileValueToPixel(p, g.Top, g.Height, v); };
    auto column = [&](double x) { return ProfileXToPixel(g.Left, g.Width, x); };

    // Frame: all four sides, away from the grid and tick rows.
    const int32_t probeRow = valueRow(-5), probeCol = column(-0.9);
    EXPECT_EQ(At(img, g.Left, probeRow), kBlack);
    EXPECT_EQ(At(img, right, probeRow), kBlack);
    EXPECT_EQ(At(img, probeCol, g.Top), kBlack);
    EXPECT_EQ(At(img, probeCol, bottom), kBlack);
    EXPECT_EQ(At(img, g.Left + 1, probeRow), 0xFFFFFFu); // not filled

    // Four divisions: grid rows at 0, 10 and 20 nm inside, ticks left of the plot.
    for (const double v : {0.0, 10.0, 20.0})
    {
        // Along the zero line the grid shows in the gaps of the dashes.
        const QRgb onRow = At(img, right - 3, valueRow(v));
        EXPECT_TRUE(onRow == kGrid || (v == 0 && onRow == kZero)) << v << " " << onRow;
        EXPECT_EQ(At(img, g.Left - 2, valueRow(v)), kBlack) << v;
    }
    // The zero line is dashed: both dash and gap pixels along it.
    int32_t dash = 0, other = 0, bad = 0;
    const int32_t zeroRow = valueRow(0);
    for (int32_t x = g.Left + 2; x < column(-0.6); ++x)
        (At(img, x, zeroRow) == kZero ? dash : At(img, x, zeroRow) == kGrid ? other : bad) += 1;
    EXPECT_GT(dash, 3 * other / 2);
    EXPECT_GT(other, 0);
    EXPECT_EQ(bad, 0);
    // The dotted centre line in a stretch of the obstruction where nothing else is drawn.
    int32_t dots = 0;
    for (int32_t y = valueRow(28); y < valueRow(22); ++y)
        dots += At(img, column(0), y) == kCentre;
    EXPECT_GT(dots, 2);

    // The section: its colour at the pupil columns, nothing over the obstruction.
    for (const int32_t j : {12, 20, 25, 35, 44, 50})
        EXPECT_EQ(At(img, column(p.X[j]), valueRow(p.Opd[j])), kSection) << j;
    for (const int32_t j : {27, 30, 33})
        for (int32_t y = g.Top + 1; y < bottom; ++y)
            ASSERT_NE(At(img, column(p.X[j]), y), kSection) << j << " " << y;
    // Outside the pupil on the left nothing is drawn either.
    for (int32_t y = g.Top + 1; y < bottom; ++y)
        ASSERT_NE(At(img, column(p.X[5]), y), kSection) << y;
}

// The caption under the axis is whole in a narrow profile and a wide one (wrapped where its
// line is longer than the picture), as recorded for the layout audit; in a picture too low for
// its lines it stays on one line and is recorded as cut.
TEST(WavefrontProfilePlot, TheCaptionIsWholeInAnyWidthThatHoldsItsLines)
{
    const TWavefrontProfile p = Obstructed();
    struct TCase
    {
        int32_t W, H;
        bool Whole;
    };
    for (const TCase& c : {TCase{300, 200, true}, TCase{600, 300, true}, TCase{1600, 300, true}, TCase{200, 80, false}})
    {
        platform::TImage img;
        img.resize(c.W, c.H);
        DrawWavefrontProfile(p, &img, "Horizontal wavefront profile");
        const std::vector<platform::TDrawnText> texts = platform::DrawnTexts(&img);
        ASSERT_EQ(texts.size(), 1u) << c.W;
        EXPECT_TRUE(texts[0].Text.endsWith(QStringLiteral("section PV 40.000 nm"))) << texts[0].Text.toStdString();
        const bool whole = texts[0].Needed.width() <= texts[0].Box.width() &&
                           texts[0].Needed.height() <= texts[0].Box.height() && texts[0].Box.bottom() < c.H;
        EXPECT_EQ(whole, c.Whole) << c.W << " x " << c.H;
        platform::testing::KeepShot(img.Picture().Graphic(),
                                    "roddier_profile_caption_" + std::to_string(c.W) + "x" + std::to_string(c.H));
    }
}

TEST(WavefrontProfilePlot, TooSmallFewPointsAndTheResultEntry)
{
    // Labels of 17 digits leave no room for the plot: the picture is cleared.
    TWavefrontProfile huge = Obstructed();
    huge.MinNm = -9.9e16;
    huge.MaxNm = 9.9e16;
    ASSERT_LT(LayoutOf(huge, 200, 80).Width, 20);
    platform::TImage img;
    img.resize(200, 80);
    DrawWavefrontProfile(Obstructed(), &img, "t");
    ASSERT_FALSE(img.Picture().Empty());
    DrawWavefrontProfile(huge, &img, "t");
    EXPECT_TRUE(img.Picture().Empty());

    TWavefrontProfile one;
    one.Opd = {1};
    try
    {
        DrawWavefrontProfile(one, &img, "t");
        ADD_FAILURE() << "no exception";
    }
    catch (const platform::Exception& e)
    {
        EXPECT_EQ(e.Message(), "The profile does not contain enough points.");
    }

    TWavefrontResult r;
    MakeDiscMask(r.Mask, 40, 40, 19.5, 19.5, 15);
    r.FilteredMap.Assign(40, 40, 0.0);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            if (r.Mask[y][x])
                r.FilteredMap[y][x] = 0.5 * (x - 19.5);
    img.resize(400, 200);
    ShowWavefrontProfile(r, &img, -1);
    EXPECT_EQ(img.Picture().Width(), 400);
    EXPECT_EQ(r.FilteredMap[20][5], 0.5 * (5 - 19.5));
    r.FilteredMap[3][3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(ShowWavefrontProfile(r, &img, -1), platform::Exception);
}

} // namespace
} // namespace roddier
