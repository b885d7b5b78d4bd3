#pragma once
// The search of the DM fit: the mode basis (Zernike terms of radial order 2 up to the fit's order,
// orthonormal over the pupil pixels of the map, and the nuisance tilt), the CPU search of the mode
// coefficients (fixed step or adaptive parabolic) and the check of the changes the images support.

#include "roddier/core/RoddierCore_AdvancedModel.h"

#include <cstdint>
#include <functional>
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

// Both tilts appended to the modes, orthogonalised against them. The registration of the pair
// leaves some tilt, which the images show as a shift of the discs and which coma would otherwise
// take up; the tilt found is kept in the map, whose Zernike fit treats it by the tilt switch as
// the SOR map's.
void AppendNuisanceTilt(TModes& modes, const TByteMask& sizeOf, const TIntArray& px, const TIntArray& py);

// One value of the joint objective and its two plane parts.
struct TSearchObjective
{
    double F = 0;
    double Intra = 0;
    double Extra = 0;
};
using TSearchObjectiveFunction = std::function<TSearchObjective(const TDoubleImage& map)>;
// The acceptance rule of a search trial against the values `than` before it: the joint objective
// below `bestF` and neither plane above its value by more than kSearchPlaneTolerance.
constexpr double kSearchPlaneTolerance = 1.0005;
bool SearchAccepts(const TSearchObjective& f, double bestF, const TSearchObjective& than);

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

// The changes of a converged adaptive search from `start` that the images support: each group's
// change is split along the principal axes of the objective's curvature, and a part is taken back
// unless its removal raises the joint objective by 0.5 % with neither plane's part falling by more
// than a tenth of that rise, or, outside the groups of tilt and coma, by 0.2 % with each plane
// carrying a quarter of the rise. `map` and `current` are the kept result; false, with `map` the
// start again, when no part is kept.
bool KeepSupportedChanges(TDoubleImage& map, TSearchObjective& current, const TDoubleImage& start, const TModes& modes,
                          const TSearchEnd& ended, const TIntArray& px, const TIntArray& py,
                          const TSearchObjectiveFunction& objective, int32_t& evaluations);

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

// The least number of passes in which the fixed-step search of the options can end by its own
// rule: a pass without sufficient gain halves the step down to MinStep, and two such passes at
// MinStep end the search.
int32_t FixedStepPassesToEnd(const TAdvancedOptions& options);

} // namespace roddier
