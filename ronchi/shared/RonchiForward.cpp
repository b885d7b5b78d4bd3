/*
 * Turns a wavefront map and a test set-up into a Ronchigram by tracing one ray per pupil pixel.
 * The synthesis checks the set-up, differentiates the map inside the mask, converts each pixel's
 * position and slope to a coordinate at the grating, and looks up the transmission there. The
 * set-up's factors and the line profile's series weights are worked out once before the pixel
 * loop; the single-point functions go through the same two helper types, so both routes give the
 * same numbers. Validation has to come first, because the later steps divide by the aperture and
 * the focal length.
 */
#include "ronchi/shared/RonchiForward.h"

#include "framework/image/OrvoZernike.h"
#include "platform/classlib/Format.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ronchi
{

namespace
{

constexpr int32_t kHighestOrder = 12;
constexpr double kSharpBlur = 0.002;
// Caps the series for small blurs: just above 0.002 the damping at k = 401 is still about 3e-6, so
// the damping test alone would not have stopped it.
constexpr int32_t kLastHarmonic = 401;
constexpr double kSmallestDamping = 1e-7;

// The ray coordinate of GratingCoordinate with the set-up's factors worked out once, so that a
// synthesis does not take a cosine and a sine per pixel; both compute u the same way.
struct TRayFactors
{
    double CosPhi = 1;
    double SinPhi = 0;
    double Image = 0; // z / F
    double Lever = 0; // k (F + z)
    double Offset = 0;

    // Divides by the focal length without a test, so a caller needs a set-up that passed
    // CheckRonchiSetup.
    TRayFactors(const TRonchiOptics& optics, const TRonchiGrating& grating)
    {
        const double phi = grating.NormalAngle * std::numbers::pi / 180.0;
        CosPhi = std::cos(phi);
        SinPhi = std::sin(phi);
        Image = grating.Distance / optics.FocalLength;
        Lever = PassFactor(optics) * (optics.FocalLength + grating.Distance);
        Offset = grating.Offset;
    }

    // Projects the ray's landing point on the grating normal. With F = 1000, z = 10, angle 0, no
    // slope and no offset, x = 50 mm lands at -0.5 mm; at 5 lines per mm that is phase -2.5, the
    // middle of a dark band.
    double U(double xMm, double yMm, double slopeX, double slopeY) const
    {
        return CosPhi * (-Image * xMm - Lever * slopeX) + SinPhi * (-Image * yMm - Lever * slopeY) - Offset;
    }
};

// The transmission of one line profile. The damped weights of the blurred square's harmonics
// depend only on the blur, so a synthesis works them out once for all its pixels.
class TLineProfile
{
public:
    TLineProfile(TRonchiProfile profile, double blur) : sine_(profile == TRonchiProfile::rpSine)
    {
        // Written as a negation so that a NaN blur takes the sharp branch instead of filling the
        // weights with NaN.
        sharp_ = !sine_ && !(blur > kSharpBlur);
        if (sine_ || sharp_)
            return;
        // Fourier series of the square wave, harmonic k damped by the Gaussian of the edge blur,
        // up to the first k whose damping is negligible.
        for (int32_t k = 1; k <= kLastHarmonic; k += 2)
        {
            // For blur 0.1 the damping is 0.82 at k = 1, 1.1e-7 at k = 9 and 4e-11 at k = 11, so
            // five weights are kept. A blur above about 0.9 keeps none, and the transmission is
            // then 0.5 at every phase.
            const double a = std::numbers::pi * k * blur;
            const double damping = std::exp(-2 * a * a);
            if (damping < kSmallestDamping)
                break;
            // The signs run +1, -1/3, +1/5 and so on, which centres the open band on phase 0: the
            // undamped sum there tends to pi/4 and the transmission to 1.
            const double sign = (k % 4 == 1) ? 1.0 : -1.0;
            weights_.push_back(sign * (1.0 / k) * damping);
        }
    }

    double Transmission(double phase) const
    {
        if (sine_)
            return 0.5 + 0.5 * std::cos(2 * std::numbers::pi * phase);
        if (sharp_)
        {
            // The open band is centred on integer phases.
            const double f = phase - std::floor(phase);
            // Subtracting the floor keeps negative phases right: -0.3 gives f = 0.7, which is
            // dark. The band is half open, so 0.25 is dark and 0.75 is open.
            return (f < 0.25 || f >= 0.75) ? 1.0 : 0.0;
        }
        // cos(2 pi k p) for k = 1, 3, 5 ... by the rotation through 4 pi p at each step.
        const double angle = 2 * std::numbers::pi * phase;
        const double c1 = std::cos(angle);
        const double s1 = std::sin(angle);
        const double c2 = c1 * c1 - s1 * s1;
        const double s2 = 2 * s1 * c1;
        double ck = c1;
        double sk = s1;
        double sum = 0.0;
        for (double w : weights_)
        {
            sum += w * ck;
            // The new cosine waits in cn because the sine update on the next line still needs the
            // old one.
            const double cn = ck * c2 - sk * s2;
            sk = sk * c2 + ck * s2;
            ck = cn;
        }
        // The truncated series can overshoot slightly near the flat parts of the wave, so the
        // result is clamped to 0..1.
        const double t = 0.5 + (2 / std::numbers::pi) * sum;
        if (t < 0.0)
            return 0.0;
        if (t > 1.0)
            return 1.0;
        return t;
    }

private:
    bool sine_ = false;
    bool sharp_ = false;
    std::vector<double> weights_;
};

bool InsideMask(const TByteMask& mask, int32_t r, int32_t c)
{
    // The range tests stand before the element access, so any row or column may be passed,
    // negative ones included.
    return r >= 0 && r < mask.Height() && c >= 0 && c < mask.Width() && mask[r][c] != 0;
}

// The derivative along one axis at a mask pixel: central where both neighbours are inside,
// one-sided where one is, 0 where none is.
double AxisDifference(double before, double here, double after, bool hasBefore, bool hasAfter)
{
    if (hasBefore && hasAfter)
        return (after - before) / 2;
    if (hasAfter)
        return after - here;
    if (hasBefore)
        return here - before;
    return 0.0;
}

} // namespace

void ZernikeWithGradient(int32_t n, int32_t m, double x, double y, double& z, double& dzdx, double& dzdy)
{
    z = 0.0;
    dzdx = 0.0;
    dzdy = 0.0;
    // Must stay ahead of the index calculation, which is meant for valid pairs only; n = 2, m = 1,
    // for example, returns three zeros.
    if (n < 0 || n > kHighestOrder || std::abs(m) > n || (n - std::abs(m)) % 2 != 0)
        return;
    // The suite's Zernike routines measure the angle towards -y (y up); this unit's y grows with
    // the image row, so the point is mirrored in and the y derivative mirrored out.
    const int32_t j = framework::AnsiZernikeIndex(n, m);
    double gx = 0.0;
    double gy = 0.0;
    z = framework::ZernikeValue(j, x, -y);
    framework::ZernikeGradient(j, x, -y, gx, gy);
    dzdx = gx;
    dzdy = -gy;
}

void EvaluateModes(const TRonchiModes& modes, double x, double y, double& w, double& dwdx, double& dwdy)
{
    w = 0.0;
    dwdx = 0.0;
    dwdy = 0.0;
    // Modes add up, so a pair (N, M) listed twice counts with the sum of its values, and a pair
    // outside the supported range adds nothing.
    for (const TRonchiMode& mode : modes)
    {
        if (mode.Value == 0.0)
            continue;
        double z = 0.0;
        double zx = 0.0;
        double zy = 0.0;
        ZernikeWithGradient(mode.N, mode.M, x, y, z, zx, zy);
        w += mode.Value * z;
        dwdx += mode.Value * zx;
        dwdy += mode.Value * zy;
    }
}

double PassFactor(const TRonchiOptics& optics)
{
    return optics.PassMode == TRonchiPassMode::rpmDoublePass ? 2.0 : 1.0;
}

double GratingCoordinate(const TRonchiOptics& optics, const TRonchiGrating& grating, double xMm, double yMm,
                         double slopeX, double slopeY)
{
    // Takes a cosine and a sine per call; a loop over pixels should hold one TRayFactors instead,
    // as SynthesizeFromMap does.
    return TRayFactors(optics, grating).U(xMm, yMm, slopeX, slopeY);
}

double GratingTransmission(TRonchiProfile profile, double phase, double blur)
{
    // Rebuilds the harmonic weights on each call, which is costly for a small blur; keep a
    // TLineProfile when many phases share one profile.
    return TLineProfile(profile, blur).Transmission(phase);
}

std::string CheckRonchiSetup(const TRonchiOptics& optics, const TRonchiGrating& grating)
{
    // Every test is written so that NaN fails it.
    if (!(optics.Aperture > 0))
        return "Aperture must be greater than zero.";
    if (!(optics.FocalLength > 0))
        return "Focal length must be greater than zero.";
    if (!(optics.Obstruction >= 0 && optics.Obstruction <= 0.95))
        return "Obstruction must be between 0 and 0.95.";
    if (!(grating.LinesPerMm > 0))
        return "Grating density must be greater than zero.";
    // Keeps F + z positive, so the lever of the wavefront slope never vanishes or changes sign.
    if (!(std::abs(grating.Distance) < optics.FocalLength))
        return "Grating distance from focus must be smaller than the focal length.";
    return {};
}

TRonchiValidity RonchiSetupValidity(const TRonchiOptics& optics, const TRonchiGrating& grating)
{
    TRonchiValidity v;
    // A set-up error returns with both figures still 0, before the divisions by focal length and
    // aperture below.
    v.Warning = CheckRonchiSetup(optics, grating);
    if (!v.Warning.empty())
        return v;
    const double a = optics.Aperture;
    const double f = optics.FocalLength;
    const double nu = grating.LinesPerMm;
    // Aperture 200, F = 1000, distance 10 and 5 lines per mm give 10 lines across. At wavelength
    // 550 the order shear is 550e-6 * 5 * 5 = 0.014, well under the 0.1 limit.
    v.LinesAcross = a * std::abs(grating.Distance) * nu / f;
    v.OrderShear = optics.Wavelength * 1e-6 * (f / a) * nu;
    // Only one warning is given, and the shear comes first: a set-up that fails both tests reports
    // the shear alone.
    if (v.OrderShear > 0.1)
        v.Warning = platform::Format("Diffraction orders of the grating are sheared by %.0f %% of the pupil (limit "
                                     "%.0f %%): the geometric Ronchi model is inaccurate, use a coarser grating.",
                                     {100 * v.OrderShear, 10.0});
    else if (v.LinesAcross < 2)
        v.Warning = platform::Format("Only %.1f grating lines across the pupil (minimum %.0f): low sensitivity, "
                                     "move the grating further from focus.",
                                     {v.LinesAcross, 2.0});
    return v;
}

void MapGradient(const TDoubleImage& map, const TByteMask& mask, TDoubleImage& gx, TDoubleImage& gy)
{
    const int32_t h = map.Height();
    const int32_t w = map.Width();
    gx = TDoubleImage(h, w, 0.0);
    gy = TDoubleImage(h, w, 0.0);
    const int32_t rows = std::min(h, mask.Height());
    const int32_t cols = std::min(w, mask.Width());
    for (int32_t r = 0; r < rows; ++r)
    {
        const double* row = map[r];
        for (int32_t c = 0; c < cols; ++c)
        {
            if (mask[r][c] == 0)
                continue;
            // The neighbour must lie inside the map as well as the mask, since the mask may be
            // larger; the conditional reads below rely on this to stay within the map.
            const bool left = c > 0 && InsideMask(mask, r, c - 1);
            const bool right = c + 1 < w && InsideMask(mask, r, c + 1);
            gx[r][c] = AxisDifference(left ? row[c - 1] : 0.0, row[c], right ? row[c + 1] : 0.0, left, right);
            const bool up = r > 0 && InsideMask(mask, r - 1, c);
            const bool down = r + 1 < h && InsideMask(mask, r + 1, c);
            gy[r][c] = AxisDifference(up ? map[r - 1][c] : 0.0, row[c], down ? map[r + 1][c] : 0.0, up, down);
        }
    }
}

bool MaskCircle(const TByteMask& mask, double& centerX, double& centerY, double& radius)
{
    centerX = 0.0;
    centerY = 0.0;
    radius = 0.0;
    // Starts as an inverted box, so the first set pixel fixes all four limits and maxC stays -1
    // when there is none.
    int32_t minC = mask.Width();
    int32_t maxC = -1;
    int32_t minR = mask.Height();
    int32_t maxR = -1;
    for (int32_t r = 0; r < mask.Height(); ++r)
        for (int32_t c = 0; c < mask.Width(); ++c)
            if (mask[r][c] != 0)
            {
                minC = std::min(minC, c);
                maxC = std::max(maxC, c);
                minR = std::min(minR, r);
                maxR = std::max(maxR, r);
            }
    if (maxC < 0)
        return false;
    centerX = (minC + maxC) / 2.0;
    centerY = (minR + maxR) / 2.0;
    // Half the longer side of the box, plus half a pixel to reach the outer pixel edges. Columns
    // 10 to 19 give centre 14.5 and radius 5; a single pixel gives 0.5.
    radius = std::max(maxC - minC, maxR - minR) / 2.0 + 0.5;
    return true;
}

bool SynthesizeFromMap(const TRonchiOptics& optics, const TRonchiGrating& grating, const TDoubleImage& map,
                       const TByteMask& mask, double centerX, double centerY, double radiusPx, double offset,
                       double contrast, TDoubleImage& image, std::string& error)
{
    // Cleared before the map is read, so image and map must be different objects.
    image.Clear();
    error = CheckRonchiSetup(optics, grating);
    // A NaN radius fails like a radius of 0.
    if (error.empty() && (map.Empty() || mask.Height() != map.Height() || !(radiusPx > 0)))
        error = "Invalid wavefront map for the Ronchigram.";
    if (!error.empty())
        return false;

    TDoubleImage gx;
    TDoubleImage gy;
    MapGradient(map, mask, gx, gy);
    const double g = radiusPx / (optics.Aperture / 2); // pixels per mm
    const TRayFactors ray(optics, grating);
    const TLineProfile line(grating.Profile, grating.LineBlur);
    // Pixels outside the mask, and columns beyond its width, are skipped below and keep this
    // offset.
    image = TDoubleImage(map.Height(), map.Width(), offset);
    const int32_t cols = std::min(map.Width(), mask.Width());
    for (int32_t r = 0; r < map.Height(); ++r)
    {
        double* out = image[r];
        const uint8_t* inside = mask[r];
        const double y = (r - centerY) / g;
        for (int32_t c = 0; c < cols; ++c)
        {
            if (inside[c] == 0)
                continue;
            const double x = (c - centerX) / g;
            // The gradient is in nm per pixel; times g it is nm per mm, and times 1e-6 a
            // dimensionless slope.
            const double u = ray.U(x, y, gx[r][c] * g * 1e-6, gy[r][c] * g * 1e-6);
            out[c] = offset + contrast * line.Transmission(u * grating.LinesPerMm);
        }
    }
    return true;
}

bool DrawRonchigramFromMap(const TRonchiOptics& optics, const TRonchiGrating& grating, const TDoubleImage& map,
                           const TByteMask& mask, TDoubleImage& image, std::string& error)
{
    image.Clear();
    error.clear();
    double cx = 0.0;
    double cy = 0.0;
    double radius = 0.0;
    // The row count is compared here too, so a mask of the wrong height gets this same message.
    if (mask.Height() != map.Height() || !MaskCircle(mask, cx, cy, radius))
    {
        error = "The pupil mask is empty.";
        return false;
    }
    return SynthesizeFromMap(optics, grating, map, mask, cx, cy, radius, 0.0, 1.0, image, error);
}

} // namespace ronchi
