#pragma once
// One joint fit of a wavefront to several defocused planes, the reconstruction pass. Its stages,
// in order: reset, validation, orders, plane list and rough centres, sampling plan, solver and
// pupil, plane preparation, balanced variance, propagator, parameter groups, position text, start
// (given, pair start or low-order multi-start), radial-order rounds, final rounds, the unknown
// focus offset, modes and texts, final criterion and per-plane fits, residual noise, dumps,
// per-plane diagnostics, model text, disc shapes, residual symmetry, leave-one-out and the output
// map. The pass owns its solver (propagator, objective, prepared planes) and frees it on return,
// also when it raises; a stop raises EDiffractionCancelled at the next progress report.
//
// The pair start closes a circle of libraries: the SOR solution of the best INTRA/EXTRA pair is
// computed by the multi-frame analysis, which sits above this library. The multi-frame library
// installs it through SetPairStartHook; without a hook the pair start fails with the text of
// kNoPairStartText (dinSORPair then raises, dinAuto falls back to the multi-start).
//
// Threads: a pass runs in its caller's thread; the hook is set and read under a lock, and called
// on a copy outside it.

#include "roddier/multiplane/DiffractionData.h"
#include "roddier/shared/RoddierCore.h"

#include <functional>
#include <string>

namespace roddier
{

// The pair start: planes (the whole list), the indices of the planes in use, the pupil, the start
// order and its mode lists. Fills `start` with one coefficient per mode and `text` with a one-line
// message; returns false (start all zero, text saying why) when no start could be made.
using TPairStartHook = std::function<bool(const TMeasurementPlaneArray& planes, const TMpIntArray& used,
                                          const TPupilModel& pupil, int32_t order, const TMpIntArray& modeN,
                                          const TMpIntArray& modeM, TDoubleVector& start, std::string& text)>;

inline constexpr const char* kNoPairStartText = "no pair start installed (the multi-frame analysis is not linked)";

// nullptr removes the hook.
void SetPairStartHook(TPairStartHook hook);
bool HasPairStartHook();
// Calls the installed hook; without one: false, the start all zero, text kNoPairStartText.
bool PairStartFromHook(const TMeasurementPlaneArray& planes, const TMpIntArray& used, const TPupilModel& pupil,
                       int32_t order, const TMpIntArray& modeN, const TMpIntArray& modeM, TDoubleVector& start,
                       std::string& text);

// Z(2,0) in nm RMS per mm of axial shift: D^2 / (f^2 16 sqrt 3) 1e6.
double FocusPriorFactor(const TPupilModel& pupil);

// Raises "Multi-plane reconstruction: " + the reason for planes that fail validation, a sampling
// plan that cannot be built and a failing required pair start; lets EDiffractionCancelled and the
// exceptions of the preparation and the propagator pass. Result and diagnostics are not valid
// after an exception.
void ReconstructPass(TWavefrontResult& result, const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                     const TDiffractionOptions& options, TDiffractionDiagnostics& diag);

} // namespace roddier
