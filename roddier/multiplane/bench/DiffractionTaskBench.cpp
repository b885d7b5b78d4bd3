// Writing and reading a task of 500 planes (the durable write with its flush included), against
// parsing the same INI text alone.

#include "platform/classlib/IniFiles.h"
#include "roddier/multiplane/DiffractionTask.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <string>

namespace
{

using namespace roddier;

// Builds the task in memory only: the image paths are just text and no FITS file is created. The
// positions run from -2.5 mm to 2.49 mm in steps of 0.01 mm.
TDiffractionTaskData Task500(const std::string& folder)
{
    TDiffractionTaskData t = DefaultTaskData();
    for (int i = 0; i < 500; ++i)
    {
        AddTaskPlane(t, folder + "night/plane_" + std::to_string(i) + ".fits");
        t.Planes.back().HasPosition = true;
        t.Planes.back().PositionMm = -2.5 + 0.01 * i;
        t.Planes.back().PositionSource = TPlanePositionSource::ppsFocuser;
        t.Planes.back().PositionSigmaMm = 0.005;
    }
    return t;
}

void BM_WriteTask500(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    const TDiffractionTaskData t = Task500(dir.Path());
    // Each pass writes the same path, so after the first one the write replaces an existing file.
    for (auto _ : state)
        WriteTaskFile(t, dir / "task.mpd");
}
BENCHMARK(BM_WriteTask500)->Unit(benchmark::kMillisecond);

void BM_ReadTask500(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    // The file is written once before timing starts, and the temporary folder has to live until
    // the loop ends.
    WriteTaskFile(Task500(dir.Path()), dir / "task.mpd");
    for (auto _ : state)
    {
        TDiffractionTaskData t;
        ReadTaskFile(t, dir / "task.mpd");
        benchmark::DoNotOptimize(t.Planes.data());
    }
}
BENCHMARK(BM_ReadTask500)->Unit(benchmark::kMillisecond);

void BM_ParseIniText500(benchmark::State& state)
{
    // The text is made without touching the disk, so the loop below measures parsing and one
    // section lookup, with no file access or conversion into task data.
    const std::string text = TaskFileText(Task500("/data/"), "/data/task.mpd");
    for (auto _ : state)
    {
        platform::TMemIniFile ini;
        ini.SetText(text);
        benchmark::DoNotOptimize(ini.SectionExists("Plane500"));
    }
}
BENCHMARK(BM_ParseIniText500)->Unit(benchmark::kMillisecond);

} // namespace
