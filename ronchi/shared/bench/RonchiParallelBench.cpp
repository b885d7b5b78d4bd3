// The cost of one parallel loop: RonchiParallelFor starts its workers per loop and joins them at
// the end; the comparison runs the same index-claiming loop on the kept threads of
// platform::RunConcurrently with the same number of threads. Bodies are trivial, so the figure
// is the overhead per loop.

#include "platform/os/Threads.h"
#include "ronchi/shared/RonchiParallel.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

void SetThreads(int32_t threads)
{
    setenv("RONCHI_THREADS", std::to_string(threads).c_str(), 1);
    ronchi::ResetRonchiThreadCount();
}

void BM_RonchiParallelFor(benchmark::State& state)
{
    const int32_t count = int32_t(state.range(0));
    SetThreads(int32_t(state.range(1)));
    std::vector<double> slots(size_t(count), 0.0);
    for (auto _ : state)
    {
        ronchi::RonchiParallelFor(count, [&](int32_t i, void*) { slots[size_t(i)] += 1.0; });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_KeptThreads(benchmark::State& state)
{
    const int32_t count = int32_t(state.range(0));
    const int32_t threads = std::min<int32_t>(int32_t(state.range(1)), count);
    std::vector<double> slots(size_t(count), 0.0);
    for (auto _ : state)
    {
        std::atomic<int32_t> next{0};
        platform::RunConcurrently(threads,
                                  [&](int)
                                  {
                                      for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
                                          slots[size_t(i)] += 1.0;
                                  });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void Args(benchmark::internal::Benchmark* b)
{
    for (int64_t threads : {1, 8})
        for (int64_t count : {8, 64, 1024})
            b->Args({count, threads});
    b->ArgNames({"bodies", "threads"})->UseRealTime();
}

BENCHMARK(BM_RonchiParallelFor)->Apply(Args);
BENCHMARK(BM_KeptThreads)->Apply(Args);

} // namespace
