// Arbitrary texts as the job.ini files of a data folder (up to four jobs, the texts separated by
// a line "====", each job folder with a map "wavefront.wft"), listed as the Results page lists
// them: nothing may crash, and the list names only job folders of the data folder, each once.

#include "platform/os/Files.h"
#include "suite/controller/OrvoResult.h"
#include "testing/OrvoFuzzScratch.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr size_t kMaxJobs = 4;

std::vector<std::string> JobTexts(const std::string& input)
{
    std::vector<std::string> texts;
    size_t start = 0;
    while (texts.size() < kMaxJobs)
    {
        const size_t cut = input.find("\n====\n", start);
        texts.push_back(input.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos)
            break;
        start = cut + 6;
    }
    return texts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const orvo::testing::TFuzzScratch& scratch = orvo::testing::FuzzScratch();
    const std::string jobs = scratch.Folder + "Jobs/";
    std::error_code ec;
    std::filesystem::remove_all(jobs, ec);
    std::set<std::string> folders;
    const std::vector<std::string> texts = JobTexts(std::string(reinterpret_cast<const char*>(data), size));
    for (size_t i = 0; i < texts.size(); ++i)
    {
        const std::string folder = jobs + "job" + std::to_string(i) + "/";
        std::filesystem::create_directories(folder, ec);
        if (ec || !platform::WriteWholeFile(folder + "job.ini", texts[i]) ||
            !platform::WriteWholeFile(folder + "wavefront.wft", "map"))
            return 0;
        folders.insert(folder);
    }
    std::vector<std::string> list;
    suite::ListResultJobs(scratch.Folder, list);
    std::set<std::string> seen;
    for (const std::string& folder : list)
        if (!folders.count(folder) || !seen.insert(folder).second)
            std::abort();
    return 0;
}
