// Arbitrary text as a set file of one of the five dialects (the first byte picks it): read into a
// job that holds images of its own, then merged with that job's images and profile. Nothing may
// crash; a refused set leaves the job as it was; the merge keeps every rejected or stacked image.

#include "platform/os/Files.h"
#include "services/OrvoModules.h"
#include "suite/controller/OrvoSetAdapters.h"
#include "suite/job/OrvoJob.h"
#include "testing/OrvoFuzzScratch.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

suite::TOrvoJob StartJob(const std::string& folder)
{
    suite::TOrvoJob job;
    job.Folder = folder + "job/";
    job.Profile.Name = "Fuzz";
    const suite::TOrvoImageUse uses[] = {suite::TOrvoImageUse::oiuUsed, suite::TOrvoImageUse::oiuRejectedManual,
                                         suite::TOrvoImageUse::oiuStacked};
    for (int32_t i = 0; i < 3; ++i)
    {
        const int32_t index = job.AddImage(folder + "img" + std::to_string(i) + ".fits", {"Note=n"});
        job.Images[size_t(index)].Use = uses[i];
    }
    return job;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const orvo::testing::TFuzzScratch& scratch = orvo::testing::FuzzScratch();
    if (size < 1)
        return 0;
    const suite::TOrvoModuleId modules[] = {suite::TOrvoModuleId::omRonchi, suite::TOrvoModuleId::omIF,
                                            suite::TOrvoModuleId::omSH, suite::TOrvoModuleId::omFoucault,
                                            suite::TOrvoModuleId::omRoddier};
    const suite::TOrvoModuleId module = modules[data[0] % 5];
    const std::string setPath = scratch.Folder + "fuzz" + suite::ModuleTable(module).SetExt;
    if (!platform::WriteWholeFile(setPath, std::string(reinterpret_cast<const char*>(data) + 1, size - 1)))
        return 0;

    const suite::TOrvoJob start = StartJob(scratch.Folder);
    suite::TOrvoJob job = start;
    std::string error;
    if (!suite::ReadSetIntoJob(job, setPath, error))
    {
        if (job.JobIniText() != start.JobIniText())
            std::abort();
        return 0;
    }
    std::vector<std::string> oldPaths;
    for (int32_t i = 0; i < int32_t(start.Images.size()); ++i)
        oldPaths.push_back(start.ImageFullPath(i));
    if (suite::MergeImagesAfterSet(job, start.Images, oldPaths) > 2)
        std::abort();
    std::vector<std::string> paths;
    for (int32_t i = 0; i < int32_t(job.Images.size()); ++i)
        paths.push_back(job.ImageFullPath(i));
    for (size_t i = 1; i < oldPaths.size(); ++i)
        if (std::find(paths.begin(), paths.end(), oldPaths[i]) == paths.end())
            std::abort();
    job.Profile = suite::MergeProfileFromSet(module, start.Profile, job.Profile);
    if (job.Profile.Name != "Fuzz")
        std::abort();
    return 0;
}
