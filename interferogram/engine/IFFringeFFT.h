#pragma once
// Fourier-transform demodulation of one interferogram with carrier fringes (Takeda's method):
// the mirror is cropped from the image, binned to a bounded size and padded into an FFT grid;
// the carrier peak is found in one half of the spectrum outside a DC region; a tapered window
// around it is moved to zero frequency and transformed back, and the argument is the wrapped
// phase. Fringes are first extrapolated beyond the pupil by a band-limited iteration, so that the
// window does not smear the rim. A second entry point demodulates again against a smooth model
// phase and removes the conjugate sideband iteratively.
//
// All maps of a result lie on the crop grid (h x w); the FFT works on an N x N grid with the crop
// at its top-left corner. Index i of the spectrum grid is the signed frequency i for i <= N / 2
// and i - N above. Runs on the caller's thread; the FFT service may use threads or the GPU.
// Failures end with Ok False and a text in Error; a failing transform raises EIFFFTError.

#include "interferogram/model/IFModel.h"

#include <cstdint>

namespace interferogram
{

// Window weight: 1 up to 0.75 R, a raised cosine to 0 at R, 0 beyond (0 everywhere for R <= 0).
double SidebandTaper(double r, double radius);
// The signed frequency of index i on an N grid.
int32_t SignedFrequency(int32_t i, int32_t n);
// a - 2 pi round(a / 2 pi), round half to even.
double WrapToPi(double a);

// The first pass: fills Result from Image (full resolution) inside Pupil (full-resolution
// pixels). Saturation <= 0 disables the saturation count.
void DemodulateFringes(TIFPhaseResult& result, const TDoubleImage& image, const TIFPupil& pupil,
                       const TIFOptics& optics, const TIFOptions& options, double saturation);
// The second pass against ModelPhase (crop grid, without the carrier); nothing happens unless the
// first pass succeeded.
void RefineDemodulation(TIFPhaseResult& result, const TDoubleImage& modelPhase, const TIFOptions& options);
// Clears Mask pixels whose contrast is below MinContrastRel times the median contrast over
// PupilMask, and sets LowContrastFraction.
void RejectLowContrast(TIFPhaseResult& result, const TByteMask& pupilMask, double minContrastRel);

// The spectral statistics of the demodulation, on the power |F|^2 of an N x N spectrum.
double SpectrumSum3x3(const TDoubleImage& power, int32_t n, int32_t u, int32_t v);
double SpectrumNoiseMedian(const TDoubleImage& power, int32_t n, int32_t cx, int32_t cy, double rx, double rs);
double SignalEnergyRadius(const TDoubleImage& power, int32_t n, int32_t cx, int32_t cy, double wr, double pm,
                          double frac);

} // namespace interferogram
