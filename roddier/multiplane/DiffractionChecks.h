#pragma once
// Checks on the defocused discs after the fit: the elongation of the bright discs (the part shared
// by all discs, from drift or dispersion, against the part that changes sign and scale with the
// defocus, from astigmatism), the symmetry of the residuals on both sides of the focus, and the
// small routines these checks share: where a pupil point falls on a plane, a Gauss-Jordan solver,
// a bilinear sample and an ascending sort.

#include "roddier/multiplane/DiffractionObjective.h"
#include "roddier/multiplane/DiffractionPropagation.h"

#include <string>
#include <vector>

namespace roddier
{

// Second moments of the bright disc of a prepared plane: false when it cannot be measured; the
// border flag tells that the disc touches the two outermost rows or columns.
bool BrightRegionShape(const TPreparedPlane& plane, double& e1, double& e2, double& radius, double& noise,
                       bool& border);
// prepared, geometries and fits are indexed like inUse; diagnostics.Planes as well.
void CheckDiscElongation(const TMeasurementPlaneArray& planes, const TMpIntArray& inUse,
                         const TPreparedPlaneArray& prepared, const TPlaneGeometryArray& geometries,
                         const TPupilModel& pupil, double sorAstigmatismNm, const TMpIntArray& modeN,
                         const TMpIntArray& modeM, const TDoubleVector& coefficients, const TPlaneFitArray& fits,
                         TDiffractionDiagnostics& diagnostics);
class TSolver;
// The residuals of the planes before and after focus at the same pupil points: the even part
// (common to both sides) against the odd part, a Zernike fit of the even interior as a relative
// pupil amplitude, and local defects of the pupil edge that show on both sides.
void CheckResidualSymmetry(TSolver& solver, const TDoubleVector& coefficients, const TPupilModel& pupil,
                           int32_t amplitudeOrder, TDiffractionDiagnostics& diagnostics);
void PupilToPixel(const TPlaneGeometry& geometry, const TPupilModel& pupil, double a, double b, double& column,
                  double& row);
// matrix: n x n row-major; the solution replaces rhs. False for a pivot below `minPivot` in
// magnitude (1e-9 for the residual checks, 1e-12 for the pupil-edge fit).
bool SolveGaussJordan(std::vector<double>& matrix, std::vector<double>& rhs, double minPivot = 1e-9);
bool SampleBilinear(const framework::TDoubleImage& image, double column, double row, double& value);
void SortAscending(std::vector<double>& values, int32_t count);

} // namespace roddier
