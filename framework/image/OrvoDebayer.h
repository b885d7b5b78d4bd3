#pragma once
// Demosaicing of single-plane colour-sensor mosaics with a 2 x 2 Bayer colour-filter array into
// red, green and blue planes (bilinear or VNG), the pattern arithmetic that says which colour a
// pixel has, the names of the Bayer-mode and demosaicing-method load options, and the small
// plane constructors that the image readers fill. Stateless; safe to call from any thread.
// Demosaicing may run its row bands on threads of its own, joined before it returns.
//
// A pattern is four letters, the colours of the 2 x 2 cell read row by row: letter 1 is the
// pixel with x even and y even, letter 2 x odd and y even, letter 3 x even and y odd, letter 4
// x odd and y odd. Offsets XOff and YOff shift the cell (only their lowest bit counts): pixel
// (x, y) takes letter 2 * ((y + YOff) and 1) + ((x + XOff) and 1), 0-based.

#include "framework/image/shared/ImageTypes.h"
#include "framework/image/shared/OrvoTypes.h"

#include <cstdint>
#include <string>

namespace framework
{

// Colour indices of the planes.
constexpr int32_t kBayerRed = 0;
constexpr int32_t kBayerGreen = 1;
constexpr int32_t kBayerBlue = 2;

// The image-load option that chooses the pattern: taken from the file, treated as mono, or forced.
enum class TOrvoBayerMode
{
    obmAuto,
    obmMono,
    obmRGGB,
    obmBGGR,
    obmGRBG,
    obmGBRG
};

// The image-load option that chooses the interpolation.
enum class TOrvoDebayerMethod
{
    odmBilinear,
    odmVNG
};

// P becomes Height rows of Width columns, every sample Value (old contents dropped).
void NewDoubleImage(TDoubleImage& p, int32_t width, int32_t height, double value);
int32_t DoubleImageWidth(const TDoubleImage& p);
int32_t DoubleImageHeight(const TDoubleImage& p);

// True for "RGGB", "BGGR", "GRBG", "GBRG" after ASCII upper-casing (no trimming).
bool IsBayerPatternName(const std::string& name);
// "auto", "mono", "RGGB", "BGGR", "GRBG", "GBRG".
std::string BayerModePattern(TOrvoBayerMode mode);
// The mode whose name equals Name ignoring ASCII case; obmAuto when none does.
TOrvoBayerMode BayerModeFromName(const std::string& name);
// "bilinear" or "VNG".
std::string DebayerMethodName(TOrvoDebayerMethod method);
// odmVNG for "VNG" in any case, odmBilinear for everything else.
TOrvoDebayerMethod DebayerMethodFromName(const std::string& name);

// "R" (either case) gives red, "B" blue, any other letter green.
int32_t BayerLetterColour(char letter);
// Colour of pixel (X, Y) under Pattern shifted by XOff, YOff. Pattern should be four letters; a
// shorter one reads as green where it has no letter.
int32_t BayerColourAt(const std::string& pattern, int32_t xOff, int32_t yOff, int32_t x, int32_t y);

// The inverse of demosaicing: Mosaic gets the size of Red, each sample taken from the plane of
// that pixel's colour (0 where that plane is smaller than Red).
void MosaicFromPlanes(TDoubleMatrix& mosaic, const TDoubleMatrix& red, const TDoubleMatrix& green,
                      const TDoubleMatrix& blue, const std::string& pattern, int32_t xOff, int32_t yOff);

// Three full planes from a mosaic. False (and three empty planes) for a name that is not one of
// the four patterns or a mosaic with fewer than 2 columns or rows. VNG interpolates the pixels at
// least three away from every edge; the rest, and every pixel of a bilinear run, are bilinear.
// The rows are split into bands over `threads` threads (the caller's among them; 1 or less: all on
// the caller's thread, at most one band a row); the planes are the same for every count.
bool DemosaicBayer(const TDoubleMatrix& mosaic, const std::string& pattern, int32_t xOff, int32_t yOff,
                   TOrvoDebayerMethod method, TDoubleImage& red, TDoubleImage& green, TDoubleImage& blue,
                   int32_t threads = 1);
// The processor's threads (at least 1): the count the image loaders demosaic with.
int32_t DemosaicThreadCount();

} // namespace framework
