#pragma once
// The disc diameter of one image and of an INTRA/EXTRA pair as the analyser reports it after a
// registration: the robust edge fit where it gives a disc above 4 px, else the simpler measurement
// of the registration. No state; thread-safe.

#include "roddier/shared/RoddierCore.h"

namespace roddier
{

// The disc diameter of one image in pixels, 0 when neither measurement finds a disc above 4 px.
// DiameterSigma is the measurement's uncertainty; FromEdgeFit tells that the robust edge fit gave
// it.
double MeasurePairDisc(const TDoubleImage& img, double& diameterSigma, bool& fromEdgeFit, double obstruction);

// Both images' diameters and their combination: the mean when both were found, else the larger
// (0 when neither image gives a disc).
double EstimatePairDiscDiameter(const TDoubleImage& intra, const TDoubleImage& extra, double& intraDiameter,
                                double& extraDiameter, double obstruction);

} // namespace roddier
