// The preview render against the 25 ms tick of the main timer: a 6000 x 4000 Bayer frame with the
// fast 2 x 2 and the bilinear preview debayer, a 26 MP mono frame, and the visible-part
// computation of a zoomed view.

#include "capture/app/core/uDisplayStretch.h"
#include "capture/app/core/uPreviewGeometry.h"

#include <benchmark/benchmark.h>
#include <random>

using namespace capture;

namespace
{

// The generator has a fixed seed, so each run works on the same samples. They lie between 1000 and
// 2023 (1000 plus the low ten bits) against a MaxValue of 65535, a narrow peak near the dark end.
TQVFrame MakeFrame(int32_t w, int32_t h, TSensorType type)
{
    TQVFrame f;
    f.SetSize(w, h, 1);
    f.SensorType = type;
    f.MaxValue = 65535;
    std::mt19937 rng(1);
    for (size_t i = 0; i < f.SampleCount(); ++i)
        f.Pixels[i] = static_cast<uint16_t>(1000 + (rng() & 1023));
    return f;
}

// Histogram and automatic stretch are worked out once before the timed loop, so the figures hold
// the render alone. The work frame, tables and bitmap are declared outside it too, which keeps
// their construction out of the measurement.
void Render(benchmark::State& st, TSensorType type, int32_t w, int32_t h, bool debayer, bool bilinear)
{
    const TQVFrame f = MakeFrame(w, h, type);
    THistogram hist;
    ComputeHistogram(f, hist);
    TDisplayState s;
    s.Master = ComputeAutoStretch(s, hist);
    TQVFrame work;
    TRgbLUT luts;
    TBitmap32 bmp;
    TRenderOptions o;
    o.Debayer = debayer;
    o.Bilinear = bilinear;
    for (auto _ : st)
    {
        RenderPreviewBitmap(f, s, hist, o, work, luts, bmp);
        // Uses the result, so that the optimiser cannot drop the render as dead work.
        benchmark::DoNotOptimize(bmp.Pixels.data());
    }
}

void BM_RenderPreviewBayerFast(benchmark::State& st)
{
    Render(st, TSensorType::stRGGB, 6000, 4000, true, false);
}
void BM_RenderPreviewBayerBilinear(benchmark::State& st)
{
    Render(st, TSensorType::stRGGB, 6000, 4000, true, true);
}
void BM_RenderPreviewMono26MP(benchmark::State& st)
{
    Render(st, TSensorType::stMono, 6252, 4176, false, false);
}
void BM_ComputeHistogram26MP(benchmark::State& st)
{
    const TQVFrame f = MakeFrame(6252, 4176, TSensorType::stMono);
    THistogram hist;
    for (auto _ : st)
    {
        ComputeHistogram(f, hist);
        benchmark::DoNotOptimize(hist.Count);
    }
}

// Only arithmetic on the view is timed, no pixel is touched. At zoom 4 the 1600 wide box covers
// about 1600 / 4 = 400 of the 6252 bitmap columns.
void BM_ZoomedVisibleSpan(benchmark::State& st)
{
    TPreviewView v;
    v.BitmapWidth = 6252;
    v.BitmapHeight = 4176;
    v.BoxWidth = 1600;
    v.BoxHeight = 1000;
    SetZoom(v, 800, 500, 4);
    for (auto _ : st)
    {
        int32_t first = 0, last = 0;
        VisibleSpan(v.PanX, v.Zoom, v.BitmapWidth, v.BoxWidth, first, last);
        benchmark::DoNotOptimize(last);
        benchmark::DoNotOptimize(ImageRect(v));
    }
}

} // namespace

BENCHMARK(BM_RenderPreviewBayerFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderPreviewBayerBilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderPreviewMono26MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeHistogram26MP)->Unit(benchmark::kMillisecond);
// Without a unit the library reports nanoseconds, which suits a step this short.
BENCHMARK(BM_ZoomedVisibleSpan);
