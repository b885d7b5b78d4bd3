#pragma once
// Generic image routines of the suite's detectors: a 3 x 3 solve, box means, Otsu's threshold and
// a robust circle fit, over double images ([row][column], x = column, y = row). The box means and
// the threshold take the threads they may use; their results do not depend on it.

#include "framework/image/shared/OrvoLinear.h"
#include "framework/image/shared/OrvoTypes.h"

#include <cstdint>

namespace framework
{

// Gaussian elimination with partial pivoting of a row-major 3 x 3 system; false on a pivot below
// 1e-300. A and b are destroyed.
bool Solve3x3(double a[9], double b[3], double x[3]);

// Box mean of half width r >= 0 along rows, then columns; `replicate` extends the image with its
// edge samples and divides by the full window, otherwise the window is clipped to the image. Res
// (allocated when it has another size) must not be img; every sample of it is written.
void BoxMeanImage(const TDoubleImage& img, int32_t r, TDoubleImage& res, bool replicate, int32_t threads);
// Mean over 2r + 1 samples along rows, then columns, indices beyond the edge replaced by the
// edge; zeros for r < 0.
void BoxMeanReplicate(const TDoubleImage& img, int32_t r, TDoubleImage& res, int32_t threads);
// Mean over [i - r, i + r] clipped to the image, along rows, then columns (r < 0 counts as 0).
void BoxBlur(const TDoubleImage& img, int32_t r, TDoubleImage& res, int32_t threads);

// Otsu's threshold over 256 bins between the 0.5th and 99.9th percentiles of the finite samples
// (rows and columns subsampled to about 400000 samples).
double OtsuThreshold(const TDoubleImage& img, int32_t threads);

// Circle through the points with outliers rejected over four rounds; false below 12 inliers.
bool RobustCircleFit(const TDoubleVector& xs, const TDoubleVector& ys, double& cx, double& cy, double& r);

} // namespace framework
