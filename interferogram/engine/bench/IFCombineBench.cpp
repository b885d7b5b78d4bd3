// Combining ten 512 x 512 wavefronts at different rotations (resampling, rotation, sign
// agreement, outliers, stand astigmatism, fit, statistics, PSF and reliability), on 1 and 8 of
// the engine's threads.

#include "framework/image/OrvoWavefrontGrid.h"
#include "interferogram/engine/IFCombine.h"
#include "interferogram/engine/IFFFT.h"

#include <benchmark/benchmark.h>
#include <cmath>

using namespace interferogram;

namespace
{

void BM_CombineTen512(benchmark::State& state)
{
    const int32_t n = 512;
    TIFImageItems items;
    // Items, phases and waves are parallel arrays: index k describes the same interferogram in
    // each.
    std::vector<TIFPhaseResult> phases(10);
    std::vector<TIFWavefront> waves;
    for (int32_t k = 0; k < 10; ++k)
    {
        TIFWavefront w;
        w.Ok = true;
        w.GridSize = n;
        w.Mask.Assign(n, n, 0);
        for (int32_t r = 0; r < n; ++r)
            for (int32_t c = 0; c < n; ++c)
            {
                double x = 0, y = 0;
                framework::PupilCoordinates(n, c, r, x, y);
                // A full disc without obstruction, so the ten masks are identical.
                w.Mask[r][c] = std::hypot(x, y) <= 1 ? 1 : 0;
            }
        framework::TDoubleVector coefs(45, 0.0);
        // Astigmatism grows from 10 to 19 nm over the set, while terms 7 and 12 stay equal, so the
        // maps differ slightly.
        coefs[5] = 10 + k;
        coefs[7] = 15;
        coefs[12] = 30;
        framework::RenderZernikeMap(w.Map, coefs, n, w.Mask, 0);
        w.TermCount = 45;
        // Fills Coefs as WavefrontFromPhase would, since these waves skip that step.
        framework::FitZernikeOnMask(w.Map, w.Mask, w.TermCount, w.Coefs);
        waves.push_back(std::move(w));
        items.push_back(InitIFImageItem("ifg" + std::to_string(k) + ".fits"));
        // Steps of 18 degrees, from 0 to 162.
        items.back().RotationDeg = 18.0 * k;
        phases[size_t(k)].Ok = true;
        phases[size_t(k)].CarrierFringes = 20;
        phases[size_t(k)].MeanContrast = 0.5;
    }
    TIFOptics optics;
    TIFOptions options;
    TIFResult result;
    // Set after the inputs are built and put back to 0 at the end, so one run's limit does not
    // carry over to the next.
    FFTThreadLimit = int32_t(state.range(0));
    for (auto _ : state)
    {
        CombineWavefronts(result, items, phases, waves, optics, options);
        benchmark::DoNotOptimize(result.RmsNm);
    }
    FFTThreadLimit = 0;
}
// Wall time is measured because work on other threads would not show in the main thread's CPU
// time.
BENCHMARK(BM_CombineTen512)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
