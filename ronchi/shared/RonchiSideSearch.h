#pragma once
// The entry point of a Ronchigram analysis. A Ronchigram looks the same before and behind focus
// except for the sign of the aberrations, so images whose side of focus the user left unknown
// get it decided by quick fits of every combination of sides (in parallel, each on its own
// copy of the observations); the lowest cost wins, and the full fit runs with the chosen sides.

#include "ronchi/shared/RonchiFit.h"

#include <string>
#include <vector>

namespace ronchi
{

// unknown[i]: image i is of unknown side (indices beyond the array count as known); the sign
// of each grating Distance carries the side. On success the chosen signs are written back,
// costRatio is best / second-best cost of the combinations (0 when nothing was decided).
bool FitWithSideSearch(TRonchiObservations& observations, const std::vector<bool>& unknown,
                       const TRonchiFitOptions& options, TRonchiFitResult& result, double& costRatio,
                       std::string& error);

// Starts the progress stage of one full fit: "Fit of %d Ronchigram(s)" and its work units.
void StartFullFitProgress(const TRonchiObservations& observations, const TRonchiFitOptions& options);

} // namespace ronchi
