// libFuzzer target of the FITS readers: both header parsers on the bytes in memory, then the plane
// reader and the colour reader under every layout on the same bytes as a file. The readers may
// only fail with their own exception; anything else (a crash, a sanitizer report, another
// exception type such as std::bad_alloc from an unchecked size) is a finding.

#include "framework/image/FitsSimple.h"
#include "platform/classlib/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace
{

// One scratch file per fuzzing process, rewritten for every input.
const std::string& ScratchFile()
{
    static const std::string name = []
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::filesystem::path dir =
            runtime && *runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
        std::random_device rd;
        const std::string path = (dir / ("orvo-fits-fuzz-" + std::to_string(rd()) + ".fits")).string();
        static struct TRemove
        {
            std::string Path;
            ~TRemove() { std::filesystem::remove(Path); }
        } remover{path};
        return path;
    }();
    return name;
}

void ParseHeaders(const std::string& bytes)
{
    framework::TFitsHeader h;
    framework::TFitsColorInfo info;
    std::istringstream tolerant(bytes);
    if (framework::ReadFitsHeader(tolerant, h))
    {
        try
        {
            for (int i = 0; i < 4; ++i)
                framework::ReadFitsSample(tolerant, h);
        }
        catch (const platform::Exception&)
        {
        }
    }
    std::istringstream strict(bytes);
    try
    {
        framework::ParseFitsHeaderStream(strict, h, info);
    }
    catch (const platform::Exception&)
    {
    }
}

void ReadFile(const std::string& file)
{
    try
    {
        framework::TDoubleImage plane;
        framework::TFitsHeader h;
        framework::LoadFitsPlane(file, plane, h);
        framework::FitsInfoText(h);
        framework::FitsWarnings(h, 3.76, 2);
    }
    catch (const platform::Exception&)
    {
    }
    // Every layout with the file's own pattern, then a forced mosaic with a pattern of the options.
    for (int run = 0; run < 6; ++run)
    {
        try
        {
            framework::TFitsRGBImage rgb;
            framework::TFitsHeader h;
            framework::TFitsColorInfo info;
            framework::TFitsColorOptions options;
            options.Layout = run < 5 ? framework::TFitsColorLayout(run) : framework::TFitsColorLayout::fclBayer;
            options.BayerPattern = run < 5 ? "" : "gbrg";
            options.BayerXOffset = run;
            framework::DecodeFitsColour(file, rgb, h, info, options);
        }
        catch (const platform::Exception&)
        {
        }
    }
    framework::FitsExposureOf(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ParseHeaders(bytes);
    {
        std::ofstream out(ScratchFile(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    ReadFile(ScratchFile());
    return 0;
}
