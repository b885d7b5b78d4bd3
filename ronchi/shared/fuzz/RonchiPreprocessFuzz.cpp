// LoadRonchigram over arbitrary bytes: every input is written under each supported extension in
// turn (PNG, TIFF, JPEG, BMP and the FITS names), so that every reader sees it. A load may fail
// with its message; it must never crash, hang or allocate what the file does not hold.

#include "ronchi/shared/RonchiPreprocess.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

const char* const kExtensions[] = {".png", ".tif", ".tiff", ".jpg", ".jpeg", ".bmp", ".fit", ".fits", ".fts"};

const std::string& ScratchFolder()
{
    static const std::string folder = []
    {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/orvo-ronchi-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* ext : kExtensions)
    {
        const std::string file = ScratchFolder() + "/input" + ext;
        FILE* f = std::fopen(file.c_str(), "wb");
        if (f == nullptr)
            return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        ronchi::TRonchiRawImage image;
        std::string error;
        ronchi::LoadRonchigram(file, image, error);
        std::remove(file.c_str());
    }
    return 0;
}
