#pragma once
// The geometric (ray) model of the Ronchi test. A ray from a pupil point converges towards
// focus; where it crosses the grating plane, its position along the grating normal in grating
// periods decides how much light passes. The wavefront error tilts the ray and shifts that
// position. The unit gives:
//   1. the unit-RMS Zernike terms with their x and y derivatives, and the sum of a mode list;
//   2. the ray coordinate at the grating and the grating transmission;
//   3. the set-up check and the set-up validity (lines across the pupil, shear of the orders);
//   4. the synthesis of a Ronchigram from a wavefront map inside a pupil mask.
//
// Pupil points are normalised (the pupil edge is the unit circle); x grows with the image column
// and y with the image row, so y points down and theta = atan2(y, x). Wavefront values in nm,
// lengths in mm. Nothing here raises; failures come back as a result and a message.

#include "framework/image/shared/OrvoTypes.h"
#include "ronchi/shared/RonchiTypes.h"

#include <cstdint>
#include <string>

namespace ronchi
{

using framework::TByteMask;
using framework::TDoubleImage;

struct TRonchiValidity
{
    double LinesAcross = 0; // grating lines across the pupil at the grating
    double OrderShear = 0;  // shear of the diffraction orders as a fraction of the pupil
    std::string Warning;    // the set-up error, one warning sentence, or empty
};

// One term Z(n, m) and its derivatives by the normalised coordinates. Terms outside
// 0 <= n <= 12, |m| <= n, n - |m| even give 0 for all three.
void ZernikeWithGradient(int32_t n, int32_t m, double x, double y, double& z, double& dzdx, double& dzdy);

// W = sum of Value * Z over the modes (terms with Value 0 are skipped), with its derivatives, in
// nm per unit of normalised coordinate.
void EvaluateModes(const TRonchiModes& modes, double x, double y, double& w, double& dwdx, double& dwdy);

// 2 for double pass, else 1.
double PassFactor(const TRonchiOptics& optics);

// The ray's coordinate along the grating normal at the grating (mm), for the pupil point
// (xMm, yMm) and the dimensionless wavefront slopes (slopeX, slopeY).
double GratingCoordinate(const TRonchiOptics& optics, const TRonchiGrating& grating, double xMm, double yMm,
                         double slopeX, double slopeY);

// Transmission in [0, 1] at a phase in grating periods. Only rpSine is the sine profile; any
// other value is the square profile, sharp for blur <= 0.002 periods, else Gaussian-blurred.
double GratingTransmission(TRonchiProfile profile, double phase, double blur);

// The first failed test of the set-up, or empty. NaN fails every test.
std::string CheckRonchiSetup(const TRonchiOptics& optics, const TRonchiGrating& grating);
TRonchiValidity RonchiSetupValidity(const TRonchiOptics& optics, const TRonchiGrating& grating);

// Central differences inside the mask, one-sided at its edge, 0 for a pixel without a neighbour
// (nm per pixel). Columns beyond the mask's width count as outside.
void MapGradient(const TDoubleImage& map, const TByteMask& mask, TDoubleImage& gx, TDoubleImage& gy);

// The circle around the non-zero mask entries; false for a mask without one.
bool MaskCircle(const TByteMask& mask, double& centerX, double& centerY, double& radius);

// Image = offset + contrast * transmission on the mask pixels, offset elsewhere, with the pupil
// of radius radiusPx around (centerX, centerY). False with a message (and an empty image) for a
// bad set-up, an empty map, a mask of another row count or a radius that is not positive.
bool SynthesizeFromMap(const TRonchiOptics& optics, const TRonchiGrating& grating, const TDoubleImage& map,
                       const TByteMask& mask, double centerX, double centerY, double radiusPx, double offset,
                       double contrast, TDoubleImage& image, std::string& error);

// The Ronchigram picture of a wavefront: the mask's circle, offset 0, contrast 1.
bool DrawRonchigramFromMap(const TRonchiOptics& optics, const TRonchiGrating& grating, const TDoubleImage& map,
                           const TByteMask& mask, TDoubleImage& image, std::string& error);

} // namespace ronchi
