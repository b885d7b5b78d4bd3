#pragma once
// The raster decoders behind LoadImageFile (libpng, libtiff, libjpeg, stb_image), private to
// this folder: nothing outside framework/image includes this header.
//
// Each reader decodes a whole picture into a TOrvoCaptureImage as 16-bit words (8-bit sources as
// v x 257), paletted pictures as indices plus palette, and raises platform::Exception with the
// decoder's text on any failure. A declared size above the limit, or more than the file can
// hold, is refused before anything is allocated for it.

#include "framework/image/OrvoImageLoad.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace framework::imageload
{

// Refuses a declared size without pixels, above the limit of 500 megapixels, or with more pixels
// than `pixelsPerByte` for each byte of the file (pictures up to 16 megapixels pass that test
// when `smallAlwaysFit`, for codecs whose densest data we cannot bound).
void CheckPictureSize(const std::string& fileName, int64_t width, int64_t height, int64_t pixelsPerByte,
                      bool smallAlwaysFit);
// The same for a source of `sourceBytes` bytes (a picture in memory).
void CheckPictureBytes(int64_t sourceBytes, int64_t width, int64_t height, int64_t pixelsPerByte,
                       bool smallAlwaysFit);
// The one check before a picture is sized, for codecs that pack at most about a thousand pixels
// into a byte (deflate's limit is 1032:1); then sizes the planes.
void SizeCapture(TOrvoCaptureImage& img, const std::string& fileName, int64_t width, int64_t height);
void SizeCaptureBytes(TOrvoCaptureImage& img, int64_t sourceBytes, int64_t width, int64_t height);
// "the file is too short for a picture of W x H pixels"
[[noreturn]] void FailTooShort(int64_t width, int64_t height);

inline uint16_t Word8(uint8_t v)
{
    return uint16_t(v * 257);
}

// A C stream for the decoders that read through stdio; raises when the file cannot be opened.
class TCFile
{
public:
    explicit TCFile(const std::string& name);
    ~TCFile() { std::fclose(f_); }
    TCFile(const TCFile&) = delete;
    TCFile& operator=(const TCFile&) = delete;
    FILE* Get() const { return f_; }

private:
    FILE* f_;
};

// The width and height a picture's header declares.
struct TPictureSize
{
    int64_t Width = 0, Height = 0;
};

void ReadPng(const std::string& fileName, TOrvoCaptureImage& img);
void ReadTiff(const std::string& fileName, TOrvoCaptureImage& img);
void ReadJpeg(const std::string& fileName, TOrvoCaptureImage& img);
void ReadBmp(const std::string& fileName, TOrvoCaptureImage& img);

// The size each reader above would decode, from the header alone: no pixel is read or allocated.
TPictureSize ReadPngSize(const std::string& fileName);
TPictureSize ReadTiffSize(const std::string& fileName);
TPictureSize ReadJpegSize(const std::string& fileName);
TPictureSize ReadBmpSize(const std::string& fileName);

} // namespace framework::imageload
