#pragma once
// The diffraction-model fit of an INTRA/EXTRA pair: the driver that seeds the fit with the SOR
// solution, searches the mode coefficients (RoddierCore_AdvancedSearch.h) on the model of the
// pair and keeps the fit only when both images agree better.

#include "roddier/core/RoddierCore_AdvancedSearch.h"

#include <string>

namespace roddier
{

// The DM modes include defocus: when the options ask for it, or when the calibration's defocus is
// the one derived from the disc.
bool SearchesDefocus(const TRoddierCalibration& calibration, const TAdvancedOptions& options);

// The fit replaces the seed only when its final objective is below the start by more than a
// factor 0.999999999.
bool AdvancedFitImproved(double startObjective, double finalObjective);

// Why the map a search ended with (`final`, after `passes` passes) does not replace the seed's
// (`seed`), or empty when it does: the search accepted no step, stopped at the pass limit, left
// one image agreeing worse than the seed by more than a trial may, or gained less than the factor
// of AdvancedFitImproved.
std::string AdvancedFitKeptReason(const TSearchEnd& end, const TSearchObjective& seed, const TSearchObjective& final,
                                  int32_t passes, const TAdvancedOptions& options);

// A copy of the seed whose wavefront is the map and whose mask is the pair's, with the Zernike
// terms, the filtered map and their figures refitted with the options' order and switches.
TWavefrontResult FitResultFromMap(const TDoubleImage& map, const TByteMask& mask, const TAdvancedOptions& options,
                                  const TWavefrontResult& seed);

// The whole fit. The search starts from the seed's Zernike terms up to the fit's order, and its
// result is its end with the rest of the seed's map beyond those terms added back; the adaptive
// search also moves tilt and keeps only the changes the images support. The start objective is
// that of the seed's map, the final one that of the returned map, which replaces the seed only
// when the search moved the map, stopped by its own rule (not at the pass limit) and its objective
// is lower with neither image agreeing worse; every kept seed says why in `KeptText`. A fixed-step
// search that cannot end by its own rule within its passes is not run: the fit is the seed and the
// objective of its map. When the calibration's
// defocus was derived from the disc, the defocus mode is searched too (the disc's edge measures the
// defocus only to a few per cent), and there is no search when the model's disc is not the
// images' (the disc the defocus gives against the mask, the half-plateau edges of model and
// images): `KeptText` says which. Input and option errors are raised before any work; the grid,
// model and basis messages propagate; `result` is written only when the fit ends normally. Every
// step reads the solver settings it was handed (by default the current record when it starts).
void RunAdvancedDiffractionFit(TWavefrontResult& result, const TDoubleImage& intra, const TDoubleImage& extra,
                               const TByteMask& mask, const TRoddierInstrument& instrument,
                               const TRoddierCalibration& calibration, const TAdvancedOptions& options,
                               TAdvancedDiagnostics& diagnostics,
                               const TRoddierSolverSettings& settings = CurrentSolverSettings());

} // namespace roddier
