#pragma once

// What benchmark programs share.

#include <cstdlib>
#include <cstring>

namespace orvo::testing
{

// `./orvo bench --once` runs every benchmark program once, several at a time, only to show that
// each runs to its end, and sets ORVO_BENCH_ONCE=1: a program whose measurement takes minutes
// then takes a smaller case of the same work.
inline bool BenchOnce()
{
    const char* once = std::getenv("ORVO_BENCH_ONCE");
    return once && *once && std::strcmp(once, "0") != 0;
}

} // namespace orvo::testing
