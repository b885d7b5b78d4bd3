#pragma once
// The application object of the window benchmarks: offscreen, with a configuration folder of the
// run's own (the window writes its FFTW wisdom when it closes), never the user's.

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace roddier::bench
{

inline QApplication& App()
{
    static const bool prepared = []
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        std::string pattern = (std::filesystem::temp_directory_path() / "orvoroddier-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            setenv("ORVO_CONFIG_DIR", (pattern + "/").c_str(), 1);
        return true;
    }();
    (void)prepared;
    return orvo::testing::BenchApp();
}

} // namespace roddier::bench
