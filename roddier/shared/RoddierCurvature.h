#pragma once
// The curvature signal of a registered INTRA/EXTRA pair: the right-hand side of the Poisson
// problem on the pupil mask (after the calibration scale). Two variants, chosen by the settings'
// SorEdgeFold:
//   legacy: the normalised difference 2 (e - i) / (i + e) on the mask pixels, clamped to -2 .. 2;
//   folded: the same inside, the edge-slope form (e - i) / Iref in an edge band, and the light
//           that fell just outside the outer (and inner) edge folded back along the radius onto
//           the first mask pixel, so that the edge slope enters the Neumann problem. With
//           SorEdgeRobust, sectors whose edge radius deviates from a smooth harmonic edge (seeing,
//           vignetting, dust) are not folded and their edge band is replaced by a harmonic
//           interpolation over the regular sectors.
// Sign: S > 0 where the normalised EXTRA intensity exceeds the normalised INTRA intensity. S is
// zero outside the mask and has zero mean over it. i and e are max(0, image - background) / flux.
// Angles: atan2(y - cy, x - cx) with y downwards, in -pi .. pi; sector k of n covers
// -pi + k 2pi/n .. -pi + (k + 1) 2pi/n.
//
// The folded variant reads the settings of the solver hold it runs in and writes the EdgeNote of
// the hold's run record.

#include "roddier/shared/RoddierCore.h"

#include <string>

namespace roddier
{

// Mean of the pixels whose Exclude byte is 0 within 3 sigma of their mean (0 without such pixels).
double BackgroundLevel(const TDoubleImage& image, const TByteMask& exclude);
// Sum over the Include pixels of max(0, value - background).
double PositiveFlux(const TDoubleImage& image, const TByteMask& include, double background);

// Raises "Zero flux after background subtraction.".
void LegacyCurvatureSignal(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                           TDoubleImage& signal);
// Raises "Empty mask." and "Zero flux after background subtraction."; sets the run's EdgeNote.
void FoldedCurvatureSignal(const TRoddierSolverHold& hold, const TDoubleImage& intra, const TDoubleImage& extra,
                           const TByteMask& mask, TDoubleImage& signal);

// The geometry of the fold: centre (mean of the mask pixels), outer radius and margin, inner edge
// and its margin, and the sector count of the robust edge. Raises "Empty mask.".
struct TFoldGeometry
{
    double CX = 0;
    double CY = 0;
    double ROuter = 0;
    double Margin = 0;
    double RInner = 0;
    bool InnerActive = false;
    double InnerMargin = 0;
    int32_t Sectors = 0;
    int32_t MaskPixels = 0;
};
// The margins come from the settings (the current record for a caller outside a solve).
TFoldGeometry FoldGeometryOf(const TByteMask& mask, const TRoddierSolverSettings& settings = CurrentSolverSettings());
// Per pixel 0 (none), 1 (outer fold zone) or 2 (inner fold zone).
void FoldZones(const TByteMask& mask, const TFoldGeometry& g, TByteMask& zones);

// Robust edge sectors.
int32_t SectorIndex(int32_t x, int32_t y, int32_t n, double cx, double cy);
// The same sector, with atan2 called only for pixels within 1e-3 of a sector of a boundary (a
// polynomial angle decides the others): the sector planes of the robust edge use it.
int32_t FastSectorIndex(int32_t x, int32_t y, int32_t n, double cx, double cy);
double SectorCenterAngle(int32_t k, int32_t n);
// c0, a1, b1, ..., aK, bK by least squares over the used values; False when singular.
bool FitHarmonics(const TDoubleVector& angles, const TDoubleVector& values, const TBoolArray& use, int32_t k,
                  TDoubleVector& coefficients);
double EvalHarmonics(const TDoubleVector& coefficients, double theta);
// The edge radius of each sector where the radial profile falls below half of its interior
// (0.6 R .. 0.85 R) mean; NaN where it was not found.
void SectorEdgeRadii(const TDoubleImage& image, const TByteMask& mask, int32_t n, double cx, double cy, double r,
                     double margin, double background, double scale, TDoubleVector& radii);
// Adds the sectors whose radius deviates from a robust harmonic fit (or every sector when fewer
// than 12 are measurable) to `raw`.
void MarkIrregularSectors(const TDoubleVector& radii, int32_t n, TBoolArray& raw);
void FindIrregularSectors(const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask, int32_t n,
                          double cx, double cy, double r, double margin, double bgIntra, double bgExtra,
                          double fluxIntra, double fluxExtra, TBoolArray& flags, int32_t& count, std::string& note);
void ReplaceEdgeBand(TDoubleImage& signal, const TByteMask& mask, int32_t n, const TBoolArray& flags, std::string& note,
                     double cx, double cy, double r, double margin);

} // namespace roddier
