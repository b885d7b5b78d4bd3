// The series evaluation of 40 Foucaultgrams as the preparation leaves 3000 x 2000 frames (binned
// by 2 to 1500 x 1000; the preparation itself is measured by the images benchmark), with peak
// resident memory as a counter, and one single-Foucaultgram evaluation with four calibration
// images.

#include "foucault/engine/FoucaultSeries.h"
#include "foucault/engine/tests/FoucaultTestFits.h"
#include "platform/os/Parallel.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace foucault;

namespace
{

double PeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// One series evaluation of the benchmark's loop; false (the benchmark skipped with the error)
// when it gives no valid result.
bool EvaluateSeriesOnce(benchmark::State& state, TFoucaultImageItems& items, const TSynthMirror& s,
                        const TCouderZones& zones)
{
    TImageSeriesResult r;
    EvaluateFoucaultSeries(r, items, s.Mirror, zones, DefaultImageSeriesOptions());
    if (!r.Valid)
    {
        state.SkipWithError(r.Error.c_str());
        return false;
    }
    benchmark::DoNotOptimize(r.Zones.data());
    return true;
}

// Frames of 1500 x 1000: the renderer draws squares, so a 1500 square is cut to 1000 rows.
TFoucaultImageItems Frames(const TSynthMirror& s, const std::vector<double>& knives, int32_t bin)
{
    TFoucaultImageItems items;
    for (size_t k = 0; k < knives.size(); ++k)
    {
        TDoubleImage square;
        RenderSynthFoucaultgram(square, s, knives[k], 0);
        TFoucaultImageItem item;
        item.FileName = "bench_" + std::to_string(k) + ".fits";
        item.KnifeMm = knives[k];
        item.Prepared = true;
        item.Bin = bin;
        item.Data = TDoubleImage(1000, s.ImageSize, 0.0);
        for (int32_t y = 0; y < 1000; ++y)
            for (int32_t x = 0; x < s.ImageSize; ++x)
                item.Data[y][x] = square[y + (s.ImageSize - 1000) / 2][x];
        items.push_back(std::move(item));
    }
    return items;
}

TSynthMirror BenchMirror()
{
    TSynthMirror s;
    s.ActualConic = -0.8;
    s.ImageSize = 1500;
    s.PupilRadiusPx = 450;
    s.NoiseSigma = 0.02;
    return s;
}

void BM_Series40Frames1500x1000(benchmark::State& state)
{
    const TSynthMirror s = BenchMirror();
    std::vector<double> knives;
    for (int k = 0; k < 40; ++k)
        knives.push_back(-0.2 + 0.06 * k);
    TFoucaultImageItems items = Frames(s, knives, 2);
    TCouderZones zones;
    MakeEqualAreaZones(zones, 10, s.Mirror.DiameterMm, 8);
    for (auto _ : state)
        if (!EvaluateSeriesOnce(state, items, s, zones))
            return;
    state.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(BM_Series40Frames1500x1000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SingleFoucaultgramWithFourCalibrationImages(benchmark::State& state)
{
    TSynthMirror s = BenchMirror();
    s.ShadowWidthMm = 0.1;
    TFoucaultImageItems items = Frames(s, {1.0, 0.9, 1.1, 0.8, 1.2}, 2);
    {
        TDoubleImage square;
        RenderSynthFoucaultgram(square, s, 1.0, -5); // the knife out of the beam
        TFoucaultImageItem out;
        out.KnifeMm = 1.0;
        out.Prepared = true;
        out.Bin = 2;
        out.Data = TDoubleImage(1000, s.ImageSize, 0.0);
        for (int32_t y = 0; y < 1000; ++y)
            for (int32_t x = 0; x < s.ImageSize; ++x)
                out.Data[y][x] = square[y + 250][x];
        items.push_back(std::move(out));
    }
    TCouderZones zones;
    MakeEqualAreaZones(zones, 10, s.Mirror.DiameterMm, 8);
    for (auto _ : state)
    {
        TSingleImageResult r;
        EvaluateSingleFoucaultgram(r, items, 0, s.Mirror, zones, DefaultImageSeriesOptions());
        if (!r.Valid)
        {
            state.SkipWithError(r.Error.c_str());
            return;
        }
        benchmark::DoNotOptimize(r.ZoneReading.data());
    }
}
BENCHMARK(BM_SingleFoucaultgramWithFourCalibrationImages)->Unit(benchmark::kMillisecond)->Iterations(3);

// The series of the job benchmark: 33 Foucaultgrams of 400 x 400 written as 32-bit float FITS
// files, prepared from the files and evaluated in every iteration (the work of a job after its
// first tick, without the process and the pictures), on one thread and on all (argument 0).
void BM_Series33Foucaultgrams400FromFits(benchmark::State& state)
{
    platform::SetProcessorCount(int32_t(state.range(0)));
    const orvo::testing::TTempDir dir;
    TSynthMirror s;
    s.ActualConic = -0.8;
    TFoucaultImageItems items;
    for (int32_t k = 0; k < 33; ++k)
    {
        TFoucaultImageItem item;
        item.FileName = dir / ("series33-" + std::to_string(k) + ".fits");
        item.KnifeMm = -0.2 + 1.9 * k / 32;
        TDoubleImage image;
        RenderSynthFoucaultgram(image, s, item.KnifeMm, 0);
        foucault_test::WriteFits(item.FileName, image);
        items.push_back(std::move(item));
    }
    TCouderZones zones;
    MakeEqualAreaZones(zones, 6, s.Mirror.DiameterMm, 10);
    for (auto _ : state)
    {
        ClearPreparedImages(items);
        if (!EvaluateSeriesOnce(state, items, s, zones))
            break;
    }
    platform::SetProcessorCount(0);
}
BENCHMARK(BM_Series33Foucaultgrams400FromFits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
