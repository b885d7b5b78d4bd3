#pragma once
// Quality-guided phase unwrapping: pixels are unwrapped in the order of a quality map (fringe
// contrast over the local roughness of the phase), each from its best already-unwrapped
// neighbour. Every 4-connected part of the mask is unwrapped from a seed of its own and the parts
// are not joined; their number is reported. Afterwards the pixels where the result still jumps
// by more than pi are marked, and the residues of the wrapped phase are counted.
//
// Deterministic: the neighbour order (right, left, below, above), the seed order and the heap
// rules fix the processing order among equal qualities. The flood fill runs on the caller's
// thread; the passes before and after it on the engine's threads.

#include "interferogram/model/IFModel.h"

#include <cstdint>

namespace interferogram
{

// False for an empty Wrapped (empty outputs) or a mask without pixels (zero-filled outputs).
// Quality and Mask are read where they overlap Wrapped.
bool UnwrapPhase(const TDoubleImage& wrapped, const TDoubleImage& quality, const TByteMask& mask,
                 TDoubleImage& unwrapped, TByteMask& errorMask, int32_t& errorCount, int32_t& residues,
                 int32_t& regions);

// The 2 x 2 blocks inside the mask around which the wrapped phase circulates by 2 pi.
int32_t CountResidues(const TDoubleImage& wrapped, const TByteMask& mask);

} // namespace interferogram
