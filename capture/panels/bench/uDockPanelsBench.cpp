// The dock panel manager's work on every resize of the main window: the whole layout of seven
// panels, and the bottom tiles alone, beside the same resize of a host form without the manager.
#include "capture/panels/uDockPanels.h"
#include "platform/gui/ControlLayout.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <QLabel>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace
{

QApplication& App()
{
    return orvo::testing::BenchApp();
}

struct THost
{
    std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
    capture::TPanelManager* manager = nullptr;

    explicit THost(bool withManager)
    {
        form->resize(1600, 1000);
        if (withManager)
        {
            manager = new capture::TPanelManager(form.get(), form.get());
            const char* const ids[] = {"Capture", "Tools", "Histogram", "Devices", "Solve", "Sequence", "Log"};
            const int places[] = {1, 1, 2, 1, 1, 1, 2};
            for (int i = 0; i < 7; ++i)
            {
                capture::TToolPanel* p = manager->AddPanel(ids[i], ids[i], places[i], true, i == 6 ? 440 : 300);
                // A few controls in each panel, as the main window puts there.
                for (int k = 0; k < 12; ++k)
                    platform::SetBounds(new QLabel("Setting", p->Content), 8, 8 + 24 * k, 200, 20);
            }
        }
        else
            for (int k = 0; k < 84; ++k)
                platform::SetBounds(new QLabel("Setting", form.get()), 8, 8 + 10 * k, 200, 20);
        form->show();
        if (manager)
            manager->Relayout();
    }
};

void BM_Relayout(benchmark::State& state)
{
    App();
    THost host(true);
    for (auto _ : state)
        host.manager->Relayout();
}
BENCHMARK(BM_Relayout)->Unit(benchmark::kMicrosecond);

void BM_BottomSiteResize(benchmark::State& state)
{
    App();
    THost host(true);
    host.manager->SetPanelPlace(host.manager->FindPanel("Tools"), capture::dpBottom);
    for (auto _ : state)
        host.manager->BottomSiteResize();
}
BENCHMARK(BM_BottomSiteResize)->Unit(benchmark::kMicrosecond);

// A window resize with and without the manager (the layout pass runs on every resize).
void BM_ResizeHost(benchmark::State& state)
{
    App();
    THost host(state.range(0) != 0);
    int w = 1600;
    for (auto _ : state)
    {
        w = w == 1600 ? 1500 : 1600;
        host.form->resize(w, 1000);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ResizeHost)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
