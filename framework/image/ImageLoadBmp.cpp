#include "framework/image/ImageLoadDecoders.h"
#include "platform/classlib/Exception.h"

#include <stb_image.h>

namespace framework::imageload
{

namespace
{

// -- BMP (stb_image). stb would decode any format it knows, so the BMP signature is checked
// first: a file named .bmp is read only when it is one.

} // namespace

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

} // namespace framework::imageload
