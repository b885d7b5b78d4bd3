// Writing a Shack-Hartmann set of 200 images from a job, against writing the same INI text
// durably.

#include "platform/os/Files.h"
#include "suite/controller/OrvoSetAdapters.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <filesystem>

namespace
{

// The frames are only names in the job; no image is written. The sets folder is created here,
// ready for the set file.
suite::TOrvoJob MakeJob(const std::string& folder)
{
    suite::TOrvoJob job;
    job.Folder = folder;
    std::filesystem::create_directories(folder + "sets");
    job.Profile.TestType = suite::TOrvoTestType::ottCenterOfCurvature;
    job.SetModule = "OrvoSHartman";
    job.SetSection("Options").Values = {{"Method", "zonal"}, {"Terms", "36"}};
    for (int i = 0; i < 200; ++i)
        job.AddImage(folder + "lights/frame_" + std::to_string(i) + ".fits",
                     {"CamId=cam1", "McSeq=" + std::to_string(i)});
    return job;
}

void BM_WriteSet200(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    suite::TOrvoJob job = MakeJob(dir.Path());
    std::string setPath, error;
    // The job is built once and its set written again in each pass, so the time covers making the
    // text from 200 images as well as the file write.
    for (auto _ : state)
        benchmark::DoNotOptimize(suite::WriteJobModuleSet(job, suite::TOrvoModuleId::omSH, setPath, error));
}
BENCHMARK(BM_WriteSet200)->Unit(benchmark::kMillisecond);

void BM_IniTextWrite200(benchmark::State& state)
{
    orvo::testing::TTempDir dir;
    suite::TOrvoJob job = MakeJob(dir.Path());
    std::string setPath, error;
    // The adapter itself makes the reference text, so both benchmarks write the same content. It
    // is read back before the loop, and the copy goes to a file of its own.
    suite::WriteJobModuleSet(job, suite::TOrvoModuleId::omSH, setPath, error);
    const std::string text = orvo::testing::ReadTextFile(setPath);
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::ReplaceFileContents(dir / "copy.shset", text));
}
BENCHMARK(BM_IniTextWrite200)->Unit(benchmark::kMillisecond);

} // namespace
