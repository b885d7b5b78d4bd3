#pragma once
// The artificial-star correction: a point source at a finite distance adds primary spherical
// aberration to the measured wavefront; it is computed from the aperture, the focal length and
// the distance, subtracted from a solved wavefront and the Zernike terms are refitted. Also the
// disc diameter of one image and of an INTRA/EXTRA pair as the analyser reports it after a
// registration: the robust edge fit where it gives a disc above 4 px, else the simpler
// measurement of the registration. No state; the disc measurements are thread-safe.

#include "roddier/shared/InstrumentCalibration.h"
#include "roddier/shared/RoddierCore.h"

namespace roddier
{

// The Seidel term W040 in nm for a source at distanceM metres: D^4 / (128 f^2 L) in mm, times
// 1e6; 0 when the distance, the aperture or the focal length is not above 0 (or not a number).
double ArtificialStarSpherical(const TRoddierInstrument& instrument, double distanceM);

// Subtracts W040 rho^4 at the mask samples of the result's wavefront (rho = distance from the
// image centre over pupilRadiusPx, or over the largest mask distance when pupilRadiusPx <= 0)
// and refits the Zernike terms with the order and removal switches of the previous fit. Returns
// the W040 removed, or 0 when the result was left as it was. Raises "Artificial-star
// correction: wavefront and mask sizes differ.", "Artificial-star correction: no Zernike fit to
// update." and the errors of the refit; the result is unchanged whenever it raises.
double ApplyArtificialStarCorrection(TWavefrontResult& result, const TRoddierInstrument& instrument, double distanceM,
                                     double pupilRadiusPx);

// True when the list holds a mode of radial order n (and, unless anyM, of |M| = absM) that the
// fit did not use.
bool IsModeRemoved(const TZernikeCoefficientArray& coefficients, int32_t n, int32_t absM, bool anyM);

// The disc diameter of one image in pixels, 0 when neither measurement finds a disc above 4 px.
// DiameterSigma is the measurement's uncertainty; FromEdgeFit tells that the robust edge fit gave
// it.
double MeasurePairDisc(const TDoubleImage& img, double& diameterSigma, bool& fromEdgeFit, double obstruction);

// Both images' diameters and their combination: the mean when both were found, else the larger
// (0 when neither image gives a disc).
double EstimatePairDiscDiameter(const TDoubleImage& intra, const TDoubleImage& extra, double& intraDiameter,
                                double& extraDiameter, double obstruction);

} // namespace roddier
