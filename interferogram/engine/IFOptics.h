#pragma once
// Image-side figures of an evaluated wavefront: the point spread function of the aberrated and of
// the perfect pupil, the Strehl ratio as the ratio of their peaks, 96 x 96 centre crops of both
// for display, and the radial MTF of both.
//
// Fixed geometry: the pupil is sampled on 128 x 128 points in the middle of a 512 x 512 field
// (four times the pupil's width), so one PSF pixel is a quarter of wavelength / diameter and the
// MTF cut-off lies 128 frequency bins from zero.

#include "framework/image/shared/ImageTypes.h"

#include <cstdint>

namespace interferogram
{

struct TOpticsResult
{
    bool Ok = false;                        // the figures were computed
    framework::TDoubleImage PsfCrop;        // 96 x 96 centre of the aberrated PSF / peak of the perfect PSF
    framework::TDoubleImage PerfectPsfCrop; // 96 x 96 centre of the perfect PSF / its peak
    double Strehl = 0;
    framework::TDoubleVector MtfFreq;    // k / 128, k = 0..128, as a fraction of the cut-off
    framework::TDoubleVector Mtf;        // radial MTF of the aberrated PSF
    framework::TDoubleVector PerfectMtf; // radial MTF of the perfect PSF
    double AiryRadiusPx = 0;             // first dark ring (1.22 wavelength / diameter) in PSF pixels
};

constexpr int32_t kPsfSize = 512;
constexpr int32_t kPupilSamples = 128;
constexpr int32_t kPsfCropSize = 96;
constexpr int32_t kMtfPoints = 129;

// Map: a square wavefront map in nm OPD (single pass); Mask: its valid cells. Ok stays False for a
// map of fewer than 8 rows, a mask (or map width) of another size, a wavelength not above 0, a
// perfect PSF without a positive peak, a pupil cell that is not a number, or a transform that
// failed.
void ComputeOpticsResult(double wavelengthNm, const framework::TDoubleImage& map, const framework::TByteMask& mask,
                         TOpticsResult& result);
// The 512 x 512 PSF (power, zero frequency at (256, 256)); False when the transform failed or a
// sampled pupil cell is not a finite number.
bool ComputePSF(framework::TDoubleImage& psf, const framework::TDoubleImage& map, const framework::TByteMask& mask,
                bool perfect, double wavelengthNm);
// The 129-point radial MTF of a 512 x 512 PSF; False when the transform failed.
bool RadialMTF(framework::TDoubleVector& mtf, const framework::TDoubleImage& psf);

} // namespace interferogram
