/*
 * Projects catalogue objects through an image's sky solution and paints them into an RGB buffer as
 * labelled ellipses. The work has two stages joined only by the annotation list: BuildAnnotations
 * turns sky positions and sizes into pixel ellipses, filtered and sorted, and DrawAnnotations
 * later renders that list. The list holds 0-based pixel positions, so it fits only an image with
 * the geometry it was built for. All drawing ends in PutRgbPixel, which does the clipping, so the
 * shape and text routines may run past the frame. Nothing is kept between calls; the glyph table
 * is constant.
 */
#include "capture/sky/core/OrvoAnnotate.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace capture
{

namespace
{

constexpr double Deg = std::numbers::pi / 180.0;
// One arcminute in radians, the probe step with which BuildAnnotations measures the local image
// scale.
constexpr double ArcMinute = 0.0002908882086657216;

// One glyph per entry, five columns from left to right, with bit 0 of each byte as the top row of
// seven. The order must match AnnotationFontChars, because AnnotationGlyph uses a character's
// position there as the index here.
constexpr std::array<std::array<uint8_t, 5>, 44> Font = {{
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00}, {0x00, 0x41, 0x22, 0x1C, 0x00},
    {0x08, 0x08, 0x3E, 0x08, 0x08}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43},
}};

int32_t RoundInt(double v)
{
    return int32_t(platform::Round(v));
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

// Lower case is folded to upper case before the lookup. A character not in the set gets entry 0,
// which has no bits set and so leaves a gap in the text.
const uint8_t* AnnotationGlyph(char c)
{
    if (c >= 'a' && c <= 'z')
        c = char(c - 'a' + 'A');
    const size_t i = AnnotationFontChars.find(c);
    return Font[i == std::string_view::npos ? 0 : i].data();
}

// Gnomonic (tangent plane) projection about Crval, followed by the inverse of the CD matrix. Takes
// radians, while the solution itself is in degrees. The result counts from 1 at the first pixel,
// as Crpix does. On failure x and y are NaN and the result is false.
bool WcsSkyToPixel(const TOrvoSkyWcs& wcs, double raRad, double decRad, double& x, double& y)
{
    x = y = std::numeric_limits<double>::quiet_NaN();
    const double a0 = wcs.Crval1 * Deg, d0 = wcs.Crval2 * Deg, da = raRad - a0;
    const double cosc = std::sin(decRad) * std::sin(d0) + std::cos(decRad) * std::cos(d0) * std::cos(da);
    // cosc is the cosine of the distance from the tangent point. Beyond about 89.4 degrees the
    // division below would blow up, and behind the tangent plane it would give a false mirrored
    // position. The negated test also rejects NaN.
    if (!(cosc > 0.01))
        return false;
    // Dividing by Deg brings the plane coordinates to degrees, the unit of the CD matrix.
    const double xi = std::cos(decRad) * std::sin(da) / cosc / Deg;
    const double eta = (std::sin(decRad) * std::cos(d0) - std::cos(decRad) * std::sin(d0) * std::cos(da)) / cosc / Deg;
    const double det = wcs.Cd11 * wcs.Cd22 - wcs.Cd12 * wcs.Cd21;
    // A singular matrix has no inverse. The limit is far below real solutions: at 1 arcsecond per
    // pixel the determinant is about 7.7e-8.
    if (!(std::abs(det) > 1e-20))
        return false;
    x = wcs.Crpix1 + (wcs.Cd22 * xi - wcs.Cd12 * eta) / det;
    y = wcs.Crpix2 + (-wcs.Cd21 * xi + wcs.Cd11 * eta) / det;
    return true;
}

// A Messier name wins over the catalogue name. Otherwise NGC and IC numbers lose their leading
// zeros and gain a space, so "NGC0224" becomes "NGC 224"; other names only have underscores turned
// into spaces. The result is upper case throughout.
std::string DsoLabel(const TOrvoDso& dso)
{
    if (!dso.Messier.empty())
        return platform::UpperCase(dso.Messier);
    size_t n = 0;
    while (n < dso.Name.size() && IsLetter(dso.Name[n]))
        ++n;
    const std::string letters = platform::UpperCase(dso.Name.substr(0, n));
    std::string rest = dso.Name.substr(n);
    if ((letters == "NGC" || letters == "IC") && !rest.empty())
    {
        // A zero goes only while another digit follows it, so a number made of zeros keeps its
        // last one.
        while (rest.size() >= 2 && rest[0] == '0' && rest[1] >= '0' && rest[1] <= '9')
            rest.erase(0, 1);
        return letters + " " + platform::UpperCase(rest);
    }
    return platform::UpperCase(platform::ReplaceAll(dso.Name, "_", " "));
}

// Replaces the list's contents. An object is dropped when its centre or either of its two probe
// points can't be projected.
void BuildAnnotations(TOrvoAnnotations& list, const TOrvoSkyWcs& wcs, int32_t width, int32_t height,
                      const TOrvoDsos& dsos, int32_t maxCount, double minSizePx)
{
    list.clear();
    for (const auto& d : dsos)
    {
        double x, y, ax, ay, bx, by;
        if (!WcsSkyToPixel(wcs, d.Ra, d.Dec, x, y))
            continue;
        // Two probe points lie one arcminute from the centre: a along the position angle, counted
        // from north through east, and b at right angles to it. Right ascension steps are divided
        // by cos(Dec) because meridians converge; the floor keeps that finite at the poles.
        const double sp = std::sin(d.Pa * Deg), cp = std::cos(d.Pa * Deg);
        const double cd = std::max(std::cos(d.Dec), 1e-6);
        if (!WcsSkyToPixel(wcs, d.Ra + ArcMinute * sp / cd, d.Dec + ArcMinute * cp, ax, ay) ||
            !WcsSkyToPixel(wcs, d.Ra + ArcMinute * cp / cd, d.Dec - ArcMinute * sp, bx, by))
            continue;
        TOrvoAnnotation a;
        a.Label = DsoLabel(d);
        // From the 1-based solution to 0-based buffer positions.
        a.X = x - 1;
        a.Y = y - 1;
        // The distance to the probe point is the scale in pixels per arcminute, and Major is a
        // full axis in arcminutes. At 60 pixels per arcminute a Major of 10 gives a semi-axis of
        // 300 pixels.
        a.SemiMajor = d.Major * 0.5 * std::hypot(ax - x, ay - y);
        a.SemiMinor = d.Minor * 0.5 * std::hypot(bx - x, by - y);
        a.Angle = std::atan2(ay - y, ax - x);
        a.Kind = d.Kind;
        // Messier objects stay however small they are; others need a full major axis of at least
        // minSizePx.
        const bool worth = !d.Messier.empty() || 2 * a.SemiMajor >= minSizePx;
        // Tests the square of half-width SemiMajor around the centre, so an object centred outside
        // still counts if it may reach into the frame.
        const bool meets = a.X + a.SemiMajor >= 0 && a.X - a.SemiMajor <= width - 1 && a.Y + a.SemiMajor >= 0 &&
                           a.Y - a.SemiMajor <= height - 1;
        const bool inside = a.X >= 0 && a.X <= width - 1 && a.Y >= 0 && a.Y <= height - 1;
        // With its centre outside, an object larger than the image diagonal is left out.
        if (worth && meets && (inside || a.SemiMajor <= std::hypot(double(width), double(height))))
            list.push_back(std::move(a));
    }
    // Largest first, so the cut below removes the smallest. Equal sizes keep their catalogue
    // order. A maxCount of 0 or less means no limit.
    std::stable_sort(list.begin(), list.end(),
                     [](const TOrvoAnnotation& p, const TOrvoAnnotation& q) { return p.SemiMajor > q.SemiMajor; });
    if (maxCount > 0 && int64_t(list.size()) > maxCount)
        list.resize(size_t(maxCount));
}

// Drawing size for the image, from 1 to 8: a longer side of 4000 pixels gives 5.
int32_t AnnotationScale(int32_t width, int32_t height)
{
    return std::clamp(RoundInt(std::max(width, height) / 800.0), 1, 8);
}

// Pixels outside the frame are ignored, which the other drawing routines rely on. Rows follow each
// other without padding, three bytes to a pixel.
void PutRgbPixel(uint8_t* buffer, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t c1, uint8_t c2, uint8_t c3)
{
    if (x < 0 || y < 0 || x >= w || y >= h)
        return;
    uint8_t* p = buffer + (size_t(x) + size_t(w) * size_t(y)) * 3;
    p[0] = c1;
    p[1] = c2;
    p[2] = c3;
}

void PutRgbDot(uint8_t* buffer, int32_t w, int32_t h, int32_t x, int32_t y, int32_t size, TRgbColour colour)
{
    // Size 3 at x = 10 covers 9 to 11; size 2 covers 9 and 10.
    const int32_t x0 = x - size / 2, y0 = y - size / 2;
    for (int32_t j = 0; j < size; ++j)
        for (int32_t i = 0; i < size; ++i)
            PutRgbPixel(buffer, w, h, x0 + i, y0 + j, colour.C1, colour.C2, colour.C3);
}

void DrawRgbLine(uint8_t* buffer, int32_t w, int32_t h, int32_t thickness, TRgbColour colour, double x0, double y0,
                 double x1, double y1)
{
    const double span = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    // A line far outside the frame is not walked dot by dot.
    if (!(span < 1e7))
        return;
    // One step per pixel of the longer axis leaves no gaps. The minimum of 1 avoids dividing by
    // zero when both ends coincide.
    const int32_t n = std::max(1, int32_t(std::ceil(span)));
    for (int32_t i = 0; i <= n; ++i)
        PutRgbDot(buffer, w, h, RoundInt(x0 + (x1 - x0) * i / n), RoundInt(y0 + (y1 - y0) * i / n), thickness, colour);
}

// Each character takes five columns and one of spacing, and the last spacing is not counted: three
// characters at scale 2 are 34 pixels wide.
int32_t TextPixelWidth(std::string_view text, int32_t scale)
{
    return 6 * scale * int32_t(text.size()) - scale;
}

void DrawRgbText(uint8_t* buffer, int32_t w, int32_t h, int32_t x, int32_t y, std::string_view text, int32_t scale,
                 TRgbColour colour, bool outline)
{
    auto pass = [&](bool rim)
    {
        for (size_t j = 0; j < text.size(); ++j)
        {
            const uint8_t* glyph = AnnotationGlyph(text[j]);
            for (int32_t k = 0; k < 5; ++k)
                for (int32_t l = 0; l < 7; ++l)
                {
                    if (!(glyph[k] >> l & 1))
                        continue;
                    for (int32_t v = 0; v < scale; ++v)
                        for (int32_t u = 0; u < scale; ++u)
                        {
                            const int32_t px = x + scale * (k + 6 * int32_t(j)) + u, py = y + scale * l + v;
                            if (!rim)
                                PutRgbPixel(buffer, w, h, px, py, colour.C1, colour.C2, colour.C3);
                            else
                                for (int32_t dy = -1; dy <= 1; ++dy)
                                    for (int32_t dx = -1; dx <= 1; ++dx)
                                        if (dx || dy)
                                            PutRgbPixel(buffer, w, h, px + dx, py + dy, 0, 0, 0);
                        }
                }
        }
    };
    // The black rim of the whole text goes first. Drawn letter by letter, a rim could overwrite
    // the coloured pixels of its neighbour.
    if (outline)
        pass(true);
    pass(false);
}

// bufferHigh is the highest valid index, not the length: 100 by 50 pixels need at least 14999. A
// buffer that is too small is left untouched. A scale of 0 or less is derived from the image size.
void DrawAnnotations(uint8_t* buffer, int64_t bufferHigh, int32_t width, int32_t height, const TOrvoAnnotations& list,
                     uint8_t c1, uint8_t c2, uint8_t c3, int32_t scale)
{
    if (!buffer || width <= 0 || height <= 0 || bufferHigh + 1 < int64_t(width) * height * 3)
        return;
    if (scale <= 0)
        scale = AnnotationScale(width, height);
    const TRgbColour colour{c1, c2, c3};
    for (const auto& e : list)
    {
        // An entry with no position or size has nothing to mark.
        if (!std::isfinite(e.X) || !std::isfinite(e.Y) || !std::isfinite(e.SemiMajor) || !std::isfinite(e.SemiMinor) ||
            !std::isfinite(e.Angle))
            continue;
        const double m = 6.0 * scale;
        // Small objects are enlarged to a visible mark that keeps its shape, though never thinner
        // than half of m. At scale 1, semi-axes of 2 and 1.6 become 6 and 4.8.
        const double A = std::max(e.SemiMajor, m);
        const double ratio = float(e.SemiMinor / std::max(e.SemiMajor, 1e-9));
        const double B = std::max({e.SemiMinor, m * std::min(1.0, ratio), 0.5 * m});
        const double ct = std::cos(e.Angle), st = std::sin(e.Angle);
        double px = e.X + A * ct, py = e.Y + A * st;
        // The outline is 72 chords of 5 degrees, starting at the end of the major axis and closing
        // there.
        for (int32_t j = 1; j <= 72; ++j)
        {
            const double t = 2.0 * std::numbers::pi * j / 72.0;
            const double nx = e.X + A * std::cos(t) * ct - B * std::sin(t) * st;
            const double ny = e.Y + A * std::cos(t) * st + B * std::sin(t) * ct;
            DrawRgbLine(buffer, width, height, scale, colour, px, py, nx, ny);
            px = nx;
            py = ny;
        }
        const int32_t tw = TextPixelWidth(e.Label, scale);
        // When the semi-axis exceeds a quarter of the shorter side, the outline may leave the
        // frame, so the label goes beside the centre instead of at the lower right of the ellipse.
        const bool inside = std::min(width, height) * 0.25 < A;
        int32_t lx = RoundInt(inside ? e.X + 4 * scale : e.X + 0.75 * A + 2 * scale);
        int32_t ly = RoundInt(inside ? e.Y + 4 * scale : e.Y + 0.75 * A);
        // Keeps the label 2 pixels inside the frame. std::clamp needs its lower bound not above
        // the upper one, so a frame with no room for both margins pins the label at 2.
        lx = width - tw < 4 ? 2 : std::clamp(lx, 2, width - tw - 2);
        ly = height - 7 * scale < 4 ? 2 : std::clamp(ly, 2, height - 7 * scale - 2);
        DrawRgbText(buffer, width, height, lx, ly, e.Label, scale, colour, true);
    }
}

} // namespace capture
