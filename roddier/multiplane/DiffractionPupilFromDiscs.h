#pragma once
// The pupil read from the defocused discs: the central obstruction from the shadow radius over the
// disc radius, measured on the data and on discs simulated with the current pupil, so that only
// the difference is attributed to the pupil (the model bias of the finite defocus is removed).

#include "roddier/multiplane/DiffractionData.h"
#include "roddier/multiplane/DiffractionPropagation.h"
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
// The shadow centre of one disc against the disc centre, in units of the disc radius.
bool ShadowCentreOffset(const framework::TDoubleImage& image, const TDiscMeasurement& disc, double& dx, double& dy);
// The part of the shadow offsets that does not change with 1 / z, in the pupil frame; images
// parallel to the geometries.
bool FitObstructionOffset(const TPlaneGeometryArray& geometries, const std::vector<framework::TDoubleImage>& images,
                          double obstruction, double& x, double& y, int32_t& count);
// The outline harmonics (c2, s2, c3, s3, c4, s4) of one disc, in the pupil frame.
bool EdgeHarmonicsOfDisc(const framework::TDoubleImage& image, const TDiscMeasurement& disc,
                         const TPlaneGeometry& geometry, const TDoubleVector& defectAngles, TDoubleVector& harmonics);
// The least-squares outline r(phi) = c0 + harmonics m = 1..4 through edge points (pupil angle,
// radius), fitted three times, each later fit on the points within 3 sigma of the one before; the
// six values (c2, s2, c3, s3, c4, s4) / c0. False for a pivot below 1e-12 in the normal equations
// or no positive c0.
bool FitOutlineHarmonics(const TDoubleVector& phis, const TDoubleVector& radii, TDoubleVector& harmonics);
bool FitEdgeHarmonics(const TPlaneGeometryArray& geometries, const std::vector<framework::TDoubleImage>& images,
                      const TDoubleVector& defectAngles, double obstruction, TDoubleVector& harmonics, int32_t& count);
std::string EdgeHarmonicsText(const TDoubleVector& harmonics);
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
