// The import window on a star list of one million lines (a CSV with a header, generated once):
// the file chosen, the columns detected, Import pressed and the result box answered, until the
// catalogue is written. Offscreen.

#include "platform/gui/Dialogs.h"
#include "skysim/ui/SkySimImportForm.h"
#include "testing/OrvoTesting.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace
{

using namespace skysim;

QApplication& App()
{
    return orvo::testing::BenchApp();
}

void BM_ImportOfAMillionLinesThroughTheWindow(benchmark::State& state)
{
    App();
    orvo::testing::TTempDir temp;
    orvo::testing::TScopedEnv config("ORVO_CONFIG_DIR", temp.Path().c_str());
    const std::string list = temp / "million.csv";
    {
        std::ofstream out(list, std::ios::binary);
        out << "RA,Dec,Vmag,B-V\n";
        char line[96];
        for (int32_t i = 0; i < 1000000; ++i)
        {
            const int n =
                std::snprintf(line, sizeof line, "%.6f,%.6f,%.2f,%.2f\n", (i * 0.000359) - 360 * (i / 1002785),
                              -89.9 + (i % 179800) * 0.001, 6 + (i % 1400) * 0.01, (i % 200) * 0.01);
            out.write(line, n);
        }
    }
    int64_t imported = 0;
    platform::TScopedDialogAnswers answers({
        .OpenFiles =
            [&](QWidget*, platform::TOpenDialog& d)
        {
            d.FileName = list;
            return true;
        },
        .Ask = [](QWidget*, const std::string&, const std::string&, bool, bool)
        { return platform::TDialogAnswer::daYes; },
        .Inform = [&](QWidget*, const std::string&, const std::string&) { ++imported; },
    });
    for (auto _ : state)
    {
        TSkySimImportForm form;
        form.btFileClick();
        form.edName->setText("million");
        form.btImport->click();
        if (form.CreatedFile().empty())
        {
            state.SkipWithError("the import failed");
            break;
        }
    }
    state.counters["lines"] = 1000000;
    state.counters["imports"] = double(imported);
}
BENCHMARK(BM_ImportOfAMillionLinesThroughTheWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
