// libFuzzer target of the set-file reader together with the merge: the bytes as a set file. A set
// that loads is saved over a copy of the input (so the merge carries the input's foreign sections
// over), loaded again and saved again; both saves must give the same bytes. A crash, a sanitizer
// report, an escaping exception or a round trip that changes the file is a finding; a save that the
// machine cannot write (a full disk) is not.

#include "foucault/engine/FoucaultSet.h"
#include "platform/classlib/Exception.h"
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
        const std::filesystem::path dir = base / ("orvo-foucaultset-fuzz-" + std::to_string(std::random_device{}()));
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
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string in = ScratchDir() + "in.foucaultset", first = ScratchDir() + "a.foucaultset",
                      second = ScratchDir() + "b.foucaultset";
    platform::WriteWholeFile(in, input);
    foucault::TFoucaultMeasurement m;
    std::string error;
    if (!foucault::LoadFoucaultSet(in, m, error))
        return 0;
    std::string a, b;
    try
    {
        platform::WriteWholeFile(first, input);
        foucault::SaveFoucaultSet(m, first);
        if (!platform::ReadWholeFile(first, a))
            return 0;
        if (!foucault::LoadFoucaultSet(first, m, error))
            std::abort();
        platform::WriteWholeFile(second, a);
        foucault::SaveFoucaultSet(m, second);
    }
    catch (const platform::EInOutError&)
    {
        return 0;
    }
    if (!platform::ReadWholeFile(second, b) || a != b)
        std::abort();
    return 0;
}
