#pragma once
// Diffraction pictures of a wavefront map: the PSF of the optics and of a perfect system of the
// same pupil, their ratio of peaks (the Strehl ratio of the PSF) and the radial MTF of both. The
// unit has its own in-place radix-2 FFT and a fixed geometry: the pupil sampled on 128 x 128
// points in the centre of a 512 x 512 field (four times the pupil), so one PSF sample is
// lambda / (4 D). Qt-free; the Foucault and Shack-Hartmann analysers use it. Each program keeps
// its own TOpticsResult (the interferogram engine has another).

#include "framework/image/shared/OrvoTypes.h"

#include <cstdint>

namespace foucault
{

using framework::TByteMask;
using framework::TDoubleImage;
using framework::TDoubleVector;

struct TOpticsResult
{
    bool Valid = false;
    TDoubleImage PsfMap;        // 96 x 96 around the centre, divided by the perfect peak
    TDoubleImage PerfectPsfMap; // the same of the perfect PSF
    double PeakStrehl = 0;
    TDoubleVector MtfFrequency; // j / 128, j = 0..128
    TDoubleVector Mtf;
    TDoubleVector PerfectMtf;
    double AiryRadiusSamples = 0;
};

// In-place complex FFT of a power-of-two length (re.size()); no scaling either way.
void OpticsFFT(TDoubleVector& re, TDoubleVector& im, bool inverse);
// In-place 2-D FFT of a square power-of-two pair: rows, then columns; no scaling.
void OpticsFFT2D(TDoubleImage& re, TDoubleImage& im, bool inverse);
// The 512 x 512 PSF (not normalised, zero frequency at (256, 256)) of a wavefront (nm) inside a
// mask (non-zero = pupil); `perfect` takes a flat phase.
void ComputeOpticsPsf(TDoubleImage& psf, const TDoubleImage& wavefront, const TByteMask& mask, bool perfect,
                      double wavelengthNm);
// The 129-bin radial MTF of a 512 x 512 PSF, 1 at zero frequency, 0 at the cut-off bin 128.
void ComputeRadialMtf(TDoubleVector& mtf, const TDoubleImage& psf);
// Both PSFs and MTFs of a wavefront map; an empty result when the map has fewer than 8 rows, the
// mask fewer rows than the map, or the wavelength is not above 0.
void ComputeOpticsResult(const TDoubleImage& wavefront, const TByteMask& mask, TOpticsResult& result,
                         double wavelengthNm);

} // namespace foucault
