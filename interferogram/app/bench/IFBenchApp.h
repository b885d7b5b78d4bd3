#pragma once
// The offscreen application of the window benchmarks, made once per program.

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace ifbench
{

inline QApplication& App()
{
    static const bool prepared = []
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The windows save their settings when they close: never into the user's folder.
        const std::string dir = (std::filesystem::temp_directory_path() / "orvoif_bench_config/").string();
        setenv("ORVO_CONFIG_DIR", dir.c_str(), 1);
        return true;
    }();
    (void)prepared;
    return orvo::testing::BenchApp();
}

} // namespace ifbench
