// Chart rules (tick steps, labels, tick loop) and the charts drawn into an image control, read
// back by pixel probes at the positions the chart geometry gives.

#include "ViewTestTools.h"
#include "framework/image/OrvoZernike.h"
#include "framework/views/OrvoDraw.h"
#include "platform/gui/DrawnTexts.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <cmath>
#include <iterator>
#include <gtest/gtest.h>
#include <limits>

using namespace framework;
using views_test::AnyPixel;
using views_test::ChartTextWidth;
using views_test::PixelColor;

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The plot rectangle of an XY chart in a W x H bitmap, and its pixel mapping.
struct TXYGeometry
{
    int L, R, T, B;
    double xmin, xmax, ymin, ymax;
    int X(double x) const { return L + int(platform::Round((x - xmin) / (xmax - xmin) * (R - L))); }
    int Y(double y) const { return B - int(platform::Round((y - ymin) / (ymax - ymin) * (B - T))); }
};

TXYGeometry XYGeometry(int w, int h, double xmin, double xmax, double ymin, double ymax)
{
    return {ChartTextWidth("-00000.0") + 14, w - 10, 22, h - 34, xmin, xmax, ymin, ymax};
}

class ChartTest : public ::testing::Test
{
protected:
    TImage target;
    void SetUp() override { target.resize(400, 300); }
    const QImage& Shown() const { return target.Picture().Graphic(); }
};

} // namespace

TEST(ChartRulesTest, NiceStepTable)
{
    struct Case
    {
        double range;
        int n;
        double expected;
    };
    const Case cases[] = {
        {7, 5, 2},     {1, 4, 0.5}, {0, 5, 1},       {kNaN, 5, 1}, {-3, 5, 1},
        {100, 10, 10}, {3, 0, 5},   {0.03, 3, 0.01}, {12, 4, 5},   {1e-9, 2, 5e-10},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(NiceStep(c.range, c.n), c.expected, c.expected * 1e-12) << c.range << " " << c.n;
}

TEST(ChartRulesTest, TickLabelsAndTheTickLoop)
{
    EXPECT_EQ(FormatTick(-1e-17, 0.1), "0.0");
    EXPECT_EQ(FormatTick(3, 1e-9), "3.000000");
    EXPECT_EQ(FormatTick(2.5, 0.5), "2.5");
    EXPECT_EQ(FormatTick(4, 2), "4");
    EXPECT_EQ(FormatTick(0.005, 0.0025), "0.005");
    EXPECT_EQ(FormatTick(-20, 10), "-20");
    EXPECT_EQ(FormatTick(1e6, 1e5), "1000000");

    EXPECT_EQ(TickValues(0, 1, 0.25), (TDoubleVector{0, 0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(TickValues(-0.3, 5.3, 1), (TDoubleVector{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(TickValues(0, 1e9, 1).size(), 200u);
    EXPECT_EQ(TickValues(1e20, 1e20 + 1e4, 1).size(), 1u); // the step cannot advance the value
    EXPECT_TRUE(TickValues(0, 1, 0).empty());
    EXPECT_TRUE(TickValues(kNaN, 1, 0.1).empty());
}

TEST_F(ChartTest, SinglePointRangesFrameZeroLineGridAndLegend)
{
    TGraphSeries s;
    MakeGraphSeries(s, {1}, {5}, platform::clRed, TSeriesStyle::ssPoints, "meas");
    TGraphOptions o;
    InitGraphOptions(o, "Profile", "x", "nm");
    DrawXYChart(&target, {s}, o);
    const QImage& img = Shown();
    ASSERT_EQ(img.size(), QSize(400, 300));
    platform::testing::KeepShot(img, "Chart_single_point");
    // x range 0 .. 2 (widened by 1 each side), y 0 .. 5 plus 6 % of the span: -0.3 .. 5.3.
    const TXYGeometry g = XYGeometry(400, 300, 0, 2, -0.3, 5.3);
    EXPECT_EQ(PixelColor(img, g.X(1), g.Y(5)), platform::clRed);
    EXPECT_EQ(PixelColor(img, g.L, g.T + 50), 0x808080u);
    EXPECT_EQ(PixelColor(img, g.R, g.T + 50), 0x808080u);
    EXPECT_EQ(PixelColor(img, g.L + 50, g.B), 0x808080u);
    EXPECT_EQ(PixelColor(img, g.L + 50, g.T), 0x808080u);
    EXPECT_EQ(PixelColor(img, g.R + 1, g.T + 50), platform::clWhite);
    EXPECT_EQ(PixelColor(img, g.L + 7, g.Y(0)), 0x808080u);  // zero line
    EXPECT_EQ(PixelColor(img, g.L + 40, g.Y(2)), 0xE8E8E8u); // y grid at the tick 2 (step 1)
    EXPECT_EQ(PixelColor(img, g.L + 40, g.Y(2.5)), platform::clWhite);
    EXPECT_EQ(PixelColor(img, g.X(0.5), g.T + 40), 0xE8E8E8u); // x grid at 0.5 (step 0.5)
    // Legend: bordered box, a line in the series colour.
    EXPECT_EQ(PixelColor(img, g.L + 2, 30), 0xD0D0D0u);
    EXPECT_TRUE(AnyPixel(img, QRect(g.L + 10, 31, 8, 3), platform::clRed));
    const int boxRight = g.L + 32 + ChartTextWidth("meas", 7);
    EXPECT_EQ(PixelColor(img, boxRight - 1, 30), 0xD0D0D0u);
    EXPECT_EQ(PixelColor(img, boxRight + 1, 30), platform::clWhite);
}

TEST_F(ChartTest, NonFinitePointsBreakTheLine)
{
    for (double gap : {kNaN, kInf})
    {
        TGraphSeries s;
        MakeGraphSeries(s, {0, 1, 2, 3, 4}, {1, 2, gap, 2, 1}, platform::clBlue, TSeriesStyle::ssLine, "");
        TGraphOptions o;
        InitGraphOptions(o, "", "", "");
        DrawXYChart(&target, {s}, o);
        const QImage& img = Shown();
        const TXYGeometry g = XYGeometry(400, 300, 0, 4, -0.12, 2.12);
        EXPECT_TRUE(AnyPixel(img, QRect(g.X(0.5) - 1, g.Y(1.5) - 1, 3, 3), platform::clBlue));
        EXPECT_TRUE(AnyPixel(img, QRect(g.X(3.5) - 1, g.Y(1.5) - 1, 3, 3), platform::clBlue));
        EXPECT_FALSE(AnyPixel(img, QRect(g.X(2) - 3, g.Y(2) - 3, 7, 7), platform::clBlue)) << gap;
    }
    platform::testing::KeepShot(Shown(), "Chart_broken_line");
}

TEST_F(ChartTest, AllPointsEqualWidenTheRangeByOneEachSide)
{
    TGraphSeries s;
    MakeGraphSeries(s, {2, 2, 2}, {3, 3, 3}, platform::clRed, TSeriesStyle::ssPoints, "");
    TGraphOptions o;
    InitGraphOptions(o, "", "", "");
    o.IncludeZero = false;
    DrawXYChart(&target, {s}, o);
    // x 1 .. 3, y 2 .. 4 plus 6 % of the widened span: the points sit in the middle.
    const TXYGeometry g = XYGeometry(400, 300, 1, 3, 2 - 0.12, 4 + 0.12);
    EXPECT_EQ(PixelColor(Shown(), g.X(2), g.Y(3)), platform::clRed);
}

TEST_F(ChartTest, FarOutlierIsDrawnAtTheLimitAndClipped)
{
    TGraphSeries s;
    MakeGraphSeries(s, {0, 1}, {0.5, 1e30}, platform::clBlue, TSeriesStyle::ssLine, "");
    TGraphOptions o;
    InitGraphOptions(o, "", "", "");
    o.FixedY = true;
    o.YMin = 0;
    o.YMax = 1;
    DrawXYChart(&target, {s}, o);
    const QImage& img = Shown();
    const TXYGeometry g = XYGeometry(400, 300, 0, 1, 0, 1);
    // The line runs towards y = 11 (ymax + 10 spans): it leaves the plot at its top edge.
    const double x0 = g.X(0), y0 = g.Y(0.5), y1 = g.Y(11), x1 = g.X(1);
    const int crossing = int(x0 + (x1 - x0) * (y0 - (g.T + 1)) / (y0 - y1));
    EXPECT_TRUE(AnyPixel(img, QRect(crossing - 2, g.T + 1, 5, 1), platform::clBlue));
    EXPECT_FALSE(AnyPixel(img, QRect(g.L, 0, g.R - g.L, g.T - 1), platform::clBlue));
}

TEST_F(ChartTest, ErrorBarsWithCaps)
{
    TGraphSeries s;
    MakeGraphSeries(s, {1, 3}, {2, 4}, platform::clGreen, TSeriesStyle::ssPoints, "");
    s.Err = {1};
    TGraphOptions o;
    InitGraphOptions(o, "", "", "");
    o.FixedX = true;
    o.XMin = 0;
    o.XMax = 4;
    DrawXYChart(&target, {s}, o);
    const QImage& img = Shown();
    const TXYGeometry g = XYGeometry(400, 300, 0, 4, -0.24, 4.24);
    const int px = g.X(1);
    EXPECT_EQ(PixelColor(img, px, g.Y(1.5)), platform::clGreen);
    EXPECT_EQ(PixelColor(img, px, g.Y(2.5)), platform::clGreen);
    EXPECT_EQ(PixelColor(img, px + 3, g.Y(1)), platform::clGreen);
    EXPECT_EQ(PixelColor(img, px - 3, g.Y(3)), platform::clGreen);
    EXPECT_NE(PixelColor(img, px, g.Y(3.2)), platform::clGreen);
    // The second point has no error: nothing above or below its marker.
    EXPECT_NE(PixelColor(img, g.X(3), g.Y(3.5)), platform::clGreen);
}

TEST_F(ChartTest, NoFinitePointShowsNoData)
{
    TGraphOptions o;
    InitGraphOptions(o, "MTF", "", "");
    TGraphSeries s;
    MakeGraphSeries(s, {kNaN, 1}, {1, kInf}, platform::clRed, TSeriesStyle::ssLine, "x");
    for (const TGraphSeriesArray& series : {TGraphSeriesArray{}, TGraphSeriesArray{s}})
    {
        DrawXYChart(&target, series, o);
        const QImage& img = Shown();
        const TXYGeometry g = XYGeometry(400, 300, 0, 1, 0, 1);
        EXPECT_EQ(PixelColor(img, g.L, g.T + 50), platform::clWhite); // no frame
        int ink = 0;
        for (int y = 8; y < 24; ++y)
            for (int x = 8; x < 120; ++x)
                ink += PixelColor(img, x, y) != platform::clWhite;
        EXPECT_GT(ink, 20);
    }
    // A control of no size still gets the smallest chart.
    TImage tiny;
    tiny.resize(0, 0);
    DrawXYChart(&tiny, {}, o);
    EXPECT_EQ(tiny.Picture().Graphic().size(), QSize(40, 40));
}

namespace
{

// The bar chart's rectangle and its bars.
struct TBarGeometry
{
    int L, R, T, B;
    double ymin, ymax;
    int count;
    int Y(double v) const { return B - int(platform::Round((v - ymin) / (ymax - ymin) * (B - T))); }
    int Centre(int i) const { return L + int(platform::Round(float((float(i) + 0.5f) * float(R - L) / float(count)))); }
};

TBarGeometry BarGeometry(int w, int h, double lo, double hi, int count)
{
    const double margin = 0.08 * (hi - lo);
    return {ChartTextWidth("-0000.0") + 12, w - 8, 22, h - 32, lo - margin, hi + margin, count};
}

const TDoubleVector kCoeffs = {0, 0, 0, 0, 0.1, -0.2, 0.15, 0.1, -0.1, 0.05, 0.1, 100, -0.05, 0.08, 0.12};

platform::TColor BarColour(double c, bool removed)
{
    return removed ? 0xC8C8C8 : c < 0 ? 0x3060D0 : 0xD08030;
}

} // namespace

TEST_F(ChartTest, ZernikeBarsInAnsiOrderWithARemovedOutlierAndAnErrorBar)
{
    std::vector<bool> removed(15, false);
    removed[11] = true;
    TDoubleVector errors(15, kNaN);
    errors[4] = 0.05;
    DrawZernikeBars(&target, kCoeffs, errors, removed, 4, false, "Zernike", "nm");
    const QImage& img = Shown();
    platform::testing::KeepShot(img, "Chart_zernike_ansi");
    // The range comes from the kept terms only: -0.2 .. 0.15, plus 8 %.
    const TBarGeometry g = BarGeometry(400, 300, -0.2, 0.15, 11);
    const int y0 = g.Y(0);
    EXPECT_EQ(PixelColor(img, g.L + 1, y0), 0x808080u);
    for (int i = 0; i < 11; ++i)
    {
        const int j = 4 + i;
        const double c = std::clamp(kCoeffs[size_t(j)], g.ymin, g.ymax);
        const int yc = g.Y(c);
        EXPECT_EQ(PixelColor(img, g.Centre(i) + 2, (yc + y0) / 2), BarColour(c, removed[size_t(j)])) << "bar " << i;
    }
    // The removed term beyond the range ends inside the plot, below its value; the error bar
    // stands above its bar.
    EXPECT_NE(PixelColor(img, g.Centre(7) + 2, g.T + 1), 0xC8C8C8u);
    EXPECT_EQ(PixelColor(img, g.Centre(7) + 2, g.T + 30), 0xC8C8C8u);
    EXPECT_EQ(PixelColor(img, g.Centre(7) + 2, g.T - 1), platform::clWhite);
    EXPECT_EQ(PixelColor(img, g.Centre(0), g.Y(0.125)), platform::clBlack);
    EXPECT_EQ(PixelColor(img, g.Centre(0) + 2, g.Y(0.125)), platform::clWhite);
}

// Removed terms far beyond the kept ones (piston and tilts of hundreds of nm, both signs) end
// inside the plot, short of its frame, each with its value written between its end and the frame;
// the kept terms set the range alone.
namespace
{

bool IsNumberText(const QString& text)
{
    bool number = false;
    text.toDouble(&number);
    return number;
}

} // namespace

TEST_F(ChartTest, RemovedBarsBeyondTheRangeEndInsideThePlotWithTheirValues)
{
    const TDoubleVector coeffs = {312.4, -812.4, 45.3, 12, 0.1, -0.2, 0.15, 0.1, -0.1, 0.05};
    std::vector<bool> removed(coeffs.size(), false);
    removed[0] = removed[1] = removed[2] = true;
    DrawZernikeBars(&target, coeffs, {}, removed, 0, false, "Zernike", "nm");
    const QImage& img = Shown();
    platform::testing::KeepShot(img, "Chart_zernike_removed_beyond");
    const TBarGeometry g = BarGeometry(400, 300, -0.2, 12, int(coeffs.size()));
    // The chart keeps its title and captions among its texts too: the value labels are the numbers.
    std::vector<platform::TDrawnText> labels;
    for (const platform::TDrawnText& t : platform::DrawnTexts(&target))
        if (IsNumberText(t.Text))
            labels.push_back(t);
    struct TCase
    {
        int bar;
        const char* value;
        bool up;
    };
    const TCase cases[] = {{0, "312", true}, {1, "-812", false}, {2, "45", true}};
    ASSERT_EQ(labels.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const TCase& c = cases[i];
        const platform::TDrawnText& label = labels[i];
        EXPECT_EQ(label.Text.toStdString(), c.value);
        EXPECT_TRUE(QRect(g.L, g.T, g.R - g.L, g.B - g.T).contains(label.Box)) << c.value;
        EXPECT_LE(label.Needed.width(), label.Box.width()) << c.value;
        EXPECT_NEAR(label.Box.center().x(), g.Centre(c.bar), 1) << c.value;
        // The bar stops between its value and the zero line, short of the frame.
        const int x = g.Centre(c.bar) + 1;
        const int edge = c.up ? g.T + 1 : g.B - 1;
        const int inside = c.up ? label.Box.bottom() + 6 : label.Box.top() - 6;
        EXPECT_NE(PixelColor(img, x, edge), 0xC8C8C8u) << c.value;
        EXPECT_EQ(PixelColor(img, x, inside), 0xC8C8C8u) << c.value;
    }
    // The largest kept term reaches its value.
    EXPECT_EQ(PixelColor(img, g.Centre(3) + 1, g.Y(11.5)), 0xD08030u);
}

TEST_F(ChartTest, ZernikeBarsInFringeOrder)
{
    std::vector<bool> removed(15, false);
    removed[11] = true;
    DrawZernikeBars(&target, kCoeffs, {}, removed, 4, true, "Zernike", "nm");
    const QImage& img = Shown();
    std::vector<int32_t> js;
    for (int32_t k = 1; k <= 37; ++k)
    {
        int32_t n, m;
        if (FringeZernikeNM(k, n, m) && AnsiZernikeIndex(n, m) >= 4 && AnsiZernikeIndex(n, m) < 15)
            js.push_back(AnsiZernikeIndex(n, m));
    }
    // Every term of orders 2 to 4 has a Fringe number up to 37; the bars follow the Fringe order.
    ASSERT_EQ(js.size(), 11u);
    EXPECT_EQ(js[0], 4);
    double lo = 0, hi = 0;
    for (int32_t j : js)
        if (!removed[size_t(j)])
            lo = std::min(lo, kCoeffs[size_t(j)]), hi = std::max(hi, kCoeffs[size_t(j)]);
    const TBarGeometry g = BarGeometry(400, 300, lo, hi, int(js.size()));
    for (size_t i = 0; i < js.size(); ++i)
    {
        const bool gone = removed[size_t(js[i])];
        const double c = std::clamp(kCoeffs[size_t(js[i])], g.ymin, g.ymax);
        EXPECT_EQ(PixelColor(img, g.Centre(int(i)) + 1, (g.Y(c) + g.Y(0)) / 2), BarColour(c, gone)) << "bar " << i;
    }
    platform::testing::KeepShot(img, "Chart_zernike_fringe");
}

TEST_F(ChartTest, ZernikeBarsWithoutTermsOrWithEqualValues)
{
    DrawZernikeBars(&target, {0.1, 0.2}, {}, {}, 1, false, "Z", "nm"); // one term from FirstTerm
    int ink = 0;
    for (int y = 8; y < 24; ++y)
        for (int x = 8; x < 80; ++x)
            ink += PixelColor(Shown(), x, y) != platform::clWhite;
    EXPECT_GT(ink, 10);
    // All terms zero: the range becomes -0.5 .. 0.5 (plus 8 %), nothing divides by zero.
    DrawZernikeBars(&target, TDoubleVector(10, 0.0), {}, {}, 1, false, "Z", "nm");
    const TBarGeometry g = BarGeometry(400, 300, -0.5, 0.5, 9);
    EXPECT_EQ(PixelColor(Shown(), g.L + 1, g.Y(0)), 0x808080u);
    // A NaN term is skipped without taking the scale with it.
    TDoubleVector withNaN = kCoeffs;
    withNaN[6] = kNaN;
    DrawZernikeBars(&target, withNaN, {}, {}, 4, false, "Z", "nm");
    EXPECT_EQ(Shown().size(), QSize(400, 300));
}

namespace
{

// The legend's box: the rows of its light frame are the only long runs of that colour.
QRect LegendBox(const QImage& img)
{
    QRect box;
    for (int y = 0; y < img.height(); ++y)
    {
        int run = 0;
        for (int x = 0; x < img.width(); ++x)
        {
            run = PixelColor(img, x, y) == 0xD0D0D0u ? run + 1 : 0;
            if (run == 20)
                box |= QRect(x - 19, y, 20, 1);
            else if (run > 20)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

TGraphSeries Named(TGraphSeries s, const std::string& name)
{
    s.Name = name;
    return s;
}

} // namespace

// The legend takes a corner that no curve crosses: every curve pixel of the chart without a
// legend is still there with it. With every corner crossed it stands beside the plot.
TEST_F(ChartTest, LegendLeavesEveryCurveInSight)
{
    const auto line = [](TDoubleVector x, TDoubleVector y, platform::TColor colour, TSeriesStyle style)
    {
        TGraphSeries s;
        MakeGraphSeries(s, x, y, colour, style, "");
        return s;
    };
    const auto falling = [](double centre)
    {
        TDoubleVector x, y;
        for (int i = 0; i <= 20; ++i)
            x.push_back(i / 20.0), y.push_back(-std::tanh((i / 20.0 - centre) * 8));
        return std::pair{x, y};
    };
    const auto [x1, y1] = falling(0.4);
    const auto [x2, y2] = falling(0.5);
    const auto [x3, y3] = falling(0.6);
    struct TCase
    {
        const char* Shot;
        TGraphSeriesArray Series;
        double YMin, YMax;
    };
    const TCase cases[] = {
        {"Chart_legend_falling", {line({0, 1}, {1, 0}, platform::clBlue, TSeriesStyle::ssLine)}, 0, 1},
        // Zone contrasts running from +1 to -1 through the plot's middle.
        {"Chart_legend_zones",
         {line(x1, y1, 0x0000C0, TSeriesStyle::ssLinePoints), line(x2, y2, 0x00A000, TSeriesStyle::ssLinePoints),
          line(x3, y3, 0xC00000, TSeriesStyle::ssLinePoints)},
         -1.05,
         1.05},
        // Values of single images near the top across the width, and their mean as a dashed line.
        {"Chart_legend_rms",
         {line({0.05, 0.25, 0.5, 0.75, 0.95}, {0.93, 0.97, 0.95, 0.98, 0.94}, 0xC04000, TSeriesStyle::ssLinePoints),
          line({0.05, 0.95}, {0.955, 0.955}, 0x808080, TSeriesStyle::ssDash)},
         0,
         1},
    };
    for (const TCase& c : cases)
    {
        TGraphOptions o;
        InitGraphOptions(o, "legend", "x", "y");
        o.FixedX = o.FixedY = true;
        o.XMin = 0, o.XMax = 1, o.YMin = c.YMin, o.YMax = c.YMax;
        DrawXYChart(&target, c.Series, o);
        const QImage bare = Shown().copy();
        TGraphSeriesArray named;
        for (size_t i = 0; i < c.Series.size(); ++i)
            named.push_back(Named(c.Series[i], "zone " + std::to_string(i + 1)));
        DrawXYChart(&target, named, o);
        const QImage& img = Shown();
        platform::testing::KeepShot(img, c.Shot);
        ASSERT_FALSE(LegendBox(img).isEmpty()) << c.Shot;
        int hidden = 0;
        for (int y = 0; y < bare.height(); ++y)
            for (int x = 0; x < bare.width(); ++x)
                for (const TGraphSeries& s : c.Series)
                    if (PixelColor(bare, x, y) == s.Color && PixelColor(img, x, y) != s.Color)
                        ++hidden;
        EXPECT_EQ(hidden, 0) << c.Shot << ": curve pixels under the legend at " << LegendBox(img).x() << ", "
                             << LegendBox(img).y();
    }

    // Both diagonals cross every corner: the legend goes to the right of the plot's frame.
    TGraphOptions o;
    InitGraphOptions(o, "legend", "x", "y");
    DrawXYChart(&target,
                {Named(line({0, 1}, {0, 1}, platform::clBlue, TSeriesStyle::ssLine), "rising"),
                 Named(line({0, 1}, {1, 0}, platform::clRed, TSeriesStyle::ssLine), "falling")},
                o);
    const QImage& img = Shown();
    platform::testing::KeepShot(img, "Chart_legend_beside");
    const QRect legend = LegendBox(img);
    int frameRight = -1;
    for (int x = 0; x < legend.left(); ++x)
        if (PixelColor(img, x, img.height() / 2) == 0x808080u)
            frameRight = x;
    ASSERT_FALSE(legend.isEmpty());
    EXPECT_GT(frameRight, img.width() / 2) << "the plot's right edge lies left of the legend";
    for (int y = legend.top(); y <= legend.bottom(); ++y)
        EXPECT_NE(PixelColor(img, frameRight, y), 0xFFFFFFu) << "the frame runs on beside the legend";
}
