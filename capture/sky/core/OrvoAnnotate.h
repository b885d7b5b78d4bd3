#pragma once
// Marks the deep-sky objects of a plate-solved frame: each object is projected through the frame's
// WCS solution, its axes and position angle become a pixel ellipse, the largest objects worth a
// mark are chosen, and ellipses and labels are drawn straight into an 8-bit RGB buffer with a
// built-in 5 x 7 font, so no canvas or system font is needed.
//
// Thread contract: no state; the buffer belongs to the caller.

#include "capture/sky/core/OrvoSkyDso.h"
#include "capture/sky/core/OrvoSkySim.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

struct TOrvoAnnotation
{
    std::string Label;
    double X = 0, Y = 0;                 // 0-based pixel position of the centre
    double SemiMajor = 0, SemiMinor = 0; // pixels
    double Angle = 0;                    // radians, direction of the major axis in pixel coordinates
    TOrvoDsoKind Kind = TOrvoDsoKind::odkGalaxy;
};
using TOrvoAnnotations = std::vector<TOrvoAnnotation>;

inline constexpr std::string_view AnnotationFontChars = " ()+-./0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Five column bytes per glyph, bit 0 the top row.
const uint8_t* AnnotationGlyph(char c);

// x, y are 1-based FITS pixel coordinates.
bool WcsSkyToPixel(const TOrvoSkyWcs& wcs, double raRad, double decRad, double& x, double& y);
std::string DsoLabel(const TOrvoDso& dso);
void BuildAnnotations(TOrvoAnnotations& list, const TOrvoSkyWcs& wcs, int32_t width, int32_t height,
                      const TOrvoDsos& dsos, int32_t maxCount, double minSizePx);
// bufferHigh is the index of the buffer's last byte (its size - 1). Scale <= 0 chooses the scale
// from the image size.
void DrawAnnotations(uint8_t* buffer, int64_t bufferHigh, int32_t width, int32_t height, const TOrvoAnnotations& list,
                     uint8_t c1, uint8_t c2, uint8_t c3, int32_t scale);

struct TRgbColour
{
    uint8_t C1 = 0, C2 = 0, C3 = 0;
};
int32_t AnnotationScale(int32_t width, int32_t height);
void PutRgbPixel(uint8_t* buffer, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t c1, uint8_t c2, uint8_t c3);
void PutRgbDot(uint8_t* buffer, int32_t w, int32_t h, int32_t x, int32_t y, int32_t size, TRgbColour colour);
void DrawRgbLine(uint8_t* buffer, int32_t w, int32_t h, int32_t thickness, TRgbColour colour, double x0, double y0,
                 double x1, double y1);
int32_t TextPixelWidth(std::string_view text, int32_t scale);
void DrawRgbText(uint8_t* buffer, int32_t w, int32_t h, int32_t x, int32_t y, std::string_view text, int32_t scale,
                 TRgbColour colour, bool outline);

} // namespace capture
