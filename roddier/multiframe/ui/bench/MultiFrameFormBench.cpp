// The multi-frame window: the frame table refreshed with 500 frames, and an analysis of 6 pairs
// from the window ("Analyze all" with its tables, summary and protocol) against AnalyzeMultiFrame
// alone on the same frames. The frames are synthetic defocused discs with an astigmatic pattern.

#include "roddier/multiframe/MultiFrameAnalysis.h"
#include "roddier/multiframe/ui/MultiFrameFormUnit.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

namespace
{

using namespace roddier;

QApplication& App()
{
    return orvo::testing::BenchApp();
}

const TRoddierInstrument kInstrument{200, 1000, 3.76, 1, 550, 1.6};

// A disc of the radius that 1.6 mm of defocus gives (42.6 px) with a cos 2 theta pattern of sign
// `s` (INTRA +1, EXTRA -1) and a little noise.
TDoubleImage Disc(int32_t size, double s, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 3);
    const double r0 = 200 * 1.6 / 2000 * 1000 / 3.76, c = (size - 1) / 2.0;
    TDoubleImage img(size, size, 0.0);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
        {
            const double r = std::hypot(x - c, y - c) / r0, t = std::atan2(y - c, x - c);
            img[y][x] = 20 + noise(rng) + (r <= 1 ? 1000 * (1 + s * 0.05 * r * r * std::cos(2 * t)) : 0);
        }
    return img;
}

TRoddierFrameArray Frames(int32_t count, int32_t size)
{
    TRoddierFrameArray frames;
    for (int32_t i = 0; i < count; ++i)
    {
        TRoddierFrame f;
        f.Kind = i % 2 ? TRoddierFrameKind::rfkExtra : TRoddierFrameKind::rfkIntra;
        InitRoddierFrame(f);
        f.FileName = "/data/night/frame_" + std::to_string(i) + ".fits";
        f.Image = Disc(size, i % 2 ? -1 : 1, uint32_t(i + 1));
        f.DefocusMm = 1.6;
        f.MeasuredDiscPx = 85.2;
        f.MeasuredDiscSigmaPx = 0.4;
        f.StatusText = "OK";
        frames.push_back(std::move(f));
    }
    return frames;
}

TMultiFrameOptions Options()
{
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    o.ZernikeOrder = 6;
    o.Iterations = 1000;
    return o;
}

void BM_FrameTableRefresh500(benchmark::State& state)
{
    App();
    TMultiFrameForm form(nullptr, kInstrument, 0, 0, 1, Options());
    form.Frames = Frames(500, 8);
    for (auto _ : state)
        form.RefreshFrameGrid();
}
BENCHMARK(BM_FrameTableRefresh500)->Unit(benchmark::kMillisecond);

void BM_AnalysisFromWindow(benchmark::State& state)
{
    App();
    TMultiFrameForm form(nullptr, kInstrument, 0, 0, 1, Options());
    form.Frames = Frames(12, 112);
    for (auto _ : state)
    {
        form.btnAnalyzeClick();
        if (!form.ResultAvailable)
            state.SkipWithError("no result");
    }
}
BENCHMARK(BM_AnalysisFromWindow)->Unit(benchmark::kMillisecond);

void BM_AnalysisAlone(benchmark::State& state)
{
    const TRoddierFrameArray frames = Frames(12, 112);
    const TMultiFrameOptions o = Options();
    for (auto _ : state)
    {
        TRoddierPairResultArray pairs;
        TWavefrontResult combined;
        TMultiFrameStatistics s;
        AnalyzeMultiFrame(frames, kInstrument, 1, o, 0, 0, pairs, combined, s);
        benchmark::DoNotOptimize(s.RmsNm);
    }
}
BENCHMARK(BM_AnalysisAlone)->Unit(benchmark::kMillisecond);

} // namespace
