// JSON image answers through the fast scan and, where it declines, the general path. The
// samples may only be grown to the shape that the answer really holds.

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
        DecodeJsonImage(body, 200, pixels, image);
        if (size_t(image.Width) * size_t(image.Height) * size_t(image.Planes) > pixels.size() ||
            (image.Planes != 1 && image.Planes != 3))
            std::abort();
    }
    catch (const EAlpacaError&)
    {
    }
    // A regular image has at least a digit and a separator per sample.
    if (pixels.size() > size)
        std::abort();
    return 0;
}
