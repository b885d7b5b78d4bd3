#pragma once
// The multi-plane solver as its callers meet it: ReconstructMultiPlane. Around the single joint
// fit of the reconstruction pass it runs, in order:
//   1. the check (or scaling) of the plane positions against the disc sizes;
//   2. the pupil from the discs (obstruction, edge shape, obstruction offset), then the first fit;
//   3. a second fit after masking pupil-edge defects or re-measuring the pupil with the fit;
//   4. up to three corrections of the pupil amplitude from the even residual, one fit each;
//   5. the reliability check, two refits with the weights of one side of the focus tripled.
// Every "fit" is ReconstructWithGainEstimation: one pass, or, for planes without an entered gain,
// a fit with the background noise model followed by one or two fits with the gain estimated from
// its residuals. The result is the last fit's wavefront with one diagnostics record collecting
// the texts of every stage. Later fits start from the previous solution when RODDIER_MP_WARM is
// "1" (not under an unknown focus offset).
//
// Threads: runs in its caller's thread; the stop flag and the progress hook of the solver apply,
// and EDiffractionCancelled leaves at the next progress report of any fit. Nothing of Result or
// Diag is valid after an exception.

#include "roddier/multiplane/DiffractionPass.h"

#include <string>

namespace roddier
{

void ReconstructMultiPlane(TWavefrontResult& result, const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                           const TDiffractionOptions& options, TDiffractionDiagnostics& diag);
void ReconstructWithGainEstimation(TWavefrontResult& result, const TMeasurementPlaneArray& planes,
                                   const TPupilModel& pupil, const TDiffractionOptions& options,
                                   TDiffractionDiagnostics& diag);
void CheckPlaneWeights(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                       const TDiffractionOptions& options, TDiffractionDiagnostics& diag);

std::string NoiseFitText(const TNoiseFit& fit);
void NoiseFromImageDifferences(TNoiseFit& fit, const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                               const TDiffractionOptions& options);
void ApplyEstimatedGain(TMeasurementPlaneArray& planes2, const TMeasurementPlaneArray& planes, const TNoiseFit& fit);
bool GainEstimationApplies(const TDiffractionOptions& options);
int32_t CountPlanesWithoutGain(const TMeasurementPlaneArray& planes);
bool GainChanged(const TNoiseFit& previous, const TNoiseFit& current);
double AstigmatismRms(const TDiffractionDiagnostics& diag);
bool OnePlaneDominates(const TDiffractionDiagnostics& diag);
// Clears the pixels about the edge defects of the last fit in the valid masks of the fitted
// planes; false (planes unchanged) when the diagnostics hold no usable defect list.
bool MaskEdgeDefectPixels(TMeasurementPlaneArray& planes, const TDiffractionDiagnostics& diag);

} // namespace roddier
