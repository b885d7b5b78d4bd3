#pragma once
// Quick bilinear colour from a raw one-plane Bayer frame: every pixel keeps its own sample and
// takes the mean of its 3 x 3 neighbours of each other colour. Integer arithmetic, one pass;
// chosen for speed over quality (live stacking and the full-resolution preview).

#include "capture/devices/uFrame.h"

namespace capture
{

// `destination` becomes width x height x 3 with all metadata of `source` and sensor type colour.
// Frames narrower or lower than 2 pixels get only the size and metadata. The two must differ.
void DebayerBilinear(const TQVFrame& source, TQVFrame& destination);

} // namespace capture
