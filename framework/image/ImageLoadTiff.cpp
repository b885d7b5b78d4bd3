#include "framework/image/ImageLoadDecoders.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <tiffio.h>
#include <vector>

namespace framework::imageload
{

namespace
{

// -- TIFF (libtiff): strips or tiles of 1-, 8- or 16-bit grey, RGB or palette samples read as they are
// stored; every other layout through libtiff's 8-bit RGBA reader.

int TiffErrorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* text = static_cast<std::string*>(user);
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    *text = std::string(module && *module ? std::string(module) + ": " : "") + buffer;
    return 1;
}

int TiffWarningHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

class TTiffFile
{
public:
    TTiffFile(const std::string& name)
    {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, TiffErrorHandler, &error_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarningHandler, nullptr);
        tif_ = TIFFOpenExt(name.c_str(), "r", options);
        TIFFOpenOptionsFree(options);
        if (tif_ == nullptr)
            throw platform::Exception(error_.empty() ? "not a TIFF file" : error_);
    }
    ~TTiffFile() { TIFFClose(tif_); }
    TTiffFile(const TTiffFile&) = delete;
    TTiffFile& operator=(const TTiffFile&) = delete;
    TIFF* Get() const { return tif_; }
    [[noreturn]] void Fail(const char* fallback) const
    {
        throw platform::Exception(error_.empty() ? fallback : error_);
    }

private:
    TIFF* tif_ = nullptr;
    std::string error_;
};

struct TTiffLayout
{
    uint32_t Width = 0, Height = 0;
    uint16_t Samples = 1, Bits = 1, Photometric = 0, Planar = PLANARCONFIG_CONTIG, Format = SAMPLEFORMAT_UINT;
};

// The stored sample `index` of a line of `bits`-bit samples, as its bit pattern.
uint32_t TiffSample(const uint8_t* line, uint16_t bits, size_t index)
{
    switch (bits)
    {
    case 32:
    {
        uint32_t v;
        std::memcpy(&v, line + 4 * index, 4);
        return v;
    }
    case 16:
    {
        uint16_t v;
        std::memcpy(&v, line + 2 * index, 2);
        return v;
    }
    case 8:
        return line[index];
    default:
    {
        const size_t bit = index * bits;
        const unsigned shift = unsigned(8 - bits - bit % 8);
        return (line[bit / 8] >> shift) & ((1u << bits) - 1);
    }
    }
}

// A stored sample as a 16-bit word: integers scaled to 0..65535 (32-bit ones keep their upper
// 16 bits, signed ones the 15 above 0), floats taken as 0..1 and clamped, NaN as 0.
uint16_t TiffWord(uint32_t v, uint16_t bits, uint16_t format)
{
    if (bits == 32)
    {
        if (format == SAMPLEFORMAT_IEEEFP)
        {
            const double f = double(std::bit_cast<float>(v));
            return std::isnan(f) ? 0 : uint16_t(std::nearbyint(std::clamp(f, 0.0, 1.0) * 65535.0));
        }
        if (format == SAMPLEFORMAT_INT)
            return uint16_t(std::max(std::bit_cast<int32_t>(v), 0) >> 15);
        return uint16_t(v >> 16);
    }
    if (bits == 16)
        return uint16_t(v);
    return uint16_t(v * 65535u / ((1u << bits) - 1));
}

// Stores `count` pixels of one stored line (a scanline, or one row of a tile) that begin at
// pixel (x0, y); `plane` is the colour of a separately stored plane, -1 for interleaved samples.
void StoreTiffLine(const TTiffLayout& t, const uint8_t* line, uint32_t x0, uint32_t y, uint32_t count, int plane,
                   TOrvoCaptureImage& img)
{
    const bool palette = t.Photometric == PHOTOMETRIC_PALETTE;
    const bool grey = t.Photometric == PHOTOMETRIC_MINISBLACK || t.Photometric == PHOTOMETRIC_MINISWHITE;
    const int colours = t.Photometric == PHOTOMETRIC_RGB ? 3 : 1;
    const size_t stride = plane >= 0 ? 1 : t.Samples;
    for (uint32_t k = 0; k < count; ++k)
    {
        const uint32_t x = x0 + k;
        if (palette)
        {
            img.SetInternalPixel(int32_t(x), int32_t(y), int32_t(TiffSample(line, t.Bits, k)));
            continue;
        }
        for (int c = plane >= 0 ? plane : 0; c < (plane >= 0 ? plane + 1 : colours); ++c)
        {
            uint16_t v = TiffWord(TiffSample(line, t.Bits, k * stride + (plane >= 0 ? 0 : c)), t.Bits, t.Format);
            if (t.Photometric == PHOTOMETRIC_MINISWHITE)
                v = uint16_t(65535 - v);
            const size_t i = size_t(y) * t.Width + x;
            if (grey)
                img.RedPlane[i] = img.GreenPlane[i] = img.BluePlane[i] = v;
            else
                (c == 0 ? img.RedPlane : c == 1 ? img.GreenPlane : img.BluePlane)[i] = v;
        }
    }
}

// A tile larger than this for its picture is refused before its buffer is allocated.
bool TileSizeIsPlausible(const TTiffLayout& t, uint32_t tileWidth, uint32_t tileHeight)
{
    const int64_t tilePixels = int64_t(tileWidth) * int64_t(tileHeight);
    return tileWidth > 0 && tileHeight > 0 &&
           tilePixels <= std::max<int64_t>(4 * int64_t(t.Width) * int64_t(t.Height), int64_t(1) << 20);
}

// Tiled pictures are read tile by tile, so that 16-bit samples keep their full value.
void ReadTiffTiles(TTiffFile& file, const TTiffLayout& t, int planes, bool separate, TOrvoCaptureImage& img)
{
    TIFF* tif = file.Get();
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    if (!TileSizeIsPlausible(t, tileWidth, tileHeight) || TIFFTileSize(tif) <= 0)
        file.Fail("TIFF tile size not supported");
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    const size_t rowBytes = size_t(TIFFTileRowSize(tif));
    if (rowBytes == 0 || rowBytes * tileHeight > tile.size())
        file.Fail("TIFF tile size not supported");
    for (int plane = 0; plane < planes; ++plane)
        for (uint32_t ty = 0; ty < t.Height; ty += tileHeight)
            for (uint32_t tx = 0; tx < t.Width; tx += tileWidth)
            {
                if (TIFFReadTile(tif, tile.data(), tx, ty, 0, uint16_t(plane)) < 0)
                    file.Fail("TIFF read error");
                const uint32_t count = std::min(tileWidth, t.Width - tx);
                for (uint32_t r = 0; r < tileHeight && ty + r < t.Height; ++r)
                    StoreTiffLine(t, tile.data() + r * rowBytes, tx, ty + r, count, separate ? plane : -1, img);
            }
}

bool ReadTiffScanlines(TTiffFile& file, const TTiffLayout& t, TOrvoCaptureImage& img)
{
    TIFF* tif = file.Get();
    const bool palette = t.Photometric == PHOTOMETRIC_PALETTE;
    const bool grey = t.Photometric == PHOTOMETRIC_MINISBLACK || t.Photometric == PHOTOMETRIC_MINISWHITE;
    const bool rgb = t.Photometric == PHOTOMETRIC_RGB && t.Samples >= 3;
    const bool bitsOk = palette ? (t.Bits == 1 || t.Bits == 2 || t.Bits == 4 || t.Bits == 8)
                                : (t.Bits == 1 || t.Bits == 8 || t.Bits == 16 || t.Bits == 32);
    const bool formatOk =
        t.Format == SAMPLEFORMAT_UINT ||
        (t.Bits == 32 && !palette && (t.Format == SAMPLEFORMAT_INT || t.Format == SAMPLEFORMAT_IEEEFP));
    if (!formatOk || !bitsOk || !(palette || grey || rgb))
        return false;
    if (palette)
    {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
            file.Fail("palette TIFF without a colour map");
        for (uint32_t i = 0; i < (1u << t.Bits); ++i)
            img.Palette.push_back({r[i], g[i], b[i], 0xFFFF});
    }
    const bool separate = t.Planar == PLANARCONFIG_SEPARATE && t.Samples > 1;
    const int planes = separate ? (rgb ? 3 : 1) : 1;
    if (TIFFIsTiled(tif))
    {
        ReadTiffTiles(file, t, planes, separate, img);
        return true;
    }
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
    for (int plane = 0; plane < planes; ++plane)
        for (uint32_t y = 0; y < t.Height; ++y)
        {
            if (TIFFReadScanline(tif, line.data(), y, uint16_t(plane)) < 0)
                file.Fail("TIFF read error");
            StoreTiffLine(t, line.data(), 0, y, t.Width, separate ? plane : -1, img);
        }
    return true;
}

// Turns the stored rows and columns into the picture's own orientation (row 0 the top line) as
// libtiff's RGBA reader does for the other layouts: 5..8 are taken as their flips, untransposed.
void OrientTiff(TIFF* tif, TOrvoCaptureImage& img)
{
    uint16_t o = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &o);
    const bool flipColumns = o == ORIENTATION_TOPRIGHT || o == ORIENTATION_RIGHTTOP || o == ORIENTATION_BOTRIGHT ||
                             o == ORIENTATION_RIGHTBOT;
    const bool flipRows =
        o == ORIENTATION_BOTRIGHT || o == ORIENTATION_RIGHTBOT || o == ORIENTATION_BOTLEFT || o == ORIENTATION_LEFTBOT;
    const size_t w = size_t(img.Width()), h = size_t(img.Height());
    auto flip = [&](auto& plane)
    {
        if (plane.empty())
            return;
        const auto row = [&plane, w](size_t y) { return plane.begin() + std::ptrdiff_t(y * w); };
        if (flipRows)
            for (size_t y = 0; y < h / 2; ++y)
                std::swap_ranges(row(y), row(y + 1), row(h - 1 - y));
        if (flipColumns)
            for (size_t y = 0; y < h; ++y)
                std::reverse(row(y), row(y + 1));
    };
    flip(img.RedPlane);
    flip(img.GreenPlane);
    flip(img.BluePlane);
    flip(img.IndexPlane);
}

// No lossless TIFF codec turns one stored byte into more than about 1400 (LZW's limit; deflate's
// is 1032), so compressed data that would decode to more than this for its file is refused.
constexpr int64_t kMaxTiffExpansion = 2048;

// The bytes libtiff decodes for the whole picture (every line or tile of every plane, from the
// samples per pixel and bits per sample), checked before anything is allocated for it:
// uncompressed data must lie in the file, compressed data can grow only so much.
void CheckTiffDataBytes(TTiffFile& file, const TTiffLayout& t, const std::string& fileName)
{
    TIFF* tif = file.Get();
    if (t.Samples < 1 || t.Bits < 1 || t.Bits > 64)
        file.Fail("TIFF sample layout not supported");
    const bool separate = t.Planar == PLANARCONFIG_SEPARATE && t.Samples > 1;
    const __int128 pixelBits = __int128(separate ? 1 : t.Samples) * t.Bits;
    const __int128 planes = separate ? t.Samples : 1;
    __int128 total = 0;
    if (TIFFIsTiled(tif))
    {
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
        if (tileWidth == 0 || tileHeight == 0)
            file.Fail("TIFF tile size not supported");
        const __int128 tileBytes = (tileWidth * pixelBits + 7) / 8 * tileHeight;
        const __int128 tiles =
            __int128((t.Width + tileWidth - 1) / tileWidth) * ((t.Height + tileHeight - 1) / tileHeight);
        total = tileBytes * tiles * planes;
    }
    else
        total = (t.Width * pixelBits + 7) / 8 * t.Height * planes;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const int64_t fileBytes = platform::QueryFileInfo(fileName).size;
    const __int128 limit = __int128(fileBytes) * (compression == COMPRESSION_NONE ? 1 : kMaxTiffExpansion);
    if (total > limit)
        FailTooShort(t.Width, t.Height);
}

} // namespace

TPictureSize ReadTiffSize(const std::string& fileName)
{
    TTiffFile file(fileName);
    uint32_t width = 0, height = 0;
    TIFFGetField(file.Get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(file.Get(), TIFFTAG_IMAGELENGTH, &height);
    return {width, height};
}

void ReadTiff(const std::string& fileName, TOrvoCaptureImage& img)
{
    TTiffFile file(fileName);
    TIFF* tif = file.Get();
    TTiffLayout t;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.Width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.Height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.Samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.Bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t.Planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.Format);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.Photometric))
        t.Photometric = t.Samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    CheckTiffDataBytes(file, t, fileName);
    SizeCapture(img, fileName, t.Width, t.Height);
    if (ReadTiffScanlines(file, t, img))
    {
        OrientTiff(tif, img);
        return;
    }
    img.Palette.clear();
    img.DropIndexPlane();
    std::vector<uint32_t> raster(size_t(t.Width) * t.Height);
    if (!TIFFReadRGBAImageOriented(tif, t.Width, t.Height, raster.data(), ORIENTATION_TOPLEFT, 0))
        file.Fail("unsupported TIFF layout");
    for (size_t i = 0; i < raster.size(); ++i)
    {
        img.RedPlane[i] = Word8(uint8_t(TIFFGetR(raster[i])));
        img.GreenPlane[i] = Word8(uint8_t(TIFFGetG(raster[i])));
        img.BluePlane[i] = Word8(uint8_t(TIFFGetB(raster[i])));
    }
}

} // namespace framework::imageload
