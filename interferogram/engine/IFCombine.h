#pragma once
// The combination of the wavefronts of a measurement into one wavefront of the optics: one grid
// and one orientation, signs made to agree, outliers rejected, the astigmatism of the test stand
// separated from that of the optics by the rotations, the average fitted, the reported figures
// (PV, RMS, Strehl, best-fit conic, standard errors) computed, and the reliability assessed with
// a fixed list of checks and messages.

#include "interferogram/engine/IFOptics.h"
#include "interferogram/model/IFModel.h"

#include <cstdint>
#include <vector>

namespace interferogram
{

// Entries of `wavefronts` with Ok False take no part (that is how callers leave items out).
// Result Ok True when a combined wavefront was fitted. `evalOptics`, when given, receives the PSF,
// MTF and Strehl of the evaluated map that the assessment computes: what FinalOpticsResult gives
// for an Ok result, so that a driver need not compute them twice (reset when nothing was
// assessed).
void CombineWavefronts(TIFResult& result, const TIFImageItems& items, const std::vector<TIFPhaseResult>& phases,
                       const std::vector<TIFWavefront>& wavefronts, const TIFOptics& optics, const TIFOptions& options,
                       TOpticsResult* evalOptics = nullptr);
// Statistics and reliability of a combined result (nothing when its wavefront is not Ok).
void AssessResult(TIFResult& result, const std::vector<TIFPhaseResult>& phases, const TIFOptics& optics,
                  const TIFOptions& options, TOpticsResult* evalOptics = nullptr);
// Piston, tilts and defocus; then the astigmatism, coma and spherical terms the options remove.
std::vector<int32_t> RemovedZernikeTerms(const TIFOptions& options);

} // namespace interferogram
