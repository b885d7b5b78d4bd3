#pragma once
// The sampling plan of the multi-plane propagation: for one set of planes and one optical setting,
// the pupil grid, the FFT grid, the FFT step on each detector and the defocus phase step at the
// pupil edge; settings that cannot work are refused with a message that says what to change.
// Units: z, D, f, L in mm; pitches, steps, fields, spans and discs in um; wavelengths in nm.

#include "roddier/multiplane/DiffractionData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace roddier
{

struct TPlaneGeometry
{
    int32_t Width = 0;
    int32_t Height = 0;
    double PitchXUm = 0;
    double PitchYUm = 0;
    double CentreX = 0;
    double CentreY = 0;
    double Rotation = 0;
    bool FlipX = false;
    bool FlipY = false;
    double ZMm = 0;
    double WavelengthNm = 0; // 0 or less: the common wavelength
};
using TPlaneGeometryArray = std::vector<TPlaneGeometry>;

struct TPropagationSettings
{
    TDiffractionPropagation Propagation = TDiffractionPropagation::dpmFocalScale;
    int32_t PupilSamples = 0;
    int32_t MinPad = 4;
    int32_t GridSize = 0;
    int32_t GridLimit = 4096;
    int32_t PixelSubsamples = 2;
    double FieldMargin = 1.1;
    double FftSamplesPerPixel = 2.0;
    bool ExactDefocus = false;
    double BandNm = 0;
    int32_t BandSamples = 0;
};

struct TPropagationPlan
{
    int32_t PupilSamples = 0;
    int32_t GridSize = 0;
    int32_t PixelSubsamples = 0;
    double PupilPitchMm = 0;
    TDiffractionPropagation Propagation = TDiffractionPropagation::dpmFocalScale;
    bool ExactDefocus = false;
    double BandNm = 0;
    int32_t WavelengthsPerPlane = 0;
    TDoubleVector FftStepUm;
    TDoubleVector FieldUm;
    TDoubleVector SpanUm;
    TDoubleVector DiscUm;
    TDoubleVector SamplesPerPixel;
    TDoubleVector EdgePhaseStep;
    std::string Text; // lines separated by CR LF
};

TPropagationSettings DefaultPropagationSettings();
TPlaneGeometry PlaneGeometryOf(const TMeasurementPlane& plane);
double PropagationDistance(TDiffractionPropagation propagation, double focalLengthMm, double zMm);
void DetectorToPupilAxes(const TPlaneGeometry& geometry, double x, double y, double& u, double& v);
double PlaneSpanUm(const TPlaneGeometry& geometry, double radiusUm);
TPlaneGeometryArray ExpandSpectralPlanes(const TPlaneGeometryArray& planes, int32_t samples, double wavelengthNm,
                                         double bandNm);
bool IsEvenSmooth235(int64_t n);
// False with one message in error and an empty plan when the setting cannot work; nothing raised.
// The RMS-normalised Zernike term (n, m) at (rho, theta), as AmplitudeZernikeTerm.
double ZernikeTermValue(int32_t n, int32_t m, double rho, double theta);
// An M x M OPD map over the pupil grid, 0 outside the mask: the sum of the terms with a non-zero
// coefficient, at x = (column - c) / R * e, y = (row - c) / R * e with c = (M - 1) / 2, R = M / 2
// and e = max(1, GridScale). Rows are computed on the pool. Only as many terms as all three lists
// hold are summed.
void ZernikeOpdMap(framework::TDoubleImage& map, const TPupilModel& pupil, const TMpIntArray& modeN,
                   const TMpIntArray& modeM, const TDoubleVector& coefficients);
bool BuildPropagationPlan(const TPlaneGeometryArray& planes, const TPropagationSettings& settings,
                          TPropagationPlan& plan, std::string& error, double apertureMm, double focalLengthMm,
                          double wavelengthNm);

} // namespace roddier
