#pragma once
// The pupil on the lenslet lattice. The wavefront is described on a normalised pupil: a circle
// on the sensor (centre and radius in pixels) whose edge has radius 1, with an optional central
// obstruction. The circle is found from how much light the lenslets receive; every lenslet's
// slopes are averages over the part of its cell inside the pupil annulus, described by up to
// 25 sub-samples; pixel masks of the pupil carry the maps; and an ideal conic mirror seen from
// its centre of curvature shows a null wavefront that the evaluation removes in that test mode.
// All routines are re-entrant.

#include "shartman/engine/SHMeasure.h"

#include <vector>

namespace shartman
{

// One sub-sample point in normalised pupil coordinates.
struct TSample
{
    double X = 0;
    double Y = 0;
};

using TSampleSet = std::vector<TSample>;

// Not valid when no pupil can be found; e is clamped to 0 .. 0.9.
TSHPupil AutoPupil(const TSHReference& ref, const TSHImageEvals& evals, double e);
// |det| of the grid's steps, or Pitch squared when that is not positive.
double LensletCellArea(const TSHReference& ref);
// The sub-samples of the cell around (x, y) with column step (ax, ay) and row step (bx, by), all
// in pupil coordinates, that lie in the annulus: at most 25, i outer, k inner.
void LensletSubSamples(TSampleSet& set, double x, double y, double ax, double ay, double bx, double by, double e);
bool InPupilAnnulus(double x, double y, double e);
// n x n, 1 inside the annulus; pixel (i, j) stands for ((j + 0.5) / n * 2 - 1, 1 - (i + 0.5) / n * 2).
void MakePupilMask(framework::TByteMask& mask, int32_t n, double e);
// Sag of a conic of constant K and vertex radius R (mm) at radius r (mm).
double ConicSag(double k, double r, double radius);
// Null wavefront (nm) of a conic at its centre of curvature, semi-diameter a (mm), at rho.
double NullTestWavefront(double k, double r, double a, double rho);
// Mean x and y slopes of the null wavefront over a sample set (0, 0 for an empty set).
void NullSlopes(const TSampleSet& samples, double k, double r, double a, double& sx, double& sy);

} // namespace shartman
