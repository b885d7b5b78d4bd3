#pragma once
// Straight bright streaks (satellite and aircraft trails) in a residual image: thresholded
// pixels vote in a Hough transform, each peak is refined by a principal-axis fit, split at gaps,
// tested for length and fill and measured across, and accepted trails are marked in a mask.

#include "framework/image/shared/OrvoTypes.h"

#include <cstdint>
#include <vector>

namespace suite
{

using framework::TDoubleMatrix;

struct TOrvoTrailOptions
{
    double Kappa = 2.5;      // detection threshold above the residual's median, in noise units
    double MinLength = 60.0; // shortest trail, pixels along the line
    double MinFill = 0.35;   // smallest fraction of positions along the trail with detected pixels
    int32_t MinPoints = 30;  // fewest detected pixels for a search, a peak and a line
    double MaxGap = 40.0;    // largest gap inside one trail, pixels along the line
    double Margin = 2.0;     // added to the half width and to each end when masking
    int32_t MaxLines = 8;    // the search ends when examined peaks plus trails reach MaxLines + 4
    double StarKappa = 5.0;  // star pixels: above the star image's median by this many noise units
    int32_t StarRadius = 3;  // half size of the square excluded around each star pixel
};

struct TOrvoTrailLine
{
    double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0; // ends of the masked segment, margins included
    double HalfWidth = 0;                  // measured half width plus Margin
    double Fill = 0;
    double Contrast = 0; // mean residual on the line's centre in noise units
    int32_t Masked = 0;  // pixels newly set by this trail
};

using TOrvoTrailLines = std::vector<TOrvoTrailLine>;
// Width x height bytes, row after row; 1 = masked.
using TOrvoTrailMask = std::vector<uint8_t>;

TOrvoTrailOptions DefaultTrailOptions();

// Finds trails in Image and sets their pixels in Mask (kept when it already has the image's
// size). StarImage may be empty or of another size; then no star pixels are excluded.
void DetectTrails(TOrvoTrailLines& Lines, const TDoubleMatrix& Image, const TOrvoTrailOptions& Options,
                  TOrvoTrailMask& Mask, const TDoubleMatrix& StarImage);

// Noise (1.4826 x median absolute deviation) of a regular sample of the finite pixels, with
// their median; 0 and 0 for 9 samples or fewer.
double RobustNoise(const TDoubleMatrix& Image, double& Median);

} // namespace suite
