// The controller's main window from its creation to being shown, offscreen, with all six modules
// located in a scratch folder (the process-control test child under the modules' names).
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

void BM_MainFormShownWithSixModules(benchmark::State& state)
{
    suite::bench::OffscreenApp();
    orvo::testing::TTempDir dir;
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "config");
    for (const char* name : {"orvocapture", "OrvoRonchi", "OrvoIF", "OrvoSHartman", "OrvoFoucault", "OrvoRoddier"})
        std::filesystem::copy_file(ORVO_TEST_CHILD, dir / (std::string("bin/") + name));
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
BENCHMARK(BM_MainFormShownWithSixModules)->Unit(benchmark::kMillisecond);

} // namespace
