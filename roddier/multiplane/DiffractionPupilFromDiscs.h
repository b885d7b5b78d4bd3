#pragma once
// The pupil read from the defocused discs: the central obstruction from the shadow radius over the
// disc radius, measured on the data and on discs simulated with the current pupil, so that only
// the difference is attributed to the pupil (the model bias of the finite defocus is removed).

#include "roddier/multiplane/DiffractionData.h"
#include "roddier/shared/RoddierPupilGeometry.h"

#include <string>
#include <vector>

namespace roddier
{

// The wavefront for the disc models: the modes of the options' order from PreviousCoefficients,
// else a zero map of the pupil grid.
framework::TDoubleImage GivenWavefrontOpd(const TPupilModel& pupil, const TDiffractionOptions& options);
// The inner (shadow) edge along 180 rays from the disc centre; the number of rays with an edge.
int32_t TraceShadowEdge(const framework::TDoubleImage& image, const TDiscMeasurement& disc, TDoubleVector& radii,
                        TDoubleVector& angles);
// The median shadow radius with at least 60 rays, else NaN.
double ShadowRadiusPx(const framework::TDoubleImage& image, const TDiscMeasurement& disc);
bool MeasureObstructionFromDiscs(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                                 const TDiffractionOptions& options, double& obstruction, double& dataRatio,
                                 std::string& text, std::string& warning);
// The offset of the obstruction from the shadow centres: `used` is the pupil to fit with (the
// input, or under dsmScale one rebuilt with the measured offset).
void MeasureObstructionOffsetFromDiscs(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                                       const TDiffractionOptions& options, TPupilModel& used, std::string& text,
                                       std::string& warning);
// The common harmonics m = 2, 3, 4 of the disc outlines (c2, s2, c3, s3, c4, s4); empty unless
// dsmScale succeeded.
bool MeasurePupilShapeFromDiscs(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                                const TDiffractionOptions& options, TDoubleVector& harmonics, std::string& text,
                                std::string& warning);

} // namespace roddier
