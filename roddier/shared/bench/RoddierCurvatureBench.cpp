// The curvature signal of a 1024^2 pair with a disc of 400 px radius: the robust folded signal and
// the legacy signal, on one core. The vectorised numpy legacy signal of the same pair, for
// comparison: curvature_numpy.py beside this file.

#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierCurvature.h"
#include "roddier/tests/SolverSettingsForTest.h"

#include <benchmark/benchmark.h>
#include <cmath>

namespace
{

using namespace roddier;

struct TPair
{
    TDoubleImage Intra, Extra;
    TByteMask Mask;
};

// Two lit discs of slightly different radius and tilt of light, on a background of 10.
const TPair& Pair()
{
    static const TPair pair = []
    {
        TPair p;
        const int32_t n = 1024;
        const double c = 511.5;
        p.Intra = TDoubleImage(n, n, 10.0);
        p.Extra = TDoubleImage(n, n, 10.0);
        MakeDiscMask(p.Mask, n, n, c, c, 400);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
            {
                const double r = std::hypot(x - c, y - c), t = std::atan2(y - c, x - c);
                if (r <= 398)
                    p.Intra[y][x] += 1000 * (1 + 0.1 * r * r / 160000);
                if (r <= 401 + 1.5 * std::cos(2 * t))
                    p.Extra[y][x] += 1000 * (1 - 0.1 * r * r / 160000 + 0.0002 * (x - c));
            }
        return p;
    }();
    return pair;
}

void BM_FoldedRobust1024(benchmark::State& state)
{
    const TPair& p = Pair();
    SetSolverSetting(&TRoddierSolverSettings::SorEdgeRobust, true);
    TDoubleImage s;
    const TRoddierSolverHold hold;
    for (auto _ : state)
    {
        FoldedCurvatureSignal(hold, p.Intra, p.Extra, p.Mask, s);
        benchmark::DoNotOptimize(s.Data());
    }
}
BENCHMARK(BM_FoldedRobust1024)->Unit(benchmark::kMillisecond);

void BM_Legacy1024(benchmark::State& state)
{
    const TPair& p = Pair();
    TDoubleImage s;
    for (auto _ : state)
    {
        LegacyCurvatureSignal(p.Intra, p.Extra, p.Mask, s);
        benchmark::DoNotOptimize(s.Data());
    }
}
BENCHMARK(BM_Legacy1024)->Unit(benchmark::kMillisecond);

} // namespace
