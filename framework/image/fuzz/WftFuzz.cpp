// libFuzzer target of the .wft reader: the bytes as a plain file, then the same bytes wrapped in
// the internal form (scrambled and Base64-encoded), each read with the file's own grid size and
// with a small fixed grid and a Zernike fit. The reader answers every input with a text; a crash,
// a sanitizer report or an escaping exception is a finding.

#include "framework/image/OrvoWft.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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
        const std::string path = (dir / ("orvo-wft-fuzz-" + std::to_string(std::random_device{}()) + ".wft")).string();
        static struct TRemove
        {
            std::string Path;
            ~TRemove() { std::filesystem::remove(Path); }
        } remover{path};
        return path;
    }();
    return name;
}

void Write(const std::string& file, const uint8_t* data, size_t size)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void ReadBoth(const std::string& file)
{
    framework::TOrvoWftData data;
    framework::LoadWft(file, 0, 0, data);
    framework::LoadWft(file, 32, 3, data);
    framework::IsInternalWft(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& file = ScratchFile();
    Write(file, data, size);
    ReadBoth(file);
    std::string error;
    framework::ConvertWftToInternal(file, error);
    ReadBoth(file);
    return 0;
}
