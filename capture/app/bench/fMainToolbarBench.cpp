// The toolbar's layout on a resize of the top bar: the default item list (with its two
// menu-command buttons when the main menu has them) on a bar that alternates between a width where
// everything fits and one where half the controls move behind "»", as a window drag does.

#include "capture/app/bench/fMainBenchSupport.h"
#include "capture/app/core/uMainSettings.h"
#include "capture/app/fMain.h"
#include "capture/toolkit/uTheme.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <memory>

using namespace capture;

namespace
{

void BM_LayoutToolbarOnResize(benchmark::State& state)
{
    bench::App();
    bench::TBenchFolder folder("fmaintoolbar");
    {
        auto w = std::make_unique<TfrmMain>();
        w->Timer->stop();
        w->setGeometry(0, 0, 1600, 1000);
        w->show();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        w->ToolbarItems = SplitToolbarItems(kDefaultToolbarItems);
        const int32_t height = w->pnlTop->height();
        bool narrow = false;
        for (auto _ : state)
        {
            narrow = !narrow;
            w->pnlTop->resize(narrow ? 700 : 1600, height); // its resize handler lays the bar out
            benchmark::DoNotOptimize(w->ToolbarOverflow.size());
        }
        state.counters["overflow"] = double(w->ToolbarOverflow.size());
        w.reset();
    }
    FinalizeSections();
}
BENCHMARK(BM_LayoutToolbarOnResize)->Unit(benchmark::kMicrosecond);

} // namespace
