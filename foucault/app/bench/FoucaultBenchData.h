#pragma once
// The measurement of the window and job benchmarks: 20 equal-area zones read in 20 runs on both
// axes, a mirror near its target with a small ripple.

#include "foucault/engine/FoucaultSet.h"

#include <cmath>
#include <string>

namespace foucault_bench
{

inline void FillMeasurement(foucault::TFoucaultMeasurement& m)
{
    foucault::MakeEqualAreaZones(m.Zones, 20, m.Mirror.DiameterMm, 5);
    for (int32_t r = 0; r < 20; ++r)
    {
        foucault::TReadingRun run = foucault::NewReadingRun("Run " + std::to_string(r + 1), 20);
        run.Axis = r % 2 == 0 ? 0 : 90;
        for (int32_t z = 0; z < 20; ++z)
            run.Values[size_t(z)] =
                foucault::TargetReading(m.Mirror, foucault::ZoneCentre(m.Mirror, m.Zones[size_t(z)])) + 0.1 * r +
                0.004 * std::sin(3.0 * z + r);
        m.Runs.push_back(run);
    }
}

} // namespace foucault_bench
