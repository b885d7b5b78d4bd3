// The OrvoRoddier window: its start-up to the first showing, and the FFTW wisdom import that the
// start-up runs (a wisdom file written by the first window's close).

#include "roddier/app/MainUnit.h"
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

QApplication& App()
{
    static int argc = 1;
    static char arg0[] = "OrvoRoddier";
    static char* argv[] = {arg0, nullptr};
    static std::unique_ptr<QApplication> app = []
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The window writes its wisdom when it closes: into a folder of this run, never the user's.
        std::string pattern = (std::filesystem::temp_directory_path() / "orvoroddier-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            setenv("ORVO_CONFIG_DIR", (pattern + "/").c_str(), 1);
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *app;
}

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
