// The night file dialog listing a folder of 10,000 files: read, filter, sort and fill the list.
#include "capture/toolkit/uFileDlg.h"
#include "testing/OrvoTesting.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>

namespace
{

QApplication& App()
{
    return orvo::testing::BenchApp();
}

// Filled on the first call and then reused, so later runs of the benchmark don't write the 10,000
// files again.
const orvo::testing::TTempDir& Folder()
{
    static orvo::testing::TTempDir dir;
    static bool filled = false;
    if (!filled)
    {
        filled = true;
        // Names alternate between Light_0.FIT and Light_1.fits, so both patterns of the filter and
        // the letter case of the extension come into play.
        for (int i = 0; i < 10000; ++i)
            std::ofstream(dir / ("Light_" + std::to_string(i) + (i % 2 ? ".fits" : ".FIT"))) << i;
    }
    return dir;
}

void BM_ListFolder10000(benchmark::State& state)
{
    // Qt needs its application object before the first widget is created.
    App();
    capture::SetNightMode(true);
    capture::TFileDialogRequest request;
    request.Filter = "FITS files|*.fits;*.fit|All files|*.*";
    request.InitialDir = Folder().Path();
    capture::TNightDlg dialog;
    dialog.Prepare(request, 0);
    // Prepare stays outside the loop, so the timing covers ChangeFolder alone.
    for (auto _ : state)
    {
        dialog.ChangeFolder(Folder().Path());
        benchmark::DoNotOptimize(dialog.FEntries.size());
    }
    state.counters["rows"] = double(dialog.FList->count());
}
BENCHMARK(BM_ListFolder10000)->Unit(benchmark::kMillisecond);

} // namespace
