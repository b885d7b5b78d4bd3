// The FITS and SER writers against the disk's pace: each run writes a file with the writer and
// then the same bytes with `dd conv=fsync` into the same folder, alternating, and reports both
// times and their ratio (the median of the repetitions is the figure). SaveFits: a 32.8 MB frame
// of 4656 x 3520 16-bit samples; the SER writer: 60 frames of 1920 x 1080 x 16 bits (249 MB)
// through TSerWriter with its count updates and Close(). Skips with a message without `dd`.

#include "capture/pipeline/uFitsWriter.h"
#include "capture/pipeline/uSerWriter.h"
#include "platform/os/System.h"
#include "testing/OrvoBench.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>

namespace
{

using namespace capture;
using Clock = std::chrono::steady_clock;

TQVFrame MakeFrame(int32_t w, int32_t h)
{
    TQVFrame f;
    f.SetSize(w, h, 1);
    f.MaxValue = 65535;
    f.SensorType = TSensorType::stMono;
    for (size_t i = 0; i < f.Pixels.size(); ++i)
        f.Pixels[i] = uint16_t(1000 + ((i * 2654435761u) >> 20));
    f.DateObs = 46000;
    return f;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// `dd` of `source` to `target` with conv=fsync; its wall time in ms, or a negative value.
double DdMs(const std::string& source, const std::string& target)
{
    const auto t0 = Clock::now();
    const auto r = orvo::testing::RunTool({"dd", "if=" + source, "of=" + target, "bs=4M", "conv=fsync", "status=none"},
                                          {}, 120000);
    const double ms = Ms(Clock::now() - t0);
    std::filesystem::remove(target);
    return r.ExitCode == 0 ? ms : -1;
}

void Report(benchmark::State& state, double ours, double dd)
{
    state.SetIterationTime(ours / 1000);
    state.counters["ours_ms"] = ours;
    state.counters["dd_ms"] = dd;
    state.counters["ratio"] = ours / dd;
}

void BM_SaveFitsAgainstDd(benchmark::State& state)
{
    static orvo::testing::TRepeatedRuns runs;
    if (!runs.Go(state))
        return;
    if (platform::FindOnSearchPath("dd").empty())
        return runs.Fail(state, "dd is not on the search path: nothing to compare with");
    orvo::testing::TTempDir dir;
    const TQVFrame f = MakeFrame(4656, 3520);
    const std::string file = dir / "frame.fits";
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        SaveFits(file, f, TFitsMeta{});
        const double ours = Ms(Clock::now() - t0);
        const double dd = DdMs(file, dir / "dd.fits");
        if (dd < 0)
            return runs.Fail(state, "dd failed");
        Report(state, ours, dd);
    }
}
BENCHMARK(BM_SaveFitsAgainstDd)->UseManualTime()->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);

void BM_SerWriterAgainstDd(benchmark::State& state)
{
    static orvo::testing::TRepeatedRuns runs;
    if (!runs.Go(state))
        return;
    if (platform::FindOnSearchPath("dd").empty())
        return runs.Fail(state, "dd is not on the search path: nothing to compare with");
    orvo::testing::TTempDir dir;
    TQVFrame f = MakeFrame(1920, 1080);
    const std::string file = dir / "video.ser";
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        {
            TSerWriter w(file, f, "", "", "");
            for (int i = 0; i < 60; ++i)
            {
                f.Pixels[0] = uint16_t(i);
                w.AddFrame(f);
            }
            w.Close();
        }
        const double ours = Ms(Clock::now() - t0);
        const double dd = DdMs(file, dir / "dd.ser");
        std::filesystem::remove(file);
        if (dd < 0)
            return runs.Fail(state, "dd failed");
        Report(state, ours, dd);
    }
}
BENCHMARK(BM_SerWriterAgainstDd)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

} // namespace
