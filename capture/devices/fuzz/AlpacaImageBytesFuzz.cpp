// ImageBytes answers with lying headers: sizes, offsets, types and error texts from the input.

#include "capture/devices/uAlpacaClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    TFramePixels pixels;
    TAlpacaImage image;
    try
    {
        DecodeImageBytes(body, pixels, image);
        if (size_t(image.Width) * size_t(image.Height) * size_t(image.Planes) > pixels.size())
            std::abort();
    }
    catch (const EAlpacaError&)
    {
    }
    // Never more samples than the body has bytes for.
    if (pixels.size() > size)
        std::abort();
    return 0;
}
