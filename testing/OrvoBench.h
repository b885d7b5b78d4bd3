#pragma once

// What benchmark programs share.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

// The failures of a repeated benchmark: once a repetition failed, every later one is skipped
// with the same message. The benchmark library of Debian 12 (1.7.1) takes the statistics of a
// benchmark's repetitions from the first one's report, which a failed repetition never fills in:
// a failed first repetition followed by good ones made it read a pointer that was never set, and
// the program ended with a segmentation fault in place of the failure's message. With the later
// repetitions failed too, no statistics are computed and the message is printed.
//
// One object per benchmark function, a static in it, on the benchmark's one thread; the instances
// of a function registered with several arguments share it.
class TRepeatedRuns
{
public:
    // False when an earlier repetition failed: this one is then skipped with that message, and
    // the benchmark returns at once.
    bool Go(benchmark::State& state) const
    {
        if (failure_.empty())
            return true;
        state.SkipWithError(failure_.c_str());
        return false;
    }

    // Ends this repetition with `message` (the caller returns at once) and the later ones too.
    void Fail(benchmark::State& state, const std::string& message)
    {
        failure_ = message.empty() ? std::string("failed") : message;
        state.SkipWithError(failure_.c_str());
    }

private:
    std::string failure_;
};

} // namespace orvo::testing
