// LoadRasterLuminance over arbitrary bytes: the first byte chooses the file's extension (PNG,
// TIFF in both spellings, or one the loader refuses unread), the rest is the file. A load may
// raise its reader's message; it must never crash, hang or read outside a buffer.

#include "roddier/shared/RasterLuminanceLoad.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>

namespace
{

const char* const kExtensions[] = {".png", ".tif", ".tiff", ".PNG", ".jpg"};

std::string ScratchFile(const char* ext)
{
    static std::string base = []
    {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/orvo-luminance-fuzz-XXXXXX";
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
    roddier::TDoubleImage image;
    std::string info;
    try
    {
        roddier::LoadRasterLuminance(file, image, info);
    }
    catch (const std::exception&)
    {
    }
    std::remove(file.c_str());
    return 0;
}
