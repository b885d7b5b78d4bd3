// Speed of the FFT service: the service against a bare FFTW plan of the same size (the cost of the
// service's bookkeeping and of its plan from the plan store against a plan this process measured
// itself; it runs in place on the caller's array), the built-in transform against FFTW, 1024² and
// 1280² complex transforms on 1 and 8 threads, and FFTW planning time with and without wisdom.
// BM_ServiceAgainstBare times the two in turns within one loop on arrays of the same kind of
// memory, so that the load of a shared machine falls on both alike; its counter `ratio` is the
// service's time over the bare plan's, the median over the pairs of turns (a pair that a busy
// machine slowed does not move it).
//
// The bare plans are FFTW's own FFTW_MEASURE plans, made past the binding from the wisdom the
// caller left (none after forget()). FFTW's thread count is set through the binding, by an
// estimated plan of 2 x 2 made and destroyed: setting it behind the binding's back would leave
// the binding's idea of the current count wrong, and a later service plan made with another
// count.
//
// The service writes its wisdom into the configuration folder: without ORVO_CONFIG_DIR the
// benchmark uses a folder beside itself rather than the user's.

#include "interferogram/engine/IFFFT.h"

#include "framework/runtime/OrvoFftw.h"
#include "platform/os/DynLib.h"
#include "platform/os/System.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace interferogram;

namespace
{

// The few FFTW entry points the bare reference needs, bound from the same library the service uses.
struct TBareFftw
{
    using TPlan = void*;
    void* (*malloc_)(size_t) = nullptr;
    void (*free_)(void*) = nullptr;
    void (*execute)(TPlan) = nullptr;
    TPlan (*plan2d)(int, int, double*, double*, int, unsigned) = nullptr;
    void (*destroy)(TPlan) = nullptr;
    void (*forget)() = nullptr;
    int (*importFile)(const char*) = nullptr;
    platform::TDynLib lib;

    TBareFftw()
    {
        FFTWAvailable(); // the service initialises FFTW's threads
        if (!lib.Load("libfftw3.so.3") || !lib.Bind("fftw_malloc", malloc_) || !lib.Bind("fftw_free", free_) ||
            !lib.Bind("fftw_execute", execute) || !lib.Bind("fftw_plan_dft_2d", plan2d) ||
            !lib.Bind("fftw_destroy_plan", destroy) || !lib.Bind("fftw_forget_wisdom", forget) ||
            !lib.Bind("fftw_import_wisdom_from_filename", importFile))
            throw std::runtime_error("FFTW not usable");
    }
    // An in-place plan of n x n (FFTW_MEASURE) on `threads` threads, measured here from no wisdom
    // or from the wisdom file given.
    TPlan Plan(int n, double* buffer, int sign, int threads, const std::string& wisdom = {})
    {
        framework::TFftwBinding& fftw = framework::Fftw();
        fftw.DestroyPlan(fftw.PlanDft2D(2, 2, buffer, buffer, sign, framework::kFftwEstimate, threads));
        forget();
        if (!wisdom.empty())
            importFile(wisdom.c_str());
        return plan2d(n, n, buffer, buffer, sign, framework::kFftwMeasure);
    }
    void Destroy(TPlan plan) { destroy(plan); }
};

const bool kConfigDirSet = []
{
    if (!std::getenv("ORVO_CONFIG_DIR"))
    {
        const std::string exe = platform::ExecutablePath();
        setenv("ORVO_CONFIG_DIR", (exe.substr(0, exe.rfind('/') + 1) + "config").c_str(), 1);
    }
    return true;
}();

TBareFftw& Bare()
{
    static TBareFftw bare;
    return bare;
}

TComplexImage RandomImage(int32_t w, int32_t h)
{
    std::mt19937_64 gen(1);
    std::normal_distribution<double> d;
    TComplexImage c;
    ComplexImageCreate(c, w, h);
    for (auto& v : c.Values())
        v = TComplex(d(gen), d(gen));
    return c;
}

void Args(benchmark::internal::Benchmark* b)
{
    for (int size : {1024, 1280})
        for (int threads : {1, 8})
            b->Args({size, threads});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_ServiceFFTW(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0)), threads = int32_t(state.range(1));
    UseGPU = false;
    UseFFTW = true;
    TComplexImage c = RandomImage(n, n);
    TryComplexFFT2D(c, false, threads); // plans outside the timing
    for (auto _ : state)
    {
        if (!TryComplexFFT2D(c, false, threads))
            state.SkipWithError("transform failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ServiceFFTW)->Apply(Args);

// The same transform by a bare in-place plan on an aligned interleaved buffer.
void BM_BareFFTW(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0)), threads = int32_t(state.range(1));
    TBareFftw& f = Bare();
    auto* buffer = static_cast<double*>(f.malloc_(size_t(n) * n * 16));
    auto plan = f.Plan(n, buffer, -1, threads);
    const TComplexImage c = RandomImage(n, n);
    std::copy(c.Doubles(), c.Doubles() + 2 * c.Size(), buffer);
    for (auto _ : state)
    {
        f.execute(plan);
        benchmark::ClobberMemory();
    }
    f.Destroy(plan);
    f.free_(buffer);
}
BENCHMARK(BM_BareFFTW)->Apply(Args);

// The service and a bare plan in turns (service, bare, bare, service, ...), each on an array
// from the service's allocator. Manual time: the two together.
void BM_ServiceAgainstBare(benchmark::State& state)
{
    using TClock = std::chrono::steady_clock;
    const int32_t n = int32_t(state.range(0)), threads = int32_t(state.range(1));
    UseGPU = false;
    UseFFTW = true;
    TBareFftw& f = Bare();
    TComplexImage service = RandomImage(n, n), bare = RandomImage(n, n);
    TryComplexFFT2D(service, false, threads); // plans outside the timing
    auto plan = f.Plan(n, bare.Doubles(), -1, threads);
    double serviceSeconds = 0, bareSeconds = 0;
    int64_t turn = 0;
    std::vector<double> ratios;
    auto runService = [&]
    {
        const auto t0 = TClock::now();
        if (!TryComplexFFT2D(service, false, threads))
            state.SkipWithError("transform failed");
        const double s = std::chrono::duration<double>(TClock::now() - t0).count();
        serviceSeconds += s;
        return s;
    };
    auto runBare = [&]
    {
        const auto t0 = TClock::now();
        f.execute(plan);
        const double s = std::chrono::duration<double>(TClock::now() - t0).count();
        bareSeconds += s;
        return s;
    };
    for (auto _ : state)
    {
        const bool serviceFirst = turn++ % 2 == 0;
        const double a = serviceFirst ? runService() : runBare();
        const double b = serviceFirst ? runBare() : runService();
        benchmark::ClobberMemory();
        state.SetIterationTime(a + b);
        ratios.push_back(serviceFirst ? a / b : b / a);
    }
    f.Destroy(plan);
    state.counters["service_ms"] = 1e3 * serviceSeconds / double(std::max<int64_t>(turn, 1));
    state.counters["bare_ms"] = 1e3 * bareSeconds / double(std::max<int64_t>(turn, 1));
    std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2), ratios.end());
    state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_ServiceAgainstBare)
    ->Args({1024, 8})
    ->Args({1280, 8})
    ->Args({1024, 1})
    ->Args({1280, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_BuiltIn(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0)), threads = int32_t(state.range(1));
    UseGPU = false;
    UseFFTW = false;
    TComplexImage c = RandomImage(n, n);
    for (auto _ : state)
    {
        if (!CpuComplexFFT2D(c, false, threads))
            state.SkipWithError("no power of two");
        benchmark::ClobberMemory();
    }
    UseFFTW = true;
}
BENCHMARK(BM_BuiltIn)->Args({1024, 1})->Args({1024, 8})->Args({2048, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

// Planning a plan pair (FFTW_MEASURE) from nothing, and with the wisdom file the service wrote.
void BM_PlanWithoutWisdom(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    TBareFftw& f = Bare();
    auto* buffer = static_cast<double*>(f.malloc_(size_t(n) * n * 16));
    for (auto _ : state)
    {
        f.Destroy(f.Plan(n, buffer, -1, 8));
        f.Destroy(f.Plan(n, buffer, +1, 8));
    }
    f.free_(buffer);
}
BENCHMARK(BM_PlanWithoutWisdom)->Arg(1024)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PlanWithWisdom(benchmark::State& state)
{
    const int32_t n = int32_t(state.range(0));
    TComplexImage c = RandomImage(n, n);
    TryComplexFFT2D(c, false, 8); // the service plans and writes its wisdom file
    const std::string wisdom = FFTWisdomFileName();
    TBareFftw& f = Bare();
    auto* buffer = static_cast<double*>(f.malloc_(size_t(n) * n * 16));
    for (auto _ : state)
    {
        f.Destroy(f.Plan(n, buffer, -1, 8, wisdom));
        f.Destroy(f.Plan(n, buffer, +1, 8, wisdom));
    }
    f.free_(buffer);
}
BENCHMARK(BM_PlanWithWisdom)->Arg(1024)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
