// One evaluation of 20 zones and 20 runs on both axes: 200 Monte Carlo trials and the two inner
// evaluations of the axes alone (the analyser runs it in its GUI thread).

#include "foucault/engine/FoucaultCore.h"

#include <benchmark/benchmark.h>
#include <cmath>

using namespace foucault;

namespace
{

void BM_Evaluate20Zones20RunsBothAxes(benchmark::State& state)
{
    TFoucaultMirror m;
    m.DiameterMm = 300;
    m.RocMm = 2400;
    TCouderZones zones;
    MakeEqualAreaZones(zones, 20, m.DiameterMm, 10);
    TReadingRuns runs;
    for (int j = 0; j < 20; ++j)
    {
        TReadingRun run;
        run.Name = "run " + std::to_string(j + 1);
        run.Axis = j % 2 ? 90 : 0;
        for (size_t z = 0; z < zones.size(); ++z)
        {
            const double h = ZoneCentre(m, zones[z]);
            run.Values.push_back(IdealReading(m, h, -0.9) + 0.05 * (j % 3) + 0.01 * std::sin(double(j * 7 + z)));
        }
        runs.push_back(run);
    }
    for (auto _ : state)
    {
        TFoucaultResult r = EvaluateFoucault(m, zones, runs);
        benchmark::DoNotOptimize(r.SigmaRmsNm);
    }
}
BENCHMARK(BM_Evaluate20Zones20RunsBothAxes)->Unit(benchmark::kMillisecond);

} // namespace
