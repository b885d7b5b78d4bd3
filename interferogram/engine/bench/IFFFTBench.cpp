// Speed of the FFT service: the service against a bare FFTW plan of the same size (the cost of the
// service's bookkeeping; it runs in place on the caller's array), the built-in transform against FFTW, 1024² and 1280²
// complex transforms on 1 and 8 threads, and FFTW planning time with and without wisdom.
//
// The service writes its wisdom into the configuration folder: without ORVO_CONFIG_DIR the
// benchmark uses a folder beside itself rather than the user's.

#include "interferogram/engine/IFFFT.h"
#include "platform/os/DynLib.h"
#include "platform/os/System.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>

using namespace interferogram;

namespace
{

// The few FFTW entry points the bare reference needs, bound from the same library the service uses.
struct TBareFftw
{
    using TPlan = void*;
    void* (*malloc_)(size_t) = nullptr;
    void (*free_)(void*) = nullptr;
    TPlan (*plan)(int, int, double*, double*, int, unsigned) = nullptr;
    void (*execute)(TPlan) = nullptr;
    void (*destroy)(TPlan) = nullptr;
    void (*withThreads)(int) = nullptr;
    void (*forget)() = nullptr;
    int (*importFile)(const char*) = nullptr;
    platform::TDynLib lib, threads;

    TBareFftw()
    {
        FFTWAvailable(); // the service initialises FFTW's threads
        if (!lib.Load("libfftw3.so.3") || !threads.Load("libfftw3_threads.so.3") || !lib.Bind("fftw_malloc", malloc_) ||
            !lib.Bind("fftw_free", free_) || !lib.Bind("fftw_plan_dft_2d", plan) ||
            !lib.Bind("fftw_execute", execute) || !lib.Bind("fftw_destroy_plan", destroy) ||
            !threads.Bind("fftw_plan_with_nthreads", withThreads) || !lib.Bind("fftw_forget_wisdom", forget) ||
            !lib.Bind("fftw_import_wisdom_from_filename", importFile))
            throw std::runtime_error("FFTW not usable");
    }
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
    f.withThreads(threads);
    auto plan = f.plan(n, n, buffer, buffer, -1, 0);
    const TComplexImage c = RandomImage(n, n);
    std::copy(c.Doubles(), c.Doubles() + 2 * c.Size(), buffer);
    for (auto _ : state)
    {
        f.execute(plan);
        benchmark::ClobberMemory();
    }
    f.destroy(plan);
    f.free_(buffer);
}
BENCHMARK(BM_BareFFTW)->Apply(Args);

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
    f.withThreads(8);
    for (auto _ : state)
    {
        f.forget();
        auto forward = f.plan(n, n, buffer, buffer, -1, 0);
        auto backward = f.plan(n, n, buffer, buffer, +1, 0);
        f.destroy(forward);
        f.destroy(backward);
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
    f.withThreads(8);
    for (auto _ : state)
    {
        f.forget();
        f.importFile(wisdom.c_str());
        auto forward = f.plan(n, n, buffer, buffer, -1, 0);
        auto backward = f.plan(n, n, buffer, buffer, +1, 0);
        f.destroy(forward);
        f.destroy(backward);
    }
    f.free_(buffer);
}
BENCHMARK(BM_PlanWithWisdom)->Arg(1024)->Arg(1280)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
