// One poll of the folder watch over a tree of 10,000 files (100 folders of 100 frames, nothing
// new), against find(1) listing the same tree.

#include "suite/controller/OrvoWatch.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <filesystem>

namespace
{

const orvo::testing::TTempDir& Tree()
{
    static const orvo::testing::TTempDir* dir = []
    {
        auto* d = new orvo::testing::TTempDir;
        for (int f = 0; f < 100; ++f)
        {
            // The frames lie two folders below the root, within the watch's default MaxDepth of 3;
            // 100 folders of 100 files give the 10,000.
            const std::string folder = *d / ("night" + std::to_string(f) + "/lights/");
            std::filesystem::create_directories(folder);
            for (int i = 0; i < 100; ++i)
                orvo::testing::WriteTextFile(folder + "frame_" + std::to_string(i) + ".fits", "x");
        }
        return d;
    }();
    return *dir;
}

void BM_WatchPoll10000Files(benchmark::State& state)
{
    suite::TOrvoFolderWatch watch;
    // Start puts the whole tree into Known, so each poll lists and looks up all files but reports
    // none. The known counter should show 10,000.
    watch.Start(Tree().Path());
    std::vector<std::string> ready;
    for (auto _ : state)
        benchmark::DoNotOptimize(watch.Poll(ready));
    state.counters["known"] = double(watch.Known.size());
}
BENCHMARK(BM_WatchPoll10000Files)->Unit(benchmark::kMillisecond);

void BM_FindListing10000Files(benchmark::State& state)
{
    for (auto _ : state)
    {
        // find counts a file directly in the start folder as depth 1, so -maxdepth 4 matches three
        // levels of sub-folders. The time includes starting the process.
        const auto result = orvo::testing::RunTool({"find", Tree().Path(), "-maxdepth", "4", "-type", "f"});
        benchmark::DoNotOptimize(result.Output.size());
    }
}
BENCHMARK(BM_FindListing10000Files)->Unit(benchmark::kMillisecond);

} // namespace
