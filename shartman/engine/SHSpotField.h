#pragma once
// The spot field: a Shack-Hartmann frame prepared for spot detection. In this order, a smooth
// background is modelled from tile medians and subtracted, the remaining level and the noise are
// estimated robustly, the row and column offsets of the sensor are removed and a 3 x 3 box mean
// is made. Detection searches the smoothed copy and measures on the corrected one.
//
// Every statistic works on a sub-sample (about 200 000 samples for a frame, about 1500 per
// tile). Pixels that are not finite (NaN, infinity) are set aside before any statistic: they
// take part in no level, noise, tile value or line offset, and stay non-finite in Corrected.
// All routines are re-entrant.

#include "framework/image/shared/OrvoTypes.h"

namespace shartman
{

using framework::TDoubleImage;

struct TSpotField
{
    TDoubleImage Raw;           // the image passed in (counts)
    TDoubleImage Corrected;     // Raw minus the background model and the residual level
    TDoubleImage Smoothed;      // 3 x 3 box mean of Corrected
    double Background = 0;      // median of the background model plus the residual level
    double Noise = 0;           // robust noise of Corrected
    double SmoothNoise = 0;     // robust noise of Smoothed
    double SaturationLevel = 0; // of Raw; 0 or less switches the saturation test off
    double Pitch = 0;           // nominal lenslet pitch in pixels (also the background tile size)
    double WindowRadius = 0;    // centroid window radius in pixels; 0 selects the search radius
    double SpotSigma = 0;       // estimated Gaussian sigma of a spot in pixels
    double GaussSigma = 0;      // sigma of the Gaussian-weighted refinement; 0 switches it off
};

// Fills the field from a copy of the image.
void BuildSpotField(TSpotField& field, const TDoubleImage& image, double pitch, double saturationLevel);
// The same, taking the image over without a copy.
void BuildSpotField(TSpotField& field, TDoubleImage&& image, double pitch, double saturationLevel);
// Median level and 1.4826 x median absolute deviation of a staggered sub-sample; level 0 and
// noise 1e-6 with fewer than 16 finite samples.
void RobustLevelAndNoise(const TDoubleImage& image, double& level, double& noise);
// Median of tiles of about tileSize pixels, smoothed by a 3 x 3 median of tiles and
// interpolated bilinearly between tile centres; the same size as the image.
void TileBackground(TDoubleImage& background, const TDoubleImage& image, double tileSize);
// 3 x 3 box mean with the edges clamped; `smoothed` is reallocated when its size differs.
void BoxSmooth3(const TDoubleImage& image, TDoubleImage& smoothed);
// Removes the column and then the row offsets of the background pixels from Corrected.
void RemoveLinePattern(TSpotField& field);

} // namespace shartman
