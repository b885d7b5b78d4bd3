#pragma once
// Phase-shifting analysis of one series: three or more frames of the same interferogram with a
// phase step between them. Five frames entered 90 deg apart use the Hariharan formula; entered
// steps otherwise a per-pixel least-squares fit; missing steps are estimated by the advanced
// iterative algorithm (AIA), alternating per-pixel and per-frame least squares. The estimation
// always runs, so that entered steps are checked against the data (scale and residual). The
// result has the crop geometry and masks of the Fourier method, so that unwrapping and all that
// follows treat both methods alike.

#include "interferogram/model/IFModel.h"

#include <array>
#include <cstdint>
#include <vector>

namespace interferogram
{

using TPsiMatrix = std::array<std::array<double, 3>, 3>;

// Frames at full resolution, steps in degrees (NaN or missing = not entered). Saturation <= 0
// disables the saturation count. Ok False with Error on failure.
void AnalysePSI(TIFPhaseResult& result, const std::vector<TDoubleImage>& frames, const TDoubleVector& stepsDeg,
                const TIFPupil& pupil, const TIFOptics& optics, const TIFOptions& options, double saturation);
// Samples: one vector per frame, equal lengths. Steps in radians: start values in, estimates
// relative to frame 0 out. True when the estimate converged.
bool EstimateStepsAIA(const std::vector<TDoubleVector>& samples, TDoubleVector& steps, int32_t& iterations);
// The inverse of the normal matrix of the model a + b cos d + c sin d over the steps.
bool PsiInvertNormalMatrix(const TDoubleVector& steps, TPsiMatrix& inverse);
void PsiFitPixel(const std::vector<TDoubleVector>& samples, size_t pixel, const TDoubleVector& steps,
                 const TPsiMatrix& inverse, double& a, double& b, double& c);
// Gaussian elimination with partial pivoting; false for a pivot below 1e-12 in magnitude.
bool PsiSolve3x3(TPsiMatrix m, std::array<double, 3> rhs, std::array<double, 3>& x);

} // namespace interferogram
