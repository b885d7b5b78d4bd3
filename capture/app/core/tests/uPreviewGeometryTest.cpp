// The preview's zoom, pan and conversions: zoom steps on quarter powers of two, clamps of settings
// values, the anchor point that stays under the mouse, the pan kept inside the box, the fitted
// rectangle, pixel conversions both ways and the zoom caption.

#include "capture/app/core/uPreviewGeometry.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace capture
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TPreviewView View(int32_t bw, int32_t bh, int32_t boxW, int32_t boxH, double zoom = 0)
{
    TPreviewView v;
    v.BitmapWidth = bw;
    v.BitmapHeight = bh;
    v.BoxWidth = boxW;
    v.BoxHeight = boxH;
    v.Zoom = zoom;
    return v;
}

TEST(PreviewZoom, StepsAreQuarterPowersOfTwo)
{
    struct TCase
    {
        bool up;
        double scale;
        double expected;
    } cases[] = {
        {true, 1, std::pow(2.0, 0.25)},    {false, 1, std::pow(2.0, -0.25)},
        {true, 1.1, std::pow(2.0, 0.25)},  {false, 1.1, 1},
        {true, 0.3, std::pow(2.0, -1.5)},  {true, 0, std::pow(2.0, -9.75)},
        {true, kNaN, std::pow(2.0, 0.25)},
    };
    for (const TCase& c : cases)
        EXPECT_NEAR(ZoomStep(c.up, c.scale), c.expected, 1e-9) << c.up << " " << c.scale;
    // A level moves exactly one level each way.
    EXPECT_NEAR(ZoomStep(false, ZoomStep(true, 2)), 2, 1e-9);
}

TEST(PreviewZoom, ClampOfStoredZoom)
{
    struct TCase
    {
        double in;
        double out;
    } cases[] = {{0, 0}, {40, 32}, {0.01, 0.02}, {1.5, 1.5}, {kNaN, 0}, {kInf, 0}, {-kInf, 0}, {-2, 0}};
    for (const TCase& c : cases)
    {
        TPreviewView v = View(100, 50, 400, 300);
        SetZoom(v, -1, -1, c.in);
        EXPECT_EQ(v.Zoom, c.out) << c.in;
    }
    TPreviewView none = View(0, 0, 400, 300);
    SetZoom(none, 5, 5, 2);
    EXPECT_EQ(none.Zoom, 2);
}

TEST(PreviewZoom, AnchorPointStaysUnderTheMouse)
{
    struct TCase
    {
        double from;
        double to;
        int32_t ax, ay;
    } cases[] = {{1, 2, 100, 80}, {2, 4, 350, 250}, {0, 3, 200, 150}, {4, 1.5, 10, 290}};
    for (const TCase& c : cases)
    {
        TPreviewView v = View(800, 600, 400, 300, 0);
        if (c.from > 0)
        {
            SetZoom(v, -1, -1, c.from);
        }
        double s = CurrentScale(v);
        TViewRect r = ImageRect(v);
        double ix = (c.ax - r.Left) / s, iy = (c.ay - r.Top) / s;
        SetZoom(v, c.ax, c.ay, c.to);
        EXPECT_NEAR(v.PanX + ix * c.to, c.ax, 1e-6) << c.from << "->" << c.to;
        EXPECT_NEAR(v.PanY + iy * c.to, c.ay, 1e-6) << c.from << "->" << c.to;
    }
}

TEST(PreviewZoom, ClampPanCentresOrLeavesNoGap)
{
    struct TCase
    {
        double zoom, panX, panY, outX, outY;
    } cases[] = {
        {0.25, -50, 70, (400 - 200) / 2.0, (300 - 150) / 2.0}, // fits: centred
        {1, 100, 100, 0, 0},                                   // gap at the left and top
        {1, -1000, -1000, 400 - 800, 300 - 600},               // gap at the right and bottom
        {1, -100, -50, -100, -50},                             // inside: kept
        {1, kNaN, kInf, 0, 0},
    };
    for (const TCase& c : cases)
    {
        TPreviewView v = View(800, 600, 400, 300, c.zoom);
        v.PanX = c.panX;
        v.PanY = c.panY;
        ClampPan(v);
        EXPECT_DOUBLE_EQ(v.PanX, c.outX) << c.zoom << " " << c.panX;
        EXPECT_DOUBLE_EQ(v.PanY, c.outY) << c.zoom << " " << c.panY;
    }
}

TEST(PreviewRect, FittedZoomedAndConversions)
{
    TPreviewView fit = View(800, 400, 400, 300);
    TViewRect r = ImageRect(fit);
    EXPECT_EQ(r.Left, 0);
    EXPECT_EQ(r.Top, 50);
    EXPECT_EQ(r.Width, 400);
    EXPECT_EQ(r.Height, 200);
    struct TCase
    {
        int32_t x, y;
        bool inside;
        int32_t px, py;
    } cases[] = {{0, 50, true, 0, 0},
                 {399, 249, true, 798, 398},
                 {200, 150, true, 400, 200},
                 {10, 49, false, -1, -1},
                 {400, 100, false, -1, -1}};
    for (const TCase& c : cases)
    {
        int32_t px = 0, py = 0;
        EXPECT_EQ(ScreenToImage(fit, c.x, c.y, px, py), c.inside) << c.x << "," << c.y;
        if (c.inside)
        {
            EXPECT_EQ(px, c.px);
            EXPECT_EQ(py, c.py);
        }
    }
    int32_t sx = 0, sy = 0;
    ImageToScreen(fit, 400, 200, sx, sy);
    EXPECT_EQ(sx, 200); // round(400.5 * 0.5) = 200
    EXPECT_EQ(sy, 150);

    TPreviewView z = View(800, 400, 400, 300, 2);
    z.PanX = -100.4;
    z.PanY = -20.6;
    r = ImageRect(z);
    EXPECT_EQ(r.Left, -100);
    EXPECT_EQ(r.Top, -21);
    EXPECT_EQ(r.Width, 1600);
    EXPECT_EQ(r.Height, 800);
    int32_t px = 0, py = 0;
    ASSERT_TRUE(ScreenToImage(z, 0, 0, px, py));
    EXPECT_EQ(px, 50);
    EXPECT_EQ(py, 10);
    ImageToScreen(z, 50, 10, sx, sy);
    EXPECT_EQ(sx, 1);
    EXPECT_EQ(sy, 0);
}

TEST(PreviewRect, DegenerateBoxesAndFrames)
{
    for (TPreviewView v : {View(0, 0, 400, 300), View(1, 1, 0, 0), View(1, 1000, 1, 1), View(1000, 1, 400, 300, 32)})
    {
        TViewRect r = ImageRect(v);
        int32_t px = 0, py = 0;
        for (int32_t x : {-1, 0, 1, 399})
            if (ScreenToImage(v, x, 0, px, py))
            {
                EXPECT_GE(px, 0);
                EXPECT_LT(px, v.BitmapWidth);
                EXPECT_LT(py, v.BitmapHeight);
            }
        EXPECT_GE(r.Width, 0);
        EXPECT_GT(CurrentScale(v), 0);
    }
}

TEST(PreviewRect, VisibleSpanOfAZoomedBitmap)
{
    int32_t first = 0, last = 0;
    VisibleSpan(-100, 4, 800, 400, first, last);
    EXPECT_EQ(first, 25);
    EXPECT_EQ(last, 126);
    VisibleSpan(50, 4, 800, 400, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 89);
    VisibleSpan(-10000, 4, 800, 400, first, last);
    EXPECT_EQ(first, 800);
    EXPECT_EQ(last, 800);
    VisibleSpan(kNaN, 4, 800, 400, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 800);
}

TEST(PreviewOverlays, ArrowEndClippedToTheImageAndObjectNames)
{
    struct TCase
    {
        double x1, y1, x2, y2, ex, ey;
    } cases[] = {{50, 50, 80, 60, 80, 60},    // inside: unchanged
                 {50, 50, 250, 50, 100, 50},  // beyond the right edge
                 {50, 50, 50, -150, 50, 0},   // beyond the top
                 {90, 90, 190, 140, 100, 95}, // beyond the right edge before the bottom
                 {10, 10, -30, 90, 0, 30}};   // beyond the left edge
    for (const TCase& c : cases)
    {
        double x2 = c.x2, y2 = c.y2;
        ASSERT_TRUE(ClipToImage(c.x1, c.y1, x2, y2, 100, 100));
        EXPECT_DOUBLE_EQ(x2, c.ex) << c.x2 << "," << c.y2;
        EXPECT_DOUBLE_EQ(y2, c.ey) << c.x2 << "," << c.y2;
    }
    double x2 = kNaN, y2 = 0;
    EXPECT_FALSE(ClipToImage(0, 0, x2, y2, 100, 100));
    EXPECT_TRUE(SameObjectName("M 31", "m31"));
    EXPECT_TRUE(SameObjectName("NGC 7000 ", "ngc7000"));
    EXPECT_FALSE(SameObjectName("M 31", "M 32"));
}

TEST(PreviewView, ResizeKeepsCentreAndRecentreOnlyOnce)
{
    TPreviewView v = View(0, 0, 400, 300, 2);
    RecentreView(v, 800, 600);
    EXPECT_DOUBLE_EQ(v.PanX, (400 - 1600) / 2.0);
    EXPECT_DOUBLE_EQ(v.PanY, (300 - 1200) / 2.0);
    v.PanX = -100;
    RecentreView(v, 800, 600); // already centred once: only clamped
    EXPECT_DOUBLE_EQ(v.PanX, -100);
    ResizeBox(v, 500, 400);
    EXPECT_DOUBLE_EQ(v.PanX, -50);
    EXPECT_DOUBLE_EQ(v.PanY, (300 - 1200) / 2.0 + 50);
}

TEST(PreviewView, ZoomCaptionAndPresets)
{
    EXPECT_EQ(ZoomCaption(View(0, 0, 400, 300)), "Fit \u25BE");
    EXPECT_EQ(ZoomCaption(View(800, 600, 400, 300)), "Fit 50 % \u25BE");
    EXPECT_EQ(ZoomCaption(View(800, 600, 400, 300, std::pow(2.0, 0.25))), "119 % \u25BE");
    EXPECT_EQ(ZoomPreset(-3), 0);
    EXPECT_EQ(ZoomPreset(3), 1);
    EXPECT_EQ(ZoomPreset(9), 8);
}

} // namespace
} // namespace capture
