#pragma once
// Sensor banding removal before the analysis: fixed per-row or per-column offsets of a sensor,
// measured outside the mirror (the disc of 1.15 R around the outline) where the image is nearly
// flat, and subtracted from the whole image when they are clearly above the noise, cover enough
// lines and agree between the two image halves. The passes over the lines run on the engine's
// threads (ParallelRanges, RunSideBySide of the FFT service).

#include "framework/image/shared/ImageTypes.h"
#include "interferogram/model/IFModel.h"

#include <cstdint>
#include <vector>

namespace interferogram
{

// Median of a[0..n), which it reorders in place; NaN for n <= 0.
double MedianOfFirst(std::vector<double>& a, int32_t n);
// Robust pixel noise from neighbour differences along rows (Vertical False) or columns; NaN when
// fewer than 100 pairs lie outside the enlarged pupil.
double BandingNoiseLevel(const TDoubleImage& image, const TIFPupil& pupil, bool vertical);
// The detrended per-line offsets (per column when Columns) and their RMS. Half 1: the first half
// of each line only (y <= CY for columns, x <= CX for rows), 2 the second, 0 the whole line.
double BandingProfile(const TDoubleImage& image, const TIFPupil& pupil, bool columns, std::vector<double>& profile,
                      int32_t& count, int32_t half);
// Correlation of the profiles of the two halves (0 when fewer than 20 lines have both).
double BandingConsistency(const TDoubleImage& image, const TIFPupil& pupil, bool columns);
// Subtracts the column and row banding that passes the tests; True when any was subtracted.
// ColumnRms and RowRms are those of the subtracted profiles, 0 for one not subtracted.
bool RemoveSensorBanding(TDoubleImage& image, const TIFPupil& pupil, double& columnRms, double& rowRms);

} // namespace interferogram
