#pragma once
// The texts that describe how a Roddier wavefront was obtained and how far it can be trusted (the
// SOR settings, its convergence, the edge mode, notes on weak measurements), and the measures they
// use: the astigmatism magnitude of a result, the edge ellipticity it causes on the defocused disc
// and the caustic ratio of a disc image. Pure functions of their arguments.

#include "roddier/shared/RoddierCore.h"

#include <string>

namespace roddier
{

// Scientific notation with `digits` significant digits, an upper-case E and a signed exponent of
// at least two digits (0.001 with 2 digits is 1.0E-03), a point whatever the locale.
std::string ExpText(double value, int32_t digits);

// The relaxation and the edge mode of the settings (a solve's own, or the current record).
std::string SorOmegaText(const TRoddierSolverSettings& settings = CurrentSolverSettings());
std::string SorConvergenceText(double residual);
std::string SorEdgeModeText(const TRoddierSolverSettings& settings = CurrentSolverSettings());
// Replaces `text` with the notes that apply, each as prefix + note + CR LF.
void AddReliabilityNotes(std::string& text, int32_t pairCount, const std::string& prefix, double ellipticityPx,
                         double discPx);
// sqrt of the sum of squares of the Z(2, +-2) values; NaN without them.
double AstigmatismMagnitude(const TZernikeCoefficientArray& coefficients);
double AstigmatismEllipticityPx(double astigmatismNm, double fRatio, double pixelUm);
// The 0.995 quantile over the median of the smoothed disc between the obstruction and 0.85 R.
double DiscCausticRatio(const TDoubleImage& image, double cx, double cy, double radius, double obstruction);

} // namespace roddier
