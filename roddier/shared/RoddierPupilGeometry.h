#pragma once
// The robust measurement of a defocused star disc: background and noise from the image border, the
// plateau level, the edge traced along 180 rays, a circle fitted to the edge points with iterative
// outlier clipping, and a flux-weighted centroid and area-equivalent diameter, each with an
// uncertainty; and the small order statistics it uses. The measurement keeps no state: it may run
// on any thread, several at once.

#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierRegistration.h"

#include <string>
#include <vector>

namespace roddier
{

using TDoubleArray = std::vector<double>;

// A measurement starts all zero; the fields are filled as the steps reach them.
struct TDiscMeasurement
{
    bool Valid = false;
    double CenterX = 0;
    double CenterY = 0;
    double CentroidX = 0;
    double CentroidY = 0;
    double Radius = 0;
    double Diameter = 0;
    double AreaDiameter = 0;
    double DiameterSigma = 0;
    double CenterSigma = 0;
    double CentroidSigma = 0;
    double EdgeRms = 0;
    int32_t EdgePoints = 0;
    int32_t RejectedPoints = 0;
    double Background = 0;
    double Noise = 0;
    double Plateau = 0;
    double EdgeLevel = 0;
    std::string Error;
};

// Obstruction: the diameter of the central obstruction as a fraction of the disc's, clamped to
// 0 .. 0.9. False with the failing step's text in Error ("image too small", "no disc above
// background", "disc too small", "plateau region too small", "plateau not above background", "too
// few edge points", "circle fit failed", "too few edge points after clipping", "no flux in disc").
bool MeasureDisc(const TDoubleImage& img, TDiscMeasurement& m, double obstruction);

// Order statistics of a copy (the caller's array is not reordered); 0 for an empty array.
double MedianOf(const TDoubleArray& values);
// The element at round(q (n - 1)) (halves to even) of the sorted copy.
double QuantileOf(const TDoubleArray& values, double q);
double MedianOf3(double a, double b, double c);
// False outside the image (the four samples must exist).
bool BilinearAt(const TDoubleImage& img, double x, double y, double& v);
// Least squares x D + y E + F = -(x^2 + y^2) over the used points: the shared algebraic fit with
// its Gauss-Jordan rule. False, the outputs unchanged, with fewer than 6, a pivot below 1e-12 or
// R^2 <= 0.
bool FitCircleAlgebraic(const TDoubleArray& x, const TDoubleArray& y, const TBoolArray& use, double& cx, double& cy,
                        double& r);

// The robust fit of the edge points: up to maxRounds fits of the flagged points, each followed by
// flagging every point anew as |residual| <= max(3 RMS, 0.15); ends early when no flag changed.
// (cx, cy, r) and rms are those of the last fit; use holds its flags. False when a fit fails.
bool FitCircleClipped(const TDoubleArray& x, const TDoubleArray& y, TBoolArray& use, int32_t maxRounds, double& cx,
                      double& cy, double& r, double& rms);

// How MapPupilPair finds the centre of each image.
enum class TRegistrationMethod
{
    rmDiscCentroid,
    rmDiscEdge,
    rmGradientCorrelation
};

// "disc centroid", "disc edge fit", "gradient correlation (legacy)", or "unknown".
std::string RegistrationMethodName(TRegistrationMethod method);

struct TPupilMappingOptions
{
    TRegistrationMethod Method = TRegistrationMethod::rmDiscCentroid;
    bool Register = true;    // false: both images are cut about one common centre
    double IntraScale = 1.0; // output pixels per input pixel; 0 or less means 1
    double ExtraScale = 1.0;
    int32_t MaxShiftPx = 40; // search range of the correlation, warning limit of the disc methods
    int32_t SubPixelRadiusPx = 1;
    double SubPixelStep = 0.05;
    double Obstruction = 0.0; // passed to the disc measurements
};

TPupilMappingOptions DefaultPupilMappingOptions();

struct TPupilMappingResult
{
    TDoubleImage Intra; // N x N
    TDoubleImage Extra;
    TRegistrationMethod Method = TRegistrationMethod::rmDiscCentroid;
    bool Registered = false;
    TDiscMeasurement IntraDisc;
    TDiscMeasurement ExtraDisc;
    double IntraCenterX = 0;
    double IntraCenterY = 0;
    double ExtraCenterX = 0;
    double ExtraCenterY = 0;
    double ShiftX = 0; // INTRA centre minus EXTRA centre
    double ShiftY = 0;
    double Correlation = 0;
    double CenterDiscrepancy = 0; // centroid offset against edge-circle offset, in pixels
    double IntraScale = 0;
    double ExtraScale = 0;
    // The fraction of a pixel (0 <= f < 1) at which the disc methods resampled each image at scale
    // 1: output pixel j is the cubic of the input's pixels about j + k + f, k whole. 0 where the
    // image was copied, scaled or registered by correlation.
    double IntraFractionX = 0;
    double IntraFractionY = 0;
    double ExtraFractionX = 0;
    double ExtraFractionY = 0;
    TRegistrationResult Registration; // the correlation method's full result, all zero otherwise
    std::string Notes;                // joined by "; "
};

// Measures both discs, centres each image by the chosen method and resamples both into the
// largest common N x N window that keeps both pupils inside their images. Raises an exception
// naming what failed; r then holds what was computed before (at least both disc measurements).
// The inputs are never modified.
void MapPupilPair(TPupilMappingResult& r, const TDoubleImage& intra, const TDoubleImage& extra,
                  const TPupilMappingOptions& options);

// The resampling's cubic convolution kernel (a = -0.5) at the distance t, in pixels.
double CubicKernel(double t);

// Dst = N x N samples of Src about (cx, cy) at `scale` output pixels per input pixel: copied where
// the grid falls on whole input samples at scale 1, cubic convolution (a = -0.5) otherwise; times
// 1 / scale^2 when conserving flux. No low-pass filter when shrinking.
void ResamplePupil(TDoubleImage& dst, const TDoubleImage& src, int32_t n, bool conserveFlux, double cx, double cy,
                   double scale);

// Pearson correlation of the smoothed gradient magnitudes over the interior; 0 for images of
// different size, narrower than 3, or without variance.
double GradientCorrelation(const TDoubleImage& a, const TDoubleImage& b);

// Separable mean over a (2 halfWidth + 1) window, clipped at the borders.
void BoxMeanFilter(TDoubleImage& dst, const TDoubleImage& src, int32_t halfWidth);

} // namespace roddier
