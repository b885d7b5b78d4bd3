#pragma once
// The multi-frame analysis: from a series of INTRA and EXTRA frames, the instrument and the
// options, one pair record per formed pair, the combined wavefront and the statistics, through
// the pairing, the per-pair reconstruction, the quality stages and the combination, in a fixed
// order. Runs in the caller's thread and keeps nothing between calls; the solver settings are the
// current record when it starts (kept in the statistics), for every pair.

#include "roddier/multiframe/MultiFrameUnit.h"

#include <string>

namespace roddier
{

// The three outputs are cleared first. Raises the option checks, "No INTRA/EXTRA pair could be
// formed. " with the unpaired frames, and the errors of the combination; the outputs then hold
// what was filled before the error. A failure inside one pair rejects only that pair.
void AnalyzeMultiFrame(const TRoddierFrameArray& frames, const TRoddierInstrument& instrument, int32_t defocusSign,
                       const TMultiFrameOptions& options, double defaultDiscPx, double obstruction,
                       TRoddierPairResultArray& pairs, TWavefrontResult& combined, TMultiFrameStatistics& statistics);
// The one-paragraph summary of a statistics record.
std::string MultiFrameSummary(const TMultiFrameStatistics& statistics);

} // namespace roddier
