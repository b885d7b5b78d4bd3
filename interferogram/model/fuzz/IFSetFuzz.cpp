// libFuzzer target of the set-file reader: the bytes as a set file. A set that loads is saved,
// loaded and saved again, and both saves must give the same bytes (the writer's own output must
// read back as it was written). A crash, a sanitizer report, an escaping exception or a round
// trip that changes the file is a finding.

#include "interferogram/model/IFSet.h"
#include "platform/os/Files.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace
{

// One scratch folder per fuzzing process.
const std::string& ScratchDir()
{
    static const std::string name = []
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::filesystem::path base =
            runtime && *runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
        const std::filesystem::path dir = base / ("orvo-ifset-fuzz-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        static struct TRemove
        {
            std::filesystem::path Path;
            ~TRemove() { std::filesystem::remove_all(Path); }
        } remover{dir};
        return dir.string() + "/";
    }();
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = ScratchDir() + "in.ifset", first = ScratchDir() + "a.ifset",
                      second = ScratchDir() + "b.ifset";
    platform::WriteWholeFile(input, std::string(reinterpret_cast<const char*>(data), size));
    interferogram::TIFMeasurement m;
    std::string error;
    if (!interferogram::LoadIFSet(input, m, error))
        return 0;
    interferogram::SaveIFSet(m, first);
    if (!interferogram::LoadIFSet(first, m, error))
        std::abort();
    interferogram::SaveIFSet(m, second);
    std::string a, b;
    if (!platform::ReadWholeFile(first, a) || !platform::ReadWholeFile(second, b) || a != b)
        std::abort();
    return 0;
}
