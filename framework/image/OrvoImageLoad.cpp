#include "framework/image/OrvoImageLoad.h"

#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoRaw.h"
#include "framework/image/OrvoXisf.h"
#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <jpeglib.h>
#include <limits>
#include <png.h>
#include <stb_image.h>
#include <tiffio.h>

namespace framework
{

TOrvoLoadOptions LoadOptions;

// ---- TOrvoCaptureImage --------------------------------------------------------------------

void TOrvoCaptureImage::SetSize(int32_t width, int32_t height)
{
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    const size_t n = size_t(width_) * size_t(height_);
    RedPlane.assign(n, 0);
    GreenPlane.assign(n, 0);
    BluePlane.assign(n, 0);
    DropIndexPlane();
}

void TOrvoCaptureImage::SetInternalColor(int32_t x, int32_t y, const TFPColor& colour)
{
    const size_t i = Index(x, y);
    RedPlane[i] = colour.Red;
    GreenPlane[i] = colour.Green;
    BluePlane[i] = colour.Blue;
}

TFPColor TOrvoCaptureImage::GetInternalColor(int32_t x, int32_t y) const
{
    const size_t i = Index(x, y);
    return {RedPlane[i], GreenPlane[i], BluePlane[i], 0xFFFF};
}

void TOrvoCaptureImage::SetInternalPixel(int32_t x, int32_t y, int32_t index)
{
    if (IndexPlane.empty())
        IndexPlane.assign(size_t(width_) * size_t(height_), 0);
    IndexPlane[Index(x, y)] = index;
}

int32_t TOrvoCaptureImage::GetInternalPixel(int32_t x, int32_t y) const
{
    return IndexPlane.empty() ? 0 : IndexPlane[Index(x, y)];
}

void TOrvoCaptureImage::DropIndexPlane()
{
    IndexPlane.clear();
    IndexPlane.shrink_to_fit();
}

namespace
{

// ---- raster readers -----------------------------------------------------------------------
//
// Each reader decodes a whole picture into a TOrvoCaptureImage as 16-bit words (8-bit sources as
// v x 257), paletted pictures as indices plus palette, and raises platform::Exception with the
// decoder's text on any failure. A declared size above the limit is refused before anything is
// allocated for it.

constexpr int64_t kMaxRasterPixels = 500000000;
// No picture codec packs more than about a thousand pixels into one byte (deflate's limit is
// 1032:1), so a header that claims more than this for its file is refused before the planes are
// allocated; pictures up to 16 megapixels are always accepted.
constexpr int64_t kMaxPixelsPerFileByte = 1100;
constexpr int64_t kAlwaysAcceptedPixels = int64_t(1) << 24;

void SizeCapture(TOrvoCaptureImage& img, const std::string& fileName, int64_t width, int64_t height)
{
    if (width < 1 || height < 1)
        throw platform::Exception("the picture has no pixels");
    if (width * height > kMaxRasterPixels)
        throw platform::Exception("The image is too large for this application.");
    const int64_t fileBytes = platform::QueryFileInfo(fileName).size;
    if (width * height > std::max(kAlwaysAcceptedPixels, fileBytes * kMaxPixelsPerFileByte))
        throw platform::Exception("the file is too short for a picture of " + std::to_string(width) + " x " +
                                  std::to_string(height) + " pixels");
    img.SetSize(int32_t(width), int32_t(height));
}

uint16_t Word8(uint8_t v)
{
    return uint16_t(v * 257);
}

class TCFile
{
public:
    explicit TCFile(const std::string& name) : f_(std::fopen(name.c_str(), "rb"))
    {
        if (f_ == nullptr)
            throw platform::Exception("Cannot open file \"" + name + "\". " + std::strerror(errno));
    }
    ~TCFile() { std::fclose(f_); }
    TCFile(const TCFile&) = delete;
    TCFile& operator=(const TCFile&) = delete;
    FILE* Get() const { return f_; }

private:
    FILE* f_;
};

// -- PNG (libpng). libpng reports errors by longjmp; the functions that call setjmp hold only
// trivially destructible locals, so the jump skips no destructor.

struct TPngState
{
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    char Error[256] = "";
    png_uint_32 Width = 0, Height = 0;
    int BitDepth = 0, ColourType = 0, Passes = 1;
    size_t RowBytes = 0;
};

void PngError(png_structp png, png_const_charp text)
{
    auto* s = static_cast<TPngState*>(png_get_error_ptr(png));
    std::snprintf(s->Error, sizeof s->Error, "%s", text ? text : "PNG error");
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

bool PngReadInfo(TPngState& s, FILE* f)
{
    if (setjmp(png_jmpbuf(s.Png)))
        return false;
    png_init_io(s.Png, f);
    png_read_info(s.Png, s.Info);
    int interlace = 0;
    png_get_IHDR(s.Png, s.Info, &s.Width, &s.Height, &s.BitDepth, &s.ColourType, &interlace, nullptr, nullptr);
    if (s.ColourType == PNG_COLOR_TYPE_PALETTE)
        png_set_packing(s.Png); // one byte per index
    else if (s.ColourType == PNG_COLOR_TYPE_GRAY && s.BitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(s.Png);
    if (s.ColourType & PNG_COLOR_MASK_ALPHA)
        png_set_strip_alpha(s.Png);
    if (s.BitDepth == 16 && std::endian::native == std::endian::little)
        png_set_swap(s.Png); // PNG words are big-endian; we read them in host order
    s.Passes = png_set_interlace_handling(s.Png);
    png_read_update_info(s.Png, s.Info);
    s.RowBytes = png_get_rowbytes(s.Png, s.Info);
    return true;
}

bool PngReadRows(TPngState& s, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(s.Png)))
        return false;
    png_read_image(s.Png, rows);
    png_read_end(s.Png, nullptr);
    return true;
}

void ReadPng(const std::string& fileName, TOrvoCaptureImage& img)
{
    TCFile file(fileName);
    TPngState s;
    s.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, PngError, PngWarning);
    if (s.Png)
        s.Info = png_create_info_struct(s.Png);
    struct TCleanup
    {
        TPngState& s;
        ~TCleanup() { png_destroy_read_struct(&s.Png, &s.Info, nullptr); }
    } cleanup{s};
    if (!s.Png || !s.Info)
        throw platform::Exception("libpng could not be initialised");
    if (!PngReadInfo(s, file.Get()))
        throw platform::Exception(s.Error);
    SizeCapture(img, fileName, s.Width, s.Height);
    std::vector<uint8_t> data(s.RowBytes * s.Height);
    std::vector<png_bytep> rows(s.Height);
    for (png_uint_32 y = 0; y < s.Height; ++y)
        rows[y] = data.data() + size_t(y) * s.RowBytes;
    if (!PngReadRows(s, rows.data()))
        throw platform::Exception(s.Error);

    const int w = int(s.Width), h = int(s.Height);
    if (s.ColourType == PNG_COLOR_TYPE_PALETTE)
    {
        png_colorp palette = nullptr;
        int count = 0;
        png_get_PLTE(s.Png, s.Info, &palette, &count);
        for (int i = 0; i < count; ++i)
            img.Palette.push_back({Word8(palette[i].red), Word8(palette[i].green), Word8(palette[i].blue), 0xFFFF});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.SetInternalPixel(x, y, rows[y][x]);
        return;
    }
    const int channels = (s.ColourType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint16_t v[3];
            for (int c = 0; c < channels; ++c)
            {
                const size_t i = size_t(x) * size_t(channels) + size_t(c);
                if (s.BitDepth == 16)
                    std::memcpy(&v[c], rows[y] + 2 * i, 2);
                else
                    v[c] = Word8(rows[y][i]);
            }
            if (channels == 1)
                v[1] = v[2] = v[0];
            img.SetInternalColor(x, y, {v[0], v[1], v[2], 0xFFFF});
        }
}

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

// The stored sample `s` of pixel x in a scanline of `bits`-bit samples (`stride` samples a pixel).
uint32_t TiffSample(const uint8_t* line, uint16_t bits, size_t index)
{
    switch (bits)
    {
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

uint16_t TiffWord(uint32_t v, uint16_t bits)
{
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
            uint16_t v = TiffWord(TiffSample(line, t.Bits, k * stride + (plane >= 0 ? 0 : c)), t.Bits);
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
                                : (t.Bits == 1 || t.Bits == 8 || t.Bits == 16);
    if (t.Format != SAMPLEFORMAT_UINT || !bitsOk || !(palette || grey || rgb))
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

// -- JPEG (libjpeg). Its default error handler ends the process; ours jumps back instead, from
// functions that hold only trivially destructible locals.

struct TJpegState
{
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};
    std::jmp_buf Jump;
    char Error[JMSG_LENGTH_MAX] = "";
    bool Created = false;
};

void JpegErrorExit(j_common_ptr info)
{
    auto* s = reinterpret_cast<TJpegState*>(info->client_data);
    (*info->err->format_message)(info, s->Error);
    std::longjmp(s->Jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}

bool JpegStart(TJpegState& s, FILE* f)
{
    s.Info.err = jpeg_std_error(&s.Errors);
    s.Errors.error_exit = JpegErrorExit;
    s.Errors.output_message = JpegOutputMessage;
    s.Info.client_data = &s;
    if (setjmp(s.Jump))
        return false;
    jpeg_create_decompress(&s.Info);
    s.Created = true;
    jpeg_stdio_src(&s.Info, f);
    jpeg_read_header(&s.Info, TRUE);
    if (s.Info.jpeg_color_space == JCS_GRAYSCALE)
        s.Info.out_color_space = JCS_GRAYSCALE;
    else if (s.Info.jpeg_color_space == JCS_CMYK || s.Info.jpeg_color_space == JCS_YCCK)
        s.Info.out_color_space = JCS_CMYK;
    else
        s.Info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&s.Info);
    return true;
}

bool JpegReadRows(TJpegState& s, uint8_t* data, size_t rowBytes)
{
    if (setjmp(s.Jump))
        return false;
    while (s.Info.output_scanline < s.Info.output_height)
    {
        JSAMPROW row = data + size_t(s.Info.output_scanline) * rowBytes;
        jpeg_read_scanlines(&s.Info, &row, 1);
    }
    jpeg_finish_decompress(&s.Info);
    return true;
}

void ReadJpeg(const std::string& fileName, TOrvoCaptureImage& img)
{
    TCFile file(fileName);
    TJpegState s;
    struct TCleanup
    {
        TJpegState& s;
        ~TCleanup()
        {
            if (s.Created)
                jpeg_destroy_decompress(&s.Info);
        }
    } cleanup{s};
    if (!JpegStart(s, file.Get()))
        throw platform::Exception(s.Error);
    const int w = int(s.Info.output_width), h = int(s.Info.output_height), n = s.Info.output_components;
    SizeCapture(img, fileName, w, h);
    const size_t rowBytes = size_t(w) * size_t(n);
    std::vector<uint8_t> data(rowBytes * size_t(h));
    if (!JpegReadRows(s, data.data(), rowBytes))
        throw platform::Exception(s.Error);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint8_t* p = data.data() + size_t(y) * rowBytes + size_t(x) * size_t(n);
            uint8_t r = p[0], g = p[0], b = p[0];
            if (n == 3)
                g = p[1], b = p[2];
            else if (n == 4) // inverted CMYK as Adobe writes it
            {
                r = uint8_t(p[0] * p[3] / 255);
                g = uint8_t(p[1] * p[3] / 255);
                b = uint8_t(p[2] * p[3] / 255);
            }
            img.SetInternalColor(x, y, {Word8(r), Word8(g), Word8(b), 0xFFFF});
        }
}

// -- BMP (stb_image). stb would decode any format it knows, so the BMP signature is checked
// first: a file named .bmp is read only when it is one.

void ReadBmp(const std::string& fileName, TOrvoCaptureImage& img)
{
    {
        TCFile file(fileName);
        char magic[2] = {0, 0};
        if (std::fread(magic, 1, 2, file.Get()) != 2 || magic[0] != 'B' || magic[1] != 'M')
            throw platform::Exception("not a BMP file");
    }
    int w = 0, h = 0, n = 0;
    if (!stbi_info(fileName.c_str(), &w, &h, &n))
        throw platform::Exception(stbi_failure_reason());
    SizeCapture(img, fileName, w, h);
    stbi_uc* data = stbi_load(fileName.c_str(), &w, &h, &n, 3);
    if (data == nullptr)
        throw platform::Exception(stbi_failure_reason());
    for (size_t i = 0, count = size_t(w) * size_t(h); i < count; ++i)
    {
        img.RedPlane[i] = Word8(data[3 * i]);
        img.GreenPlane[i] = Word8(data[3 * i + 1]);
        img.BluePlane[i] = Word8(data[3 * i + 2]);
    }
    stbi_image_free(data);
}

using TRasterReader = void (*)(const std::string&, TOrvoCaptureImage&);

TRasterReader RasterReaderFor(const std::string& ext)
{
    if (ext == ".png")
        return ReadPng;
    if (ext == ".tif" || ext == ".tiff")
        return ReadTiff;
    if (ext == ".jpg" || ext == ".jpeg")
        return ReadJpeg;
    if (ext == ".bmp")
        return ReadBmp;
    return nullptr;
}

// Every index becomes its palette colour (black beyond the palette); the index plane is dropped.
void ResolvePalette(TOrvoCaptureImage& img)
{
    if (!img.HasIndexPlane())
        return;
    if (!img.Palette.empty())
    {
        const auto count = int32_t(img.Palette.size());
        for (int32_t y = 0; y < img.Height(); ++y)
            for (int32_t x = 0; x < img.Width(); ++x)
            {
                const int32_t index = img.GetInternalPixel(x, y);
                const TFPColor black{0, 0, 0, 0xFFFF};
                img.SetInternalColor(x, y, index >= 0 && index < count ? img.Palette[size_t(index)] : black);
            }
    }
    img.DropIndexPlane();
}

std::string BareName(const std::string& fileName)
{
    return platform::ExtractFileName(fileName);
}

std::string SizeText(int32_t v)
{
    return std::to_string(v);
}

// The class library's general float format, as Format's %g writes it.
std::string GeneralText(double v)
{
    return platform::FormatGeneral(v, 15);
}

bool TooSmall(const TOrvoRawImage& img)
{
    return MatrixWidth(img.Red) < 16 || MatrixHeight(img.Red) < 16;
}

// The value of the first NAME=value line whose name equals `name` ignoring case ("" when none).
std::string ListValue(const std::vector<std::string>& list, const std::string& name)
{
    for (const auto& line : list)
    {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && platform::SameText(std::string_view(line).substr(0, eq), name))
            return line.substr(eq + 1);
    }
    return {};
}

int ListIndexOfName(const std::vector<std::string>& list, const std::string& name)
{
    for (size_t i = 0; i < list.size(); ++i)
    {
        const size_t eq = list[i].find('=');
        if (eq != std::string::npos && platform::SameText(std::string_view(list[i]).substr(0, eq), name))
            return int(i);
    }
    return -1;
}

bool ReadXisfKeywords(const std::string& fileName, std::vector<std::string>& list)
{
    TXisfImage x;
    std::string err;
    if (!ReadXisfHeader(fileName, x, err))
        return false;
    list.push_back("NAXIS1=" + std::to_string(x.Width));
    list.push_back("NAXIS2=" + std::to_string(x.Height));
    if (x.Channels > 1)
        list.push_back("NAXIS3=" + std::to_string(x.Channels));
    for (const auto& line : x.Keywords)
    {
        const size_t eq = line.find('=');
        const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
        if (ListIndexOfName(list, name) < 0)
            list.push_back(line);
    }
    if (!x.CfaPattern.empty() && ListValue(list, "BAYERPAT").empty())
    {
        const int at = ListIndexOfName(list, "BAYERPAT");
        if (at >= 0)
            list[size_t(at)] = "BAYERPAT=" + x.CfaPattern;
        else
            list.push_back("BAYERPAT=" + x.CfaPattern);
    }
    return true;
}

// The value part of a FITS card (characters 11-80): a quoted string with doubled quotes, or the
// text before a comment.
std::string FitsCardText(const std::string& card)
{
    std::string value = platform::Trim(card.substr(10));
    if (!value.empty() && value[0] == '\'')
    {
        std::string text;
        for (size_t i = 1; i < value.size(); ++i)
        {
            if (value[i] == '\'')
            {
                if (i + 1 < value.size() && value[i + 1] == '\'')
                {
                    text += '\'';
                    ++i;
                    continue;
                }
                break;
            }
            text += value[i];
        }
        return text;
    }
    const size_t slash = value.find('/');
    return slash == std::string::npos ? value : value.substr(0, slash);
}

bool ReadFitsKeywords(const std::string& fileName, std::vector<std::string>& list)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return false;
    std::array<char, 2880> block;
    while (in.read(block.data(), block.size()))
    {
        for (size_t k = 0; k < 36; ++k)
        {
            const std::string card(block.data() + 80 * k, 80);
            const std::string name = platform::Trim(card.substr(0, 8));
            if (name == "END")
                return true;
            if (name.empty() || card.compare(8, 2, "= ") != 0)
                continue;
            list.push_back(name + "=" + platform::Trim(FitsCardText(card)));
        }
    }
    return false;
}

void ResetOutputs(TOrvoRawImage& img, std::string& msg)
{
    img = TOrvoRawImage{};
    msg.clear();
}

} // namespace

// ---- loading ------------------------------------------------------------------------------

bool LoadImageFile(const std::string& fileName, TOrvoRawImage& img, std::string& msg)
{
    ResetOutputs(img, msg);
    if (!platform::FileExists(fileName))
    {
        msg = "File not found: " + fileName;
        return false;
    }
    try
    {
        const std::string ext = platform::LowerCase(platform::ExtractFileExt(fileName));
        if (IsXisfFile(fileName))
            return LoadXisfImage(fileName, img, msg);
        if (IsRawFileName(fileName))
            return LoadRawImage(fileName, img, msg);
        if (IsFitsFileName(fileName))
        {
            const bool changed = LoadOptions.BayerMode != TOrvoBayerMode::obmAuto ||
                                 LoadOptions.DebayerMethod != TOrvoDebayerMethod::odmBilinear;
            if (changed && ImageIsSinglePlane(fileName))
                return LoadFitsBayerImage(fileName, img, msg);
            return LoadFitsColourImage(fileName, img, msg);
        }
        return LoadRasterImage(fileName, ext, img, msg);
    }
    catch (const std::exception& e)
    {
        img = TOrvoRawImage{};
        msg = BareName(fileName) + ": " + e.what();
        return false;
    }
}

bool LoadRasterImage(const std::string& fileName, const std::string& ext, TOrvoRawImage& img, std::string& msg)
{
    ResetOutputs(img, msg);
    const TRasterReader reader = RasterReaderFor(ext);
    if (reader == nullptr)
    {
        msg = "Unsupported image format " + ext + ".";
        return false;
    }
    TOrvoCaptureImage pic;
    try
    {
        reader(fileName, pic);
    }
    catch (const std::exception& e)
    {
        msg = "Cannot read " + BareName(fileName) + ": " + e.what();
        return false;
    }
    ResolvePalette(pic);
    const int32_t w = pic.Width(), h = pic.Height();
    if (w < 16 || h < 16)
    {
        msg = "The image is too small.";
        return false;
    }
    const bool eightBitFormat = ext != ".png" && ext != ".tif" && ext != ".tiff";
    bool colour = false, sixteen = false;
    const size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; ++i)
    {
        const uint16_t r = pic.RedPlane[i], g = pic.GreenPlane[i], b = pic.BluePlane[i];
        if (!colour && (g != r || b != g))
            colour = true;
        if (!eightBitFormat && !sixteen && (r % 257 != 0 || g % 257 != 0 || b % 257 != 0))
            sixteen = true;
        if (colour && (sixteen || eightBitFormat))
            break;
    }
    img.SaturationLevel = sixteen ? 65535 : 255;
    img.IsColour = colour;
    auto value = [&](uint16_t word) {
        return eightBitFormat ? double(word >> 8) : sixteen ? double(word) : word / 257.0;
    };
    auto plane = [&](const std::vector<uint16_t>& words, TDoubleImage& out)
    {
        out.Assign(h, w);
        double* p = out.Data();
        for (size_t i = 0; i < n; ++i)
            p[i] = value(words[i]);
    };
    plane(pic.RedPlane, img.Red);
    if (colour)
    {
        plane(pic.GreenPlane, img.Green);
        plane(pic.BluePlane, img.Blue);
    }
    const std::string kind = platform::UpperCase(ext.substr(1, 4));
    img.Info = kind + " " + SizeText(w) + "x" + SizeText(h) + ", " + (colour ? "colour" : "mono") + ", " +
               (sixteen ? "16" : "8") + " bit";
    return true;
}

double FitsSaturationLevel(const TFitsHeader& header)
{
    const double scale = header.BScale == 0 ? 1 : header.BScale;
    double level = 0;
    switch (header.BitPix)
    {
    case 8:
        level = header.BZero + scale * 255;
        break;
    case 16:
        level = header.BZero + scale * 32767;
        break;
    case 32:
        level = header.BZero + scale * 2147483647.0;
        break;
    default:
        level = 0;
    }
    return level > 0 ? level : 0;
}

bool LoadFitsColourImage(const std::string& fileName, TOrvoRawImage& img, std::string& msg)
{
    ResetOutputs(img, msg);
    TDoubleImage plane;
    TFitsHeader header;
    if (!LoadFitsPlane(fileName, plane, header))
    {
        msg = "Cannot read the FITS file " + BareName(fileName) + ".";
        return false;
    }
    const int32_t n3 = header.NAxis3;
    const bool mono = n3 == 2 || (n3 < 2 && !IsBayerPatternName(platform::UpperCase(platform::Trim(header.BayerPat))));
    if (mono)
        img.Red = std::move(plane);
    else
    {
        plane.Clear(); // the colour reader reads the file again
        TFitsRGBImage rgb;
        TFitsColorInfo info;
        if (!LoadFitsColour(fileName, rgb, header, info))
        {
            msg = "Cannot read the colour FITS file " + BareName(fileName) + ".";
            return false;
        }
        img.Red = std::move(rgb.Red);
        img.Green = std::move(rgb.Green);
        img.Blue = std::move(rgb.Blue);
        img.IsColour = true;
    }
    img.SaturationLevel = FitsSaturationLevel(header);
    if (TooSmall(img))
    {
        msg = "The image is too small.";
        return false;
    }
    img.Info = "FITS " + FitsInfoText(header);
    return true;
}

bool ReadFitsMosaic(const std::string& fileName, TDoubleImage& plane, std::string& pattern, int32_t& xOff,
                    int32_t& yOff, TFitsHeader& header, std::string& msg)
{
    plane.Clear();
    pattern.clear();
    xOff = yOff = 0;
    if (!LoadFitsPlane(fileName, plane, header))
    {
        msg = "Cannot read the FITS file " + BareName(fileName) + ".";
        return false;
    }
    pattern = platform::UpperCase(header.BayerPat);
    if (pattern.empty())
        return true;
    std::vector<std::string> keywords;
    ReadImageKeywords(fileName, keywords);
    xOff = int32_t(platform::Round(KeywordValueToFloat(ListValue(keywords, "XBAYROFF"))));
    yOff = int32_t(platform::Round(KeywordValueToFloat(ListValue(keywords, "YBAYROFF"))));
    // Only the parities matter; 64-bit sums keep any offset the header may claim from overflowing.
    if (platform::SameText(header.RowOrder, "BOTTOM-UP"))
        yOff = int32_t((int64_t(plane.Height()) + yOff - 1) & 1);
    xOff &= 1;
    yOff &= 1;
    return true;
}

void ResolveBayerPattern(std::string& pat, const std::string& filePattern, int32_t& xOff, int32_t& yOff)
{
    switch (LoadOptions.BayerMode)
    {
    case TOrvoBayerMode::obmMono:
        pat.clear();
        return;
    case TOrvoBayerMode::obmAuto:
        pat = IsBayerPatternName(filePattern) ? platform::UpperCase(filePattern) : std::string();
        return;
    default:
        pat = BayerModePattern(LoadOptions.BayerMode);
        xOff = yOff = 0;
        return;
    }
}

void OffsetBayerPattern(std::string& pat, const std::string& pattern, int32_t xOff, int32_t yOff)
{
    pat.clear();
    if (pattern.empty())
        return;
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t j = 0; j < 2; ++j)
        {
            const size_t k = size_t(2 * ((yOff ^ i) & 1) + ((xOff ^ j) & 1));
            pat += k < pattern.size() ? pattern[k] : 'G';
        }
}

void DemosaicOrMono(TDoubleImage&& mosaic, const std::string& pattern, TOrvoRawImage& img)
{
    if (!pattern.empty())
    {
        img.Red.Clear();
        img.Green.Clear();
        img.Blue.Clear();
        if (DemosaicBayer(mosaic, pattern, 0, 0, LoadOptions.DebayerMethod, img.Red, img.Green, img.Blue))
        {
            img.IsColour = true;
            return;
        }
    }
    img.Red = std::move(mosaic);
    img.Green.Clear();
    img.Blue.Clear();
    img.IsColour = false;
}

namespace
{

// ResolveBayerPattern, then OffsetBayerPattern: the pattern to demosaic with offsets 0.
std::string EffectivePattern(const std::string& filePattern, int32_t xOff, int32_t yOff)
{
    std::string resolved, effective;
    ResolveBayerPattern(resolved, filePattern, xOff, yOff);
    OffsetBayerPattern(effective, resolved, xOff, yOff);
    return effective;
}

} // namespace

bool LoadFitsBayerImage(const std::string& fileName, TOrvoRawImage& img, std::string& msg)
{
    ResetOutputs(img, msg);
    TDoubleImage mosaic;
    std::string filePattern;
    int32_t xOff = 0, yOff = 0;
    TFitsHeader header;
    if (!ReadFitsMosaic(fileName, mosaic, filePattern, xOff, yOff, header, msg))
        return false;
    img.SaturationLevel = FitsSaturationLevel(header);
    DemosaicOrMono(std::move(mosaic), EffectivePattern(filePattern, xOff, yOff), img);
    img.Info = "FITS " + FitsInfoText(header);
    if (img.IsColour)
        img.Info += ", debayer " + DebayerMethodName(LoadOptions.DebayerMethod);
    if (TooSmall(img))
    {
        msg = "The image is too small.";
        return false;
    }
    return true;
}

bool LoadXisfImage(const std::string& fileName, TOrvoRawImage& img, std::string& msg)
{
    ResetOutputs(img, msg);
    TXisfImage x;
    if (!ReadXisfImageBlock(fileName, x, msg))
        return false;
    img.SaturationLevel = x.SampleMax;
    if (x.Channels < 3 && !x.Planes.empty())
        DemosaicOrMono(std::move(x.Planes[0]), EffectivePattern(x.CfaPattern, 0, 0), img);
    else if (x.Planes.size() >= 3)
    {
        img.Red = std::move(x.Planes[0]);
        img.Green = std::move(x.Planes[1]);
        img.Blue = std::move(x.Planes[2]);
        img.IsColour = true;
    }
    img.Info = "XISF " + SizeText(x.Width) + " x " + SizeText(x.Height) + ", " + SizeText(x.Channels) + " channel(s)";
    if (!x.Compression.empty())
        img.Info += ", " + x.Compression.substr(0, x.Compression.find(':'));
    if (!x.CfaPattern.empty())
        img.Info += ", CFA " + x.CfaPattern;
    if (TooSmall(img))
    {
        msg = "The image is too small.";
        return false;
    }
    return true;
}

bool LoadRawImage(const std::string& fileName, TOrvoRawImage& img, std::string& msg)
{
    ResetOutputs(img, msg);
    TOrvoCameraRaw raw;
    if (!LibRawDecode(fileName, raw, msg))
        return false;
    img.SaturationLevel = raw.WhiteLevel;
    if (raw.IsBayer)
        DemosaicOrMono(std::move(raw.Mosaic), EffectivePattern(raw.Pattern, 0, 0), img);
    else
    {
        img.Red = std::move(raw.Red);
        img.Green = std::move(raw.Green);
        img.Blue = std::move(raw.Blue);
        img.IsColour = true;
    }
    img.Info = "RAW " + raw.Camera + " " + SizeText(raw.Width) + " x " + SizeText(raw.Height);
    if (raw.IsBayer)
        img.Info += " " + raw.Pattern;
    if (!std::isnan(raw.Exposure))
        img.Info += ", " + GeneralText(raw.Exposure) + " s";
    if (!std::isnan(raw.Iso))
        img.Info += ", ISO " + GeneralText(raw.Iso);
    if (TooSmall(img))
    {
        msg = "The image is too small.";
        return false;
    }
    return true;
}

bool LoadMosaicImage(const std::string& fileName, TDoubleImage& mosaic, std::string& pattern, double& saturationLevel,
                     std::string& msg)
{
    mosaic.Clear();
    pattern.clear();
    saturationLevel = 0;
    msg.clear();
    std::string filePattern;
    int32_t xOff = 0, yOff = 0;
    const std::string name = BareName(fileName);
    if (IsXisfFile(fileName))
    {
        TXisfImage x;
        if (!ReadXisfImageBlock(fileName, x, msg))
            return false;
        if (x.Channels >= 3 || x.Planes.empty())
        {
            msg = name + ": colour image (3 channels)";
            return false;
        }
        mosaic = std::move(x.Planes[0]);
        filePattern = x.CfaPattern;
        saturationLevel = x.SampleMax;
    }
    else if (IsRawFileName(fileName))
    {
        TOrvoCameraRaw raw;
        if (!LibRawDecode(fileName, raw, msg))
            return false;
        if (!raw.IsBayer)
        {
            msg = name + ": not a Bayer sensor";
            return false;
        }
        mosaic = std::move(raw.Mosaic);
        filePattern = raw.Pattern;
        saturationLevel = raw.WhiteLevel;
    }
    else if (IsFitsFileName(fileName))
    {
        TFitsHeader header;
        if (!ReadFitsMosaic(fileName, mosaic, filePattern, xOff, yOff, header, msg))
            return false;
        if (header.NAxis3 >= 3)
        {
            mosaic.Clear();
            msg = name + ": colour planes";
            return false;
        }
        saturationLevel = FitsSaturationLevel(header);
    }
    else
    {
        TOrvoRawImage img;
        if (!LoadImageFile(fileName, img, msg))
            return false;
        if (img.IsColour)
        {
            msg = name + ": colour image";
            return false;
        }
        mosaic = std::move(img.Red);
        saturationLevel = img.SaturationLevel;
    }
    pattern = EffectivePattern(filePattern, xOff, yOff);
    return true;
}

bool ReadImageKeywords(const std::string& fileName, std::vector<std::string>& list)
{
    list.clear();
    if (IsXisfFile(fileName))
        return ReadXisfKeywords(fileName, list);
    if (IsFitsFileName(fileName))
        return ReadFitsKeywords(fileName, list);
    return false;
}

double KeywordValueToFloat(const std::string& text)
{
    std::string t = platform::Trim(text);
    if (!t.empty() && t[0] == '+')
        t.erase(0, 1);
    double v = 0;
    if (platform::TryStrToFloat(t, v))
        return v;
    // "30." is a number to FITS writers and to the class library alike.
    if (t.size() > 1 && t.back() == '.' && platform::TryStrToFloat(t.substr(0, t.size() - 1), v))
        return v;
    return 0;
}

double ImageExposure(const std::string& fileName)
{
    if (IsRawFileName(fileName))
    {
        const double e = RawExposure(fileName);
        return std::isnan(e) ? 0 : e;
    }
    std::vector<std::string> list;
    if (!ReadImageKeywords(fileName, list))
        return 0;
    double e = KeywordValueToFloat(ListValue(list, "EXPTIME"));
    if (e <= 0)
        e = KeywordValueToFloat(ListValue(list, "EXPOSURE"));
    return e;
}

bool ImageIsSinglePlane(const std::string& fileName)
{
    std::vector<std::string> list;
    if (!ReadImageKeywords(fileName, list))
        return false;
    int32_t n3 = 1;
    if (!platform::TryStrToInt(platform::Trim(ListValue(list, "NAXIS3")), n3))
        n3 = 1;
    return n3 <= 2;
}

std::string ImageFileFilter()
{
    return "Images|*.fits;*.fit;*.fts;*.xisf;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.cr2;*.cr3;*.nef;*.arw;*.dng;"
           "*.orf;*.rw2;*.raf;*.pef;*.srw|FITS|*.fits;*.fit;*.fts|XISF|*.xisf|RAW|*.cr2;*.cr3;*.crw;*.nef;*.nrw;"
           "*.arw;*.dng;*.orf;*.rw2;*.raf;*.pef;*.srw|All files|*";
}

// ---- channel extraction and corrections ---------------------------------------------------

std::string ChannelName(TOrvoChannel channel)
{
    switch (channel)
    {
    case TOrvoChannel::ocAuto:
        return "auto";
    case TOrvoChannel::ocLuminance:
        return "luminance";
    case TOrvoChannel::ocRed:
        return "red";
    case TOrvoChannel::ocGreen:
        return "green";
    case TOrvoChannel::ocBlue:
        return "blue";
    }
    return "?";
}

namespace
{

const TDoubleImage& ColourPlane(const TOrvoRawImage& img, TOrvoChannel c)
{
    return c == TOrvoChannel::ocGreen ? img.Green : c == TOrvoChannel::ocBlue ? img.Blue : img.Red;
}

// The colour plane with the largest 5 % .. 99.5 % spread; ties go to red, then green.
TOrvoChannel WidestPlane(const TOrvoRawImage& img)
{
    TOrvoChannel used = TOrvoChannel::ocGreen;
    double best = -1;
    for (TOrvoChannel c : {TOrvoChannel::ocRed, TOrvoChannel::ocGreen, TOrvoChannel::ocBlue})
    {
        const TDoubleImage& p = ColourPlane(img, c);
        const double spread = ImagePercentile(p, 99.5) - ImagePercentile(p, 5);
        if (spread > best)
        {
            used = c;
            best = spread;
        }
    }
    return used;
}

} // namespace

bool ExtractChannel(const TOrvoRawImage& img, TOrvoChannel channel, TDoubleImage& plane, TOrvoChannel& used)
{
    plane.Clear();
    used = channel;
    if (MatrixWidth(img.Red) == 0)
        return false;
    if (!img.IsColour)
    {
        plane = img.Red.Clone();
        used = TOrvoChannel::ocLuminance;
        return true;
    }
    if (channel == TOrvoChannel::ocAuto)
        used = WidestPlane(img);
    if (used == TOrvoChannel::ocLuminance)
    {
        const int32_t w = MatrixWidth(img.Red), h = MatrixHeight(img.Red);
        plane.Assign(h, w);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c)
                plane[r][c] = 0.299 * img.Red[r][c] + 0.587 * img.Green[r][c] + 0.114 * img.Blue[r][c];
        return true;
    }
    plane = ColourPlane(img, used).Clone();
    return true;
}

bool SubtractDarkFrame(TDoubleImage& image, const TDoubleImage& dark, std::string& msg, double saturation)
{
    msg.clear();
    if (MatrixWidth(image) != MatrixWidth(dark) || MatrixHeight(image) != MatrixHeight(dark) || image.Empty())
    {
        msg = "the dark frame has a different size (" + SizeText(MatrixWidth(dark)) + " x " +
              SizeText(MatrixHeight(dark)) + ", image " + SizeText(MatrixWidth(image)) + " x " +
              SizeText(MatrixHeight(image)) + ")";
        return false;
    }
    const double pedestal = ImagePercentile(dark, 50);
    const double limit = saturation > 0 ? 0.995 * saturation : std::numeric_limits<double>::infinity();
    double* v = image.Data();
    const double* d = dark.Data();
    for (size_t i = 0, n = image.Size(); i < n; ++i)
        if (v[i] < limit)
            v[i] = std::max(0.0, v[i] - d[i] + pedestal);
    return true;
}

namespace
{

// The robust noise of neighbouring differences (sampled on about 200 000 pixels); 0 with fewer
// than 16 differences.
// Ascending with NaN after every number: a total order, so sorting samples that hold NaN stays
// well defined.
bool NaNLastLess(double a, double b)
{
    return a < b || (std::isnan(b) && !std::isnan(a));
}

double HotPixelSigma(const TDoubleImage& image, bool& enough)
{
    const int32_t h = image.Height(), w = image.Width();
    const int32_t step = int32_t(std::max<int64_t>(1, platform::Round(std::sqrt(double(w) * double(h) / 200000))));
    TDoubleVector d;
    for (int32_t r = 0; r < h; r += step)
        for (int32_t c = 0; c < w - 1; c += step)
            d.push_back(std::fabs(image[r][c + 1] - image[r][c]));
    enough = d.size() >= 16;
    if (!enough)
        return 0;
    std::sort(d.begin(), d.end(), NaNLastLess);
    const double sigma = 1.4826 * d[d.size() / 2] / 1.4142135623730951;
    return sigma <= 0 ? 1e-9 : sigma;
}

struct THotPixel
{
    int32_t Row, Column;
    double Value;
};

} // namespace

int32_t RemoveHotPixels(TDoubleImage& image, double k)
{
    const int32_t h = image.Height(), w = image.Width();
    if (h < 3 || w < 3)
        return 0;
    bool enough = false;
    const double t = k * HotPixelSigma(image, enough);
    if (!enough)
        return 0;
    // Replacements are collected and written at the end, so every decision sees the input.
    std::vector<THotPixel> hot;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
        {
            const double v = image[r][c];
            const bool left = c == 0 || v - image[r][c - 1] > t;
            const bool right = c == w - 1 || v - image[r][c + 1] > t;
            if (!left || !right)
                continue;
            std::array<double, 8> n;
            size_t count = 0;
            for (int32_t dr = -1; dr <= 1; ++dr)
                for (int32_t dc = -1; dc <= 1; ++dc)
                    if (dr != 0 || dc != 0)
                        n[count++] = image[std::clamp(r + dr, 0, h - 1)][std::clamp(c + dc, 0, w - 1)];
            const auto [mn, mx] = std::minmax_element(n.begin(), n.end());
            if (v - *mx > t && v - *mx > 0.8 * (v - *mn))
            {
                std::sort(n.begin(), n.end(), NaNLastLess);
                hot.push_back({r, c, (n[3] + n[4]) / 2});
            }
        }
    for (const THotPixel& p : hot)
        image[p.Row][p.Column] = p.Value;
    return int32_t(hot.size());
}

} // namespace framework
