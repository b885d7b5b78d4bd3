#pragma once
// The bright disc of the illuminated mirror, the first step of the pupil detection: the image
// tools it runs on the engine's threads, the background tilt removed below a threshold, and the
// largest bright disc with its rim placed on rays and fitted by a robust circle fit.
//
// Pure functions of their arguments on the caller's thread. Images are [row][column],
// x = column, y = row, pixel centres at integer coordinates. No routine raises.

#include "framework/image/shared/OrvoImageTools.h"
#include "interferogram/model/IFModel.h"

#include <cstdint>

namespace interferogram
{

// Sorts values[0..count) ascending and returns their median (the mean of the two middle values
// for an even count); NaN for count <= 0.
double MedianInPlace(TDoubleVector& values, int32_t count);
using framework::Solve3x3;
// The box means and the threshold of framework/image/shared on the engine's threads.
void BoxMeanReplicate(const TDoubleImage& img, int32_t r, TDoubleImage& res);
void BoxBlur(const TDoubleImage& img, int32_t r, TDoubleImage& res);
// Bilinear value at (x, y), the position clamped into the image (a NaN position reads the corner).
double BilinearSample(const TDoubleImage& img, double x, double y);
double OtsuThreshold(const TDoubleImage& img);
// Fits a plane to the samples below threshold and subtracts its slopes (the level stays).
void RemoveBackgroundTilt(TDoubleImage& img, double threshold);
using framework::RobustCircleFit;
// The largest bright disc: Valid, CX, CY, R set, everything else empty.
TIFPupil FindBrightDisc(const TDoubleImage& img);

} // namespace interferogram
