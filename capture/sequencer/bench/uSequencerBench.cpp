// Plans: counting the largest plan the reader accepts, building the largest plan that is built,
// against a one-set plan of the same steps; the horizon lookup with 360 points; reading a
// 1000-step sequence file.

#include "capture/core/uIniFiles.h"
#include "capture/sequencer/uSequencer.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace capture;

namespace
{

// Makes 1000 steps, so total work scales with the arguments. Every fourth step, starting at 0, is
// a dark: 250 darks and 750 lights, with filters cycling from F0 to F6.
TSequence ManySteps(int32_t repeats, int32_t targets, int32_t count)
{
    TSequence s;
    for (int i = 0; i < 1000; ++i)
    {
        TSeqStep st;
        st.FrameType = i % 4 ? TSeqFrameType::sfLight : TSeqFrameType::sfDark;
        st.Count = count;
        st.Filter = "F" + std::to_string(i % 7);
        s.Steps.push_back(st);
    }
    for (int i = 0; i < targets; ++i)
    {
        TSeqTarget t;
        t.Name = "T" + std::to_string(i);
        s.Targets.push_back(t);
    }
    s.Options.Repeats = repeats;
    return s;
}

void BM_CountLargestReadablePlan(benchmark::State& state)
{
    // Steps, repeats, targets and count multiply to about 2.1 x 10^18, which still fits a signed
    // 64-bit integer but is far beyond 32 bits.
    TSequence s = ManySteps(1000, 1000, 2147483647);
    s.Options.Order = TSeqOrder::soRotate;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.CountPlan());
}
BENCHMARK(BM_CountLargestReadablePlan);

void BM_BuildLargestBuiltPlan(benchmark::State& state)
{
    const TSequence s = ManySteps(1000, 0, 10); // 10^6 blocks
    for (auto _ : state)
        benchmark::DoNotOptimize(s.BuildPlan());
}
BENCHMARK(BM_BuildLargestBuiltPlan)->Unit(benchmark::kMillisecond);

void BM_BuildOneSetPlan(benchmark::State& state)
{
    const TSequence s = ManySteps(1, 0, 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.BuildPlan());
}
BENCHMARK(BM_BuildOneSetPlan)->Unit(benchmark::kMicrosecond);

void BM_HorizonAltitude360(benchmark::State& state)
{
    std::string text;
    // Altitudes run from 10 to 26 and repeat every 17 degrees, so neighbouring points differ.
    for (int a = 0; a < 360; ++a)
        text += std::to_string(a) + ":" + std::to_string(10 + a % 17) + ",";
    THorizon h;
    std::string error;
    ParseHorizon(text, h, error);
    double az = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(HorizonAltitude(h, az));
        // Steps of 2.5 degrees fall both on and between the whole-degree points.
        az += 2.5;
    }
}
BENCHMARK(BM_HorizonAltitude360);

void BM_LoadFromFile1000Steps(benchmark::State& state)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The temporary path lives until the end of this full expression, long enough for std::string
    // to copy its characters.
    std::string path =
        std::string(runtime ? runtime : std::filesystem::temp_directory_path().c_str()) + "/orvo_seq_bench_XXXXXX";
    // mkstemp writes the chosen name over the X characters, so path must be a modifiable string.
    const int fd = mkstemp(path.data());
    if (fd < 0)
    {
        state.SkipWithError("no scratch file");
        return;
    }
    // Only the unique name is needed, as saving and loading go by path.
    close(fd);
    ManySteps(1, 3, 10).SaveToFile(path);
    for (auto _ : state)
    {
        // A fresh object per pass, so no pass reuses the steps of the one before.
        TSequence s;
        s.LoadFromFile(path);
        benchmark::DoNotOptimize(s.Steps.data());
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_LoadFromFile1000Steps)->Unit(benchmark::kMillisecond);

} // namespace
