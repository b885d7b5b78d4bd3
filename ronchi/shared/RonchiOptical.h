#pragma once
// The point-spread function and the modulation transfer function of a wavefront result (maps in
// nm and a pupil mask), and the window of the PSF that the picture shows. They run in the calling
// thread and are timed with the Roddier phase profiler. The drawing lives with the windows.

#include "framework/image/shared/OrvoTypes.h"
#include "roddier/shared/RoddierCore.h"

#include <cstdint>

namespace ronchi
{

using framework::TDoubleVector;

struct TOpticalAnalysisData
{
    framework::TDoubleImage Psf; // GridSize x GridSize, 1 at the peak, zero frequency in the middle
    TDoubleVector Frequencies;   // 101 values 0 .. 1 (1 = the pupil's cut-off)
    TDoubleVector MtfTheoretical;
    TDoubleVector MtfMeasured;
    int32_t GridSize = 0;
    int32_t MapWidth = 0;
    int32_t MapHeight = 0;
    bool Valid = false;
};

// The third map (FilteredMap) when asked for and of the second map's size with a column at
// least; otherwise the second (Wavefront).
const framework::TDoubleImage& SelectWavefrontMap(const roddier::TWavefrontResult& wave, bool useThird);
void ClearPsfResult(TOpticalAnalysisData& data);
// How the PSF's transform is planned: on the complex-math unit's cached measured plans, which pay
// where many PSFs of one grid follow (the full-frame solve), or on a plan made for the one call
// without trial runs, on the calling thread and the workers the process limit leaves (a window
// that shows one PSF per analysis: a measured 2048 x 2048 plan pair costs seconds to make, about a
// hundred times the transform). The PSF is the same within rounding.
enum class TPsfPlanning
{
    ppCachedPlans,
    ppOneCallPlan
};

// Raises platform::Exception on an unusable map or mask (the output stays not valid).
void ComputePsf(const roddier::TWavefrontResult& wave, bool useThird, TOpticalAnalysisData& data, double wavelengthNm,
                TPsfPlanning planning = TPsfPlanning::ppCachedPlans);
void ComputeMtf(const roddier::TWavefrontResult& wave, bool useThird, TDoubleVector& frequencies,
                TDoubleVector& mtfTheoretical, TDoubleVector& mtfMeasured, double wavelengthNm);
// The centred square window of the PSF shown at a zoom; false unless the array is square.
bool PsfDisplayWindow(const framework::TDoubleImage& psf, int32_t zoom, int32_t& x0, int32_t& y0, int32_t& size);

} // namespace ronchi
