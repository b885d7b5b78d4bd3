// The controller locates all six modules at start-up; a long search path is the slow case.

#include "suite/services/OrvoModules.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

static void BM_LocateAllModulesPath50(benchmark::State& state)
{
    std::string path;
    for (int i = 0; i < 50; ++i)
        path += (i ? ":" : "") + std::string("/nonexistent/folder") + std::to_string(i);
    setenv("PATH", path.c_str(), 1);
    suite::TOrvoModuleLocator locator;
    locator.ProgramDir = "/nonexistent/program/";
    suite::TOrvoModuleInfo info;
    for (auto _ : state)
        for (int id = 0; id < suite::kModuleCount; ++id)
        {
            locator.Locate(info, suite::TOrvoModuleId(id), "");
            benchmark::DoNotOptimize(info);
        }
}
BENCHMARK(BM_LocateAllModulesPath50)->Unit(benchmark::kMicrosecond);
