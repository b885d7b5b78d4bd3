#pragma once
// The application of a benchmark program with windows. The program's main (OrvoQtBench.cpp)
// makes it on its own stack before the first benchmark and ends it on return, before the
// process's static objects go: an application kept in a function's static outlived Qt's own
// registry of input devices and crashed every such benchmark program at its exit.

#include <QApplication>

namespace orvo::testing
{

QApplication& BenchApp();

} // namespace orvo::testing
