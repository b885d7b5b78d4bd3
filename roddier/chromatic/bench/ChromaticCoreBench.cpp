// The chromatic engine: a whole analysis of one colour pair against three bare pair solves on the
// same normalised grids, the colour-plane independence check on a large colour frame, and the
// best-focus search at its largest sample count.

#include "roddier/chromatic/ChromaticCore.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>

namespace
{

using namespace roddier;

// A uniform disc of diameter d with a weak cos 2 theta pattern and a little noise.
TDoubleImage Disc(int32_t w, int32_t h, double d, double s, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 3);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    TDoubleImage img(h, w, 0.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double r = std::hypot(x - cx, y - cy) / (d / 2), t = std::atan2(y - cy, x - cx);
            img[y][x] = 20 + noise(rng) + (r <= 1 ? 1000 * (1 + s * 0.05 * r * r * std::cos(2 * t)) : 0);
        }
    return img;
}

void MakePair(TFitsRGBImage& intra, TFitsRGBImage& extra)
{
    const double din[3] = {81, 80, 79.5}, dex[3] = {79, 80, 80.5};
    TDoubleImage* in[3] = {&intra.Blue, &intra.Green, &intra.Red};
    TDoubleImage* ex[3] = {&extra.Blue, &extra.Green, &extra.Red};
    for (int32_t i = 0; i < 3; ++i)
    {
        *in[i] = Disc(160, 160, din[i], 1, 10 + i);
        *ex[i] = Disc(160, 160, dex[i], -1, 20 + i);
    }
}

TChromaticInput Input()
{
    TChromaticInput in = DefaultChromaticInput();
    in.ApertureMm = 100;
    in.FocalLengthMm = 800;
    in.PixelSizeUm = 4;
    return in;
}

void BM_AnalyzeChromatic(benchmark::State& state)
{
    TFitsRGBImage intra, extra;
    MakePair(intra, extra);
    const TChromaticInput input = Input();
    for (auto _ : state)
    {
        TChromaticResult r;
        AnalyzeChromatic(intra, extra, input, r, nullptr);
        benchmark::DoNotOptimize(r.BestStrehl);
    }
}
BENCHMARK(BM_AnalyzeChromatic)->Unit(benchmark::kMillisecond);

// The three solves of the analysis alone, on the grids and calibrations it used.
void BM_ThreeBareSolves(benchmark::State& state)
{
    TFitsRGBImage intra, extra;
    MakePair(intra, extra);
    const TChromaticInput input = Input();
    TChromaticResult r;
    AnalyzeChromatic(intra, extra, input, r, nullptr);
    const int32_t n = r.GridSize;
    const double c = (n - 1) / 2.0;
    TByteMask mask;
    MakeAnnularMask(mask, n, n, c, c, r.GridRadiusPx, 0);
    TDoubleImage gi[3], ge[3];
    for (int32_t i = 0; i < 3; ++i)
    {
        const TChromaticChannel ch = TChromaticChannel(i);
        ResampleToNormalizedPupil(gi[i], ChromaticChannelPlane(intra, ch), r.Channels[i].IntraDisc, n, r.GridRadiusPx);
        ResampleToNormalizedPupil(ge[i], ChromaticChannelPlane(extra, ch), r.Channels[i].ExtraDisc, n, r.GridRadiusPx);
    }
    const TChromaticSolverOptions& o = input.Solver;
    for (auto _ : state)
        for (int32_t i = 0; i < 3; ++i)
        {
            TWavefrontResult w = SolvePair(gi[i], ge[i], mask, r.Channels[i].Calibration.MapScaleNm, o.SorIterations,
                                           1.65, o.ZernikeOrder, o.RemoveTilt, o.RemoveDefocus, o.RemoveComa,
                                           o.RemoveAstigmatism, o.RemoveSpherical, o.Autocollimation);
            benchmark::DoNotOptimize(w.FilteredRms);
        }
}
BENCHMARK(BM_ThreeBareSolves)->Unit(benchmark::kMillisecond);

// Independent noise planes of w x h (the argument pair); 6240 x 4160 is a 26-megapixel frame.
void BM_CheckRgbIndependence(benchmark::State& state)
{
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    TFitsRGBImage img;
    TDoubleImage* planes[3] = {&img.Red, &img.Green, &img.Blue};
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(100, 5);
    for (TDoubleImage* p : planes)
    {
        p->Assign(h, w, 0.0);
        for (double& v : p->Values())
            v = noise(rng);
    }
    TFitsColorInfo info;
    info.Layout = framework::TFitsColorLayout::fclRGBPlanes;
    for (auto _ : state)
        CheckRgbIndependence(img, "frame.fits", info);
}
BENCHMARK(BM_CheckRgbIndependence)->Args({1600, 1000})->Args({6240, 4160})->Unit(benchmark::kMillisecond);

// Foci 2 mm apart with a tolerance of 0.1 um: the search runs at its cap of 20 000 samples.
void BM_BestFocusSearch(benchmark::State& state)
{
    TChromaticResult r;
    r.FRatio = 8;
    r.ToleranceUm = 0.1;
    const double z[3] = {1000, 0, -1000};
    for (int32_t i = 0; i < 3; ++i)
    {
        r.Channels[i].Valid = true;
        r.Channels[i].FocusRelGreenUm = z[i];
        r.Channels[i].RmsNm = 20;
        r.Channels[i].WavelengthNm = 550;
        r.Channels[i].Weight = 1.0 / 3;
    }
    const TStrehlCurve curve = [&](double zz, double& s, double& q) { PolychromaticStrehl(r, 0, zz, s, q); };
    for (auto _ : state)
    {
        FindBestCommonFocus(r, curve);
        benchmark::DoNotOptimize(r.BestStrehl);
    }
}
BENCHMARK(BM_BestFocusSearch)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
