#pragma once
// The per-pair reconstruction of the multi-frame analysis, first part: the disc diameter of a
// frame of a pair (entered, measured by the solver's disc measurement, or a threshold estimate),
// the harmonic mean of two defocus values, and the pupil mask centred on a mapped pair. Errors
// raise platform::Exception with the texts the analysis reports for the pair.

#include "roddier/multiframe/MultiFrameUnit.h"

namespace roddier
{

// Twice the largest distance from the weighted centroid of the pixels at or above 15 % of the
// peak over the border background; 0 for images below 16 x 16, no peak, no weight or fewer than
// 30 such pixels.
double ThresholdDiscDiameter(const TDoubleImage& image);
// The entered diameter times `scale`, else the measured one (not scaled: a mapped image already
// carries the scale), else the threshold estimate; each must exceed 4 px.
double PairDiscDiameter(const TRoddierFrame& frame, const TDoubleImage& image, double obstruction, double scale,
                        TDiameterSource& source, double& sigma);
// 2 a b / (a + b) when both are positive, else the larger of the two.
double HarmonicDefocus(double a, double b);
// The annulus of outer radius diameter / 2 and inner radius that times the obstruction about the
// image's middle; `radius` and `count` (set samples) with it.
void BuildCentredPupilMask(const TDoubleImage& image, double diameter, double obstruction, TByteMask& mask,
                           double& radius, double& count);

} // namespace roddier
