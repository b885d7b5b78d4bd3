// Arbitrary text as the ASCOM profile (AscomProfile.ini in the configuration folder): listing the
// drivers of each device type and looking up ProgIDs never crash, and a list names every driver
// with a ProgID and a name, each ProgID once (ASCII case-blind). No library is loaded.

#include "platform/classlib/Strings.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/DispatchObject.h"
#include "platform/os/Files.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

struct TScratch
{
    std::string Folder = platform::CreateUniqueFolder(
                             (std::filesystem::temp_directory_path() / "orvo-ascomprofile-fuzz-XXXXXX").string()) +
                         "/";
    ~TScratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TScratch scratch;
    const std::string file = scratch.Folder + "AscomProfile.ini";
    if (!platform::WriteWholeFile(file, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    for (const char* type : {"Camera", "Telescope", "Focuser", "FilterWheel", ""})
    {
        const auto drivers = platform::com::ListRegisteredDrivers(file, type);
        for (size_t i = 0; i < drivers.size(); ++i)
        {
            if (drivers[i].ProgID.empty() || drivers[i].Name.empty())
                std::abort();
            for (size_t j = 0; j < i; ++j)
                if (platform::SameText(drivers[i].ProgID, drivers[j].ProgID))
                    std::abort();
            (void)platform::com::ProgIdRegistered(file, drivers[i].ProgID);
        }
    }
    (void)platform::com::ProgIdRegistered(file, "ASCOM.Utilities.Chooser");
    return 0;
}
