// The controller locates all six modules at start-up; a long search path is the slow case.

#include "platform/classlib/Paths.h"
#include "platform/os/System.h"
#include "services/OrvoModules.h"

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

// The controller's start: every module found beside it, with the version read from its file
// (the programs of this build tree, in bin/ beside bench/).
static void BM_LocateTheBuiltProgramsWithTheirVersions(benchmark::State& state)
{
    suite::TOrvoModuleLocator locator;
    locator.ProgramDir = platform::ExtractFilePath(platform::ExecutablePath()) + "../bin/";
    suite::TOrvoModuleInfo info;
    int found = 0;
    for (auto _ : state)
    {
        found = 0;
        for (int id = 0; id < suite::kModuleCount; ++id)
        {
            locator.Locate(info, suite::TOrvoModuleId(id), "");
            found += !info.Version.empty();
        }
    }
    state.counters["versions"] = found;
}
BENCHMARK(BM_LocateTheBuiltProgramsWithTheirVersions)->Unit(benchmark::kMillisecond);
