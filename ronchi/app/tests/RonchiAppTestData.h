#pragma once
// Ronchigrams of the seeded generator as picture files, for the window tests and the controller
// script: the generator's 4-image "joint" set (200 mm f/5, 10 lines/mm, z = -2.5 / +2.5 mm, line
// normals 0 and 90 degrees, a conic of -0.8 with astigmatism and coma added, 1 % noise).

#include "ronchi/shared/RonchiImageSet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ronchi::testing
{

struct TJointFrame
{
    std::string File;
    TRonchiGrating Grating; // as generated: the sign of Distance is the side of focus
};

// Writes the first `count` frames (at most 4) as 16-bit PNG pictures named prefix + "1.png" ..,
// each pupil image padded by 30 px of its outside level.
std::vector<TJointFrame> WriteJointFrames(const std::string& folder, int32_t count,
                                          const std::string& prefix = "ronchigram ");
// The generator's optics and the RMS of its wavefront without piston, tilt and defocus.
TRonchiOptics JointOptics();
double JointTruthRms();
// A set of the frames with every side, distance and grating turn entered.
void FillJointSet(TRonchiImageSet& set, const std::vector<TJointFrame>& frames);

} // namespace ronchi::testing
