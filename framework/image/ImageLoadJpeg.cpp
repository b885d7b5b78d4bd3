#include "framework/image/ImageLoadDecoders.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <jpeglib.h>
// after jpeglib.h, which it needs
#include <jerror.h>
#include <vector>

namespace framework::imageload
{

namespace
{

// -- JPEG (libjpeg). Its default error handler ends the process; ours jumps back instead, from
// functions that hold only trivially destructible locals.

struct TJpegState
{
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};
    std::jmp_buf Jump;
    char Error[JMSG_LENGTH_MAX] = "";
    bool Created = false;
    bool Truncated = false; // libjpeg met the end of the file and went on with grey

    TJpegState() = default;
    TJpegState(const TJpegState&) = delete;
    TJpegState& operator=(const TJpegState&) = delete;
    ~TJpegState()
    {
        if (Created)
            jpeg_destroy_decompress(&Info);
    }
};

void JpegErrorExit(j_common_ptr info)
{
    auto* s = reinterpret_cast<TJpegState*>(info->client_data);
    (*info->err->format_message)(info, s->Error);
    std::longjmp(s->Jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}

// A file that ends early is only a warning to libjpeg, which fills the missing lines with grey;
// for us it is a damaged file.
void JpegEmitMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return;
    auto* s = reinterpret_cast<TJpegState*>(info->client_data);
    if (info->err->msg_code == JWRN_JPEG_EOF && !s->Truncated)
    {
        s->Truncated = true;
        (*info->err->format_message)(info, s->Error);
    }
    ++info->err->num_warnings;
}

// `f` is the source file, or nullptr for the memory block `data` of `size` bytes.
bool JpegReadHeader(TJpegState& s, FILE* f, const uint8_t* data, size_t size)
{
    s.Info.err = jpeg_std_error(&s.Errors);
    s.Errors.error_exit = JpegErrorExit;
    s.Errors.output_message = JpegOutputMessage;
    s.Errors.emit_message = JpegEmitMessage;
    s.Info.client_data = &s;
    if (setjmp(s.Jump))
        return false;
    jpeg_create_decompress(&s.Info);
    s.Created = true;
    if (f != nullptr)
        jpeg_stdio_src(&s.Info, f);
    else
        jpeg_mem_src(&s.Info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&s.Info, TRUE);
    if (s.Info.jpeg_color_space == JCS_GRAYSCALE)
        s.Info.out_color_space = JCS_GRAYSCALE;
    else if (s.Info.jpeg_color_space == JCS_CMYK || s.Info.jpeg_color_space == JCS_YCCK)
        s.Info.out_color_space = JCS_CMYK;
    else
        s.Info.out_color_space = JCS_RGB;
    return true;
}

bool JpegStartDecompress(TJpegState& s)
{
    if (setjmp(s.Jump))
        return false;
    jpeg_start_decompress(&s.Info);
    return !s.Truncated;
}

bool JpegReadRows(TJpegState& s, uint8_t* data, size_t rowBytes)
{
    if (setjmp(s.Jump))
        return false;
    while (s.Info.output_scanline < s.Info.output_height)
    {
        JSAMPROW row = data + size_t(s.Info.output_scanline) * rowBytes;
        jpeg_read_scanlines(&s.Info, &row, 1);
        if (s.Truncated)
            return false;
    }
    jpeg_finish_decompress(&s.Info);
    return !s.Truncated;
}

} // namespace

namespace
{

// Decodes from a file (`f`) or a memory block; `sourceBytes` bounds the picture size it may declare.
void DecodeJpeg(FILE* f, const uint8_t* data, size_t size, int64_t sourceBytes,
                TOrvoCaptureImage& img)
{
    TJpegState s;
    if (!JpegReadHeader(s, f, data, size))
        throw platform::Exception(s.Error);
    // Checked before libjpeg allocates anything for the picture (a progressive file holds all its
    // coefficients in memory): a Huffman-coded scan spends at least one bit on each 8 x 8 block,
    // so no more than 512 pixels come from one byte.
    if (s.Info.arith_code)
        CheckPictureBytes(sourceBytes, s.Info.image_width, s.Info.image_height, 1100, true);
    else
        CheckPictureBytes(sourceBytes, s.Info.image_width, s.Info.image_height, 512, false);
    // And libjpeg's own memory is capped at what such a picture can need.
    const int64_t pictureBytes = int64_t(s.Info.image_width) * s.Info.image_height * s.Info.num_components;
    s.Info.mem->max_memory_to_use = long(std::min((int64_t(64) << 20) + 4 * pictureBytes, int64_t(4) << 30));
    if (!JpegStartDecompress(s))
        throw platform::Exception(s.Error);
    const int w = int(s.Info.output_width), h = int(s.Info.output_height), n = s.Info.output_components;
    SizeCaptureBytes(img, sourceBytes, w, h);
    const size_t rowBytes = size_t(w) * size_t(n);
    std::vector<uint8_t> pixels(rowBytes * size_t(h));
    if (!JpegReadRows(s, pixels.data(), rowBytes))
        throw platform::Exception(s.Error);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint8_t* p = pixels.data() + size_t(y) * rowBytes + size_t(x) * size_t(n);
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

} // namespace

TPictureSize ReadJpegSize(const std::string& fileName)
{
    TCFile file(fileName);
    TJpegState s;
    if (!JpegReadHeader(s, file.Get(), nullptr, 0))
        throw platform::Exception(s.Error);
    return {s.Info.image_width, s.Info.image_height};
}

void ReadJpeg(const std::string& fileName, TOrvoCaptureImage& img)
{
    TCFile file(fileName);
    DecodeJpeg(file.Get(), nullptr, 0, platform::QueryFileInfo(fileName).size, img);
}

} // namespace framework::imageload

namespace framework
{

void ReadJpegMemory(const uint8_t* data, size_t size, TOrvoCaptureImage& img)
{
    if (data == nullptr || size == 0)
        throw platform::Exception("the JPEG data is empty");
    imageload::DecodeJpeg(nullptr, data, size, int64_t(size), img);
}

} // namespace framework
