// The sequence panel's timer step during a run on the fake host of the engine's tests: the
// engine's tick, the status line, the progress bar and both progress texts with the remaining
// time and the estimated end, against the main window's 25 ms timer.

#include "capture/sequencer/tests/FakeSeqHost.h"
#include "capture/sequencer/ui/uSequencePanel.h"
#include "capture/toolkit/uTheme.h"
#include "testing/OrvoTesting.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <cstdlib>

using namespace capture;

namespace
{

QApplication& App()
{
    return orvo::testing::BenchApp();
}

// A night of 200 steps of two filters and a target list of three, so that the estimates walk a
// long plan.
void BM_PanelTickDuringRun(benchmark::State& state)
{
    App();
    orvo::testing::TTempDir dir;
    TVirtualWaitClock clock;
    test::TFakeSeqHost host(clock, dir.File("frames"));
    host.WheelOn = true;
    host.FilterNames = {"L", "R"};
    QWidget side;
    side.resize(320, 2600);
    RegisterSectionHost(&side, "SequenceBench");
    {
        TSequencePanel panel(nullptr, &side, host);
        side.show();
        TSequence& seq = panel.Sequence();
        seq.Steps.clear();
        for (int i = 0; i < 200; ++i)
        {
            TSeqStep s = DefaultSeqStep();
            s.Filter = i % 2 ? "R" : "L";
            s.Exposure = 30;
            s.Count = 20;
            seq.Steps.push_back(s);
        }
        seq.Options.ConfirmTypeChange = false;
        panel.OptionsToControls();
        panel.RefreshSteps(0);
        std::string message;
        if (!panel.StartSequence(message))
        {
            state.SkipWithError(message.c_str());
            return;
        }
        for (auto _ : state)
        {
            host.Advance(25, 25);
            panel.Tick();
            QApplication::processEvents();
        }
        state.counters["frames"] = panel.Engine().FramesDone;
        state.counters["timer_ms"] = 25;
        panel.StopSequence("bench over");
    }
    FinalizeSections();
}
BENCHMARK(BM_PanelTickDuringRun)->Unit(benchmark::kMicrosecond)->Iterations(4000);

} // namespace
