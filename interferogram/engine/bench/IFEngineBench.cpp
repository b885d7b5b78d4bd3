// Speed of the outline and phase stages on seeded interferograms: the pupil detection on a
// 6000 x 4000 frame, the demodulation and the unwrapping of a 1024 x 1024 interferogram with an
// 800-pixel pupil, on 1 and 8 FFT threads (the unwrapping itself runs on the caller's thread).
//
// The FFT service writes its wisdom into the configuration folder: without ORVO_CONFIG_DIR the
// benchmark uses a folder beside itself rather than the user's.

#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/IFFringeFFT.h"
#include "interferogram/engine/IFPupil.h"
#include "interferogram/engine/IFUnwrap.h"
#include "interferogram/engine/tests/IFFringeFixture.h"
#include "platform/os/System.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

using namespace interferogram;

namespace
{

const bool kConfigDirSet = []
{
    if (!std::getenv("ORVO_CONFIG_DIR"))
    {
        const std::string exe = platform::ExecutablePath();
        setenv("ORVO_CONFIG_DIR", (exe.substr(0, exe.rfind('/') + 1) + "config").c_str(), 1);
    }
    return true;
}();

const if_fixture::TFringeFixture& Large()
{
    static const if_fixture::TFringeFixture f = []
    {
        if_fixture::TFringeParams p;
        p.Width = 6000;
        p.Height = 4000;
        p.CX = 3010.4;
        p.CY = 1987.2;
        p.R = 1750;
        p.Obstruction = 0.25;
        p.Fringes = 16;
        p.FringeAngle = 0.3;
        p.ZernikeWaves = {0, 0, 0, 0, 0.2};
        p.Noise = 0.02;
        return if_fixture::MakeFringes(p);
    }();
    return f;
}

const if_fixture::TFringeFixture& Square()
{
    static const if_fixture::TFringeFixture f = []
    {
        if_fixture::TFringeParams p;
        p.Width = 1024;
        p.Height = 1024;
        p.CX = 511.5;
        p.CY = 511.5;
        p.R = 400;
        p.Fringes = 40;
        p.FringeAngle = 0.35;
        p.ZernikeWaves = {0, 0, 0, 0, 0.1, 0.05, 0, 0.05, 0, 0, 0, 0, 0.05};
        p.Noise = 0.02;
        return if_fixture::MakeFringes(p);
    }();
    return f;
}

TIFPupil SquarePupil()
{
    TIFPupil p;
    p.Valid = true;
    p.CX = 511.5;
    p.CY = 511.5;
    p.R = 400;
    return p;
}

void BM_DetectPupil(benchmark::State& state)
{
    const auto& f = Large();
    UseGPU = false;
    FFTThreadLimit = int32_t(state.range(0));
    for (auto _ : state)
    {
        const TIFPupil p = DetectPupil(f.Image, 0);
        if (!p.Valid)
            state.SkipWithError("no outline");
        benchmark::DoNotOptimize(p);
    }
    FFTThreadLimit = 0;
}
BENCHMARK(BM_DetectPupil)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DemodulateFringes(benchmark::State& state)
{
    const auto& f = Square();
    UseGPU = false;
    FFTThreadLimit = int32_t(state.range(0));
    TIFPhaseResult r;
    DemodulateFringes(r, f.Image, SquarePupil(), TIFOptics(), TIFOptions(), 0); // plans outside the timing
    for (auto _ : state)
    {
        DemodulateFringes(r, f.Image, SquarePupil(), TIFOptics(), TIFOptions(), 0);
        if (!r.Ok)
            state.SkipWithError(r.Error.c_str());
    }
    state.counters["FFTSize"] = r.FFTSize;
    FFTThreadLimit = 0;
}
BENCHMARK(BM_DemodulateFringes)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnwrapPhase(benchmark::State& state)
{
    const auto& f = Square();
    UseGPU = false;
    FFTThreadLimit = int32_t(state.range(0));
    TIFPhaseResult r;
    DemodulateFringes(r, f.Image, SquarePupil(), TIFOptics(), TIFOptions(), 0);
    for (auto _ : state)
    {
        if (!UnwrapPhase(r.Phase, r.Contrast, r.Mask, r.Unwrapped, r.ErrorMask, r.UnwrapErrors, r.Residues, r.Regions))
            state.SkipWithError("unwrapping failed");
    }
    state.counters["Pixels"] = double(r.Mask.Size());
    state.counters["Regions"] = r.Regions;
    FFTThreadLimit = 0;
}
BENCHMARK(BM_UnwrapPhase)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
