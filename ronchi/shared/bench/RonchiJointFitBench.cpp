// The user's wait for a measurement:
//   - FitRonchigrams of the generator's 4-image set (121 x 121 pupils) with the program's
//     default options, on RONCHI_THREADS 1, 4 and 8;
//   - the optimiser alone on that set from the generator's start, against scipy's least_squares
//     of the same model from the same start (`ronchigen.py --time-joint FOLDER` prints its time);
//   - a side search with 3 unknown sides;
//   - the validation of the 4-image fit (31 re-fits) on RONCHI_THREADS 1 and 8, which the user
//     waits for after the fit itself.

#include "ronchi/shared/RonchiFit.h"
#include "ronchi/shared/RonchiSideSearch.h"
#include "ronchi/shared/RonchiValidation.h"
#include "ronchi/tests/RonchiGenFixture.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

namespace
{

using namespace ronchi;

// The environment variable holds for the whole process and would carry over from one benchmark to
// the next, so every benchmark here sets it first. The reset has to follow the setenv, or a count
// read in between would still be the old one.
void SetThreads(int64_t threads)
{
    setenv("RONCHI_THREADS", std::to_string(threads).c_str(), 1);
    ResetRonchiThreadCount();
}

// The 4-image problem with its source. Json is kept after loading because the optimiser benchmark
// takes its start vector from it.
struct TJoint
{
    std::string Dir;
    nlohmann::json Json;
    TRonchiObservations Obs;
    TRonchiFitOptions Options;
};

// Loaded on the first call and shared as const afterwards. Each benchmark calls it before its
// timed loop, so file reading is not measured.
const TJoint& Joint()
{
    static const TJoint j = []
    {
        TJoint d;
        d.Dir = testing::RonchiGenDir("joint");
        d.Json = nlohmann::json::parse(orvo::testing::ReadTextFile(d.Dir + "joint.json"));
        const TByteMask mask = testing::ReadMask(d.Dir + "joint_mask.f64");
        for (const auto& im : d.Json.at("images"))
        {
            TRonchiObservation o;
            o.Name = im.at("image");
            o.Image = testing::ReadPlane(d.Dir + im.at("image").get<std::string>());
            // One mask file serves all images, and each observation gets a clone with pixels of
            // its own.
            o.Mask = mask.Clone();
            o.Pupil.CenterX = im.at("pupil").at("CenterX");
            o.Pupil.CenterY = im.at("pupil").at("CenterY");
            o.Pupil.Radius = im.at("pupil").at("Radius");
            o.Grating = testing::GratingFromJson(im.at("grating"));
            d.Obs.push_back(std::move(o));
        }
        d.Options = DefaultFitOptions();
        d.Options.Optics = testing::OpticsFromJson(d.Json.at("optics"));
        return d;
    }();
    return j;
}

void BM_FitRonchigramsFourImages(benchmark::State& state)
{
    SetThreads(state.range(0));
    const TJoint& j = Joint();
    TRonchiFitResult r;
    std::string error;
    for (auto _ : state)
        FitRonchigrams(j.Obs, j.Options, r, error);
    state.counters["cost"] = r.Cost;
    state.counters["iterations"] = r.Iterations;
}
// A pass is long enough to be reported in seconds, so the count is fixed at one. The printed time
// is thus a single sample, without averaging.
BENCHMARK(BM_FitRonchigramsFourImages)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("threads")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Times the validation alone: the fit that it checks is made before the loop.
void BM_ValidateFourImages(benchmark::State& state)
{
    SetThreads(state.range(0));
    const TJoint& j = Joint();
    // Computed by whichever thread setting runs first and reused by the other, so both validate
    // the same base result. The lambda calls Joint() again because it captures nothing and cannot
    // use j.
    static const TRonchiFitResult base = []
    {
        TRonchiFitResult r;
        std::string error;
        FitRonchigrams(Joint().Obs, Joint().Options, r, error);
        return r;
    }();
    TRonchiValidationResult v;
    for (auto _ : state)
        ValidateRonchiFit(j.Obs, j.Options, base, DefaultValidationOptions(), v);
    state.counters["ok"] = v.Ok ? 1 : 0;
    state.counters["checks"] = double(v.Checks.size());
}
BENCHMARK(BM_ValidateFourImages)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("threads")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Runs the optimiser without the steps that FitRonchigrams adds around it, on a context built once
// before the loop.
void BM_OptimiserFourImages(benchmark::State& state)
{
    SetThreads(state.range(0));
    const TJoint& j = Joint();
    TFitContext c = BuildFitContext(j.Obs, j.Options);
    // Everything is freed first, then distance, angle and veil are fixed again for each image.
    // That holds 12 parameters of the four images at their start values. Reversing the two steps
    // would free them again.
    c.Free.assign(size_t(ParamCount(c)), true);
    for (int32_t i = 0; i < c.ImageCount; ++i)
        for (int32_t q : {ipDistance, ipAngle, ipVeil})
            c.Free[size_t(ImageParamBase(c, i) + q)] = false;
    // The vector must follow the parameter layout of the context, with ParamCount(c) entries.
    const TParams start = j.Json.at("lm_start").get<TParams>();
    double cost = 0;
    int32_t iterations = 0;
    for (auto _ : state)
    {
        // Each pass starts from the same point, otherwise later passes could begin at an already
        // fitted solution and look too fast.
        TParams p = start;
        cost = LevenbergMarquardt(c, p, 80, {-1, 1, -1, 1}, iterations);
    }
    state.counters["cost"] = cost;
    state.counters["iterations"] = iterations;
}
BENCHMARK(BM_OptimiserFourImages)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// The first image keeps its known side and the other three are marked unknown, which leaves 2 x 2
// x 2 = 8 possible side combinations.
void BM_SideSearchThreeUnknown(benchmark::State& state)
{
    SetThreads(state.range(0));
    const TJoint& j = Joint();
    TRonchiFitResult r;
    double ratio = 0;
    std::string error;
    for (auto _ : state)
    {
        // The shared observations are const and serve the other benchmarks too, so the search gets
        // its own copy. The copy is part of the measured time.
        TRonchiObservations obs = j.Obs;
        FitWithSideSearch(obs, {false, true, true, true}, j.Options, r, ratio, error);
    }
    state.counters["cost_ratio"] = ratio;
}
BENCHMARK(BM_SideSearchThreeUnknown)
    ->Arg(8)
    ->ArgName("threads")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
