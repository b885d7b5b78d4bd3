#pragma once
// Grading of single images: background and noise, a star finder with per-star measures, a
// sharpness measure, the frame's quality record, scores within a group and the choice of the
// best frames. The star finder and the background estimate serve registration and stacking.

#include "framework/image/shared/OrvoTypes.h"
#include "services/shared/OrvoFrameQualityText.h"

#include <cstdint>
#include <vector>

namespace suite
{

using framework::TDoubleMatrix;

using TOrvoKeepFlags = std::vector<bool>;

struct TOrvoStarMeasure
{
    double X = 0; // centroid, pixels
    double Y = 0;
    double Flux = 0; // background-subtracted sum within the last measuring radius
    double Hfr = 0;
    double Fwhm = 0;
    double Ecc = 0;
    double Peak = 0; // raw value of the local maximum the star was found at
};

using TOrvoStarMeasures = std::vector<TOrvoStarMeasure>;

// Saturation 0 or less: no saturation level.
TOrvoFrameQuality MeasureFrameQuality(const TDoubleMatrix& Image, double Saturation);

// The stars of an image, brightest first, with the background and noise used.
void FindStars(TOrvoStarMeasures& Stars, const TDoubleMatrix& Image, int32_t MaxStars, double& Bg, double& Noise,
               double Saturation);

// Measures one star around (X, Y) and moves (X, Y) to its centroid; false when it cannot be
// measured.
bool MeasureStar(const TDoubleMatrix& Image, double Bg, double Radius, double& X, double& Y, double& Flux, double& Hfr,
                 double& Fwhm, double& Ecc);

// Background from a border band and noise from the residual of a 4-neighbour mean, each on a
// regular subsample.
void BackgroundAndNoise(const TDoubleMatrix& Image, double& Bg, double& Noise);

// Variance of the Laplacian of the smoothed image above its noise, relative to the signal
// amplitude; NaN for images below 16 x 16.
double FrameSharpness(const TDoubleMatrix& Image, double Bg, double Noise);

// The factor by which smoothing and the Laplacian scale the variance of white noise.
double SharpNoiseGain();

void ScoreFrames(TOrvoFrameQualities& Qualities);
void SelectBestFrames(TOrvoKeepFlags& Keep, const TOrvoFrameQualities& Qualities, double Percent);
// Index of the highest score, -1 when no quality has one.
int32_t BestFrameIndex(const TOrvoFrameQualities& Qualities);

} // namespace suite
