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

// The registration of a pair: EXTRA moved by (ShiftX, ShiftY) matches INTRA, i.e. INTRA(x, y)
// corresponds to EXTRA(x - ShiftX, y - ShiftY) (INTRA position minus EXTRA position).
struct TRegistrationResult
{
    TDoubleImage Intra; // the registered INTRA window, S x S, centred on the INTRA disc
    TDoubleImage Extra; // the EXTRA window sampled at the shift
    double ShiftX = 0;
    double ShiftY = 0;
    double Correlation = 0;
    double IntraCenterX = 0; // in the INTRA working crop
    double IntraCenterY = 0;
    double ExtraCenterX = 0; // in the EXTRA working crop
    double ExtraCenterY = 0;
    double IntraRadius = 0;
    double CenterDiscrepancy = 0;
};

// Cuts both images to a common centred square, finds the shift that maximises the correlation of
// their gradient magnitudes (an exhaustive integer search, then a sub-pixel grid), locates the
// INTRA disc and cuts an odd window centred on it from both. Raises the texts of its checks.
void RegisterPair(TRegistrationResult& r, const TDoubleImage& intra, const TDoubleImage& extra, int32_t maxShiftPx,
                  int32_t subPixelRadiusPx, int32_t marginPx, double subPixelStep);

void CropImage(TDoubleImage& dst, const TDoubleImage& src, int32_t x, int32_t y, int32_t w, int32_t h);
void CropCentered(TDoubleImage& dst, const TDoubleImage& src, int32_t margin);
void ShiftImage(TDoubleImage& dst, const TDoubleImage& src, double dx, double dy, double fill);
int32_t CommonRegistrationSize(const TDoubleImage& a, const TDoubleImage& b);
void CropCommonSquare(const TDoubleImage& a, const TDoubleImage& b, TDoubleImage& a2, TDoubleImage& b2);
void GradientMagnitude(TDoubleImage& dst, const TDoubleImage& src);
double InteriorMean(const TDoubleImage& img, int32_t margin);
void CropCommonArea(TDoubleImage& dst, const TDoubleImage& src, int32_t marginPx, double dx, double dy);
// The correlation of A with B moved by (dx, dy) over A's interior; -1 when either has no variance.
double ShiftedGradientCorrelation(const TDoubleImage& a, const TDoubleImage& b, int32_t marginPx, double dx, double dy);
void SearchIntegerShift(const TDoubleImage& ga, const TDoubleImage& gb, int32_t maxShiftPx, int32_t& dx, int32_t& dy,
                        double& best);
void SearchSubPixelShift(const TDoubleImage& ga, const TDoubleImage& gb, double radiusPx, double& dx, double& dy,
                         double& best, double startX, double startY, double step);

// At least one row and column, and no NaN or infinite sample (rows have one length by
// construction).
bool IsValidImage(const TDoubleImage& img);
// Bilinear value, or `fill` where a neighbour of (x, y) lies outside the image.
double BilinearSample(const TDoubleImage& img, double x, double y, double fill);
bool MeasureDefocusedDisk(const TDoubleImage& img, TDefocusedDiskMeasurement& d);
// MeasureDefocusedDisk's centre and radius, handed out also when it fails.
bool DefocusedDiskCenter(const TDoubleImage& img, double& cx, double& cy, double& r);

} // namespace roddier
