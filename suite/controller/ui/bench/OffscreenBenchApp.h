#pragma once
// The one application object of a window benchmark, made on first use on the offscreen platform.

#include <QApplication>
#include <cstdlib>
#include <memory>

namespace suite::bench
{

inline QApplication& OffscreenApp()
{
    static std::unique_ptr<QApplication> app = []
    {
        static int argc = 1;
        static char arg0[] = "orvo-bench";
        static char* argv[] = {arg0, nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *app;
}

} // namespace suite::bench
