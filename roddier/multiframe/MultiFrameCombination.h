#pragma once
// The robust combination of the accepted pairs of a multi-frame analysis into one wavefront with
// its statistics: every Zernike mode a weighted mean or weighted median over the pairs, the maps
// weighted means of the pairs' maps resampled onto one reference grid, all uncertainties from the
// scatter between the pairs. Also the small statistics routines the quality stages use.

#include "roddier/multiframe/MultiFrameUnit.h"

#include <vector>

namespace roddier
{

struct TIndexedValue
{
    double Value = 0;
    int32_t Index = 0;
};
using TIndexedValueArray = std::vector<TIndexedValue>;

// Stable ascending sort by value.
void SortIndexedValues(TIndexedValueArray& values);
// The middle value of a sorted copy (mean of the two middle ones for an even count); 0 when empty.
double MedianOfValues(const std::vector<double>& values);
// Mean, sample SD (0 for one value), SEM, median, minimum and maximum; all 0 when empty.
void DescribeValues(const std::vector<double>& values, double& mean, double& sd, double& sem, double& median,
                    double& minimum, double& maximum);
// The two-sided 95 % Student t quantile: tabulated to df 30, a series above; NaN for df < 1.
double StudentT975(int32_t df);
// The 95 % chi-square quantile: tabulated to df 10, Wilson-Hilferty above; NaN for df < 1.
double ChiSquare95(int32_t df);
// The weighted mean, or with `median` the weighted median (the mean of two values where the
// cumulative weight meets half the total exactly); NaN for n <= 0 or no weight.
double WeightedCombine(const std::vector<double>& x, const std::vector<double>& w, int32_t n, bool median);
// A pair's map sampled at a point of the reference grid (bilinear over the pair's mask), scaled by
// the ratio of the pair's disc radius to the reference radius; false where there is no value.
bool SamplePairMap(const TRoddierPairResult& pair, const TDoubleImage& map, double x, double y, int32_t gridWidth,
                   int32_t gridHeight, double referenceRadius, double& value);
// The index of the mode (n, m) in the list, or -1.
int32_t FindMode(const TZernikeCoefficientArray& coefficients, int32_t n, int32_t m);
// The RMS (returned) and PV of the filtered map rebuilt from `values` on the template's grid and
// mask with the five removal flags.
double CoefficientMapRms(const TWavefrontResult& templ, const std::vector<double>& values, bool removeTilt,
                         bool removeDefocus, bool removeComa, bool removeAstigmatism, bool removeSpherical, double& pv);
// "piston" followed by the removed mode names of the options.
std::string RemovedModesText(const TMultiFrameOptions& options);

// Combines the accepted pairs into `combined` and the statistics part of `statistics`. Raises
// "No valid image pair remains after quality control.", "Pair %d has no Zernike mode (%d,%d)." and
// the errors of the reference mask.
void CombinePairs(TRoddierPairResultArray& pairs, const TMultiFrameOptions& options, TWavefrontResult& combined,
                  TMultiFrameStatistics& statistics, double obstruction, double wavelengthNm);

} // namespace roddier
