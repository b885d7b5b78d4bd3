// The results display of the window for a 512 x 512 map: the whole refresh, and its parts (the
// wavefront map, the labels and grid, the optical analysis, PSF, Ronchigram and MTF pictures);
// and a 100-step drag of the defocus slider, counted as the Ronchigram redraws it causes.

#include "roddier/app/MainUnit.h"
#include "roddier/app/bench/RoddierBenchApp.h"
#include "ronchi/ui/RonchiPictures.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>

using namespace roddier;

namespace
{

using roddier::bench::App;

// Defocus, astigmatism and coma on a 512 x 512 disc of radius 250.
std::unique_ptr<TMainForm> FormWithResult()
{
    App();
    auto form = std::make_unique<TMainForm>();
    TMainForm& f = *form;
    f.resize(1200, 760);
    f.edApertureMm->setText("150");
    f.edFocalLengthMm->setText("1200");
    f.edDefocusMm->setText("2");
    const int32_t n = 512;
    MakeDiscMask(f.Result.Mask, n, n, 255.5, 255.5, 250);
    f.Result.Wavefront.Assign(n, n, 0.0);
    f.Result.FilteredMap.Assign(n, n, 0.0);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            if (f.Result.Mask[y][x])
            {
                const double u = (x - 255.5) / 250, v = (y - 255.5) / 250, r2 = u * u + v * v;
                const double w = 30 * (2 * r2 - 1) + 20 * (u * u - v * v) + 15 * (3 * r2 - 2) * u;
                f.Result.Wavefront[y][x] = w;
                f.Result.FilteredMap[y][x] = w - 30 * (2 * r2 - 1);
            }
    for (auto [nn, m] : {std::pair{2, 0}, {2, 2}, {3, 1}})
        f.Result.Coefficients.push_back({nn, m, "Z", 10.0, nn != 2 || m != 0});
    f.ResultValid = true;
    return form;
}

void BM_RefreshResultViews(benchmark::State& state)
{
    auto form = FormWithResult();
    form->RefreshResultViews(); // the FFT plans of the first call are not part of a refresh
    for (auto _ : state)
        form->RefreshResultViews();
}
BENCHMARK(BM_RefreshResultViews)->Unit(benchmark::kMillisecond);

void BM_RefreshPart(benchmark::State& state)
{
    auto form = FormWithResult();
    TMainForm& f = *form;
    f.UpdateOpticalViews();
    TAdvancedResultsController& c = *f.AdvancedResults;
    for (auto _ : state)
        switch (state.range(0))
        {
        case 0:
            f.ShowWavefrontMap();
            break;
        case 1:
            f.ShowQualityLabels();
            break;
        case 2:
        {
            ronchi::TOpticalAnalysisData a;
            ronchi::ComputePsf(*c.Result, c.UseTermsMap, a, 550);
            break;
        }
        case 3:
            ronchi::DrawPsf(c.Analysis.Psf, f.ImagePSF, 1);
            break;
        case 4:
            ronchi::DrawRonchigramPicture(*c.Result, c.UseTermsMap, 10, f.ImageRonchigram, 150, 1200, 2);
            break;
        default:
            ronchi::DrawMtfGraph(c.Analysis, f.ImageMTF);
        }
}
// 0 map, 1 labels and grid, 2 optical analysis, 3 PSF picture, 4 Ronchigram, 5 MTF graph.
BENCHMARK(BM_RefreshPart)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_DefocusSliderDrag(benchmark::State& state)
{
    auto form = FormWithResult();
    TMainForm& f = *form;
    f.UpdateOpticalViews();
    int64_t redraws = 0;
    f.AdvancedResults->OnViewDrawn = [&](TAdvancedResultsController::TView, double) { ++redraws; };
    for (auto _ : state)
    {
        for (int32_t p = 0; p < 100; ++p)
            f.tbRonchiDefocus->setValue(p * 10);
        f.AdvancedResults->RedrawPending();
    }
    state.counters["redraws_per_drag"] = benchmark::Counter(double(redraws) / double(state.iterations()));
}
BENCHMARK(BM_DefocusSliderDrag)->Unit(benchmark::kMillisecond);

} // namespace
