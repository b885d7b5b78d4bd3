// LoadSHSetFile over arbitrary file contents. The bytes go to one scratch file of this process
// (a unique name in the system's temporary folder), which the loader then reads.

#include "platform/os/Files.h"
#include "shartman/engine/SHSet.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

const std::string& ScratchFile()
{
    static const std::string name = []
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string n = platform::CreateUniqueFile(std::string(tmp && *tmp ? tmp : "/tmp") + "/shset-fuzz-XXXXXX");
        std::atexit([] { std::remove(ScratchFile().c_str()); });
        return n;
    }();
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& file = ScratchFile();
    if (file.empty() || !platform::WriteWholeFile(file, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    shartman::TSHMeasurement m;
    std::string error;
    const bool ok = shartman::LoadSHSetFile(file, m, error);
    if (m.Images.size() > 200 || (ok && !error.empty()) || (!ok && error.empty()))
        __builtin_trap();
    return 0;
}
