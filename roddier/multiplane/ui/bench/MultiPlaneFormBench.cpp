// The multi-plane window's run: how long the GUI thread's event loop waits while the worker
// computes (the worst latency of a zero-time timer during one run), and the window's whole run
// against RunTask alone on the same generated task.

#include "roddier/multiplane/ui/MultiPlaneFormUnit.h"
#include "roddier/multiplane/ui/tests/MultiPlaneFormFixture.h"
#include "roddier/multiplane/ui/tests/MultiPlaneTestHost.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <memory>

namespace
{

using namespace roddier;

QApplication& App()
{
    static const bool prepared = []
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("RODDIER_MP_GPU", "0", 0);
        return true;
    }();
    (void)prepared;
    return orvo::testing::BenchApp();
}

void BM_WindowRun(benchmark::State& state)
{
    App();
    const std::string task = roddier::testing::Generated().Task;
    double worstMs = 0;
    for (auto _ : state)
    {
        TMultiPlaneForm form;
        roddier::testing::SetupHostInstrument(form);
        form.LoadTask(task);
        form.StartCalculation();
        QElapsedTimer clock;
        clock.start();
        while (form.Running())
        {
            const qint64 before = clock.nsecsElapsed();
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            worstMs = std::max(worstMs, double(clock.nsecsElapsed() - before) / 1e6 - 5);
        }
        benchmark::DoNotOptimize(form.Result.ModalRms);
    }
    state.counters["worst_loop_wait_ms"] = std::max(0.0, worstMs);
}
BENCHMARK(BM_WindowRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RunTaskAlone(benchmark::State& state)
{
    App();
    TDiffractionTaskData task;
    ReadTaskFile(task, roddier::testing::Generated().Task);
    for (auto _ : state)
    {
        TWavefrontResult result;
        TDiffractionDiagnostics diag;
        RunTask(result, task, {}, roddier::testing::HostImageLoader, diag);
        benchmark::DoNotOptimize(result.ModalRms);
    }
}
BENCHMARK(BM_RunTaskAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
