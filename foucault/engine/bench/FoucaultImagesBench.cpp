// Preparing a 24-megapixel FITS Foucaultgram with a dark and a flat frame (load, calibration, hot
// pixels, binning to 1600 pixels; peak resident memory as a counter), and the background and the
// three-frame lit model on a 1600 x 1067 plane.

#include "foucault/engine/FoucaultImages.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <sys/resource.h>

using namespace foucault;

namespace
{

// Times frame preparation from FITS files, then a background fit and a three-frame lit-model fit
// on synthetic planes. The preparation benchmark builds its calibration masters before the timed
// loop, so only loading and correcting a frame is measured. The two fit benchmarks share the
// pupil, frames and backgrounds that Planes() builds once on first use; they read them through a
// const reference.
double PeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes, hence one division for MB. It is the high-water mark
    // of the whole process, so benchmarks run earlier count too.
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_Prepare24MpFitsWithDarkAndFlat(benchmark::State& state)
{
    const std::string dir = orvo::testing::GeneratedDir("foucault/engine/bench/make_bench_frames.py") + "/";
    TFoucaultDarkFrame dark;
    dark.Enabled = true;
    dark.Files[framework::TOrvoCalibKind::ockDark] = {dir + "dark.fits"};
    dark.Files[framework::TOrvoCalibKind::ockFlat] = {dir + "flat.fits"};
    TOrvoCalibMasters masters;
    ActiveCalibMasters(masters, dark);
    // Without this stop the loop would time a preparation that lacks the calibration.
    if (!masters.Valid)
    {
        state.SkipWithError(("masters not built: " + dark.Status).c_str());
        return;
    }
    for (auto _ : state)
    {
        // A new item in each pass, so no result of the previous pass is carried over.
        TFoucaultImageItem item;
        item.FileName = dir + "frame.fits";
        std::string error;
        PrepareFoucaultImage(error, item, TOrvoChannel::ocAuto, masters);
        if (!error.empty())
        {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(item.Data.Data());
    }
    state.counters["peak_rss_MB"] = PeakRssMb();
}
BENCHMARK(BM_Prepare24MpFitsWithDarkAndFlat)->Unit(benchmark::kMillisecond);

struct TPlanes
{
    TPupil Pupil{800, 533, 420, true};
    std::vector<TDoubleImage> Frames;
    std::vector<TImageBackground> Backgrounds;
};

const TPlanes& Planes()
{
    // The lambda runs once, on the first call. Callers fetch the planes before their timed loop to
    // keep this cost out of it.
    static const TPlanes planes = []
    {
        TPlanes p;
        std::mt19937 rng(3);
        std::normal_distribution<double> g(0, 4);
        for (int k = 0; k < 3; ++k)
        {
            // The height comes first: 1067 rows of 1600 pixels.
            TDoubleImage img(1067, 1600, 0.0);
            for (int32_t y = 0; y < img.Height(); ++y)
                for (int32_t x = 0; x < img.Width(); ++x)
                {
                    const double dx = x - p.Pupil.X, dy = y - p.Pupil.Y;
                    double v = 200 + 0.05 * dx + g(rng);
                    // The lit edge moves with the frame: dx = -150, 0 and 150 for k = 0, 1 and 2.
                    // Left of it the pupil gains 300, right of it 3000.
                    if (dx * dx + dy * dy <= p.Pupil.R * p.Pupil.R)
                        v += (dx < (k - 1) * 150 ? 300 : 3000);
                    img[y][x] = v;
                }
            p.Frames.push_back(std::move(img));
        }
        for (const TDoubleImage& f : p.Frames)
        {
            TImageBackground bg;
            FitImageBackground(f, p.Pupil, bg);
            p.Backgrounds.push_back(bg);
        }
        return p;
    }();
    return planes;
}

void BM_FitImageBackground1600x1067(benchmark::State& state)
{
    const TPlanes& p = Planes();
    for (auto _ : state)
    {
        TImageBackground bg;
        benchmark::DoNotOptimize(FitImageBackground(p.Frames[0], p.Pupil, bg));
    }
}
BENCHMARK(BM_FitImageBackground1600x1067)->Unit(benchmark::kMillisecond);

void BM_FitLitModelThreeFrames1600x1067(benchmark::State& state)
{
    const TPlanes& p = Planes();
    // These pointers borrow the static frames, which outlive the benchmark.
    const std::vector<const TDoubleImage*> frames{&p.Frames[0], &p.Frames[1], &p.Frames[2]};
    for (auto _ : state)
    {
        const TLitModel m = FitLitModel(frames, 2, p.Backgrounds, p.Pupil, p.Backgrounds[0].Gain);
        benchmark::DoNotOptimize(m.Coef[0]);
    }
}
BENCHMARK(BM_FitLitModelThreeFrames1600x1067)->Unit(benchmark::kMillisecond);

} // namespace
