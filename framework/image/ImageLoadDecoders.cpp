/*
 * Holds the size checks, the sizing step and the file opening that the decoders share. The
 * variants taking a file name look up the file's size and hand over to the byte-count variants,
 * which do the work. Sizing runs the checks first, so the planes are set up only for a width and
 * height that passed.
 */
#include "framework/image/ImageLoadDecoders.h"

#include "framework/image/OrvoPictureLimit.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace framework::imageload
{

namespace
{

constexpr int64_t kMaxRasterPixels = 500000000;
constexpr int64_t kMaxPixelsPerFileByte = 1100;
constexpr int64_t kAlwaysAcceptedPixels = int64_t(1) << 24;

} // namespace

void FailTooShort(int64_t width, int64_t height)
{
    throw platform::Exception("the file is too short for a picture of " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels");
}

void CheckPictureSize(const std::string& fileName, int64_t width, int64_t height, int64_t pixelsPerByte,
                      bool smallAlwaysFit)
{
    CheckPictureBytes(platform::QueryFileInfo(fileName).size, width, height, pixelsPerByte, smallAlwaysFit);
}

void CheckPictureBytes(int64_t sourceBytes, int64_t width, int64_t height, int64_t pixelsPerByte, bool smallAlwaysFit)
{
    if (width < 1 || height < 1)
        throw platform::Exception("the picture has no pixels");
    CheckPictureLimit(width, height);
    // Testing each side first keeps the product within 64 bits: two sides of 500,000,000 give
    // 2.5e17.
    if (width > kMaxRasterPixels || height > kMaxRasterPixels || width * height > kMaxRasterPixels)
        throw platform::Exception("The image is too large for this application.");
    const int64_t fileBytes = sourceBytes;
    const int64_t floor = smallAlwaysFit ? kAlwaysAcceptedPixels : 0;
    // At 1100 pixels per byte a 10,000-byte file allows 11,000,000 pixels; with the floor it may
    // declare up to 16,777,216.
    if (width * height > std::max(floor, fileBytes * pixelsPerByte))
        FailTooShort(width, height);
}

void SizeCapture(TOrvoCaptureImage& img, const std::string& fileName, int64_t width, int64_t height)
{
    SizeCaptureBytes(img, platform::QueryFileInfo(fileName).size, width, height);
}

void SizeCaptureBytes(TOrvoCaptureImage& img, int64_t sourceBytes, int64_t width, int64_t height)
{
    CheckPictureBytes(sourceBytes, width, height, kMaxPixelsPerFileByte, true);
    // Each side is at most 500,000,000 here, so narrowing to 32 bits loses nothing.
    img.SetSize(int32_t(width), int32_t(height));
}

TCFile::TCFile(const std::string& name) : f_(std::fopen(name.c_str(), "rb"))
{
    // A throwing constructor runs no destructor, so fclose never gets the null stream.
    if (f_ == nullptr)
        throw platform::Exception("Cannot open file \"" + name + "\". " + std::strerror(errno));
}

} // namespace framework::imageload
