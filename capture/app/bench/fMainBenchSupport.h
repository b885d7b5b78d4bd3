#pragma once
// What the benchmarks of the camera program's main window share: the offscreen application, and a
// configuration folder of the benchmark program alone (mode 0700, unique name) that the settings
// go to, removed at the end.

#include "platform/os/Files.h"

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace capture::bench
{

inline QApplication& App()
{
    return orvo::testing::BenchApp();
}

struct TBenchFolder
{
    std::string Path; // with its trailing delimiter
    explicit TBenchFolder(const std::string& name)
    {
        Path = platform::CreateUniqueFolder(std::filesystem::temp_directory_path().string() + "/orvo-" + name +
                                            "-bench-XXXXXX");
        setenv("ORVO_CONFIG_DIR", Path.c_str(), 1);
        Path += "/";
    }
    ~TBenchFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(Path, error);
    }
    TBenchFolder(const TBenchFolder&) = delete;
    TBenchFolder& operator=(const TBenchFolder&) = delete;
};

} // namespace capture::bench
