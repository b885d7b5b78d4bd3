// The guide panel's timer step while guiding: RefreshStatus with the chart repainted from 120
// guide steps, against the main window's 25 ms timer.

#include "capture/sequencer/ui/uGuidePanel.h"
#include "capture/toolkit/uTheme.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace capture;

namespace
{

QApplication& App()
{
    return orvo::testing::BenchApp();
}

// Fills the client by feeding it PHD2 event lines directly, so no server or socket is involved in
// the timing.
void BM_RefreshStatusWithChart(benchmark::State& state)
{
    App();
    QWidget side;
    side.resize(320, 600);
    RegisterSectionHost(&side, "GuideBench");
    {
        // The inner block destroys the panel while its parent widget still exists and before
        // FinalizeSections runs.
        TGuidePanel panel(nullptr, &side);
        side.show();
        TPhd2Client& c = panel.Client();
        c.SetConnectedForTesting();
        c.HandleLine(R"({"Event":"StartGuiding"})");
        for (int i = 0; i < 600; ++i)
            c.HandleLine("{\"Event\":\"GuideStep\",\"RADistanceRaw\":" + std::to_string((i % 13) * 0.1 - 0.6) +
                         ",\"DECDistanceRaw\":" + std::to_string((i % 7) * 0.1 - 0.3) + "}");
        QApplication::processEvents();
        // Repainting a hidden widget does nothing in Qt, so the run is rejected rather than
        // reporting times without any drawing.
        if (!panel.Chart->isVisible() || panel.Chart->width() < 100)
        {
            state.SkipWithError("the chart is not shown");
            return;
        }
        std::vector<double> us;
        int i = 0;
        for (auto _ : state)
        {
            // A new sample per iteration changes the chart. It is fed before t0, so the
            // percentiles leave out the parsing that the benchmark's own loop time includes.
            c.HandleLine("{\"Event\":\"GuideStep\",\"RADistanceRaw\":" + std::to_string((i++ % 11) * 0.1) +
                         ",\"DECDistanceRaw\":0.2}");
            const auto t0 = std::chrono::steady_clock::now();
            panel.RefreshStatus();
            panel.Chart->repaint();
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        // Percentiles are picked by index from the sorted times: with 1000 iterations, p50 is
        // element 500 and p99 element 990.
        std::sort(us.begin(), us.end());
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
    FinalizeSections();
}
BENCHMARK(BM_RefreshStatusWithChart)->Unit(benchmark::kMicrosecond);

} // namespace
