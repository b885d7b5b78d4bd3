// The controller's main window from its creation to being shown and painted, offscreen, with all
// six modules located in a scratch folder. Two kinds of module files: the process-control test
// child (a program without the version section: its version is found by reading the whole file)
// and copies of this benchmark grown to the size of the built programs (about 30 MB, the version
// in its section, as every program of the suite carries it).
#include "framework/runtime/OrvoPlatform.h"
#include "suite/controller/ui/OrvoMainFormUnit.h"
#include "suite/controller/ui/bench/OffscreenBenchApp.h"
#include "testing/OrvoTesting.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace
{

namespace fs = std::filesystem;

constexpr const char* kModuleFiles[] = {"orvocapture", "OrvoRonchi", "OrvoIF", "OrvoSHartman", "OrvoFoucault",
                                        "OrvoRoddier"};

void MainFormShown(benchmark::State& state, const fs::path& program, uintmax_t grownTo)
{
    suite::bench::OffscreenApp();
    orvo::testing::TTempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "config");
    for (const char* name : kModuleFiles)
    {
        const fs::path file = fs::path(dir / "bin") / name;
        fs::copy_file(program, file);
        if (grownTo > fs::file_size(file))
            fs::resize_file(file, grownTo);
    }
    orvo::testing::TScopedEnv config("ORVO_CONFIG_DIR", (dir / "config").c_str());
    for (auto _ : state)
    {
        suite::TOrvoMainFormOptions options;
        options.SetupLocator = [&dir](suite::TOrvoModuleLocator& locator)
        {
            locator.ProgramDir = dir / "bin/";
            locator.InstallRoot = dir / "root/";
            locator.DevRoot = dir / "dev/";
            locator.UsePath = false;
        };
        suite::TOrvoMainForm form(std::move(options));
        form.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(form.lvModules->topLevelItemCount());
    }
}

void BM_MainFormShownWithSixModules(benchmark::State& state)
{
    MainFormShown(state, ORVO_TEST_CHILD, 0);
}
BENCHMARK(BM_MainFormShownWithSixModules)->Unit(benchmark::kMillisecond);

void BM_MainFormShownWithSixBuiltSizePrograms(benchmark::State& state)
{
    MainFormShown(state, fs::read_symlink("/proc/self/exe"), uintmax_t(30) << 20);
}
BENCHMARK(BM_MainFormShownWithSixBuiltSizePrograms)->Unit(benchmark::kMillisecond);

} // namespace
