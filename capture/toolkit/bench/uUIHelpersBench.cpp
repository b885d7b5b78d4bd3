// The caption re-layout of a large form: 300 controls in rows of label, edit and check box.
#include "capture/toolkit/uUIHelpers.h"
#include "platform/gui/ControlLayout.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace
{

QApplication& App()
{
    return orvo::testing::BenchApp();
}

void BuildForm(QWidget& form)
{
    for (int row = 0; row < 100; ++row)
    {
        auto* label = new QLabel(QStringLiteral("Translated caption of row %1").arg(row), &form);
        // AutoSize is set on the labels alone; edits and check boxes keep the default.
        platform::LayoutOf(label).AutoSize = true;
        // Rows are 26 pixels apart: row 99 starts at 8 + 99 * 26 = 2582 and so fits the form's
        // height of 2700.
        platform::SetBounds(label, 8, 8 + row * 26, 60, 15);
        auto* edit = new QLineEdit(&form);
        platform::SetBounds(edit, 80, 6 + row * 26, 200, 22);
        auto* check = new QCheckBox(QStringLiteral("Option %1 with a longer text").arg(row), &form);
        platform::SetBounds(check, 300, 8 + row * 26, 60, 20);
    }
}

void BM_FitFormCaptions300(benchmark::State& state)
{
    App();
    for (auto _ : state)
    {
        // Fitting changes the form, so every pass builds a new one with the timer stopped.
        state.PauseTiming();
        auto form = std::make_unique<QWidget>();
        form->resize(600, 2700);
        BuildForm(*form);
        state.ResumeTiming();
        capture::FitFormCaptions(form.get());
        state.PauseTiming();
        // Deleting the form also deletes its 300 child controls, which is kept out of the timing.
        // The timer must run again before the loop's next step.
        form.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FitFormCaptions300)->Unit(benchmark::kMillisecond);

} // namespace
