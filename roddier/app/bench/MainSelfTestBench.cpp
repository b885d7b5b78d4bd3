// The GUI self test of the window: from its timer to the written layout, hints and pictures of the
// main window and its eight dialogs (the timer's own 1.5 s wait is not counted).

#include "roddier/app/MainUnit.h"
#include "roddier/app/bench/RoddierBenchApp.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace roddier;

namespace
{

using roddier::bench::App;

void BM_GuiSelfTest(benchmark::State& state)
{
    App();
    const std::string out = (std::filesystem::temp_directory_path() / "orvoroddier-bench-gui").string();
    setenv("RODDIER_TEST_GUI", out.c_str(), 1);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto form = std::make_unique<TMainForm>();
        form->tmTestGui->stop();
        form->show();
        QApplication::processEvents();
        state.ResumeTiming();
        form->TestGuiTimerTimer();
        benchmark::DoNotOptimize(form->isVisible());
    }
    unsetenv("RODDIER_TEST_GUI");
    std::filesystem::remove_all(out);
}
BENCHMARK(BM_GuiSelfTest)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
