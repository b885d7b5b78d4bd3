// LoadImageFile over arbitrary bytes: the first byte chooses the file's extension (so every
// decoder - PNG, TIFF, JPEG, BMP, FITS, XISF, RAW - sees the rest), the rest is the file. A load
// may fail with its message; it must never crash, hang or allocate what the file does not hold.

#include "framework/image/OrvoImageLoad.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

const char* const kExtensions[] = {".png", ".tif", ".jpg", ".bmp", ".fits", ".xisf", ".dng", ".jpeg"};

std::string ScratchFile(const char* ext)
{
    static std::string base = []
    {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/orvo-imageload-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    return base + "/input" + ext;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string file = ScratchFile(kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])]);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    framework::TOrvoRawImage img;
    std::string msg;
    framework::LoadImageFile(file, img, msg);
    std::remove(file.c_str());
    return 0;
}
