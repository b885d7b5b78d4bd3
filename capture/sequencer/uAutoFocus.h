#pragma once
// The V-curve of an autofocus run: the half-flux radius of the stars against the focuser
// position. The square of the HFR is fitted as a parabola in the normalised position (weighted
// least squares, weights 1 / HFR^2, so every point counts about equally in HFR); the fit leaves out
// points far from focus, trims the longer arm of the V and removes up to two single outliers.
// Pure functions: the autofocus run of the focuser panel calls them from the GUI thread.

#include <cstdint>
#include <string>
#include <vector>

namespace capture
{

struct TFocusPoint
{
    int32_t Position = 0;
    double HFR = 0; // NaN or <= 0: no star measured
    int32_t Stars = 0;
};
using TFocusPoints = std::vector<TFocusPoint>;
using TUseMask = std::vector<bool>;

struct TVCurveFit
{
    bool Valid = false;
    double MinPosition = 0;
    double MinHFR = 0;
    double A = 0, B = 0, C = 0;
    double Offset = 0;
    double Scale = 0;
    double R2 = 0;
    int32_t PointsUsed = 0;
    int32_t Rejected = -1;
    std::string Error;

    // NaN when the fit is not valid.
    double ValueAt(double position) const;
    // Chooses the points, fits, removes up to two outliers; failure is Valid = false with Error.
    static void Fit(TVCurveFit& fit, const TFocusPoints& points);
};

bool FocusPointValid(const TFocusPoint& p);
int32_t CountValidFocusPoints(const TFocusPoints& points);
int32_t VCurveBestIndex(const TFocusPoints& points);
void VCurveSideCounts(const TFocusPoints& points, int32_t& left, int32_t& right);
bool FitVCurveMasked(const TFocusPoints& points, const TUseMask& mask, TVCurveFit& fit);
// Gaussian elimination with partial pivoting; false for a pivot below 1e-12. Changes m and r.
bool VCurveSolve3x3(double m[3][3], double r[3], double x[3]);
double VCurveMedian(std::vector<double> values);

} // namespace capture
