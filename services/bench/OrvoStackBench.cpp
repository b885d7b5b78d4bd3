// Stacking on 30 frames of 4656 x 3520 (a star field with its own noise per frame, trails in
// two frames):
//   - StackImages on 1 and 8 threads, automatic (ESD for 30 frames) and sigma clip, each with
//     and without trail masking; counters give the process's peak resident memory against the
//     frames plus the three result images;
//   - astropy.stats.sigma_clip(axis=0) followed by a mean, and numpy.median(axis=0), on the same
//     frames as float32 (the frames hold float32 values, so both sides see the same data);
//   - DetectTrails on one residual, SaveFloatFits of one frame against astropy writing it.

#include "services/OrvoParallel.h"
#include "services/OrvoStack.h"
#include "services/tests/StarFieldFixtures.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

using namespace suite;
using framework::TDoubleMatrix;

constexpr int32_t kWidth = 4656;
constexpr int32_t kHeight = 3520;
constexpr int32_t kFrames = 30;

void AddTrail(TDoubleMatrix& img, double y0, double slope, double contrast)
{
    for (int32_t x = 0; x < img.Width(); ++x)
    {
        const double yc = y0 + slope * x;
        for (int32_t y = int32_t(yc) - 2; y <= int32_t(yc) + 2; ++y)
            if (y >= 0 && y < img.Height() && std::abs(y - yc) <= 1.5)
                img[y][x] += contrast;
    }
}

// The star field without noise, then each frame with noise of its own, rounded to float32.
std::unique_ptr<std::vector<TDoubleMatrix>>& Frames()
{
    static std::unique_ptr<std::vector<TDoubleMatrix>> frames;
    if (frames)
        return frames;
    testing::TFieldParams f;
    f.Width = kWidth;
    f.Height = kHeight;
    f.Noise = 0;
    const TDoubleMatrix sky = testing::RenderField(f, testing::RandomStars(f, 300, 2.5, 50, 40, 7));
    frames = std::make_unique<std::vector<TDoubleMatrix>>();
    for (int32_t i = 0; i < kFrames; ++i)
    {
        TDoubleMatrix img = sky.Clone();
        OrvoParallelFor(
            0, kHeight - 1,
            [&](int32_t lo, int32_t hi)
            {
                for (int32_t y = lo; y <= hi; ++y)
                {
                    framework::TOrvoRandom rnd;
                    framework::RandomSeed(rnd, uint64_t(i) * 100000 + uint64_t(y));
                    double* row = img[y];
                    for (int32_t x = 0; x < kWidth; ++x)
                        row[x] = double(float(row[x] + 8 * framework::RandomGauss(rnd) + 3 * i));
                }
            },
            8);
        if (i == 4)
            AddTrail(img, 300, 0.55, 40);
        if (i == 17)
            AddTrail(img, 3000, -0.4, 25);
        frames->push_back(std::move(img));
    }
    return frames;
}

double PeakRssMiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void BM_StackImages(benchmark::State& state)
{
    const auto& frames = *Frames();
    TOrvoStackOptions o = DefaultStackOptions();
    o.Method = static_cast<TOrvoStackMethod>(state.range(0));
    o.MaskTrails = state.range(1) != 0;
    SetParallelProcessorCount(int32_t(state.range(2)));
    TOrvoStackResult r;
    std::string error;
    for (auto _ : state)
    {
        if (!StackImages(frames, o, r, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(r.Image.Data());
    }
    SetParallelProcessorCount(0);
    const double mib = double(kWidth) * kHeight * 8 / 1048576.0;
    state.counters["trails"] = r.Trails;
    state.counters["rejected_pct"] = 100 * r.RejectedFraction;
    state.counters["peak_rss_MiB"] = PeakRssMiB();
    state.counters["frames_plus_results_MiB"] = (kFrames + 3) * mib;
}
// Without trails first, so that the peak memory of the plain runs is not hidden by the others.
BENCHMARK(BM_StackImages)
    ->ArgNames({"method", "trails", "threads"})
    ->Args({5, 0, 8})
    ->Args({3, 0, 8})
    ->Args({5, 0, 1})
    ->Args({3, 0, 1})
    ->Args({5, 1, 8})
    ->Args({3, 1, 8})
    ->Args({5, 1, 1})
    ->Args({3, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DetectTrails(benchmark::State& state)
{
    const auto& frames = *Frames();
    TDoubleMatrix residual(kHeight, kWidth, 0.0);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            residual[y][x] = frames[4][y][x] - frames[5][y][x];
    TOrvoTrailLines lines;
    TOrvoTrailMask mask;
    for (auto _ : state)
    {
        DetectTrails(lines, residual, DefaultTrailOptions(), mask, TDoubleMatrix());
        benchmark::DoNotOptimize(mask.data());
    }
    state.counters["lines"] = double(lines.size());
}
BENCHMARK(BM_DetectTrails)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string BenchDir()
{
    static const std::string dir = []
    {
        const std::string d =
            (std::filesystem::temp_directory_path() / ("orvo-stack-bench-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

void BM_SaveFloatFits(benchmark::State& state)
{
    const auto& frames = *Frames();
    const std::string name = BenchDir() + "/frame.fits";
    for (auto _ : state)
        SaveFloatFits(name, frames[0], {"STACKN  =                   30"});
}
BENCHMARK(BM_SaveFloatFits)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes the frames as float32 for the Python peers and frees the C++ copies, so that both
// never sit in memory at once.
std::string PeerFile()
{
    static const std::string file = []
    {
        const std::string f = BenchDir() + "/frames.f32";
        std::ofstream out(f, std::ios::binary);
        std::vector<float> row(kWidth);
        for (const auto& img : *Frames())
            for (int32_t y = 0; y < kHeight; ++y)
            {
                for (int32_t x = 0; x < kWidth; ++x)
                    row[size_t(x)] = float(img[y][x]);
                out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size() * sizeof(float)));
            }
        Frames().reset();
        return f;
    }();
    return file;
}

void RunPeer(benchmark::State& state, const std::string& mode, const std::string& extra = "")
{
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    const std::string script = std::string(source ? source : ORVO_SOURCE_ROOT) + "/services/bench/stack_peers_bench.py";
    const std::string command = "/usr/bin/python3 '" + script + "' " + mode + " '" + PeerFile() + "' " +
                                std::to_string(mode == "fitswrite" ? 1 : kFrames) + " " + std::to_string(kHeight) +
                                " " + std::to_string(kWidth) + extra;
    for (auto _ : state)
    {
        FILE* pipe = popen(command.c_str(), "r");
        double seconds = -1;
        if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1)
            seconds = -1;
        if (pipe)
            pclose(pipe);
        if (seconds < 0)
        {
            state.SkipWithError(("stack_peers_bench.py " + mode + " failed").c_str());
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_AstropyFitsWrite(benchmark::State& state)
{
    RunPeer(state, "fitswrite", " '" + BenchDir() + "/astropy.fits'");
}
BENCHMARK(BM_AstropyFitsWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NumpyMedianAxis0(benchmark::State& state)
{
    RunPeer(state, "median");
}
BENCHMARK(BM_NumpyMedianAxis0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AstropySigmaClipAxis0ThenMean(benchmark::State& state)
{
    RunPeer(state, "sigmaclip");
    std::filesystem::remove_all(BenchDir());
}
BENCHMARK(BM_AstropySigmaClipAxis0ThenMean)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
