// Arbitrary text as a module's result.ini, read as the controller reads a finished run: nothing
// may crash, the record names only files inside the run's folder, holds at most the allowed
// number of key lines, and its one-line summary can be made.

#include "platform/os/Files.h"
#include "suite/controller/OrvoRunResult.h"
#include "testing/OrvoFuzzScratch.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

bool InFolder(const std::string& file, const std::string& folder)
{
    return file.empty() || file.rfind(folder, 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const orvo::testing::TFuzzScratch& scratch = orvo::testing::FuzzScratch();
    static const bool made = platform::WriteWholeFile(scratch.Folder + "wavefront.wft", "not a map") &&
                             platform::WriteWholeFile(scratch.Folder + "protocol.txt", "RMS: 12.5 nm\nPV: 60 nm\n");
    if (!made || !platform::WriteWholeFile(scratch.Folder + "result.ini",
                                           std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    suite::TOrvoRunResult result;
    suite::ReadRunResult(result, scratch.Folder);
    if (result.Folder != scratch.Folder || !InFolder(result.WftFile, scratch.Folder) ||
        !InFolder(result.ProtocolFile, scratch.Folder) || result.KeyLines.size() > suite::kMaxKeyLines)
        std::abort();
    (void)suite::RunResultSummary(result);
    return 0;
}
