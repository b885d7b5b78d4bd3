// The overhead of one ParallelFor with an empty body (1 and 8 items, on the pool of
// RODDIER_MP_THREADS threads), against a plain loop and against starting and joining one thread.

#include "platform/os/Threads.h"
#include "roddier/multiplane/DiffractionParallel.h"

#include <benchmark/benchmark.h>
#include <thread>

namespace
{

void BM_ParallelForEmpty(benchmark::State& state)
{
    const int32_t count = static_cast<int32_t>(state.range(0));
    for (auto _ : state)
        roddier::ParallelFor(count, [](int32_t i) { benchmark::DoNotOptimize(i); });
    state.counters["threads"] = roddier::ThreadCount();
}
BENCHMARK(BM_ParallelForEmpty)->Arg(1)->Arg(8)->UseRealTime();

void BM_PlainLoop(benchmark::State& state)
{
    const int32_t count = static_cast<int32_t>(state.range(0));
    for (auto _ : state)
        for (int32_t i = 0; i < count; ++i)
            benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_PlainLoop)->Arg(1)->Arg(8);

void BM_StartOneStdThread(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::thread t([] { benchmark::ClobberMemory(); });
        t.join();
    }
}
BENCHMARK(BM_StartOneStdThread)->UseRealTime();

void BM_StartOnePlatformThread(benchmark::State& state)
{
    for (auto _ : state)
        platform::StartThread([] { benchmark::ClobberMemory(); }, 4u << 20).Join();
}
BENCHMARK(BM_StartOnePlatformThread)->UseRealTime();

} // namespace
