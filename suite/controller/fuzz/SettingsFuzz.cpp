// Arbitrary text as the controller's settings file (the suite's OrvoAnalyser.cfg): loading never
// throws and gives values in their ranges, and what is saved from them reads back to the same
// file (saving it again changes nothing).

#include "platform/os/Files.h"
#include "suite/controller/OrvoSettings.h"
#include "testing/OrvoFuzzScratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

bool InRanges(const suite::TOrvoSettings& s)
{
    return s.CloseTimeoutSec >= 1 && s.CloseTimeoutSec <= 600 && s.Channel >= 0 && s.Channel <= 5 &&
           s.Stretch >= 0 && s.Stretch <= 1 && s.BatchTimeoutMin >= 0 && s.BatchTimeoutMin <= 1440 &&
           !s.DataDir.empty() && s.DataDir.back() == '/';
}

// Saves `s` into a fresh file of the scratch folder and answers its text.
std::string SavedText(suite::TOrvoSettings& s, const std::string& file)
{
    std::error_code ec;
    std::filesystem::remove(file, ec);
    s.FileName = file;
    std::string error, text;
    if (!s.Save(error) || !platform::ReadWholeFile(file, text))
    {
        std::fprintf(stderr, "save failed: %s\n", error.c_str());
        std::abort();
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const orvo::testing::TFuzzScratch& scratch = orvo::testing::FuzzScratch();
    const std::string input = scratch.Folder + "OrvoAnalyser.cfg";
    if (!platform::WriteWholeFile(input, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    suite::TOrvoSettings first(input);
    first.Load();
    if (!InRanges(first))
        std::abort();
    const std::string saved = SavedText(first, scratch.Folder + "saved.cfg");
    suite::TOrvoSettings second(scratch.Folder + "saved.cfg");
    second.Load();
    if (!InRanges(second))
        std::abort();
    const std::string again = SavedText(second, scratch.Folder + "again.cfg");
    if (again != saved)
    {
        std::fprintf(stderr, "saved:\n%s\nsaved again:\n%s\n", saved.c_str(), again.c_str());
        std::abort();
    }
    return 0;
}
