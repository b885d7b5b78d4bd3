#pragma once
// The mirror outline in an interferogram: the bright disc of the illuminated mirror and robust
// circle fits to edge points, the sub-pixel re-measurement of the rim and of the central
// obstruction's shadow at full resolution, and the detection that combines them with a disc of
// high fringe amplitude.
//
// Everything here is a pure function of its arguments on the caller's thread. Images are
// [row][column], x = column, y = row, pixel centres at integer coordinates. No routine raises:
// a failed stage keeps the previous estimate or gives an empty TIFPupil.

#include "framework/image/shared/OrvoImageTools.h"
#include "interferogram/model/IFModel.h"

#include <cstdint>

namespace interferogram
{

// ---- bright disc and circle fitting --------------------------------------------------------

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

// ---- edge refinement -----------------------------------------------------------------------

struct TPupilEdgeFit
{
    bool Found = false;
    double X = 0; // centre, pixels of the searched image
    double Y = 0;
    double R = 0;
    double Score = -1.7976931348623157e308; // best trimmed-mean gradient
    double Prominence = 0;                  // Score / median |profile| of the winning centre
};

// Polarity +1: bright inside, dark outside (the rim); -1: the shadow of the obstruction.
double TrimmedMean20(TDoubleVector& values, int32_t count);
bool RadialEdgeProfile(const TDoubleImage& img, int32_t samples, int32_t polarity, int32_t rays, TDoubleVector& profile,
                       double cx, double cy, double rInner);
TPupilEdgeFit EdgeSearch(const TDoubleImage& img, int32_t polarity, int32_t rays, double x0, double y0, double rMin,
                         double rMax, double range, double step);
// Half: the half-size image for the first, widest search, or empty.
TPupilEdgeFit EdgeSearchMultiScale(const TDoubleImage& img, const TDoubleImage& half, int32_t polarity, double x0,
                                   double y0, double rMin, double rMax, double range);
// Re-measures the rim and (when expected) the shadow of a valid pupil on the full-resolution image.
TIFPupil RefineEdges(const TDoubleImage& img, const TIFPupil& pupil, double obstructionHint);

// ---- detection -----------------------------------------------------------------------------

// The mirror outline and the obstruction; empty when none is found. ObstructionHint is the
// optics' obstruction ratio (0 when not given).
TIFPupil DetectPupil(const TDoubleImage& img, double obstructionHint);
// Re-fits the rim of a known valid pupil on one frame; Valid when the fit succeeded and moved it.
TIFPupil TrackPupilInFrame(const TDoubleImage& img, const TIFPupil& pupil);

// The stages of the detection.
double EstimateFringePeriod(const TDoubleImage& img); // pixels of img, 0 for none
void BoxBlur3(const TDoubleImage& img, int32_t r, TDoubleImage& res);
void FringeBandPass(const TDoubleImage& i, const TDoubleImage& s, int32_t r, TDoubleImage& res);
void LocalRmsMap(const TDoubleImage& m, int32_t r, TDoubleImage& res);
TIFPupil FindFringeDisc(const TDoubleImage& m);
TIFPupil RefineRimOnBrightness(const TDoubleImage& s, const TIFPupil& start, double p, double& edgeContrast,
                               bool extrapolate, double hint);
bool SameCircle(const TIFPupil& a, const TIFPupil& b, double tol);
double DarkObstructionFromProfile(const TDoubleImage& s, const TIFPupil& p, double blur, double& outerLevel,
                                  double ratio);
double BlurredDiscRadius(double p, double x);
double ObstructionOnRays(const TDoubleImage& bp, const TIFPupil& p, double e, double level);

} // namespace interferogram
