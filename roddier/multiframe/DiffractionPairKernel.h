#pragma once
// The pair kernel: one INTRA/EXTRA pair solved by a diffraction kernel, either the DM fit of the
// Roddier solver or the joint multi-plane fit applied to just the two planes of the pair, with the
// result converted into the pair result types so that every caller treats both kernels alike.
// Runs in the caller's thread.
//
// The joint fit itself is reached through one replaceable entry (SetPairKernelReconstruction):
// the multi-plane reconstruction is installed there by the program that links it. Until then the
// multi-plane kernel prepares its planes and options and then raises that the joint fit is not
// available.

#include "roddier/core/RoddierCore_Advanced.h"
#include "roddier/multiplane/DiffractionData.h"
#include "roddier/shared/InstrumentCalibration.h"
#include "roddier/shared/RoddierCore.h"

#include <functional>
#include <string>

namespace roddier
{

// The recorded images of a pair before registration.
struct TPairRawImages
{
    bool Valid = false; // both images present and the pitch positive
    TDoubleImage IntraImage;
    TDoubleImage ExtraImage;
    double IntraCentreX = 0; // disc centre in the INTRA image (NaN = unknown)
    double IntraCentreY = 0;
    double ExtraCentreX = 0;
    double ExtraCentreY = 0;
    double PitchUm = 0;
};

// "multi-plane joint fit" for the multi-plane kernel, "DM (pair)" otherwise.
std::string PairKernelModeName(TAdvancedPairKernel kernel);
// Not valid, no images, the four centres NaN, pitch 0.
TPairRawImages InitPairRawImages();
TPairRawImages MakePairRawImages(const TDoubleImage& intra, const TDoubleImage& extra, double intraX, double intraY,
                                 double extraX, double extraY, double pitchUm);

// The weighted centroid of the pixels above half-way between minimum and maximum (weights
// v - half); the image centre when the image is flat or has no such weight.
void HalfMaxCentroid(const TDoubleImage& image, double& cx, double& cy);
// round() with halves to the even neighbour.
double RoundHalfEven(double value);

// The cut-out of one plane: h = ceil(1.25 R) + 12, a window of at most 2h + 1 pixels about the
// rounded centre, clipped to the image.
struct TPairKernelCrop
{
    int32_t X0 = 0;
    int32_t Y0 = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};
TPairKernelCrop PairKernelCropWindow(int32_t imageWidth, int32_t imageHeight, double cx, double cy, double radiusPx);
// The geometric disc radius D dz / (2 f) 1000 / pitch, raised to a measured radius below twice it.
double PairKernelDiscRadius(const TDoubleImage& image, double apertureMm, double focalLengthMm, double defocusMm,
                            double pitchUm, double obstruction);

// The options of the joint fit of a pair: the order clamped to 2 .. 20, gain and read noise with
// the gain estimated, 300 iterations, the removal flags of the pair, and the switches of the
// RODDIER_MP_KERNEL_ variables.
TDiffractionOptions PairKernelDiffractionOptions(const TAdvancedOptions& options);
// The two measurement planes (INTRA, EXTRA) with their positions, images, centres, pitches and
// crops. Raises the kernel's three input messages; fills the defocus and plane positions of the
// diagnostics. `recorded` tells that the raw images were used.
void PreparePairKernelPlanes(TMeasurementPlaneArray& planes, bool& recorded, const TDoubleImage& intra,
                             const TDoubleImage& extra, const TByteMask& mask, const TRoddierInstrument& instrument,
                             const TRoddierCalibration& calibration, const TAdvancedOptions& options,
                             const TPairRawImages& raw, TAdvancedDiagnostics& diagnostics);
// The noise text of a joint fit with its additions, and the list of the planes' reduced chi^2.
std::string PairKernelNoiseText(const TDiffractionDiagnostics& mp, TDiffractionVarianceModel lastVariance);
std::string PairKernelChiSquareText(const TDiffractionDiagnostics& mp);
// The wavefront of the joint fit on the INTRA grid, fitted like a pair result, and the pair
// diagnostics with the summary. `runs` is the number of fits the kernel ran.
void PairKernelResult(TWavefrontResult& result, TAdvancedDiagnostics& diagnostics, const TDiffractionDiagnostics& mp,
                      const TDoubleImage& intra, const TDoubleImage& extra, const TByteMask& mask,
                      const TRoddierCalibration& calibration, const TAdvancedOptions& options, bool recorded,
                      TDiffractionVarianceModel lastVariance, int32_t runs);

// The joint multi-plane reconstruction of a plane list; fills the diagnostics or raises.
using TPairKernelReconstruction =
    std::function<void(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                       const TDiffractionOptions& options, TDiffractionDiagnostics& diagnostics)>;
// nullptr puts the default back, which raises "Multi-plane kernel: the joint multi-plane fit is
// not available in this build".
void SetPairKernelReconstruction(TPairKernelReconstruction entry);

// The diagnostics are emptied first; the multi-plane kernel for apkMultiPlane, else the DM fit
// with the same arguments minus the raw images, and with the solver settings of a caller that
// took its record before (by default the current record when the fit starts).
void SolvePairKernel(TWavefrontResult& result, const TDoubleImage& intra, const TDoubleImage& extra,
                     const TByteMask& mask, const TRoddierInstrument& instrument,
                     const TRoddierCalibration& calibration, const TAdvancedOptions& options, const TPairRawImages& raw,
                     TAdvancedDiagnostics& diagnostics,
                     const TRoddierSolverSettings& settings = CurrentSolverSettings());
void SolvePairMultiPlane(TWavefrontResult& result, const TDoubleImage& intra, const TDoubleImage& extra,
                         const TByteMask& mask, const TRoddierInstrument& instrument,
                         const TRoddierCalibration& calibration, const TAdvancedOptions& options,
                         const TPairRawImages& raw, TAdvancedDiagnostics& diagnostics);

} // namespace roddier
