// The OrvoRoddier window: its start-up to the first showing, and the FFTW wisdom import that the
// start-up runs (a wisdom file written by the first window's close).

#include "roddier/app/MainUnit.h"
#include "roddier/app/bench/RoddierBenchApp.h"
#include "roddier/shared/ComplexMathUnit.h"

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

void BM_StartToWindowShown(benchmark::State& state)
{
    App();
    for (auto _ : state)
    {
        auto form = std::make_unique<TMainForm>();
        form->show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(form.get());
    }
}
BENCHMARK(BM_StartToWindowShown)->Unit(benchmark::kMillisecond);

void BM_WisdomImport(benchmark::State& state)
{
    App();
    // Plans of the sizes a pair calculation makes, so that the file holds real wisdom.
    for (int32_t n : {256, 512})
    {
        TComplexImage image;
        image.Assign(n, n, TComplexSample(1.0, 0.0));
        FFT2D(image, false);
    }
    const std::string path = TMainForm::WisdomFilePath(false);
    ExportFftwWisdom(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(ImportFftwWisdom(path));
}
BENCHMARK(BM_WisdomImport)->Unit(benchmark::kMillisecond);

} // namespace
