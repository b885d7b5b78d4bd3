// The main menu's command states as the main timer refreshes them every 200 ms (with the
// toolbar's menu-command buttons following them): with nothing changed since the last refresh,
// and with the modes flipped before every refresh so that checks and captions change each time
// (goal: far below the 25 ms of a timer tick).

#include "capture/app/bench/fMainBenchSupport.h"
#include "capture/app/fMain.h"
#include "capture/toolkit/uTheme.h"

#include <benchmark/benchmark.h>

using namespace capture;
using capture::bench::App;
using capture::bench::TBenchFolder;

namespace
{

const std::string& ConfigFolder()
{
    static const TBenchFolder folder("fmainmenubar");
    return folder.Path;
}

void BM_UpdateMenuStates(benchmark::State& state)
{
    App();
    ConfigFolder();
    TfrmMain w;
    w.Timer->stop();
    const bool changing = state.range(0) != 0;
    const auto sequenceActive = w.SequenceRunActive;
    int32_t round = 0;
    for (auto _ : state)
    {
        if (changing)
        {
            ++round;
            w.AnnotationMode = round % 2 != 0;
            w.Settings.Reticle = round % 4;
            const bool running = round % 2 != 0;
            w.SequenceRunActive = [running] { return running; };
        }
        w.UpdateMenuStates();
        w.UpdateMenuButtons();
    }
    w.SequenceRunActive = sequenceActive;
    FinalizeSections();
}
BENCHMARK(BM_UpdateMenuStates)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);

} // namespace
