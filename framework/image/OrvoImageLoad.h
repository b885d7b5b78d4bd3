#pragma once
// The single image input of the analysers and the suite controller, and the corrections that
// follow loading.
//
// LoadImageFile turns any supported file into one TOrvoRawImage: an XISF image (recognised by
// its signature), a camera RAW file, a FITS file (mono, planar or interleaved RGB, or a Bayer
// mosaic), or a PNG, TIFF, JPEG or BMP picture. Samples keep the units of their file (0..255 for
// 8-bit pictures, 0..65535 for 16-bit ones, FITS physical values, XISF stored values, RAW values
// as LibRaw gives them); nothing is normalised. Around it: the undemosaiced sensor mosaic of a
// file (LoadMosaicImage), FITS and XISF header keywords as NAME=value lines, the exposure of a
// file, and the open-dialog filter. Readers answer with a Boolean and a message; exceptions
// raised inside a reader are caught at its top and become that message.
//
// After loading, ExtractChannel chooses the plane to analyse, SubtractDarkFrame removes a dark
// frame keeping its median as a pedestal, and RemoveHotPixels replaces isolated hot pixels.
//
// Everything runs on the caller's thread and shares no writable state except LoadOptions, which
// the loaders only read: set it before loading, never while another thread loads.

#include "framework/image/OrvoDebayer.h"
#include "framework/image/shared/ImageTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace framework
{

struct TFitsHeader;

// A loaded image. The empty record is what every loader starts from and what a failed load
// leaves (except where a loader says otherwise).
struct TOrvoRawImage
{
    TDoubleImage Red;   // the red plane, or the only plane of a mono image
    TDoubleImage Green; // empty for a mono image
    TDoubleImage Blue;  // empty for a mono image
    bool IsColour = false;
    // The largest sample value the source can deliver (0 when it gives none); samples at or above
    // 0.995 of it count as saturated.
    double SaturationLevel = 0;
    std::string Info; // one line describing the source
};

struct TOrvoLoadOptions
{
    TOrvoBayerMode BayerMode = TOrvoBayerMode::obmAuto;
    TOrvoDebayerMethod DebayerMethod = TOrvoDebayerMethod::odmBilinear;
};

// The process-wide load options; a host may set them before loading.
extern TOrvoLoadOptions LoadOptions;

// A colour of 16-bit words, as the raster readers deliver it (8-bit sources as v x 257).
struct TFPColor
{
    uint16_t Red = 0;
    uint16_t Green = 0;
    uint16_t Blue = 0;
    uint16_t Alpha = 0xFFFF;
};

// The target into which the raster readers decode a picture: one word per channel and pixel
// (index y * Width + x), and the palette indices of a paletted picture while it is being read.
class TOrvoCaptureImage
{
public:
    TOrvoCaptureImage() = default;
    TOrvoCaptureImage(const TOrvoCaptureImage&) = delete;
    TOrvoCaptureImage& operator=(const TOrvoCaptureImage&) = delete;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // Sizes the three colour planes (zeros) and drops the index plane.
    void SetSize(int32_t width, int32_t height);
    void SetInternalColor(int32_t x, int32_t y, const TFPColor& colour); // alpha ignored
    TFPColor GetInternalColor(int32_t x, int32_t y) const;               // alpha 0xFFFF
    // Creates the index plane of Width x Height on the first call.
    void SetInternalPixel(int32_t x, int32_t y, int32_t index);
    int32_t GetInternalPixel(int32_t x, int32_t y) const; // 0 without an index plane
    bool HasIndexPlane() const { return !IndexPlane.empty(); }
    void DropIndexPlane();

    std::vector<uint16_t> RedPlane;
    std::vector<uint16_t> GreenPlane;
    std::vector<uint16_t> BluePlane;
    std::vector<int32_t> IndexPlane;
    std::vector<TFPColor> Palette; // the picture's palette; empty when it has none

private:
    size_t Index(int32_t x, int32_t y) const { return size_t(y) * size_t(width_) + size_t(x); }
    int32_t width_ = 0;
    int32_t height_ = 0;
};

// ---- loading ------------------------------------------------------------------------------

bool LoadImageFile(const std::string& fileName, TOrvoRawImage& img, std::string& msg);
// The width and height LoadImageFile would give the file, read from its header without decoding
// any pixel (a camera RAW file's through the decoder helper): what a caller needs to refuse a
// picture of the wrong size, or to plan its memory, before it loads it. False with the reason
// ("name: fault") when the header cannot be read; the folder and missing-file texts are
// LoadImageFile's.
bool ReadImageSize(const std::string& fileName, int64_t& width, int64_t& height, std::string& msg);
// Decodes one JPEG picture held in memory (a camera's MJPG frame) into 16-bit colour words;
// raises platform::Exception with libjpeg's text on damaged data, never ends the process.
void ReadJpegMemory(const uint8_t* data, size_t size, TOrvoCaptureImage& img);
// The raw sensor mosaic and its effective Bayer pattern (empty for mono). Exceptions of the FITS
// reader are not caught here; they reach the caller.
bool LoadMosaicImage(const std::string& fileName, TDoubleImage& mosaic, std::string& pattern, double& saturationLevel,
                     std::string& msg);
// Header keywords of a FITS or XISF file as NAME=value lines.
bool ReadImageKeywords(const std::string& fileName, std::vector<std::string>& list);
// Exposure time in seconds, 0 when none.
double ImageExposure(const std::string& fileName);
// True when the keywords give NAXIS3 <= 2.
bool ImageIsSinglePlane(const std::string& fileName);
// The open-dialog filter of all image inputs.
std::string ImageFileFilter();

// The steps of LoadImageFile, for callers and tests that need one of them. A raster picture
// narrower or lower than `minimumSide` pixels is refused with "The image is too small." (the
// suite's 16; a caller whose own rule is smaller passes its limit).
bool LoadRasterImage(const std::string& fileName, const std::string& ext, TOrvoRawImage& img, std::string& msg,
                     int32_t minimumSide = 16);
bool LoadFitsColourImage(const std::string& fileName, TOrvoRawImage& img, std::string& msg);
bool LoadFitsBayerImage(const std::string& fileName, TOrvoRawImage& img, std::string& msg);
bool LoadXisfImage(const std::string& fileName, TOrvoRawImage& img, std::string& msg);
bool LoadRawImage(const std::string& fileName, TOrvoRawImage& img, std::string& msg);
bool ReadFitsMosaic(const std::string& fileName, TDoubleImage& plane, std::string& pattern, int32_t& xOff,
                    int32_t& yOff, TFitsHeader& header, std::string& msg);
// The pattern the load options choose for a file's own pattern (offsets cleared when forced).
void ResolveBayerPattern(std::string& pat, const std::string& filePattern, int32_t& xOff, int32_t& yOff);
// The pattern that, demosaiced with offsets 0, equals `pattern` demosaiced with the offsets.
void OffsetBayerPattern(std::string& pat, const std::string& pattern, int32_t xOff, int32_t yOff);
// Demosaics with LoadOptions.DebayerMethod, or hands the mosaic over as a mono plane.
void DemosaicOrMono(TDoubleImage&& mosaic, const std::string& pattern, TOrvoRawImage& img);
double FitsSaturationLevel(const TFitsHeader& header);
// The trimmed text as a point-decimal number; 0 when it is none.
double KeywordValueToFloat(const std::string& text);

// ---- channel extraction and corrections ---------------------------------------------------

enum class TOrvoChannel
{
    ocAuto,
    ocLuminance,
    ocRed,
    ocGreen,
    ocBlue
};

// "auto", "luminance", "red", "green", "blue"; "?" for any other value.
std::string ChannelName(TOrvoChannel channel);
// The plane for `channel` and the channel actually used; False only for an empty image. A plane
// of the image is handed out as a copy (our planes are values, not shared arrays).
bool ExtractChannel(const TOrvoRawImage& img, TOrvoChannel channel, TDoubleImage& plane, TOrvoChannel& used);
// The same for an image the caller is done with: the chosen plane is moved out instead of copied
// and the others are freed, so a large picture is never held twice. `img` is left empty.
bool ExtractChannel(TOrvoRawImage&& img, TOrvoChannel channel, TDoubleImage& plane, TOrvoChannel& used);
// Image = Image - Dark + median(Dark) in place, below 0.995 x Saturation (no limit for 0).
bool SubtractDarkFrame(TDoubleImage& image, const TDoubleImage& dark, std::string& msg, double saturation);
// Replaces isolated hot pixels by the median of their 8 neighbours; returns how many.
int32_t RemoveHotPixels(TDoubleImage& image, double k);

} // namespace framework
