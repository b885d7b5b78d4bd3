// Arbitrary text as job.ini: loaded into a job and saved into a scratch folder, then loaded
// again. Nothing may crash, the job may hold no more images than the text has image sections,
// and what was saved must read back to the same text.

#include "platform/os/Files.h"
#include "suite/job/OrvoJob.h"
#include "testing/OrvoFuzzScratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

size_t CountImageSections(const std::string& text)
{
    size_t count = 0;
    for (size_t at = text.find('['); at != std::string::npos; at = text.find('[', at + 1))
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string in = orvo::testing::FuzzScratch().Folder, out = in + "saved/";
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!platform::WriteWholeFile(in + "job.ini", text))
        return 0;
    suite::TOrvoJob job;
    std::string error;
    if (!job.Load(in, error))
        return 0;
    if (job.Images.size() > CountImageSections(text))
        std::abort();
    job.Folder = out;
    if (!job.Save(error))
        std::abort();
    suite::TOrvoJob back;
    if (!back.Load(out, error))
        std::abort();
    back.Folder = job.Folder;
    if (back.JobIniText() != job.JobIniText())
    {
        std::fprintf(stderr, "saved:\n%s\nread back:\n%s\n", job.JobIniText().c_str(), back.JobIniText().c_str());
        std::abort();
    }
    return 0;
}
