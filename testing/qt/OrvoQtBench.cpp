/*
 * Gives Qt benchmark programs a main that makes the application after reading the arguments and
 * before running the benchmarks, which reach it through BenchApp.
 */
#include "testing/qt/OrvoQtBench.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace orvo::testing
{

QApplication& BenchApp()
{
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

} // namespace orvo::testing

int main(int argc, char** argv)
{
    // The 0 keeps a platform already set by the caller; QApplication reads the variable when
    // constructed, so this comes first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
