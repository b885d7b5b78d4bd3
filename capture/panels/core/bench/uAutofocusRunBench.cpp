// The autofocus run on a virtual tick with a scripted focuser and a V of measurements: the
// frames and focuser moves of a run with N = 4 and F = 2 (reported as counters, against the least
// a run can take: (2N + 1) x F frames plus F for the verification, and 2N + 4 moves: the points, the two
// backlash positions and the final position), and the run's own time per tick and per frame (the measurement itself is
// not part of it).

#include "capture/panels/core/uAutofocusRun.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>

using namespace capture;

namespace
{

class TBenchFocuser : public IAfFocuser
{
public:
    TFocuserCaps caps;
    TFocuserStatus status;
    int32_t moves = 0, left = 0, target = 0;
    TBenchFocuser()
    {
        caps.Absolute = true;
        caps.MaxStep = 100000;
        status.Position = 5000;
    }
    bool Connected() override { return true; }
    TFocuserStatus Status() override { return status; }
    const TFocuserCaps& Caps() override { return caps; }
    void MoveTo(int32_t p) override
    {
        ++moves;
        target = p;
        left = 2;
        status.IsMoving = true;
    }
    void Halt() override {}
    void SetTempComp(bool) override {}
    void Step()
    {
        if (left > 0 && --left == 0)
        {
            status.IsMoving = false;
            status.Position = target;
        }
    }
};

struct TRunCount
{
    int32_t Frames = 0, Moves = 0;
    double TickNs = 0, FrameNs = 0;
};

// One run to its end: every 100 ms a tick, and a frame while measuring.
TRunCount OneRun()
{
    TBenchFocuser focuser;
    TAutofocusRun run(focuser);
    TAfParams p;
    p.PointsPerSide = 4;
    p.FramesPerPoint = 2;
    int64_t now = 1000;
    run.Start(p, true, now);
    TRunCount c;
    int64_t ticks = 0;
    using TClock = std::chrono::steady_clock;
    TClock::duration tickTime{}, frameTime{};
    while (run.Running())
    {
        now += 100;
        focuser.Step();
        auto t0 = TClock::now();
        run.Tick(now);
        tickTime += TClock::now() - t0;
        ++ticks;
        if (run.Phase() == TAfPhase::afMeasure)
        {
            const double hfr = std::sqrt(4.0 + std::pow(0.01 * (focuser.status.Position - 5040), 2));
            t0 = TClock::now();
            run.Frame(uint64_t(now), 40, hfr, now);
            frameTime += TClock::now() - t0;
            ++c.Frames;
        }
    }
    c.Moves = focuser.moves;
    c.TickNs = std::chrono::duration<double, std::nano>(tickTime).count() / double(ticks);
    c.FrameNs = std::chrono::duration<double, std::nano>(frameTime).count() / double(std::max(c.Frames, 1));
    return c;
}

void BM_AutofocusRunN4F2(benchmark::State& state)
{
    TRunCount c;
    for (auto _ : state)
        benchmark::DoNotOptimize(c = OneRun());
    state.counters["frames"] = c.Frames;
    state.counters["least_frames"] = (2 * 4 + 1) * 2 + 2;
    state.counters["moves"] = c.Moves;
    state.counters["least_moves"] = (2 * 4 + 1) + 3; // the points, two backlash positions, the final one
    state.counters["ns_per_tick"] = c.TickNs;
    state.counters["ns_per_frame"] = c.FrameNs;
}
BENCHMARK(BM_AutofocusRunN4F2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
