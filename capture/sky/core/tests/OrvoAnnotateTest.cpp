// Frame annotation: the projection against astropy.wcs, labels, the choice and order of the
// objects, the scale rule, the font against golden buffers drawn by annotate_oracle.py from the
// glyph table, label placement and the buffer checks.

#include "capture/sky/core/OrvoAnnotate.h"

#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>

namespace
{

using namespace capture;
namespace ot = orvo::testing;
constexpr double Deg = std::numbers::pi / 180.0;

const std::string& Oracle()
{
    static const std::string dir = ot::GeneratedDir("capture/sky/core/tests/annotate_oracle.py");
    return dir;
}

std::string ReadBytes(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TOrvoSkyWcs FrameWcs(double scaleArcsec = 2.0)
{
    TOrvoSkyWcs w;
    w.Crpix1 = 500.5;
    w.Crpix2 = 300.5;
    w.Crval1 = 150;
    w.Crval2 = 20;
    w.Cd11 = -scaleArcsec / 3600;
    w.Cd22 = scaleArcsec / 3600;
    return w;
}

TEST(OrvoAnnotateWcs, MatchesAstropy)
{
    std::ifstream in(Oracle() + "/wcs.tsv");
    std::string tag;
    int32_t checked = 0;
    while (in >> tag)
    {
        TOrvoSkyWcs w;
        int32_t n = 0;
        in >> w.Crpix1 >> w.Crpix2 >> w.Crval1 >> w.Crval2 >> w.Cd11 >> w.Cd12 >> w.Cd21 >> w.Cd22 >> n;
        for (int32_t i = 0; i < n; ++i, ++checked)
        {
            double ra, dec, ex, ey, x, y;
            in >> ra >> dec >> ex >> ey;
            ASSERT_TRUE(WcsSkyToPixel(w, ra * Deg, dec * Deg, x, y));
            EXPECT_NEAR(x, ex, 1e-6) << ra << " " << dec;
            EXPECT_NEAR(y, ey, 1e-6) << ra << " " << dec;
        }
    }
    EXPECT_EQ(checked, 120);
    double x, y;
    EXPECT_FALSE(WcsSkyToPixel(FrameWcs(), (150 + 180) * Deg, -20 * Deg, x, y)); // the far side
    EXPECT_TRUE(std::isnan(x));
    TOrvoSkyWcs singular = FrameWcs();
    singular.Cd11 = 0;
    EXPECT_FALSE(WcsSkyToPixel(singular, 150 * Deg, 20 * Deg, x, y));
}

TEST(OrvoAnnotateLabels, Table)
{
    const struct
    {
        const char* name;
        const char* messier;
        const char* label;
    } cases[] = {{"NGC0224", "m31", "M31"},        {"ngc0224", "", "NGC 224"},   {"IC0001", "", "IC 1"},
                 {"NGC000", "", "NGC 0"},          {"NGC0224A", "", "NGC 224A"}, {"Sh2-155", "", "SH2-155"},
                 {"Barnard_33", "", "BARNARD 33"}, {"NGC", "", "NGC"},           {"IC 342", "", "IC  342"}};
    for (const auto& c : cases)
    {
        TOrvoDso d;
        d.Name = c.name;
        d.Messier = c.messier;
        EXPECT_EQ(DsoLabel(d), c.label) << c.name;
    }
}

TOrvoDso At(const TOrvoSkyWcs& w, double x, double y, double majorArcmin, const char* name, const char* messier = "")
{
    // The sky position of a 1-based pixel, found by inverting the projection numerically.
    TOrvoDso d;
    d.Name = name;
    d.Messier = messier;
    d.Major = majorArcmin;
    d.Minor = majorArcmin / 2;
    d.Pa = 30;
    double ra = w.Crval1 * Deg, dec = w.Crval2 * Deg;
    for (int i = 0; i < 50; ++i)
    {
        double px, py;
        WcsSkyToPixel(w, ra, dec, px, py);
        ra -= (px - x) * w.Cd11 * Deg / std::cos(dec);
        dec -= (py - y) * w.Cd22 * Deg;
    }
    d.Ra = ra;
    d.Dec = dec;
    return d;
}

TEST(OrvoAnnotateBuild, SelectionSortingAndCut)
{
    const TOrvoSkyWcs w = FrameWcs(2.0);                       // 30 pixels per arcminute
    TOrvoDsos dsos = {At(w, 100, 100, 5.0 / 30, "small"),      // 5 px: below the limit
                      At(w, 200, 100, 5.0 / 30, "M99", "M99"), // Messier: kept anyway
                      At(w, 300, 200, 1.0, "one"),             // 30 px
                      At(w, -40, 200, 4.0, "edge"),            // outside, reaching in
                      At(w, -3000, 200, 300.0, "huge"),        // outside, larger than the diagonal
                      At(w, 400, 200, 1.0, "one too")};        // same size: keeps its order
    TOrvoAnnotations list;
    BuildAnnotations(list, w, 1000, 600, dsos, 60, 6);
    std::vector<std::string> labels;
    for (const auto& a : list)
        labels.push_back(a.Label);
    EXPECT_EQ(labels, (std::vector<std::string>{"EDGE", "ONE", "ONE TOO", "M99"}));
    const auto& one = list[1];
    EXPECT_NEAR(one.X, 299, 1e-6);
    EXPECT_NEAR(one.Y, 199, 1e-6);
    EXPECT_NEAR(one.SemiMajor, 15, 0.01);
    EXPECT_NEAR(one.SemiMinor, 7.5, 0.01);
    // Position angle 30 degrees from north through east; east is to the left (Cd11 < 0), north up in y.
    EXPECT_NEAR(one.Angle, std::atan2(std::cos(30 * Deg), -std::sin(30 * Deg)), 1e-3);

    TOrvoDsos many;
    for (int32_t i = 0; i < 61; ++i)
        many.push_back(At(w, 20 + 15 * i, 300, 0.5 + 0.01 * ((i * 37) % 61), "x"));
    BuildAnnotations(list, w, 1000, 600, many, 60, 6);
    ASSERT_EQ(list.size(), 60u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](auto& a, auto& b) { return a.SemiMajor > b.SemiMajor; }));
    EXPECT_NEAR(list.back().SemiMajor, 0.5 * 15 + 0.15, 0.01); // the 0.50' one is the one dropped
}

TEST(OrvoAnnotateDraw, ScaleRule)
{
    EXPECT_EQ(AnnotationScale(1000, 600), 1);
    EXPECT_EQ(AnnotationScale(2000, 1000), 2);
    EXPECT_EQ(AnnotationScale(6000, 4000), 8);
    EXPECT_EQ(AnnotationScale(100, 100), 1);
    EXPECT_EQ(AnnotationScale(20000, 100), 8);
    EXPECT_EQ(TextPixelWidth("NGC 224", 2), 82);
}

TEST(OrvoAnnotateDraw, FontMatchesTheGoldenBuffers)
{
    const std::string text(AnnotationFontChars.substr(1));
    std::vector<uint8_t> s1(300 * 30 * 3), s2(560 * 40 * 3);
    DrawRgbText(s1.data(), 300, 30, 3, 4, text + " x", 1, {255, 210, 60}, true);
    DrawRgbText(s2.data(), 560, 40, 3, 4, (text + " x").substr(0, 44), 2, {255, 210, 60}, true);
    EXPECT_EQ(std::string(s1.begin(), s1.end()), ReadBytes(Oracle() + "/font_s1.rgb"));
    EXPECT_EQ(std::string(s2.begin(), s2.end()), ReadBytes(Oracle() + "/font_s2.rgb"));
}

struct TCanvas
{
    int32_t W, H;
    std::vector<uint8_t> Rgb;
    TCanvas(int32_t w, int32_t h) : W(w), H(h), Rgb(size_t(w) * size_t(h) * 3, 0) {}
    bool Yellow(int32_t x, int32_t y) const { return Rgb[(size_t(x) + size_t(W) * size_t(y)) * 3] == 255; }
    // Bounding box of the coloured pixels in the columns [x0, x1).
    void Box(int32_t x0, int32_t x1, int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) const
    {
        left = W, right = -1, top = H, bottom = -1;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = x0; x < x1; ++x)
                if (Yellow(x, y))
                    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                    bottom = std::max(bottom, y);
    }
};

TEST(OrvoAnnotateDraw, EllipsesLabelsAndBufferChecks)
{
    // A tiny galaxy gets semi-axes of at least 6 and 3 pixels at scale 1.
    TCanvas c(200, 100);
    TOrvoAnnotation tiny;
    tiny.Label = "";
    tiny.X = 50;
    tiny.Y = 50;
    tiny.SemiMajor = 1;
    tiny.SemiMinor = 0.5;
    DrawAnnotations(c.Rgb.data(), int64_t(c.Rgb.size()) - 1, c.W, c.H, {tiny}, 255, 210, 60, 0);
    int32_t l, r, t, b;
    c.Box(0, 100, l, r, t, b);
    EXPECT_EQ(l, 44);
    EXPECT_EQ(r, 56);
    EXPECT_EQ(t, 47);
    EXPECT_EQ(b, 53);

    // A label near the right edge ends 2 pixels inside the frame; one near the top starts at 2.
    TCanvas e(200, 100);
    TOrvoAnnotation right = tiny;
    right.Label = "NGC 1";
    right.X = 195;
    right.Y = 0;
    DrawAnnotations(e.Rgb.data(), int64_t(e.Rgb.size()) - 1, e.W, e.H, {right}, 255, 210, 60, 1);
    const int32_t tw = TextPixelWidth("NGC 1", 1);
    int32_t lx, rx, ty, by;
    e.Box(0, 185, lx, rx, ty, by); // left of the ellipse: the label only
    EXPECT_EQ(lx, 200 - tw - 2);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 200 - tw - 2; x < 200 - tw + 5; ++x)
            if (e.Yellow(x, y))
            {
                EXPECT_GE(y, 2);
            }
    // The outline: black pixels next to the glyphs stay black over a white picture.
    TCanvas o(60, 20);
    std::fill(o.Rgb.begin(), o.Rgb.end(), 255);
    DrawRgbText(o.Rgb.data(), 60, 20, 5, 5, "I", 1, {255, 210, 60}, true);
    EXPECT_EQ(o.Rgb[(size_t(5) + 60 * 5) * 3], 0); // left of the I's top bar
    EXPECT_EQ(o.Rgb[(size_t(6) + 60 * 5) * 3 + 1], 210);
    EXPECT_EQ(o.Rgb[(size_t(5) + 60 * 3) * 3], 255); // two rows above: untouched

    // A buffer one byte short is left alone.
    TCanvas s(200, 100);
    DrawAnnotations(s.Rgb.data(), int64_t(s.Rgb.size()) - 2, s.W, s.H, {tiny}, 255, 210, 60, 0);
    EXPECT_TRUE(std::all_of(s.Rgb.begin(), s.Rgb.end(), [](uint8_t v) { return v == 0; }));
    // Lines far outside the frame neither crash nor hang.
    TOrvoAnnotation wild = tiny;
    wild.X = 1e12;
    wild.SemiMajor = std::nan("");
    DrawAnnotations(s.Rgb.data(), int64_t(s.Rgb.size()) - 1, s.W, s.H, {wild}, 255, 210, 60, 0);
}

} // namespace
