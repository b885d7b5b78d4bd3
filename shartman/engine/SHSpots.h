#pragma once
// Spot detection and centroids on a spot field. Detection takes the local maxima of the smoothed
// image above a threshold tied to the brightest spots, keeps them at least half a pitch apart
// (brightest first), and centroids each one twice: the first pass estimates the spot size, which
// sets the centroid window and, for faint spots, the Gaussian-weighted refinement of the second
// pass. Spots much fainter than the median are dropped at the end. The measurement of an image
// against its reference calls the same centroid at predicted places.
//
// Pixels that are not finite take part in no centroid, flux or peak. All routines are re-entrant.

#include "shartman/engine/SHSpotField.h"
#include "shartman/engine/SHTypes.h"

#include <cstdint>
#include <vector>

namespace shartman
{

struct TSHSpot
{
    double X = 0;           // column of the centroid (0 = centre of the first column)
    double Y = 0;           // row of the centroid
    double Flux = 0;        // sum of the corrected values in the window, at least 1e-9
    double Peak = 0;        // highest corrected value in the 3 x 3 pixels at the smoothed maximum
    bool Saturated = false; // at least two raw pixels of the window at 99.5 % of saturation
    int32_t Col = 0;        // lattice column, set by the lattice fit
    int32_t Row = 0;        // lattice row, set by the lattice fit
};

using TSHSpots = std::vector<TSHSpot>;

// A local-maximum candidate: pixel indices and smoothed value.
struct TCand
{
    int32_t X = 0;
    int32_t Y = 0;
    double Value = 0;
};

// Empties the list; with at least 8 rows and a pitch of at least 4 pixels, builds the spot field
// and detects on it.
void DetectSpotsInImage(TSHSpots& spots, const TDoubleImage& image, const TSpotOptions& options, double pitch,
                        double saturationLevel);
// Sets the field's WindowRadius, SpotSigma and GaussSigma.
void DetectSpots(TSHSpots& spots, TSpotField& field, const TSpotOptions& options);
// True when a spot was measured near (x0, y0) within the search radius r. On failure x and y
// keep x0 and y0, flux is 0 and saturated false.
bool CentroidSpot(const TSpotField& field, int32_t iterations, double& x, double& y, double& flux, double& peak,
                  bool& saturated, double x0, double y0, double r);
// The centroid window radius for these spots; sets the field's SpotSigma.
double EstimateSpotRadius(TSpotField& field, const TSHSpots& spots);
// Median flux, 0 for an empty list.
double MedianSpotFlux(const TSHSpots& spots);
// Largest value first; equal values keep no particular order.
void SortCandidates(std::vector<TCand>& cands);
// The median of the values that are numbers (MedianOfDoubles after NaN is set aside, since the
// sorts give no defined order with NaN); NaN when none is.
double MedianOfNumbers(std::vector<double> values);

} // namespace shartman
