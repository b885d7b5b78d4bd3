// The window's share of a calculation: "Calculate wavefront" on a registered 512 x 512 crop
// against the solver call alone on the same crop; and the grey display of a 24-megapixel image
// (the percentiles by selection) against the percentiles of a full sort.

#include "roddier/app/MainUnit.h"
#include "roddier/app/bench/RoddierBenchApp.h"

#include <QApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace roddier;

namespace
{

using roddier::bench::App;

// The window benchmark and the solver-only benchmark share these three values, so a change here
// keeps both timing the same problem.
constexpr int32_t Crop = 512;
constexpr double DiscDiameter = 480;
constexpr int32_t Iterations = 500;

// A defocused pair with astigmatism in the intensity: brighter along x inside, along y outside.
void MakePair(TDoubleImage& intra, TDoubleImage& extra)
{
    intra.Assign(Crop, Crop, 10.0);
    extra.Assign(Crop, Crop, 10.0);
    // The centre (512 - 1) / 2 = 255.5 lies between two pixels, so the disc is symmetrical; with r
    // = 240 it covers pixels 16 to 495 in both directions.
    const double c = (Crop - 1) / 2.0, r = DiscDiameter / 2;
    for (int32_t y = 0; y < Crop; ++y)
        for (int32_t x = 0; x < Crop; ++x)
        {
            const double dx = (x - c) / r, dy = (y - c) / r, rho2 = dx * dx + dy * dy;
            // Pixels outside the disc keep the background of 10 from Assign.
            if (rho2 > 1)
                continue;
            // The two sides change in opposite directions, so their sum stays 2000 inside the
            // disc: near the right edge astig is about 0.05, giving 1050 intra and 950 extra, and
            // near the top edge the values swap.
            const double astig = 0.05 * (dx * dx - dy * dy);
            intra[y][x] = 1000 * (1 + astig);
            extra[y][x] = 1000 * (1 - astig);
        }
}

void BM_CalculateWavefrontInTheWindow(benchmark::State& state)
{
    App();
    TMainForm form;
    form.show();
    MakePair(form.IntraImage, form.ExtraImage);
    // MakePair centres both discs on the same point, so the images can serve directly as the
    // registered pair.
    form.RegisteredIntra = form.IntraImage.Clone();
    form.RegisteredExtra = form.ExtraImage.Clone();
    form.edDiskDiameterPx->setText(QString::number(DiscDiameter));
    form.edDefocusMm->setText("2.4");
    form.edCentralObstructionPct->setText("0");
    form.edIterations->setText(QString::number(Iterations));
    form.DialogsOff = true;
    // Both benchmarks start with the solver's caches made (the Zernike basis of the mask).
    form.actCalculateWavefrontExecute();
    for (auto _ : state)
    {
        form.actCalculateWavefrontExecute();
        benchmark::DoNotOptimize(form.Result.FilteredRms);
    }
    if (!form.BatchErrorText.empty())
        state.SkipWithError(form.BatchErrorText.c_str());
}
BENCHMARK(BM_CalculateWavefrontInTheWindow)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_SolvePairAlone(benchmark::State& state)
{
    TDoubleImage intra, extra;
    MakePair(intra, extra);
    TByteMask mask;
    // The centre and radius must match MakePair, or the mask would take in background or cut off
    // part of the disc.
    MakeAnnularMask(mask, Crop, Crop, (Crop - 1) / 2.0, (Crop - 1) / 2.0, DiscDiameter / 2, 0);
    TRoddierInstrument in{200, 1000, 2.9, 1, 555, 2.4};
    TRoddierCalibration cal;
    std::string error;
    BuildRoddierCalibration(in, 1, cal, error, DiscDiameter / 2, CountMask(mask), 0);
    SolvePair(intra, extra, mask, cal.MapScaleNm, Iterations, 1.65, 8, true, true, false, false, false, false);
    for (auto _ : state)
    {
        TWavefrontResult r =
            SolvePair(intra, extra, mask, cal.MapScaleNm, Iterations, 1.65, 8, true, true, false, false, false, false);
        benchmark::DoNotOptimize(r.FilteredRms);
    }
}
BENCHMARK(BM_SolvePairAlone)->Unit(benchmark::kMillisecond)->Iterations(4);

TDoubleImage& BigImage()
{
    // Built once, on the first call, and then shared; the benchmarks call this before their loops
    // so that filling 24 million values is not timed.
    static TDoubleImage image = []
    {
        TDoubleImage img(4000, 6000);
        uint32_t s = 7;
        for (double& v : img.Values())
        {
            // The fixed start value gives the same pixels in every run; the unsigned arithmetic
            // wraps modulo 2^32.
            s = s * 1664525u + 1013904223u;
            // Drops the low eight bits, which repeat with short periods in such a generator,
            // leaving 0 to 16777215; the first pixel is 1025555898 >> 8 = 4006077.
            v = double(s >> 8);
        }
        return img;
    }();
    return image;
}

void BM_DisplayRangeBySelection24MP(benchmark::State& state)
{
    const TDoubleImage& image = BigImage();
    for (auto _ : state)
    {
        double lo = 0, hi = 0;
        DisplayRange(image, lo, hi);
        benchmark::DoNotOptimize(lo + hi);
    }
}
BENCHMARK(BM_DisplayRangeBySelection24MP)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PercentilesBySort24MP(benchmark::State& state)
{
    const TDoubleImage& image = BigImage();
    for (auto _ : state)
    {
        // The sort works in place and the image is shared, so each pass needs a fresh copy, whose
        // cost is part of the measured time.
        std::vector<double> v(image.Values().begin(), image.Values().end());
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        // For n = 24000000 the ranks are 59999.9975 and 23939999.0025, rounded to indices 60000
        // and 23939999.
        benchmark::DoNotOptimize(v[size_t(std::nearbyint(0.0025 * double(n - 1)))] +
                                 v[size_t(std::nearbyint(0.9975 * double(n - 1)))]);
    }
}
BENCHMARK(BM_PercentilesBySort24MP)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ShowImage24MP(benchmark::State& state)
{
    App();
    TMainForm form;
    const TDoubleImage& image = BigImage();
    for (auto _ : state)
        form.ShowImage(image, form.ImageIntra);
}
BENCHMARK(BM_ShowImage24MP)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
