/*
 * Decodes PNG files into 16-bit colour planes, or into indices plus a palette. Both entry points
 * open the file and read the header through the same setup; the full read then checks the declared
 * size against the file, sizes the image, lets libpng fill one buffer and converts it pixel by
 * pixel. A libpng error jumps back into the helper that was running, which returns false, and its
 * caller throws the saved text.
 */
#include "framework/image/ImageLoadDecoders.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Files.h"

#include <bit>
#include <cstring>
#include <png.h>
#include <vector>

namespace framework::imageload
{

namespace
{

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

    TPngState() = default;
    TPngState(const TPngState&) = delete;
    TPngState& operator=(const TPngState&) = delete;
    // Also copes with a setup that stopped halfway, since libpng accepts null pointers here.
    ~TPngState() { png_destroy_read_struct(&Png, &Info, nullptr); }
};

void PngError(png_structp png, png_const_charp text)
{
    // The text is copied before the jump, because it may lie in a stack frame that the jump
    // discards.
    auto* s = static_cast<TPngState*>(png_get_error_ptr(png));
    std::snprintf(s->Error, sizeof s->Error, "%s", text ? text : "PNG error");
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

bool PngReadInfo(TPngState& s, FILE* f)
{
    // The jump target is valid only while this function runs, so each helper that calls libpng
    // sets its own.
    if (setjmp(png_jmpbuf(s.Png)))
        return false;
    png_init_io(s.Png, f);
    png_read_info(s.Png, s.Info);
    int interlace = 0;
    png_get_IHDR(s.Png, s.Info, &s.Width, &s.Height, &s.BitDepth, &s.ColourType, &interlace, nullptr, nullptr);
    // Indices are only unpacked, keeping their values, while low-depth grey is also scaled: a
    // 1-bit sample of 1 becomes 255. BitDepth keeps the stored depth either way.
    if (s.ColourType == PNG_COLOR_TYPE_PALETTE)
        png_set_packing(s.Png); // one byte per index
    else if (s.ColourType == PNG_COLOR_TYPE_GRAY && s.BitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(s.Png);
    if (s.ColourType & PNG_COLOR_MASK_ALPHA)
        png_set_strip_alpha(s.Png);
    if (s.BitDepth == 16 && std::endian::native == std::endian::little)
        png_set_swap(s.Png); // PNG words are big-endian; we read them in host order
    s.Passes = png_set_interlace_handling(s.Png);
    // Must follow all the transformations above: it applies them to the row layout, and RowBytes
    // is right only afterwards.
    png_read_update_info(s.Png, s.Info);
    s.RowBytes = png_get_rowbytes(s.Png, s.Info);
    return true;
}

bool PngReadRows(TPngState& s, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(s.Png)))
        return false;
    png_read_image(s.Png, rows);
    // Reads on to the end chunk, so a file cut off after its pixels fails too.
    png_read_end(s.Png, nullptr);
    return true;
}

// libpng set up on `f` with the picture's header read.
void StartPng(TPngState& s, FILE* f)
{
    // libpng keeps the address of `s` for the error handler, so the state must stay where it is;
    // its copying is disabled.
    s.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, PngError, PngWarning);
    if (s.Png)
        s.Info = png_create_info_struct(s.Png);
    if (!s.Png || !s.Info)
        throw platform::Exception("libpng could not be initialised");
    if (!PngReadInfo(s, f))
        throw platform::Exception(s.Error);
}

} // namespace

TPictureSize ReadPngSize(const std::string& fileName)
{
    TCFile file(fileName);
    // Declared after the file, so libpng is torn down while its stream is still open.
    TPngState s;
    StartPng(s, file.Get());
    return {s.Width, s.Height};
}

void ReadPng(const std::string& fileName, TOrvoCaptureImage& img)
{
    TCFile file(fileName);
    TPngState s;
    StartPng(s, file.Get());
    CheckPictureSize(fileName, s.Width, s.Height, 1100, true);
    // Deflate turns one byte into at most 1032: the rows (a filter byte each) must come from what
    // the file holds, before anything is allocated for them.
    const int storedChannels = s.ColourType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                               : s.ColourType == PNG_COLOR_TYPE_RGB        ? 3
                               : s.ColourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                           : 1;
    const int64_t storedRow = (int64_t(s.Width) * s.BitDepth * storedChannels + 7) / 8;
    const int64_t rowsBytes = int64_t(s.Height) * (1 + storedRow);
    // An 8-bit RGB picture of 1000 x 1000 needs 1000 x 3001 = 3,001,000 bytes, so a file under
    // 2,908 bytes is refused, though the pixel check above lets it through.
    if (rowsBytes > platform::QueryFileInfo(fileName).size * 1032)
        FailTooShort(s.Width, s.Height);
    SizeCapture(img, fileName, s.Width, s.Height);
    // Sized by the transformed rows, which can differ from the stored ones: alpha is gone and
    // low-depth samples take a byte each.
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
    // Alpha was stripped while decoding, so the rows hold three samples per pixel or one.
    const int channels = (s.ColourType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint16_t v[3];
            for (int c = 0; c < channels; ++c)
            {
                const size_t i = size_t(x) * size_t(channels) + size_t(c);
                // Copied bytewise, as the row is a plain byte buffer. For RGB, x = 2 and c = 1
                // give i = 7, so the word lies at bytes 14 and 15.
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

} // namespace framework::imageload
