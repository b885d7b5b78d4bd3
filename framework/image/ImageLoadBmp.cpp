#include "framework/image/ImageLoadDecoders.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Files.h"

#include <cstdint>
#include <cstdio>
#include <stb_image.h>

namespace framework::imageload
{

namespace
{

// -- BMP (stb_image). stb would decode any format it knows, so the BMP signature is checked
// first: a file named .bmp is read only when it is one.

// The BMP headers' geometry, read by us: stb_image would take a top-down picture (negative
// height) for an empty one and fill missing rows with black.
struct TBmpLayout
{
    int64_t Width = 0;
    int64_t Height = 0;      // rows, whatever their order
    __int128 PixelBytes = 0; // the stored rows, when uncompressed; 0 otherwise (128 bits: any header)
};

uint32_t Le(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

TBmpLayout ReadBmpLayout(const std::string& fileName)
{
    TCFile file(fileName);
    uint8_t h[54] = {};
    const size_t got = std::fread(h, 1, sizeof h, file.Get());
    if (got < 26 || h[0] != 'B' || h[1] != 'M')
        throw platform::Exception("not a BMP file");
    const uint32_t dataOffset = Le(h + 10, 4);
    const uint32_t infoSize = Le(h + 14, 4);
    TBmpLayout b;
    int64_t bits = 0, compression = 0;
    if (infoSize == 12) // the OS/2 header: 16-bit sizes
    {
        b.Width = Le(h + 18, 2);
        b.Height = Le(h + 20, 2);
        bits = Le(h + 24, 2);
    }
    else
    {
        if (got < 34)
            throw platform::Exception("not a BMP file");
        b.Width = int32_t(Le(h + 18, 4));
        b.Height = int32_t(Le(h + 22, 4));
        if (b.Height < 0)
            b.Height = -b.Height;
        bits = Le(h + 28, 2);
        compression = Le(h + 30, 4);
    }
    if (b.Width > 0 && b.Height > 0)
        CheckPictureSize(fileName, b.Width, b.Height, 1100, true);
    // Uncompressed rows (BI_RGB, BI_BITFIELDS) are padded to four bytes and must all be in the file.
    if (compression == 0 || compression == 3)
        b.PixelBytes = (__int128(b.Width) * bits + 31) / 32 * 4 * b.Height;
    if (b.Width > 0 && b.Height > 0 && dataOffset + b.PixelBytes > platform::QueryFileInfo(fileName).size)
        FailTooShort(b.Width, b.Height);
    return b;
}

} // namespace

TPictureSize ReadBmpSize(const std::string& fileName)
{
    const TBmpLayout layout = ReadBmpLayout(fileName);
    return {layout.Width, layout.Height};
}

void ReadBmp(const std::string& fileName, TOrvoCaptureImage& img)
{
    const TBmpLayout layout = ReadBmpLayout(fileName);
    SizeCapture(img, fileName, layout.Width, layout.Height);
    int w = 0, h = 0, n = 0;
    stbi_uc* data = stbi_load(fileName.c_str(), &w, &h, &n, 3);
    if (data == nullptr)
        throw platform::Exception(stbi_failure_reason());
    if (w != layout.Width || h != layout.Height)
    {
        stbi_image_free(data);
        throw platform::Exception("BMP size differs from its header");
    }
    for (size_t i = 0, count = size_t(w) * size_t(h); i < count; ++i)
    {
        img.RedPlane[i] = Word8(data[3 * i]);
        img.GreenPlane[i] = Word8(data[3 * i + 1]);
        img.BluePlane[i] = Word8(data[3 * i + 2]);
    }
    stbi_image_free(data);
}

} // namespace framework::imageload
