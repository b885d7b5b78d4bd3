#pragma once
// The robust measurement of a defocused star disc: background and noise from the image border, the
// plateau level, the edge traced along 180 rays, a circle fitted to the edge points with iterative
// outlier clipping, and a flux-weighted centroid and area-equivalent diameter, each with an
// uncertainty; and the small order statistics it uses. The measurement keeps no state: it may run
// on any thread, several at once.

#include "roddier/shared/RoddierCore.h"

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
// Least squares x D + y E + F = -(x^2 + y^2) over the used points; False with fewer than 6, a
// pivot below 1e-12 or R^2 <= 0.
bool FitCircleAlgebraic(const TDoubleArray& x, const TDoubleArray& y, const TBoolArray& use, double& cx, double& cy,
                        double& r);

} // namespace roddier
