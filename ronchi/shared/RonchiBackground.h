#pragma once
// Background and stripe removal on a Ronchigram. An uneven background (scattered light, a
// vignetted field) and column or row offsets of some cameras bias the levels and the pupil edge.
// RemoveRonchiBackground estimates both from the image outside the pupil and subtracts them only
// when they are significant against the contrast of the grating bands inside it; the info says
// what was done. FlattenBackground needs no pupil (it models the darker part of each tile) and
// serves the pupil detection's retry. PixelNoise is the robust noise estimate of the geometry.
// Nothing raises; too little data leaves the image as it was.

#include "framework/image/shared/OrvoTypes.h"

#include <cstdint>
#include <string>

namespace ronchi
{

using framework::TDoubleImage;
using TVec = std::vector<double>;

struct TRonchiBackgroundInfo
{
    bool GradientFitted = false;
    int32_t Degree = -1;
    int32_t TileCount = 0;
    double GradientPV = 0;
    double BandAmplitude = 0; // P95 - P5 inside the pupil
    double OutsideNoise = 0;
    bool GradientRemoved = false;
    double StripeRms = 0;
    double StripeNoiseRms = 0;
    bool StripesRemoved = false;
    std::string Text;
};

// True when the gradient, the stripes or both were subtracted; `corrected` is a copy of the
// input otherwise.
bool RemoveRonchiBackground(const TDoubleImage& image, double centerX, double centerY, double radius,
                            double obstruction, TDoubleImage& corrected, TRonchiBackgroundInfo& info);
// The flattened image (a copy of the input when nothing was done) and the model's
// peak-to-valley (0 then).
void FlattenBackground(const TDoubleImage& image, TDoubleImage& flattened, double& peakToValley);
double PixelNoise(const TDoubleImage& image);

// Inner operations, public for their tests.
double VecQuantile(TVec& values, int32_t n, double q);
int32_t PolyTermCount(int32_t degree);
void PolyTerms(int32_t degree, double x, double y, double* terms);
double PolyEval(const TVec& coefs, int32_t degree, double x, double y);
bool PolyFitLsq(const TVec& xs, const TVec& ys, const TVec& vs, const std::vector<bool>& flags, int32_t degree,
                TVec& coefs);
bool PolyFitRobust(const TVec& xs, const TVec& ys, const TVec& vs, int32_t degree, double low, double high, TVec& coefs,
                   double& sigma);

} // namespace ronchi
