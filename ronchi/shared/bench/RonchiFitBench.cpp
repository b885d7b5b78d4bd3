// The joint-fit engine's costs:
//   - EvaluateResiduals with and without the Jacobian for 8 images of 121 x 121 pupils (about
//     11 000 pixels each) and 7 modes, on 1, 4 and 8 threads; `ronchigen.py --time-fit` times the
//     numpy model and its dense Jacobian on the same layout;
//   - one whole Levenberg-Marquardt run on the generator's two-image problem with 1 % noise,
//     which scipy's least_squares solved when the fixture was made (fit.json has its time).
// Memory: the normal equations live in one block array of (M + 13)^2 doubles per block of at
// most 1024 pixels; the counter "block_bytes" reports it.

#include "ronchi/shared/RonchiFit.h"
#include "ronchi/tests/RonchiGenFixture.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <string>

namespace
{

using namespace ronchi;

// Sets the thread count for the whole process, so each benchmark calls this before its own work.
// The last argument of setenv replaces the value left by an earlier run, and the variable is
// written before the reset so that a count read afterwards is the new one.
void SetThreads(int64_t threads)
{
    setenv("RONCHI_THREADS", std::to_string(threads).c_str(), 1);
    ResetRonchiThreadCount();
}

// A fit context and a parameter vector laid out for it. The two belong together: Params has
// ParamCount(Context) entries.
struct TEightImages
{
    TFitContext Context;
    TParams Params;
};

// The problem is built on the first call and then shared as const, so every combination of threads
// and Jacobian works on the same data and the set-up stays out of the timed loop.
const TEightImages& EightImages()
{
    static const TEightImages data = []
    {
        TRonchiFitOptions o = DefaultFitOptions();
        o.ModeN = {2, 2, 3, 3, 4, 3, 3};
        o.ModeM = {-2, 2, -1, 1, 0, -3, 3};
        TRonchiObservations obs;
        const TRonchiPupilGeometry geo = DefaultPupilGeometry(121);
        for (int i = 0; i < 8; ++i)
        {
            TRonchiObservation ob;
            ob.Pupil = geo;
            // Angles alternate between 0 and 90 degrees while the distance changes sign after four
            // images, so each of the two distances is seen with both angles, twice.
            ob.Grating.NormalAngle = (i % 2) * 90.0;
            ob.Grating.Distance = i < 4 ? -2.5 : 2.5;
            ob.Mask = TByteMask(121, 121, 0);
            for (int r = 0; r < 121; ++r)
                for (int c = 0; c < 121; ++c)
                    if (std::hypot(c - geo.CenterX, r - geo.CenterY) <= geo.Radius)
                        ob.Mask[r][c] = 1;
            ob.Image = TDoubleImage(121, 121, 0.0);
            std::string error;
            const TDoubleImage flat(121, 121, 0.0);
            // The images come from a flat wavefront, whereas the parameters below hold non-zero
            // modes, so the model is evaluated away from the wavefront that made the data.
            SynthesizeFromMap(o.Optics, ob.Grating, flat, ob.Mask, geo.CenterX, geo.CenterY, geo.Radius, 0.1, 0.8,
                              ob.Image, error);
            ob.VeilGradient = true;
            obs.push_back(std::move(ob));
        }
        TEightImages d{BuildFitContext(obs, o), {}};
        // With every parameter free, the Jacobian runs carry the full set of columns. The context
        // must exist first, because ParamCount depends on it.
        d.Context.Free.assign(size_t(ParamCount(d.Context)), true);
        d.Params.assign(size_t(ParamCount(d.Context)), 0.0);
        for (int32_t m = 0; m < 7; ++m)
            d.Params[size_t(m)] = 10.0 + m;
        for (int32_t i = 0; i < 8; ++i)
        {
            // Parameters of one image are stored together from its base index. Entries not set
            // here keep the 0.0 from the assign above.
            double* v = d.Params.data() + ImageParamBase(d.Context, i);
            v[ipDark] = 0.1;
            v[ipContrast] = 0.8;
            v[ipGradientX] = 0.02;
            v[ipBlur] = 0.08;
            v[ipDuty] = 0.5;
            v[ipVeil] = 0.1;
        }
        return d;
    }();
    return data;
}

// The first argument switches the Jacobian, the second is the thread count. The free index is made
// once before the loop, and the output buffers live outside it, so they can be reused from pass to
// pass.
void BM_EvaluateResiduals(benchmark::State& state)
{
    SetThreads(state.range(1));
    const TEightImages& d = EightImages();
    const bool jacobian = state.range(0) != 0;
    int32_t freeCount = 0;
    const TIntArray index = BuildFreeIndex(d.Context, freeCount);
    TDoubleVector r, jtr;
    TDoubleMatrix jtj;
    for (auto _ : state)
        benchmark::DoNotOptimize(EvaluateResiduals(d.Context, d.Params, jacobian, index, r, jtj, jtr, -1));
    // An upper bound that allows each of the eight images a part-filled last block. With 11000
    // pixels per image this gives (88000 + 8184) / 1024 = 93, while 11 blocks per image would make
    // 88.
    const int64_t blocks = (d.Context.PixelCount + 8 * 1023) / 1024;
    state.counters["pixels"] = d.Context.PixelCount;
    // Seven modes and 13 further parameters give 20 x 20 doubles, or 3200 bytes per block.
    state.counters["block_bytes"] = double(blocks * (7 + 13) * (7 + 13) * 8);
}
// Six runs, from two Jacobian settings and three thread counts. Wall time is what counts here,
// since the CPU time of the main thread would leave out work done on other threads.
BENCHMARK(BM_EvaluateResiduals)
    ->ArgsProduct({{0, 1}, {1, 4, 8}})
    ->ArgNames({"jacobian", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Reading the planes and building the context happen before the loop, so the time covers the
// optimiser and the small copy of its start vector.
void BM_LevenbergMarquardtNoisyPair(benchmark::State& state)
{
    SetThreads(state.range(0));
    const std::string dir = testing::RonchiGenDir("fit");
    const nlohmann::json json = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "fit.json"));
    TRonchiFitOptions o = DefaultFitOptions();
    o.Optics = testing::OpticsFromJson(json.at("optics"));
    TRonchiObservations obs;
    for (const auto& im : json.at("images"))
    {
        TRonchiObservation ob;
        ob.Image = testing::ReadPlane(dir + im.at("noisy").get<std::string>());
        ob.Mask = testing::ReadMask(dir + im.at("mask").get<std::string>());
        ob.Pupil.CenterX = im.at("pupil").at("CenterX");
        ob.Pupil.CenterY = im.at("pupil").at("CenterY");
        ob.Pupil.Radius = im.at("pupil").at("Radius");
        ob.Grating = testing::GratingFromJson(im.at("grating"));
        ob.VeilGradient = true;
        obs.push_back(std::move(ob));
    }
    TFitContext c = BuildFitContext(obs, o);
    // Only the parameters listed in fit.json are freed, so both solvers vary the same set. The
    // others are marked as fixed.
    c.Free.assign(size_t(ParamCount(c)), false);
    for (int32_t q : json.at("scipy").at("free").get<TIntArray>())
        c.Free[size_t(q)] = true;
    const TParams start = json.at("scipy").at("start").get<TParams>();
    double cost = 0;
    for (auto _ : state)
    {
        // A fresh copy for each pass, so that no pass begins at the solution of the one before.
        TParams p = start;
        int32_t iterations = 0;
        cost = LevenbergMarquardt(c, p, 80, {-1, -1}, iterations);
    }
    state.counters["cost"] = cost;
    state.counters["scipy_cost"] = json.at("scipy").at("cost").get<double>();
    // Seconds become milliseconds, the unit in which this benchmark reports its own time.
    state.counters["scipy_ms"] = json.at("scipy").at("seconds").get<double>() * 1e3;
}
BENCHMARK(BM_LevenbergMarquardtNoisyPair)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
