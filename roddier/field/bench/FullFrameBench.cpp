// Detection on a 26-megapixel frame with 300 discs on one thread (with scipy's label plus
// center_of_mass on the same frame, timed by the script, as a counter), matching of 2000 discs a
// side, and one star's solve against a bare SolvePair on its registered crops.

#include "roddier/field/FullFrameUnit.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace
{

using namespace roddier;

// 6240 x 4160 with 300 uniform discs of radius 20 to 40 on a noisy sky.
const TDoubleImage& Frame()
{
    static const TDoubleImage frame = []
    {
        TDoubleImage img(4160, 6240, 0.0);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(100, 3);
        for (int32_t y = 0; y < img.Height(); ++y)
            for (int32_t x = 0; x < img.Width(); ++x)
                img[y][x] = noise(rng);
        std::uniform_real_distribution<double> ux(100, 6140), uy(100, 4060), ur(20, 40);
        for (int32_t k = 0; k < 300; ++k)
        {
            const double cx = ux(rng), cy = uy(rng), r = ur(rng);
            for (int32_t y = int32_t(cy - r) - 1; y <= int32_t(cy + r) + 1; ++y)
                for (int32_t x = int32_t(cx - r) - 1; x <= int32_t(cx + r) + 1; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                        img[y][x] += 500;
        }
        return img;
    }();
    return frame;
}

// Seconds that scipy needs for label and center_of_mass on the frame; NaN when it cannot run.
double ScipySeconds()
{
    char dir[] = "/tmp/orvo-field-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return NAN;
    const std::string file = std::string(dir) + "/frame.bin", script = std::string(dir) + "/t.py";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(Frame().Data()), std::streamsize(Frame().Size() * sizeof(double)));
        std::ofstream py(script);
        py << "import sys, time, numpy as np\nfrom scipy import ndimage\n"
              "img = np.fromfile(sys.argv[1], '<f8').reshape(4160, 6240)\n"
              "t = time.perf_counter()\nmed = np.median(img[::11, ::11])\n"
              "sig = 1.4826 * np.median(np.abs(img[::11, ::11] - med))\n"
              "lab, n = ndimage.label(img > med + 5 * sig, structure=np.ones((3, 3)))\n"
              "c = ndimage.center_of_mass(np.maximum(img - med, 0), lab, range(1, n + 1))\n"
              "print(time.perf_counter() - t)\n";
    }
    const std::string cmd = "/usr/bin/python3 " + script + " " + file;
    double s = NAN;
    if (FILE* p = popen(cmd.c_str(), "r"))
    {
        if (std::fscanf(p, "%lf", &s) != 1)
            s = NAN;
        pclose(p);
    }
    std::remove(file.c_str());
    std::remove(script.c_str());
    rmdir(dir);
    return s;
}

void BM_DetectFieldStars26MP(benchmark::State& state)
{
    const TDoubleImage& img = Frame();
    TFullFrameDetectionArray d;
    for (auto _ : state)
    {
        DetectFieldStars(img, DefaultFullFrameDetectionOptions(), d);
        benchmark::DoNotOptimize(d.data());
    }
    state.counters["discs"] = double(d.size());
    // The visited map: one byte per pixel; the queue holds at most the largest disc.
    state.counters["extra_bytes_per_px"] = 1.0;
    state.counters["scipy_s"] = ScipySeconds();
}
BENCHMARK(BM_DetectFieldStars26MP)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MatchFieldStars2000(benchmark::State& state)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> ux(50, 6000), uy(50, 4000), ur(15, 30), uf(1, 100);
    TFullFrameDetectionArray intra, extra;
    for (int32_t k = 0; k < 2000; ++k)
    {
        TFullFrameDetection d;
        d.CentreX = ux(rng);
        d.CentreY = uy(rng);
        d.RadiusPx = ur(rng);
        d.Flux = uf(rng);
        d.Valid = true;
        intra.push_back(d);
        d.CentreX += 40;
        d.CentreY -= 25;
        extra.push_back(d);
    }
    TFullFrameStarArray stars;
    double dx = 0, dy = 0;
    for (auto _ : state)
    {
        MatchFieldStars(intra, extra, 6100, 4100, DefaultFullFrameDetectionOptions(), stars, dx, dy);
        benchmark::DoNotOptimize(stars.data());
    }
    state.counters["matched"] = double(stars.size());
}
BENCHMARK(BM_MatchFieldStars2000)->Unit(benchmark::kMillisecond);

// One star of a frame pair: a uniform INTRA disc and a slightly larger EXTRA disc.
struct TStarPair
{
    TDoubleImage Intra{400, 400, 10.0}, Extra{400, 400, 10.0};
    TFullFrameStar Star;
    TRoddierInstrument Instrument{200, 1000, 3.76, 1, 550, 1.0};
    TStarPair()
    {
        for (int32_t y = 0; y < 400; ++y)
            for (int32_t x = 0; x < 400; ++x)
            {
                const double r = std::hypot(x - 200.3, y - 199.6);
                Intra[y][x] += r <= 26 ? 1000 * (1 + 0.002 * (x - 200)) : 0;
                Extra[y][x] += r <= 27 ? 1000 * (1 - 0.002 * (y - 200)) : 0;
            }
        Star.IntraX = Star.ExtraX = 200.3;
        Star.IntraY = Star.ExtraY = 199.6;
        Star.IntraRadius = 26;
        Star.ExtraRadius = 27;
        Star.Selected = true;
    }
};

void BM_SolveOneStar(benchmark::State& state)
{
    TStarPair p;
    TAdvancedDiagnostics d;
    // The first PSF plans its transform once per process: not part of a star's cost.
    SolveFieldStar(p.Intra, p.Extra, p.Star, p.Instrument, 1, DefaultFullFrameAnalysisOptions(), 0, d);
    for (auto _ : state)
        SolveFieldStar(p.Intra, p.Extra, p.Star, p.Instrument, 1, DefaultFullFrameAnalysisOptions(), 0, d);
    state.counters["rms_nm"] = p.Star.RmsNm;
}
BENCHMARK(BM_SolveOneStar)->Unit(benchmark::kMillisecond);

void BM_BareSolvePairOnTheCrops(benchmark::State& state)
{
    TStarPair p;
    TAdvancedDiagnostics d;
    SolveFieldStar(p.Intra, p.Extra, p.Star, p.Instrument, 1, DefaultFullFrameAnalysisOptions(), 0, d);
    const TDoubleImage& ci = p.Star.Registration.Intra;
    TByteMask mask;
    MakeAnnularMask(mask, ci.Width(), ci.Height(), (ci.Width() - 1) / 2.0, (ci.Height() - 1) / 2.0,
                    p.Star.Calibration.DiscRadiusPx, 0);
    for (auto _ : state)
    {
        TWavefrontResult r = SolvePair(ci, p.Star.Registration.Extra, mask, p.Star.Calibration.MapScaleNm, 2500, 1.65,
                                       8, true, true, true, false, false, false);
        benchmark::DoNotOptimize(r.FilteredRms);
    }
}
BENCHMARK(BM_BareSolvePairOnTheCrops)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
