#pragma once
// The one application object of a window benchmark, made on first use on the offscreen platform.

#include "testing/qt/OrvoQtBench.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

namespace suite::bench
{

inline QApplication& OffscreenApp()
{
    return orvo::testing::BenchApp();
}

} // namespace suite::bench
