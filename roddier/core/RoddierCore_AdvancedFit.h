#pragma once
// The diffraction-model fit of an INTRA/EXTRA pair: the mode basis of the search (Zernike terms of
// radial order 2 up to the fit's order, orthonormal over the pupil pixels of the map), the CPU
// search of the mode coefficients (fixed step or adaptive parabolic) and the driver that seeds the
// fit with the SOR solution and keeps the fit only when both images agree better.

#include "roddier/core/RoddierCore_AdvancedModel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace roddier
{

struct TMode
{
    int32_t N = 0;    // radial order
    int32_t M = 0;    // azimuthal frequency; < 0 sine term
    TDoubleImage Map; // W x H: values on the pupil pixels, 0 elsewhere
};
using TModes = std::vector<TMode>;

// k! as a double; 1 for k <= 1.
double Factorial(int32_t k);
// The normalised term at unit-circle coordinates (x, y): sqrt(n + 1) R, or sqrt(2 (n + 1)) R
// cos(m theta) / sin(|m| theta); `radial` receives the normalised radial part (the factor times
// R). The radial polynomial is the direct sum up to n = 12 and the Jacobi recurrence above.
double ZernikeModeValue(int32_t n, int32_t m, double x, double y, double& radial);
// The modes of radial order 2 .. order (m ascending within an order; defocus only when asked),
// zero mean and unit mean square over the listed pupil pixels and mutually orthogonal there
// (modified Gram-Schmidt). `sizeOf` gives the map size (its rows and the length of its first row).
// Raises "Empty pupil." and "Singular advanced basis.".
void BuildModeBasis(TModes& modes, const TByteMask& sizeOf, int32_t order, bool includeDefocus, const TIntArray& px,
                    const TIntArray& py);

// One value of the joint objective and its two plane parts.
struct TSearchObjective
{
    double F = 0;
    double Intra = 0;
    double Extra = 0;
};
using TSearchObjectiveFunction = std::function<TSearchObjective(const TDoubleImage& map)>;
// Fits the model's parameters beside the map (the seeing blur, a matched defocus) again at the
// map; true when that lowered the objective in `current`, which it then holds.
using TSearchNuisanceFit = std::function<bool(const TDoubleImage& map, TSearchObjective& current)>;

// How a search ended: the trials it accepted, and whether it stopped by its own rule (no step
// left that lowers the objective) rather than at the pass limit.
struct TSearchEnd
{
    int32_t Accepted = 0;
    bool Converged = false;
    // The search moved the map, but the images supported none of its changes: the seed is kept.
    bool Unsupported = false;
    // The adaptive search's last estimate of the objective's curvature over each group of coupled
    // modes (one azimuthal term), row-major; empty where it made none.
    std::vector<std::vector<double>> Curvature;
};

// The CPU search from `map` with the objective `current` of it: modes in basis order every pass
// (the adaptive search steps the modes of one azimuthal term together, groups in the order of
// their first mode), a trial accepted only when the joint objective falls and neither plane rises
// by more than 0.05 %. On return `map` and `current` are the best found; `passes` the passes run and
// `evaluations` grows by one per trial; `end`, when given, says how the search ended; `nuisance`,
// when given, fits the model's other parameters again before every pass. Raises
// "Advanced objective increased during optimization." when a pass ends above its start.
void RunCpuSearch(TDoubleImage& map, TSearchObjective& current, const TModes& modes, const TIntArray& px,
                  const TIntArray& py, const TAdvancedOptions& options, const TSearchObjectiveFunction& objective,
                  int32_t& passes, int32_t& evaluations, TSearchEnd* end = nullptr,
                  const TSearchNuisanceFit& nuisance = {});

// The DM modes include defocus: when the options ask for it, or when the calibration's defocus is
// the one derived from the disc.
bool SearchesDefocus(const TRoddierCalibration& calibration, const TAdvancedOptions& options);

// The fit replaces the seed only when its final objective is below the start by more than a
// factor 0.999999999.
bool AdvancedFitImproved(double startObjective, double finalObjective);

// The least number of passes in which the fixed-step search of the options can end by its own
// rule: a pass without sufficient gain halves the step down to MinStep, and two such passes at
// MinStep end the search.
int32_t FixedStepPassesToEnd(const TAdvancedOptions& options);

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
