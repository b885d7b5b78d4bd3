// TRonchiImageSet::LoadFromFile over arbitrary bytes: a set file may be refused with its message
// or read with defaults, but never crash or hang; a set that reads is saved and read once more.

#include "ronchi/shared/RonchiImageSet.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

// One input file per fuzzing process, beside its saved copy.
std::string InputFile()
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/orvo-ronchiset-fuzz-" + std::to_string(getpid()) + ".ronchiset";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string file = InputFile();
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ronchi::TRonchiImageSet set;
    std::string error;
    if (set.LoadFromFile(file, error))
    {
        const std::string copy = file + ".copy.ronchiset";
        std::remove(copy.c_str());
        set.SaveToFile(copy);
        ronchi::TRonchiImageSet again;
        if (!again.LoadFromFile(copy, error) || again.Count() != set.Count())
            std::abort();
    }
    return 0;
}
