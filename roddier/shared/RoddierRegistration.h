#pragma once
// Registration helpers of INTRA/EXTRA pairs: image checks, bilinear sampling with a fill value and
// the older, simpler disc measurement (threshold centroid, 96 rays, last threshold crossing,
// algebraic circle fit in centred form without clipping) that the gradient-correlation
// registration uses to locate the disc centres. No state; thread-safe.

#include "roddier/shared/RoddierCore.h"

namespace roddier
{

struct TDefocusedDiskMeasurement
{
    double CenterX = 0;
    double CenterY = 0;
    double Radius = 0;        // mean distance of the edge points from the centre
    double Diameter = 0;      // set only on success
    double EdgeRms = 0;       // radial residual RMS with n - 3 degrees of freedom
    double DiameterSigma = 0; // set only on success
    int32_t EdgePoints = 0;
};

// At least one row and column, and no NaN or infinite sample (rows have one length by
// construction).
bool IsValidImage(const TDoubleImage& img);
// Bilinear value, or `fill` where a neighbour of (x, y) lies outside the image.
double BilinearSample(const TDoubleImage& img, double x, double y, double fill);
bool MeasureDefocusedDisk(const TDoubleImage& img, TDefocusedDiskMeasurement& d);
// MeasureDefocusedDisk's centre and radius, handed out also when it fails.
bool DefocusedDiskCenter(const TDoubleImage& img, double& cx, double& cy, double& r);

} // namespace roddier
