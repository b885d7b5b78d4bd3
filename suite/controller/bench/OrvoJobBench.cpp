// Save and Load of a job of 500 and of 20 000 images (both linear in the images), against writing
// the same job.ini text durably and reading it into an INI object.

#include "platform/classlib/IniFiles.h"
#include "platform/os/Files.h"
#include "suite/job/OrvoJob.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>

namespace
{

// Builds the job in memory only; no image files are written. All values follow from the index, so
// repeated runs work on the same data.
suite::TOrvoJob MakeJob(const std::string& folder, int64_t images)
{
    suite::TOrvoJob job;
    job.Folder = folder;
    job.Name = "bench";
    job.SourceDir = folder + "lights/";
    for (int i = 0; i < images; ++i)
    {
        suite::TOrvoJobImage image;
        image.File = "frame_" + std::to_string(i) + ".fits";
        image.Size = 33560640;
        image.TimeUtc = 46000.5 + i / 86400.0;
        image.Quality.Valid = true;
        image.Quality.Stars = 40 + i % 7;
        image.Quality.Hfr = 2.125 + i * 0.001;
        // Neighbours form pairs: images 0 and 1 share PairId 0 as extra and intra, images 2 and 3
        // share PairId 1.
        image.Extras = {"Side=" + std::string(i % 2 ? "intra" : "extra"), "PairId=" + std::to_string(i / 2),
                        "CamId=cam1", "McSeq=" + std::to_string(i)};
        job.Images.push_back(image);
    }
    return job;
}

void BM_JobSave(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    // The job is built before the loop, so only Save is timed, into the same folder each time.
    const suite::TOrvoJob job = MakeJob(dir.Path(), state.range(0));
    std::string error;
    for (auto _ : state)
        benchmark::DoNotOptimize(job.Save(error));
}
BENCHMARK(BM_JobSave)->Arg(500)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_IniTextWrite(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    // The text is made before the loop. The time is that of the durable write alone, and the gap
    // to BM_JobSave is what Save spends beyond it.
    const std::string text = MakeJob(dir.Path(), state.range(0)).JobIniText();
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::ReplaceFileContents(dir / "job.ini", text));
}
BENCHMARK(BM_IniTextWrite)->Arg(500)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_JobLoad(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    std::string error;
    MakeJob(dir.Path(), state.range(0)).Save(error);
    // One object is loaded again and again. The images counter equals the argument only as long as
    // Load replaces the images of the pass before instead of adding to them.
    suite::TOrvoJob job;
    for (auto _ : state)
        benchmark::DoNotOptimize(job.Load(dir.Path(), error));
    state.counters["images"] = double(job.Images.size());
}
BENCHMARK(BM_JobLoad)->Arg(500)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_IniTextRead(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    std::string error;
    MakeJob(dir.Path(), state.range(0)).Save(error);
    for (auto _ : state)
    {
        // The object is constructed inside the loop so that reading and parsing the file are
        // timed; the single lookup after it gives a result to keep.
        const platform::TMemIniFile ini(dir / "job.ini");
        benchmark::DoNotOptimize(ini.ReadString("Image" + std::to_string(state.range(0)), "File", ""));
    }
}
BENCHMARK(BM_IniTextRead)->Arg(500)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
