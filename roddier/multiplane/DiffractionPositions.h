#pragma once
// Plane positions and balanced weights from the defocused discs, before the fit: the disc radius
// of every defocused plane against the radius of a model disc with a perfect wavefront at the
// given position (checked, or the positions scaled until both agree), and the balanced variance
// model that gives every defocused plane one variance growing with its disc level and size.

#include "roddier/multiplane/DiffractionObjective.h"
#include "roddier/multiplane/DiffractionPropagation.h"

#include <string>

namespace roddier
{

// The propagation settings of a reconstruction from its options.
TPropagationSettings PropagationSettingsOf(const TDiffractionOptions& options);
// The geometric disc radius in pixels: D |z| / (2 f) x 1000 / pitch.
double GeometricDiscRadiusPx(const TPupilModel& pupil, double zMm, double pitchUm);

bool CheckPlanePositions(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                         const TDiffractionOptions& options, TMeasurementPlaneArray& scaled,
                         TDoubleVector& measuredRadii, TDoubleVector& modelRadii, TDoubleVector& scales,
                         std::string& text, std::string& warning);
void BalancedPlaneWeights(TPreparedPlaneArray& prepared, const TPlaneGeometryArray& geometries,
                          const TPupilModel& pupil, std::string& message);

} // namespace roddier
