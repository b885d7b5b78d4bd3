// Arbitrary text as the simulator's settings file (OrvoSkySim.cfg): loading never throws and
// gives the clamped values in their ranges, and what is saved from them reads back to the same
// file (saving it again changes nothing).

#include "platform/os/Files.h"
#include "skysim/engine/SkySimConfig.h"
#include "testing/OrvoFuzzScratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

// Turns the fuzz bytes into a settings file, loads it, saves the result, then loads and saves that
// copy once more. Each loaded set of values must pass the range check, and the two saved texts
// must match byte for byte. The input itself is not compared, since arbitrary bytes need not have
// the form that saving writes.
bool Within(double v, double lo, double hi)
{
    // A NaN fails both comparisons, so it counts as out of range.
    return v >= lo && v <= hi;
}

bool InRanges(const skysim::TSkySimConfig& c)
{
    return Within(c.Port, 1024, 65535) && Within(c.IdleMinutes, 0, 1440) && Within(c.Width, 64, 20000) &&
           Within(c.Height, 64, 20000) && Within(c.PixelUm, 0.5, 30) && Within(c.MountKind, 0, 3) &&
           Within(c.FocuserKind, 0, 3) && Within(c.WheelKind, 0, 3) && Within(c.FocuserStepsPerPx, 0, 100000);
}

std::string SavedText(const skysim::TSkySimConfig& c, const std::string& file)
{
    std::error_code ec;
    // The file of an earlier run goes first: if saving then writes nothing, the read below fails
    // and aborts instead of returning stale text. The error code keeps a missing file from
    // throwing.
    std::filesystem::remove(file, ec);
    skysim::SaveSkySimConfig(c, file);
    std::string text;
    if (!platform::ReadWholeFile(file, text))
        std::abort();
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const orvo::testing::TFuzzScratch& scratch = orvo::testing::FuzzScratch();
    const std::string input = scratch.Folder + "OrvoSkySim.cfg";
    if (!platform::WriteWholeFile(input, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    const skysim::TSkySimConfig first = skysim::LoadSkySimConfig(input);
    if (!InRanges(first))
        std::abort();
    const std::string saved = SavedText(first, scratch.Folder + "saved.cfg");
    const skysim::TSkySimConfig second = skysim::LoadSkySimConfig(scratch.Folder + "saved.cfg");
    if (!InRanges(second))
        std::abort();
    const std::string again = SavedText(second, scratch.Folder + "again.cfg");
    // The first save has already normalised the values, so any difference here means that a value
    // changed on its way through the text.
    if (again != saved)
    {
        std::fprintf(stderr, "saved:\n%s\nsaved again:\n%s\n", saved.c_str(), again.c_str());
        std::abort();
    }
    return 0;
}
